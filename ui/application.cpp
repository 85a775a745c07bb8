// Catching errors at the top of event delivery, and Qt's Russian texts.
#include "ui/application.h"

#include <QLibraryInfo>
#include <QTranslator>
#include <QWidget>

#include <exception>
#include <memory>

#include "link/frame_trace.h"
#include "ui/messages.h"

namespace zorbin_ui {

namespace {
std::unique_ptr<QTranslator> g_qt_translator;
}  // namespace

ZorbinApplication::ZorbinApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(ApplicationTitle());
  // Every frame to the file named by ZORBIN_TRACE, when it is set.
  FrameTrace::InstallFromEnvironment("zorbin");
  InstallQtTranslations();
}

bool ZorbinApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    ShowErrorReport(activeWindow(), QString::fromUtf8(error.what()));
  } catch (...) {
    ShowErrorReport(activeWindow(), QString());
  }
  return false;
}

bool InstallQtTranslations(const QString& folder) {
  RemoveQtTranslations();
  const QString from = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
  // The window is Russian whatever the desktop's language: so are Qt's parts
  // of it ("Сохранить как", "Да", "Отмена").
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(QStringLiteral("qtbase_ru"), from)) return false;
  if (!QCoreApplication::installTranslator(translator.get())) return false;
  g_qt_translator = std::move(translator);
  return true;
}

void RemoveQtTranslations() {
  if (!g_qt_translator) return;
  QCoreApplication::removeTranslator(g_qt_translator.get());
  g_qt_translator.reset();
}

}  // namespace zorbin_ui
