// TForm2: the key-read progress window. Its bar is the time budget of a key
// read through the device's reader: one unit per empty poll. It tells the
// user what to do and how long is left, and can be cancelled.
#pragma once

#include <QDialog>
#include <QElapsedTimer>

class QLabel;
class QProgressBar;
class QPushButton;

class TForm1;

class TForm2 : public QDialog {
  Q_OBJECT
 public:
  // Created hidden; registers itself with the main window.
  explicit TForm2(TForm1* main_window);
  ~TForm2() override;

  QLabel* Label1;  // "Приложите ключ к считывателю" and the seconds left
  QProgressBar* ProgressBar1;
  QPushButton* Button1;  // "Отмена"

  // Full bar again, and centred over the main window at the next showing.
  void ProgressReset();
  // One empty poll: false (bar unchanged) when the bar is already empty.
  bool ProgressTick();
  // The user ended the wait (the cancel button, the close button, Esc)
  // since the last ProgressReset.
  bool Cancelled() const { return cancelled_; }
  // Seconds of waiting left, as the prompt shows them.
  int SecondsLeft() const { return seconds_left_; }

  void FormCreate();
  void FormShow();
  void FormHide();

  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void CentreOverMainWindow();
  void ShowSecondsLeft();
  int EstimateSecondsLeft() const;
  TForm1* main_;
  bool centre_on_show_ = true;
  bool cancelled_ = false;
  QElapsedTimer since_reset_;
  int polls_since_reset_ = 0;
  int seconds_left_ = -1;
};
