// The application object: a QApplication whose event delivery catches an
// error that escapes an event handler and shows it in the general error
// report, so that the program goes on.
#pragma once

#include <QApplication>

namespace zorbin_ui {

class ZorbinApplication : public QApplication {
  Q_OBJECT
 public:
  ZorbinApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace zorbin_ui
