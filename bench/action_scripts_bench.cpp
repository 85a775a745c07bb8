// The window's action scripts end to end: a TForm1 under the offscreen
// platform runs its real event handlers (the Mainhandler actions) against
// the virtual converter paced at 19200 baud, with the window operations
// handed over to the window thread as in the tool. Each script is timed from
// the action (which ends with WakeEngine) until the engine is idle again,
// next to the wire time of every request and reply byte the converter logged,
// the script's own fixed pauses and the converter's turnaround. Then the
// same window runs 1000 more scripts against an unpaced converter, and the
// resident memory before and after shows whether anything grows.
#include <stdlib.h>
#include <sys/prctl.h>
#include <time.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_report.h"
#include "engine/threadhandler.h"
#include "image/device_image.h"
#include "tools/zorbin-sim/simulator.h"
#include "ui/application.h"
#include "ui/formtm.h"
#include "ui/mainform.h"
#include "ui/qt_window_ops.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kMsPerByte = 10.0 * 1000.0 / 19200.0;  // 8N1: ten bits a byte
constexpr int kRounds = 21;
constexpr int kMemoryScripts = 1000;

struct Action {
  const char* name;
  TForm1::Handler handler;
  int exchanges;    // answered exchanges of a clean run
  double pause_ms;  // fixed pauses the script itself makes
  // Sets the controls the action reads; false when the window is not in a
  // state where the action does what its name says.
  std::function<bool(TForm1&)> prepare;
};

bool Caption(TForm1& form, const char* text) {
  return form.BitBtn9->text().remove(QLatin1Char('&')) == QString::fromUtf8(text);
}

std::vector<Action> Actions() {
  auto nothing = [](TForm1&) { return true; };
  return {
      {"connect (port selected)", &TForm1::ComboBox1Change, 11, 0, nothing},
      {"read modes", &TForm1::BitBtn4Click, 3, 0, nothing},
      {"save modes", &TForm1::BitBtn3Click, 2, 0, nothing},
      {"mode tab", &TForm1::TabControl1Change, 1, 0, nothing},
      {"option change (output power)", &TForm1::CheckBox1Click, 1, 0,
       [](TForm1& form) {
         const QSignalBlocker blocker(form.CheckBox1);
         form.CheckBox1->setChecked(!form.CheckBox1->isChecked());
         return true;
       }},
      {"read keys", &TForm1::BitBtn11Click, 3, 0, nothing},
      {"save keys", &TForm1::BitBtn12Click, 3, 0, nothing},
      {"send key", &TForm1::BitBtn9Click, 2, 30, [](TForm1& form) { return Caption(form, "Отправить"); }},
      {"stop key", &TForm1::BitBtn9Click, 2, 0, [](TForm1& form) { return Caption(form, "Остановить"); }},
      {"read baud rates", &TForm1::BitBtn14Click, 2, 0, nothing},
      {"save baud rates", &TForm1::BitBtn15Click, 2, 0, nothing},
      {"read whole configuration", &TForm1::BitBtn18Click, 9, 0, nothing},
  };
}

// Runs the window's event loop until `done` holds (bounded).
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto end = Clock::now() + bound;
  while (!done()) {
    if (Clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(500);
  }
  return true;
}

bool Quiet(TForm1& form) { return form.TimerScanHandler() == &TForm1::TimerScanTimer && Threadhandler::EngineIsIdle(); }

