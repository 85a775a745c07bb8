// Non-blocking message boxes.
#include "ui/messages.h"

#include <QMessageBox>

namespace zorbin_ui {

QString ApplicationTitle() { return QStringLiteral("Zorbin"); }

namespace {
// Works for both kinds of box below. With a null parent there is no window to block, so the box
// becomes application-modal. The returned pointer dies when the box is closed, so a caller that
// keeps it has to hold it in a QPointer.
QMessageBox* OpenBox(QWidget* parent, QMessageBox::Icon icon, const QString& text, const QString& details) {
  auto* box = new QMessageBox(icon, ApplicationTitle(), text, QMessageBox::Ok, parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Empty details are left out, so a plain message has no details section.
  if (!details.isEmpty()) box->setDetailedText(details);
  if (parent) {
    box->setWindowModality(Qt::WindowModal);
  } else {
    box->setWindowModality(Qt::ApplicationModal);
  }
  box->show();
  return box;
}
}  // namespace

QMessageBox* ShowMessageBox(QWidget* parent, const QString& text, const QString& details) {
  return OpenBox(parent, QMessageBox::NoIcon, text, details);
}

QMessageBox* ShowErrorReport(QWidget* parent, const QString& text) {
  return OpenBox(parent, QMessageBox::Critical, text, {});
}

}  // namespace zorbin_ui
