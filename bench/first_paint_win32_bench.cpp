// Time from the process's creation to the first paint of its window, on
// Windows (under wine in scripts/bench-wine). Built twice: with
// ZORBIN_BENCH_BARE a plain Qt Widgets window (a label in a widget) with the
// same Qt, the reference; without it the tool's own start-up as app/main.cpp
// does it (the application object, the main window with its engine and first
// port scan, the key-read window). Prints one line: "first paint <ms> ms".
// The process's creation time comes from the system, so the loading of the
// program and its DLLs counts on both sides.
#include <windows.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <cstdio>

#ifndef ZORBIN_BENCH_BARE
#include "ui/application.h"
#include "ui/formtm.h"
#include "ui/mainform.h"
#endif

namespace {

double MsSinceProcessCreation() {
  FILETIME created{}, exited{}, kernel{}, user{}, now{};
  ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
  ::GetSystemTimePreciseAsFileTime(&now);
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(ticks(now) - ticks(created)) / 10000.0;  // 100 ns ticks
}

// Notes the first paint of the watched window and ends the program.
class FirstPaint : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !seen_) {
      seen_ = true;
      ms_ = MsSinceProcessCreation();
      QTimer::singleShot(0, qApp, [] { QApplication::closeAllWindows(); });
    }
    return QObject::eventFilter(watched, event);
  }
  bool seen_ = false;
  double ms_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  FirstPaint watch;
#ifdef ZORBIN_BENCH_BARE
  QApplication app(argc, argv);
  auto* window = new QWidget;
  window->setAttribute(Qt::WA_DeleteOnClose);
  auto* label = new QLabel(QStringLiteral("Настройки преобразователя"), window);
  label->move(10, 10);
  window->resize(505, 350);
#else
  zorbin_ui::ZorbinApplication app(argc, argv);
  auto* window = new TForm1;
  window->setAttribute(Qt::WA_DeleteOnClose);
  new TForm2(window);
#endif
  window->installEventFilter(&watch);
  window->show();
  const int status = app.exec();
  if (!watch.seen_) {
    std::fprintf(stderr, "no paint\n");
    return 1;
  }
  std::printf("first paint %.1f ms\n", watch.ms_);
  return status;
}