// Starts the action on the window thread and runs the window's event loop
// until the engine is idle again; the end is seen by a watcher thread that
// tests the idle state every 0.1 ms, so that the window thread is free for
// the hand-over exactly as in the tool. Milliseconds, or -1 when the script
// did not end.
double TimeAction(TForm1& form, TForm1::Handler handler) {
  QEventLoop loop;
  bool ended = false;
  Clock::time_point end{};
  const Clock::time_point start = Clock::now();
  (form.*handler)();  // prepares, writes the script, BeginScript, WakeEngine
  std::thread watcher([&] {
    ::prctl(PR_SET_TIMERSLACK, 1000UL);
    const timespec step{0, 100000};
    const auto bound = Clock::now() + std::chrono::seconds(20);
    while (!(ended = Threadhandler::EngineIsIdle()) && Clock::now() < bound) ::nanosleep(&step, nullptr);
    end = Clock::now();
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  });
  loop.exec();
  watcher.join();
  // The next timer tick may already have started a port scan; the end is
  // what the watcher saw.
  if (!ended) return -1;
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// The hand-over alone: one window-operation call from another thread while
// the window thread runs its event loop, in microseconds.
double HandOverMicros(TForm1& form) {
  std::vector<double> samples;
  QEventLoop loop;
  std::thread caller([&] {
    for (int i = 0; i < 400; ++i) {
      const auto t0 = Clock::now();
      form.WindowOps().ComboBox1ItemIndex();
      samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  });
  loop.exec();
  caller.join();
  return bench::Median(samples);
}

struct Outcome {
  std::vector<double> ms;         // clean runs
  std::vector<double> reference;  // wire + pauses + turnaround of each clean run
  std::vector<double> wire;
  std::size_t bytes = 0;
  int retried = 0;  // runs with an exchange missing, repeated or unanswered
  int skipped = 0;
};

// Whether every logged exchange was answered at the first try.
bool Clean(const std::vector<zorbin_sim::FrameLogEntry>& log, int exchanges) {
  if (static_cast<int>(log.size()) != exchanges) return false;
  for (const auto& e : log)
    if (!e.crc_ok || e.reply.empty() || !e.note.empty()) return false;
  return true;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 1;
}

// Everything measured on one window; 0 when every action had clean runs.
int Measure(TForm1& form, zorbin_sim::Simulator& paced, zorbin_sim::Simulator& fast, double turnaround_ms) {
  int status = 0;
  // The start-up scan waits 4000 ms for the new ports, probes both, selects
  // the first (the paced one) and connects.
  const bool connected = PumpUntil(
      [&] {
        return form.ComboBox1->count() == 2 && form.ComboBox1->currentIndex() == 0 &&
               !form.Memo1->toPlainText().isEmpty() && Quiet(form);
      },
      std::chrono::seconds(30));
  if (!connected) {
    return Fail("the window did not connect to the virtual converter");
  }

  const std::vector<Action> actions = Actions();
  std::map<std::string, Outcome> outcomes;
  // Round-robin, so that a change of machine load touches every action
  // alike.
  for (int round = 0; round < kRounds; ++round) {
    for (const Action& action : actions) {
      Outcome& out = outcomes[action.name];
      if (!PumpUntil([&] { return Quiet(form); }, std::chrono::seconds(20))) {
        return Fail("the engine did not become idle");
      }
      if (!action.prepare(form)) {
        ++out.skipped;
        continue;
      }
      paced.ClearLog();
      const double ms = TimeAction(form, action.handler);
      if (ms < 0) {
        return Fail(std::string(action.name) + ": the script did not end");
      }
      const std::vector<zorbin_sim::FrameLogEntry> log = paced.Log();
      if (!Clean(log, action.exchanges)) {
        ++out.retried;
        continue;
      }
      std::size_t bytes = 0;
      for (const auto& e : log) bytes += e.frame.size() + e.reply.size();
      const double wire = static_cast<double>(bytes) * kMsPerByte;
      out.bytes = bytes;
      out.ms.push_back(ms);
      out.wire.push_back(wire);
      out.reference.push_back(wire + action.pause_ms + action.exchanges * turnaround_ms);
    }
  }
  const double hand_over_us = HandOverMicros(form);

  std::printf(
      "Action scripts of the window (TForm1 offscreen, real handlers and hand-over) against the\n"
      "virtual converter at 19200 baud, %d rounds; time from the action to the engine idle.\n"
      "reference = wire time of all request and reply bytes (0.521 ms/byte) + the script's\n"
      "fixed pauses + the converter's turnaround (%.1f ms per exchange)\n\n",
      kRounds, turnaround_ms);
  std::printf("%-30s %5s %6s %9s %9s %9s %9s %9s %9s %6s %s\n", "action", "exch", "bytes", "wire ms", "pause ms",
              "ref ms", "fastest", "median", "slowest", "ratio", "retried");
  for (const Action& action : actions) {
    Outcome& out = outcomes[action.name];
    if (out.ms.empty()) {
      std::printf("%-30s no clean run (%d retried, %d skipped)\n", action.name, out.retried, out.skipped);
      bench::Row(std::string("action: ") + action.name, "-", "-", "-", "clean runs", false);
      status = 1;
      continue;
    }
    const double median = bench::Median(out.ms);
    const double reference = bench::Median(out.reference);
    const double target = 1.15 * reference + 10.0;
    const auto [fastest, slowest] = std::minmax_element(out.ms.begin(), out.ms.end());
    std::printf("%-30s %5d %6zu %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f %6.3f %d\n", action.name, action.exchanges,
                out.bytes, bench::Median(out.wire), action.pause_ms, reference, *fastest, median, *slowest,
                median / reference, out.retried);
    bench::Row(std::string("action: ") + action.name, bench::Format("%.1f ms", median),
               bench::Format("%.1f ms", reference), bench::Format("%.3f", median / reference),
               bench::Format("<= %.1f ms", target), median <= target && out.retried == 0);
  }
  std::printf("\nwindow-operation hand-over (one call from the exchange side), median: %.0f us\n", hand_over_us);

  // Memory: the same window and engine, 1000 more scripts against the
  // unpaced converter.
  {
    const QSignalBlocker blocker(form.ComboBox1);
    form.ComboBox1->setCurrentIndex(1);
  }
  form.ComboBox1Change();
  if (!PumpUntil([&] { return Quiet(form) && fast.Log().size() >= 11; }, std::chrono::seconds(20))) {
    return Fail("the window did not connect to the unpaced converter");
  }
  auto run_scripts = [&](int count) {
    int done = 0;
    for (std::size_t i = 0; done < count; ++i) {
      const Action& action = actions[i % actions.size()];
      if (!PumpUntil([&] { return Quiet(form); }, std::chrono::seconds(20))) return false;
      if (!action.prepare(form)) continue;
      fast.ClearLog();
      if (TimeAction(form, action.handler) < 0) return false;
      ++done;
    }
    return true;
  };
  if (!run_scripts(100)) {
    return Fail("warm-up scripts did not end");
  }
  const long rss_before = bench::SelfStatusKb("VmRSS");
  const long anon_before = bench::SelfStatusKb("RssAnon");
  const long hwm_before = bench::SelfStatusKb("VmHWM");
  const auto mem_start = Clock::now();
  if (!run_scripts(kMemoryScripts)) {
    return Fail("memory scripts did not end");
  }
  PumpUntil([] { return false; }, std::chrono::milliseconds(300));
  const double mem_seconds = std::chrono::duration<double>(Clock::now() - mem_start).count();
  const long rss_after = bench::SelfStatusKb("VmRSS");
  const long anon_after = bench::SelfStatusKb("RssAnon");
  const long hwm_after = bench::SelfStatusKb("VmHWM");
  const long growth = anon_after - anon_before;
  std::printf(
      "\nmemory of this process (window, engine and two in-process converters), %d scripts in %.1f s:\n"
      "  VmRSS before %ld kB, after %ld kB; RssAnon before %ld kB, after %ld kB (growth %+ld kB);\n"
      "  VmHWM before %ld kB, after %ld kB\n",
      kMemoryScripts, mem_seconds, rss_before, rss_after, anon_before, anon_after, growth, hwm_before, hwm_after);
  // A leak shows in the private memory; a few pages either way are the
  // allocator's. A leak of 64 bytes a script would show as 64 kB here.
  bench::Row("window process: memory growth over 1000 scripts",
             bench::Format("RssAnon %+.0f kB", static_cast<double>(growth)) +
                 bench::Format(", VmRSS %+.0f kB", static_cast<double>(rss_after - rss_before)),
             bench::Format("RssAnon %.1f MB before", static_cast<double>(anon_before) / 1024.0),
             bench::Format("%.3f", static_cast<double>(anon_after) / static_cast<double>(anon_before)),
             "RssAnon <= +64 kB", growth <= 64);
  bench::Row("window process: VmHWM after 1000 scripts",
             bench::Format("%.1f MB", static_cast<double>(hwm_after) / 1024.0), "60 MB budget",
             bench::Format("%.3f", static_cast<double>(hwm_after) / 1024.0 / 60.0), "<= 60 MB", hwm_after <= 60 * 1024);

  bench::FlushRows();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  char dir_template[] = "/tmp/zorbin-bench-XXXXXX";
  if (!::mkdtemp(dir_template)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = dir_template;
  const std::string paced_link = dir + "/ttyZorbin0";
  const std::string fast_link = dir + "/ttyZorbin1";
  // Read by the discovery at every scan; set before the engine exists.
  ::setenv("ZORBIN_VIRTUAL_PORTS", (paced_link + ":" + fast_link).c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 0);  // Qt wants one; a private folder will do

  zorbin_sim::Options paced_options;
  paced_options.link_path = paced_link;
  paced_options.pacing = true;
  zorbin_sim::Simulator paced(paced_options);
  zorbin_sim::Options fast_options;
  fast_options.link_path = fast_link;
  fast_options.pacing = false;
  zorbin_sim::Simulator fast(fast_options);
  if (!paced.Start() || !fast.Start()) {
    std::fprintf(stderr, "simulator: %s %s\n", paced.LastError().c_str(), fast.LastError().c_str());
    return 1;
  }
  const double turnaround_ms = paced_options.turnaround_ms;

  int status = 0;
  {
    zorbin_ui::ZorbinApplication app(argc, argv);
    Zorbin_data::ScopedImage image;
    auto* form = new TForm1;
    new TForm2(form);
    form->show();

    status = Measure(*form, paced, fast, turnaround_ms);
    form->close();
    delete form;
  }
  paced.Stop();
  fast.Stop();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return status;
}
