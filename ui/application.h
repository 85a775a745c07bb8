// The application object: a QApplication whose event delivery catches an
// error that escapes an event handler and shows it in the general error
// report, so that the program goes on. It also gives Qt's own texts (file
// dialogs, message-box buttons) in Russian, like the rest of the window.
#pragma once

#include <QApplication>
#include <QString>

class QTranslator;

namespace zorbin_ui {

class ZorbinApplication : public QApplication {
  Q_OBJECT
 public:
  ZorbinApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// Installs Qt's Russian translations from `folder` (by default Qt's own
// translations folder) for the application. False, and Qt's texts stay
// English, when they are not there (the package with them is optional).
bool InstallQtTranslations(const QString& folder = QString());
// Removes what InstallQtTranslations installed (tests).
void RemoveQtTranslations();

}  // namespace zorbin_ui
