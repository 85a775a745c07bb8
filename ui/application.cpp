// Catching errors at the top of event delivery.
#include "ui/application.h"

#include <QWidget>

#include <exception>

#include "link/frame_trace.h"
#include "ui/messages.h"

namespace zorbin_ui {

ZorbinApplication::ZorbinApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(ApplicationTitle());
  // Every frame to the file named by ZORBIN_TRACE, when it is set.
  FrameTrace::InstallFromEnvironment("zorbin");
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

}  // namespace zorbin_ui
