// TForm2: the key-read progress window. Its bar is the time budget of a key
// read through the device's reader: one unit per empty poll.
#pragma once

#include <QDialog>

class QProgressBar;

class TForm1;

class TForm2 : public QDialog {
  Q_OBJECT
 public:
  // Created hidden; registers itself with the main window.
  explicit TForm2(TForm1* main_window);
  ~TForm2() override;

  QProgressBar* ProgressBar1;

  // Full bar again, and centred over the main window at the next showing.
  void ProgressReset();
  // One empty poll: false (bar unchanged) when the bar is already empty.
  bool ProgressTick();

  void FormCreate();
  void FormShow();
  void FormHide();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void CentreOverMainWindow();
  TForm1* main_;
  bool centre_on_show_ = true;
};
