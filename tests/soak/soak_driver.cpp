// The soak run: the real window (a TForm1 under the offscreen platform, in
// this process) and zorbin-cli programs work against several zorbin-sim
// programs for a given time, with random actions, random faults and
// converters that vanish and come back. Every outcome is judged: a failure
// must be explained by a fault injected on its converter, a converter that was
// unplugged meanwhile, or one in its boot loader; anything else is printed
// with its frame trace and counted as unexpected. Resident memory, open
// descriptors and threads of every long-lived process are sampled after a
// warm-up and at the end, each time with the converters calm (no fault armed,
// every one plugged in, nothing running), so that the two samples compare like
// with like.
//
// The window owns converters w0 and w1; zorbin-cli owns c0 and c1, one
// command at a time, and a long-lived `zorbin-cli station` owns s0 and s1, so
// that a busy port is never an outcome of the run itself.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QThread>
#include <QThreadPool>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/threadhandler.h"
#include "image/device_image.h"
#include "support/converter/sim_control.h"
#include "tools/zorbin-sim/simulator.h"
#include "ui/application.h"
#include "ui/controls.h"
#include "ui/formtm.h"
#include "ui/mainform.h"
#include "ui/status_line.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// ------------------------------------------------------------ options

struct Options {
  double seconds = 180;
  std::uint64_t seed = 0;
#ifdef ZORBIN_SIM_PROGRAM
  std::string sim_program = ZORBIN_SIM_PROGRAM;
  std::string cli_program = ZORBIN_CLI_PROGRAM;
#else
  std::string sim_program;
  std::string cli_program;
#endif
  std::string summary_file;  // the figures as Markdown, for the record
  bool verbose = false;
};

void Usage() {
  std::fprintf(stderr,
               "usage: soak_driver [--minutes N | --seconds N] [--seed N] [--sim PATH] [--cli PATH]\n"
               "                   [--summary FILE] [--verbose]\n");
}

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--minutes" && more) {
      o.seconds = std::atof(argv[++i]) * 60;
    } else if (a == "--seconds" && more) {
      o.seconds = std::atof(argv[++i]);
    } else if (a == "--seed" && more) {
      o.seed = std::strtoull(argv[++i], nullptr, 0);
    } else if (a == "--sim" && more) {
      o.sim_program = argv[++i];
    } else if (a == "--cli" && more) {
      o.cli_program = argv[++i];
    } else if (a == "--summary" && more) {
      o.summary_file = argv[++i];
    } else if (a == "--verbose") {
      o.verbose = true;
    } else {
      return false;
    }
  }
  return o.seconds >= 20 && !o.sim_program.empty() && !o.cli_program.empty();
}

// ------------------------------------------------------------ processes

// Starts `args` with `env` replacing or adding variables of this process's
// environment; standard output and error go to the files named (the child
// opens them, so this process holds no descriptor of them).
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& out,
            const std::string& err) {
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& v : env) replaced = replaced || v.substr(0, v.find('=')) == name;
    if (!replaced) environment.push_back(entry);
  }
  environment.insert(environment.end(), env.begin(), env.end());
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::string ReadFile(const std::string& path, std::size_t from = 0) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(from));
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// At most the last `max` bytes of a file from `from` on: traces grow all
// the run, and only their end is shown. Reading them whole would make this
// process's memory follow their size.
std::string ReadTail(const std::string& path, std::size_t from = 0, std::size_t max = 16384) {
  std::error_code ec;
  const std::size_t size = static_cast<std::size_t>(fs::file_size(path, ec));
  if (ec) return {};
  return ReadFile(path, std::max(from, size > max ? size - max : 0));
}

// The last `count` lines of `text`.
std::string LastLines(const std::string& text, std::size_t count) {
  std::size_t at = text.size();
  for (std::size_t n = 0; at > 0 && n <= count; ++n) {
    const std::size_t nl = text.rfind('\n', at - 1);
    if (nl == std::string::npos) return text;
    if (n < count) at = nl;
  }
  return text.substr(at);
}

// What this process's allocator has handed out and not taken back: a leak
// grows it, a fragmented heap only the resident memory.
long HeapInUseKb() {
  const struct mallinfo2 m = ::mallinfo2();
  return static_cast<long>((m.uordblks + m.hblkhd) / 1024);
}

struct Sample {
  long rss_kb = -1;
  long anon_kb = -1;
  long heap_kb = -1;  // this process only
  long fds = -1;
  long threads = -1;
};

Sample SampleOf(pid_t pid) {
  Sample s;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) s.rss_kb = std::atol(line.c_str() + 6);
    if (line.rfind("RssAnon:", 0) == 0) s.anon_kb = std::atol(line.c_str() + 8);
    if (line.rfind("Threads:", 0) == 0) s.threads = std::atol(line.c_str() + 8);
  }
  std::error_code ec;
  long fds = 0;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec))
    ++fds;
  if (!ec) s.fds = fds;
  return s;
}

// Whether `pid` has a child process (the station's workers).
bool HasChildren(pid_t pid) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The parent is the second field after the command's closing parenthesis.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    rest >> state >> parent;
    if (parent == pid) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

// ------------------------------------------------------------ converters

// A stretch of time in which a converter was disturbed on purpose.
struct Episode {
  Clock::time_point from;
  Clock::time_point to;  // Clock::time_point::max() while it lasts
};

// Replies a fault held back may still arrive this long after the fault was
// cleared; the tool's own retries and settle waits come on top.
constexpr Ms kGrace{2500};

// One zorbin-sim program with its control connection.
struct Converter {
  std::string name;
  std::string link;
  std::string control;
  pid_t pid = -1;
  std::unique_ptr<testsupport::SimControl> control_client;
  bool plugged = true;
  std::vector<Episode> episodes;
  std::optional<Clock::time_point> episode_ends;  // the one in progress
  Clock::time_point next_disturbance{};
  Clock::time_point last_episode_end{};
  Ms episode_grace{0};

  std::string Call(const std::string& line) { return control_client ? control_client->Call(line, Ms(5000)) : ""; }

  bool InBootLoader() { return Call("state").find("\"firmware\":\"boot\"") != std::string::npos; }

  // Why the converter's own frame log (since its last disturbance) shows it
  // too slow for the tool's 50 ms reply window, the judgement the tests make
  // of a stall of their converter on a busy machine; "" when it does not.
  std::string LateWhy() {
    const std::string answer = Call("log");
    if (answer.rfind("ok ", 0) != 0) return {};
    const nlohmann::json j = nlohmann::json::parse(answer.substr(3), nullptr, false);
    if (!j.is_array()) return {};
    auto bytes = [](const nlohmann::json& text) {
      std::vector<std::uint8_t> out;
      std::istringstream in(text.is_string() ? text.get<std::string>() : "");
      for (std::string b; in >> b;) out.push_back(static_cast<std::uint8_t>(std::stoul(b, nullptr, 16)));
      return out;
    };
    std::vector<zorbin_sim::FrameLogEntry> log;
    for (const nlohmann::json& e : j) {
      zorbin_sim::FrameLogEntry entry;
      entry.t_ms = e.value("t_ms", 0.0);
      entry.frame = bytes(e.value("frame", nlohmann::json()));
      entry.crc_ok = e.value("crc_ok", false);
      entry.reply = bytes(e.value("reply", nlohmann::json()));
      entry.note = e.value("note", std::string());
      entry.held_ms = e.value("held_ms", 0.0);
      entry.chosen_ms = e.value("chosen_ms", 0.0);
      entry.delivered_ms = e.value("delivered_ms", std::vector<double>());
      log.push_back(std::move(entry));
    }
    std::string why;
    return zorbin_sim::ConverterLate(log, 50, &why) ? (why.empty() ? "late" : why) : "";
  }

  // Whether a disturbance touched [from, to].
  bool Disturbed(Clock::time_point from, Clock::time_point to) const {
    for (const Episode& e : episodes)
      if (e.from <= to && (e.to == Clock::time_point::max() || e.to + kGrace + episode_grace >= from)) return true;
    return false;
  }

  // Old episodes can no longer explain anything: the list stays short.
  void Forget(Clock::time_point before) {
    episodes.erase(std::remove_if(episodes.begin(), episodes.end(),
                                  [&](const Episode& e) {
                                    return e.to != Clock::time_point::max() && e.to + Ms(120000) < before;
                                  }),
                   episodes.end());
  }
};

// ------------------------------------------------------------ counting

struct Counts {
  long runs = 0;
  long ok = 0;
  long explained = 0;  // failed, with a fault, an unplugged converter or the boot loader to explain it
  long expected = 0;   // an outcome other than success that the situation asks for (no key touched)
  long late = 0;       // failed while the converter's own log shows it too slow (a busy machine)
  long unexpected = 0;
};

class Soak {
 public:
  explicit Soak(const Options& options) : o_(options), random_(options.seed) {}
  int Run();

 private:
  // -- set-up
  bool StartConverters();
  void StopConverters();
  bool WriteUpdater();

  // -- the loop
  void Loop(Clock::time_point until, bool disturb);
  void Step(bool disturb);
  void Calm();
  std::vector<std::pair<std::string, Sample>> SampleAll();

  // -- disturbances
  void Disturb(Converter& c, Clock::time_point now);
  void EndEpisode(Converter& c, Clock::time_point now);

  // -- window
  void StartWindowAction();
  void FinishWindowAction(bool hung);
  std::vector<Converter*> WindowSelected();

  // -- zorbin-cli
  void StartCliCommand();
  void FinishCliCommand(int status, bool hung);

  // -- zorbin-cli station
  bool ReadFirstSettings();
  bool StartStation();
  void ReadStationLog();
  void StopStation();
  bool StationIdle();

  void Judge(const std::string& kind, bool failed, bool explained, bool expected, const std::string& what,
             const std::string& trace, const std::vector<Converter*>& converters = {});
  void PrintSummary(const std::vector<std::pair<std::string, Sample>>& start,
                    const std::vector<std::pair<std::string, Sample>>& end, double measured_s, bool& leak);

  template <typename T>
  const T& Pick(const std::vector<T>& v) {
    return v[random_() % v.size()];
  }
  int Between(int lo, int hi) { return lo + static_cast<int>(random_() % static_cast<unsigned>(hi - lo + 1)); }

  Options o_;
  std::mt19937_64 random_;
  std::string dir_;
  std::string updater_;
  std::string window_trace_;
  std::vector<std::unique_ptr<Converter>> converters_;  // w0 w1 c0 c1 s0 s1
  TForm1* form_ = nullptr;

  std::map<std::string, Counts> counts_;
  std::map<std::string, long> faults_;
  long unexpected_ = 0;
  long late_ = 0;

  // The window action in progress.
  struct WindowAction {
    std::string name;
    Clock::time_point start;
    std::vector<Converter*> selected;
    std::size_t trace_from = 0;
    std::vector<QString> statuses;
    std::vector<QString> boxes;
    bool key_touched = false;
    bool boot = false;
  };
  std::optional<WindowAction> window_;
  Clock::time_point next_window_action_{};

  // The zorbin-cli command in progress.
  struct CliCommand {
    std::string name;
    std::vector<std::string> args;
    Clock::time_point start;
    pid_t pid = -1;
    std::vector<Converter*> converters;
    bool key_touched = false;
    bool boot = false;  // a converter it names was in its boot loader
  };
  std::optional<CliCommand> cli_;
  Clock::time_point next_cli_command_{};
  Clock::time_point next_memory_line_{};

  // The long-lived `zorbin-cli station` on s0 and s1, and its log.
  pid_t station_ = -1;
  std::string station_log_;
  std::size_t station_log_read_ = 0;
  long station_failed_lines_ = 0;
  Clock::time_point next_station_read_{};
  static constexpr int kStationSettleMs = 2000;
};

// ------------------------------------------------------------ set-up

bool Soak::StartConverters() {
  const std::vector<std::string> names = {"w0", "w1", "c0", "c1", "s0", "s1"};
  for (const std::string& name : names) {
    auto c = std::make_unique<Converter>();
    c->name = name;
    c->link = dir_ + "/tty" + name;
    c->control = dir_ + "/" + name + ".control";
    std::vector<std::string> args = {o_.sim_program, "--link", c->link, "--control", c->control};
    // One converter of each side takes every freedom its description
    // leaves; one of the command line's starts in its boot loader.
    if (name == "w1" || name == "c0" || name == "s1") {
      args.push_back("--free");
      args.push_back(std::to_string(o_.seed + (name == "w1" ? 1 : name == "c0" ? 2 : 3)));
    }
    if (name == "c1") {
      args.push_back("--firmware");
      args.push_back("boot");
    }
    c->pid = Spawn(args, {}, dir_ + "/" + name + ".out", dir_ + "/" + name + ".err");
    if (c->pid < 0) {
      std::fprintf(stderr, "soak: cannot start %s\n", o_.sim_program.c_str());
      return false;
    }
    converters_.push_back(std::move(c));
  }
  for (auto& c : converters_) {
    const auto bound = Clock::now() + Ms(10000);
    while (Clock::now() < bound) {
      if (fs::exists(c->control) && fs::exists(c->link)) {
        c->control_client = std::make_unique<testsupport::SimControl>(c->control);
        if (c->control_client->connected() && c->Call("ping") == "ok") break;
        c->control_client.reset();
      }
      QThread::msleep(20);
    }
    if (!c->control_client) {
      std::fprintf(stderr, "soak: converter %s did not start: %s\n", c->name.c_str(),
                   ReadFile(dir_ + "/" + c->name + ".err").c_str());
      return false;
    }
  }
  return true;
}

void Soak::StopConverters() {
  for (auto& c : converters_) {
    c->control_client.reset();
    if (c->pid > 0) {
      ::kill(c->pid, SIGTERM);
      ::waitpid(c->pid, nullptr, 0);
    }
  }
}

bool Soak::WriteUpdater() {
  // A harmless updater: it takes a moment, as a real one would, and ends.
  updater_ = dir_ + "/updater.sh";
  std::ofstream out(updater_);
  out << "#!/bin/sh\nsleep 0.2\nexit 0\n";
  out.close();
  return ::chmod(updater_.c_str(), 0755) == 0;
}

// ------------------------------------------------------------ disturbances

void Soak::Disturb(Converter& c, Clock::time_point now) {
  struct Kind {
    const char* name;
    std::function<std::vector<std::string>()> arm;
  };
  const std::vector<Kind> kinds = {
      {"drop", [&] { return std::vector<std::string>{"drop " + std::to_string(Between(1, 4))}; }},
      {"corrupt", [&] { return std::vector<std::string>{"corrupt " + std::to_string(Between(1, 4))}; }},
      {"truncate",
       [&] {
         return std::vector<std::string>{"truncate " + std::to_string(Between(1, 3)) + " " +
                                         std::to_string(Between(1, 6))};
       }},
      {"fragment",
       [&] {
         return std::vector<std::string>{"fragment " + std::to_string(Between(1, 3)) + " " +
                                         std::to_string(Between(1, 5))};
       }},
      {"noise",
       [&] {
         return std::vector<std::string>{"noise " + std::to_string(Between(1, 3)) + " " +
                                         std::to_string(Between(1, 12))};
       }},
      {"late",
       [&] {
         const int ms = Between(60, 600);
         c.episode_grace = Ms(ms);
         return std::vector<std::string>{"late " + std::to_string(Between(1, 3)) + " " + std::to_string(ms)};
       }},
      {"silence", [] { return std::vector<std::string>{"silence on"}; }},
      {"unplug", [] { return std::vector<std::string>{"unplug"}; }},
  };
  const Kind& kind = Pick(kinds);
  c.episode_grace = Ms(0);
  const std::vector<std::string> lines = kind.arm();
  for (const std::string& line : lines) {
    const std::string answer = c.Call(line);
    if (answer.rfind("ok", 0) != 0)
      std::fprintf(stderr, "soak: %s: \"%s\" answered \"%s\"\n", c.name.c_str(), line.c_str(), answer.c_str());
  }
  if (std::string(kind.name) == "unplug") c.plugged = false;
  ++faults_[kind.name];
  c.episodes.push_back({now, Clock::time_point::max()});
  c.episode_ends = now + Ms(Between(300, std::string(kind.name) == "unplug" ? 8000 : 4000));
  if (o_.verbose) std::printf("[fault] %s: %s\n", c.name.c_str(), lines.front().c_str());
}

void Soak::EndEpisode(Converter& c, Clock::time_point now) {
  c.Call("clear-faults");
  // The converter's frame log is a record for tests that keeps every frame
  // until it is cleared; left alone it would be the converter's growth.
  c.Call("clear-log");
  if (!c.plugged) {
    const std::string answer = c.Call("plug");
    if (answer.rfind("ok", 0) != 0)
      std::fprintf(stderr, "soak: %s: plug answered \"%s\"\n", c.name.c_str(), answer.c_str());
    c.plugged = true;
  }
  if (!c.episodes.empty()) c.episodes.back().to = now;
  c.last_episode_end = now;
  c.episode_ends.reset();
  c.next_disturbance = now + Ms(Between(1000, 9000));
}

// ------------------------------------------------------------ judging

void Soak::Judge(const std::string& kind, bool failed, bool explained, bool expected, const std::string& what,
                 const std::string& trace, const std::vector<Converter*>& converters) {
  Counts& c = counts_[kind];
  ++c.runs;
  std::string late;
  if (failed && !explained && !expected)
    for (Converter* converter : converters)
      if (late.empty()) late = converter->LateWhy();
  if (expected) {
    ++c.expected;
  } else if (!failed) {
    ++c.ok;
  } else if (explained) {
    ++c.explained;
  } else if (!late.empty()) {
    // The tests run such a case again; here it is counted apart and shown.
    ++c.late;
    ++late_;
    std::printf("\nconverter late (busy machine): %s: %s\n  the converter's log: %s\n", kind.c_str(), what.c_str(),
                late.c_str());
    std::fflush(stdout);
  } else {
    ++c.unexpected;
    ++unexpected_;
    std::printf("\nUNEXPECTED: %s: %s\n--- frame trace (end) ---\n%s\n--- end of the trace ---\n", kind.c_str(),
                what.c_str(), trace.c_str());
    std::fflush(stdout);
  }
  if (o_.verbose)
    std::printf("[%s] %s: %s\n", failed ? (explained ? "explained" : "UNEXPECTED") : "ok", kind.c_str(), what.c_str());
}

// ------------------------------------------------------------ the window

bool Quiet(TForm1& form) { return form.TimerScanHandler() == &TForm1::TimerScanTimer && Threadhandler::EngineIsIdle(); }

std::vector<QMessageBox*> MessageBoxes() {
  std::vector<QMessageBox*> boxes;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) boxes.push_back(box);
    for (QMessageBox* box : w->findChildren<QMessageBox*>())
      if (box->isVisible() && std::find(boxes.begin(), boxes.end(), box) == boxes.end()) boxes.push_back(box);
  }
  return boxes;
}

std::vector<Converter*> Soak::WindowSelected() {
  std::vector<Converter*> out;
  const QString text = form_->ComboBox1->currentText();
  for (int i = 0; i < 2; ++i)
    if (!text.isEmpty() && text.contains(QString::fromStdString(converters_[i]->link)))
      out.push_back(converters_[i].get());
  return out;
}

void Soak::StartWindowAction() {
  TForm1& f = *form_;
  auto page = [&f](int index) { f.PageControl1->setCurrentIndex(index); };
  auto toggle_box = [](QComboBox* box) {
    if (box->count() < 2) return;
    box->setCurrentIndex((box->currentIndex() + 1) % box->count());
    emit box->activated(box->currentIndex());
  };
  const QString saved = QString::fromStdString(dir_ + "/window.cfg");
  struct Action {
    const char* name;
    std::function<void()> run;
  };
  bool key_touched = false;
  const std::vector<Action> actions = {
      // "Информация"
      {"page change", [&] { page(Between(0, 3)); }},
      {"select a port",
       [&] {
         if (f.ComboBox1->count() < 2) return;
         f.ComboBox1->setCurrentIndex((f.ComboBox1->currentIndex() + 1) % f.ComboBox1->count());
         emit f.ComboBox1->activated(f.ComboBox1->currentIndex());
       }},
      {"read the configuration",
       [&] {
         page(0);
         f.BitBtn18->click();
       }},
      {"device reset",
       [&] {
         page(0);
         f.BitBtn17->click();
       }},
      {"boot loader and updater",
       [&] {
         page(0);
         f.RunFileDialog = [this](QFileDialog&) { return QString::fromStdString(updater_); };
         f.BitBtn16->click();
       }},
      // "Режимы"
      {"read modes",
       [&] {
         page(1);
         f.BitBtn4->click();
       }},
      {"save modes",
       [&] {
         page(1);
         f.BitBtn3->click();
       }},
      {"mode tab",
       [&] {
         page(1);
         f.TabControl1->Tabs()->setCurrentIndex(Between(0, 5));
       }},
      {"output power",
       [&] {
         page(1);
         f.CheckBox1->click();
       }},
      {"line load",
       [&] {
         page(1);
         f.CheckBox2->click();
       }},
      {"pull-up",
       [&] {
         page(1);
         f.CheckBox3->click();
       }},
      {"output voltage",
       [&] {
         page(1);
         toggle_box(f.ComboBox2);
       }},
      {"TTL voltage",
       [&] {
         page(1);
         toggle_box(f.ComboBox3);
       }},
      {"save a settings file",
       [&] {
         page(1);
         QFile::remove(saved);
         f.RunFileDialog = [saved](QFileDialog&) { return saved; };
         f.BitBtn1->click();
       }},
      {"load a settings file",
       [&] {
         page(1);
         if (!QFile::exists(saved)) return;
         f.RunFileDialog = [saved](QFileDialog&) { return saved; };
         f.BitBtn2->click();
       }},
      // "Ключи TM"
      {"read keys",
       [&] {
         page(2);
         f.BitBtn11->click();
       }},
      {"save keys",
       [&] {
         page(2);
         f.BitBtn12->click();
       }},
      {"read a key through the reader",
       [&] {
         page(2);
         const std::vector<Converter*> selected = WindowSelected();
         key_touched = !selected.empty() && Between(0, 1) == 1;
         for (Converter* c : selected) c->Call(key_touched ? "key 0123456789ABCDEF" : "key none");
         f.BitBtn8->click();
       }},
      {"send or stop the key",
       [&] {
         page(2);
         f.BitBtn9->click();
       }},
      {"edit a key line",
       [&] {
         page(2);
         f.ListBox1->setCurrentRow(Between(0, 7));
         f.ListBox1Click();
         static const char kDigits[] = "0123456789ABCDEF";
         QString key;
         for (int i = 0; i < 16; ++i) key += QLatin1Char(kDigits[Between(0, 15)]);
         f.Edit1->setText(key);
         f.BitBtn6->click();
       }},
      {"erase a key line",
       [&] {
         page(2);
         f.ListBox1->setCurrentRow(Between(0, 7));
         f.ListBox1Click();
         f.BitBtn7->click();
       }},
      {"move a key line",
       [&] {
         page(2);
         f.ListBox1->setCurrentRow(Between(0, 7));
         f.ListBox1Click();
         f.UpDown1Click();
       }},
      {"clear the key lines",
       [&] {
         page(2);
         f.BitBtn13->click();
       }},
      // "Скорости"
      {"read baud rates",
       [&] {
         page(3);
         f.BitBtn14->click();
       }},
      {"save baud rates",
       [&] {
         page(3);
         f.BitBtn15->click();
       }},
      {"default baud table",
       [&] {
         page(3);
         f.BitBtn5->click();
       }},
      {"edit a baud line",
       [&] {
         page(3);
         f.ListBox2->setCurrentRow(Between(0, 7));
         f.ListBox2Click();
         f.Edit3->setText(QString::number(Pick(std::vector<int>{1200, 2400, 4800, 9600, 19200, 38400, 57600})));
         f.BitBtn10->click();
       }},
  };

  WindowAction a;
  a.selected = WindowSelected();
  for (Converter* c : a.selected) a.boot = a.boot || c->InBootLoader();
  // A converter in its boot loader is mostly given back to its main firmware.
  const Action* chosen = &Pick(actions);
  if (a.boot && Between(0, 1) == 1) chosen = &actions[3];
  a.name = chosen->name;
  a.start = Clock::now();
  a.trace_from = static_cast<std::size_t>(fs::exists(window_trace_) ? fs::file_size(window_trace_) : 0);
  f.SetStatus(QString());
  chosen->run();
  a.key_touched = key_touched;
  window_ = std::move(a);
}

void Soak::FinishWindowAction(bool hung) {
  TForm1& f = *form_;
  f.SettleEndedScript();
  WindowAction& a = *window_;
  const QString last = f.StatusLine->text();
  if (a.statuses.empty() || a.statuses.back() != last) a.statuses.push_back(last);
  for (QMessageBox* box : MessageBoxes()) {
    if (box->icon() == QMessageBox::Warning || box->icon() == QMessageBox::Critical) a.boxes.push_back(box->text());
    box->close();
  }
  const Clock::time_point end = Clock::now();
  std::vector<Converter*> involved = a.selected;
  for (Converter* c : WindowSelected())
    if (std::find(involved.begin(), involved.end(), c) == involved.end()) involved.push_back(c);
  bool boot = a.boot;
  for (Converter* c : involved) boot = boot || c->InBootLoader();

  bool failed = hung;
  bool scan_note = false;
  bool no_key = false;
  QString shown;
  for (const QString& s : a.statuses) {
    if (s.isEmpty()) continue;
    shown += (shown.isEmpty() ? "" : " | ") + s;
    if (s.contains(QStringLiteral("не ответил после трёх попыток")) || s.contains(QStringLiteral("не открылся")) ||
        s.contains(QStringLiteral("отключён; действие не выполнено")))
      failed = true;
    if (s.contains(QStringLiteral("оставлен в покое"))) scan_note = true;
    if (s.contains(QStringLiteral("Ключ не прочитан"))) no_key = true;
  }
  for (const QString& b : a.boxes) shown += " | box: " + b;
  if (hung) shown += " | the window did not become quiet";

  bool explained = boot;
  for (Converter* c : involved) explained = explained || c->Disturbed(a.start, end);
  // What the scan tells (a port left alone, a port that vanished) may come
  // from a converter that is not the selected one, and a while after it was
  // disturbed: the port it names, or any of the window's, disturbed lately
  // explains it.
  auto lately_disturbed = [&](const QString& text) {
    bool named = false, disturbed = false;
    for (int i = 0; i < 2; ++i) {
      const bool names = text.contains(QString::fromStdString(converters_[i]->link));
      named = named || names;
      if (names) disturbed = disturbed || converters_[i]->Disturbed(a.start - Ms(15000), end);
    }
    if (!named)
      for (int i = 0; i < 2; ++i) disturbed = disturbed || converters_[i]->Disturbed(a.start - Ms(15000), end);
    return disturbed;
  };
  if (scan_note) failed = true;
  for (const QString& s : a.statuses)
    if (s.contains(QStringLiteral("оставлен в покое"))) explained = explained || lately_disturbed(s);
  if (!a.boxes.empty()) {
    failed = true;
    bool all_explained = true;
    for (const QString& b : a.boxes) all_explained = all_explained && (boot || lately_disturbed(b));
    explained = explained || all_explained;
  }
  const bool expected_no_key = no_key && !a.key_touched;
  if (no_key && a.key_touched) failed = true;
  const std::string trace = LastLines(ReadTail(window_trace_, a.trace_from), 60);
  Judge("window: " + a.name, failed && !expected_no_key, explained, expected_no_key && !failed, shown.toStdString(),
        trace, involved);
  window_.reset();
  next_window_action_ = Clock::now() + Ms(Between(50, 600));
}

// ------------------------------------------------------------ zorbin-cli

void Soak::StartCliCommand() {
  Converter& c0 = *converters_[2];
  Converter& c1 = *converters_[3];
  Converter& one = Between(0, 1) ? c0 : c1;
  const std::string file = dir_ + "/cli.cfg";
  CliCommand cmd;
  const std::vector<std::string> kinds = {"list", "info", "read", "write", "apply", "restart", "boot", "update", "key"};
  cmd.name = Pick(kinds);
  // A converter in its boot loader is mostly given back to its main firmware.
  if (Between(0, 1) == 1 && one.InBootLoader()) cmd.name = "restart";
  cmd.args = {o_.cli_program, "--trace"};
  if (cmd.name == "list") {
    cmd.args.push_back("list");
    if (Between(0, 1)) cmd.args.push_back("--json");
    cmd.converters = {&c0, &c1};
  } else if (cmd.name == "apply") {
    // Several ports at once (a worker process each), or one after another.
    cmd.args.insert(cmd.args.end(), {"apply", file, c0.link, c1.link});
    const int jobs = Between(0, 2);
    if (jobs > 0) cmd.args.insert(cmd.args.end(), {"--jobs", std::to_string(jobs)});
    if (Between(0, 1)) cmd.args.push_back("--json");
    cmd.converters = {&c0, &c1};
  } else if (cmd.name == "write") {
    cmd.args.insert(cmd.args.end(), {"write", one.link, file});
    if (Between(0, 1)) cmd.args.push_back("--json");
    cmd.converters = {&one};
  } else if (cmd.name == "read") {
    cmd.args.insert(cmd.args.end(), {"read", one.link, "-o", file + ".new"});
    cmd.converters = {&one};
  } else if (cmd.name == "update") {
    cmd.args.insert(cmd.args.end(), {"update", one.link, updater_});
    cmd.converters = {&one};
  } else {
    cmd.args.insert(cmd.args.end(), {cmd.name, one.link});
    cmd.converters = {&one};
  }
  for (Converter* c : cmd.converters) cmd.boot = cmd.boot || c->InBootLoader();
  if (cmd.name == "key") {
    cmd.key_touched = Between(0, 1) == 1;
    one.Call(cmd.key_touched ? "key FEDCBA9876543210" : "key none");
  }
  cmd.start = Clock::now();
  cmd.pid = Spawn(cmd.args, {"ZORBIN_VIRTUAL_PORTS=" + c0.link + ":" + c1.link, "ZORBIN_TRACE="}, dir_ + "/cli.out",
                  dir_ + "/cli.err");
  if (cmd.pid < 0) {
    Judge("cli: " + cmd.name, true, false, false, "cannot start " + o_.cli_program, "");
    return;
  }
  cli_ = std::move(cmd);
}

void Soak::FinishCliCommand(int status, bool hung) {
  CliCommand& cmd = *cli_;
  const Clock::time_point end = Clock::now();
  bool explained = false;
  for (Converter* c : cmd.converters) explained = explained || c->Disturbed(cmd.start, end);
  const std::string out = ReadTail(dir_ + "/cli.out");
  const std::string err = ReadTail(dir_ + "/cli.err");
  bool expected = false;
  bool failed = status != 0 || hung;
  if (cmd.name == "key" && status == 74 && !cmd.key_touched) {
    expected = true;
    failed = false;
  }
  if (cmd.name == "key" && status == 0 && cmd.key_touched && out.find("FEDCBA9876543210") == std::string::npos &&
      out.find("fedcba9876543210") == std::string::npos)
    failed = true;
  // A converter in its boot loader refuses the commands of the main firmware,
  // and apply counts it as not written.
  if (status == 71 && cmd.boot) explained = true;
  if (cmd.name == "apply" && cmd.boot && status > 0 && status < 64) explained = true;
  // The stand-in updater flashes nothing: the boot loader still answers
  // after it, which update reports as a failed update.
  if (cmd.name == "update" && status == 79) {
    expected = true;
    failed = false;
  }
  if (cmd.name == "read" && status == 0) fs::rename(dir_ + "/cli.cfg.new", dir_ + "/cli.cfg");
  std::string args;
  for (std::size_t i = 1; i < cmd.args.size(); ++i) args += " " + cmd.args[i];
  const std::string what = "zorbin-cli" + args + " -> " + (hung ? "did not end" : "status " + std::to_string(status)) +
                           "\n" + LastLines(out, 8);
  Judge("cli: " + cmd.name, failed, explained, expected, what, LastLines(err, 60), cmd.converters);
  cli_.reset();
  next_cli_command_ = Clock::now() + Ms(Between(50, 800));
}

// ------------------------------------------------------------ zorbin-cli station

// The settings file that write, apply and the station write: c0's, as it
// is at the start.
bool Soak::ReadFirstSettings() {
  Converter& c0 = *converters_[2];
  const pid_t pid = Spawn({o_.cli_program, "read", c0.link, "-o", dir_ + "/cli.cfg"},
                          {"ZORBIN_VIRTUAL_PORTS=" + c0.link, "ZORBIN_TRACE="}, dir_ + "/cli.out", dir_ + "/cli.err");
  int status = -1;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "soak: the first settings file could not be read: %s\n", ReadFile(dir_ + "/cli.err").c_str());
    return false;
  }
  return true;
}

bool Soak::StartStation() {
  // The station writes a settings file read from a converter; its own
  // converters come and go all the run.
  const std::string file = dir_ + "/station.cfg";
  {
    std::ofstream out(file);
    out << ReadFile(dir_ + "/cli.cfg");
  }
  station_log_ = dir_ + "/station.log";
  Converter& s0 = *converters_[4];
  Converter& s1 = *converters_[5];
  station_ = Spawn({o_.cli_program, "--trace", "station", file, "--log", station_log_, "--no-color", "--settle",
                    std::to_string(kStationSettleMs)},
                   {"ZORBIN_VIRTUAL_PORTS=" + s0.link + ":" + s1.link, "ZORBIN_TRACE="}, dir_ + "/station.out",
                   dir_ + "/station.err");
  return station_ > 0;
}

// Judges each line the station has added to its log since the last look.
void Soak::ReadStationLog() {
  if (station_log_.empty()) return;
  const std::string text = ReadFile(station_log_, station_log_read_);
  const Clock::time_point now = Clock::now();
  std::size_t at = 0;
  for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    const std::string line = text.substr(at, nl - at);
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object() || !j.contains("result") || !j["result"].is_string() || !j.contains("port")) {
      Judge("station: converter written", true, false, false, "a log line that is not a result: " + line, "");
      continue;
    }
    const std::string result = j["result"];
    const std::string port = j["port"].is_string() ? j["port"].get<std::string>() : "";
    Converter* c = nullptr;
    for (int i = 4; i < 6; ++i)
      if (!port.empty() && port.find(converters_[i]->link) != std::string::npos) c = converters_[i].get();
    const bool written = result == "written and verified";
    if (!written) ++station_failed_lines_;
    // A converter is written a settle time after it appears, and a write
    // with retries takes some seconds more.
    const bool explained = c && (c->Disturbed(now - Ms(40000), now) || (result == "skipped" && c->InBootLoader()));
    std::vector<Converter*> involved;
    if (c) involved.push_back(c);
    Judge("station: converter written", !written, explained, false, line,
          LastLines(ReadTail(dir_ + "/station.err"), 60), involved);
  }
  station_log_read_ += at;
}

// The station has nothing to do: every converter it sees was given its settle
// time, and no worker runs.
bool Soak::StationIdle() {
  if (station_ < 0) return true;
  const Clock::time_point now = Clock::now();
  for (int i = 4; i < 6; ++i)
    if (converters_[i]->last_episode_end + Ms(kStationSettleMs + 1500) > now) return false;
  return !HasChildren(station_);
}

void Soak::StopStation() {
  if (station_ < 0) return;
  ::kill(station_, SIGINT);
  int status = 0;
  const Clock::time_point bound = Clock::now() + Ms(120000);
  pid_t r = 0;
  while ((r = ::waitpid(station_, &status, WNOHANG)) == 0 && Clock::now() < bound) QThread::msleep(20);
  if (r != station_) {
    ::kill(station_, SIGKILL);
    ::waitpid(station_, &status, 0);
  }
  ReadStationLog();
  const int exit_status = r == station_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The station's status is the number of converters that failed.
  const long expected = std::min<long>(station_failed_lines_, 63);
  Judge("station: stopped", exit_status != expected, false, false,
        "zorbin-cli station ended with status " + std::to_string(exit_status) + ", " + std::to_string(expected) +
            " expected\n" + LastLines(ReadTail(dir_ + "/station.out"), 8),
        LastLines(ReadTail(dir_ + "/station.err"), 60));
  station_ = -1;
}

// ------------------------------------------------------------ the loop

void Soak::Step(bool disturb) {
  QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  QThread::usleep(2000);
  const Clock::time_point now = Clock::now();

  if (o_.verbose && now >= next_memory_line_) {
    const Sample w = SampleOf(::getpid());
    std::printf("[memory] window VmRSS %ld kB, RssAnon %ld kB, heap in use %ld kB, %ld descriptors, %ld threads\n",
                w.rss_kb, w.anon_kb, HeapInUseKb(), w.fds, w.threads);
    std::fflush(stdout);
    next_memory_line_ = now + Ms(30000);
  }

  // Faults and hot-plug.
  for (auto& c : converters_) {
    if (c->episode_ends && now >= *c->episode_ends) EndEpisode(*c, now);
    if (disturb && !c->episode_ends && now >= c->next_disturbance) Disturb(*c, now);
    c->Forget(now);
  }

  // The window.
  if (window_) {
    const QString status = form_->StatusLine->text();
    if (window_->statuses.empty() || window_->statuses.back() != status) {
      if (window_->statuses.size() < 16) window_->statuses.push_back(status);
    }
    const bool quiet = Quiet(*form_) && now - window_->start > Ms(50);
    const bool hung = now - window_->start > Ms(120000);
    if (quiet || hung) FinishWindowAction(hung && !quiet);
  } else if (disturb && now >= next_window_action_ && Quiet(*form_)) {
    StartWindowAction();
  }

  // The station's log.
  if (station_ > 0 && now >= next_station_read_) {
    ReadStationLog();
    next_station_read_ = now + Ms(250);
  }

  // zorbin-cli.
  if (cli_) {
    int status = 0;
    const pid_t r = ::waitpid(cli_->pid, &status, WNOHANG);
    if (r == cli_->pid) {
      FinishCliCommand(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), false);
    } else if (now - cli_->start > Ms(120000)) {
      ::kill(cli_->pid, SIGKILL);
      ::waitpid(cli_->pid, &status, 0);
      FinishCliCommand(-1, true);
    }
  } else if (disturb && now >= next_cli_command_) {
    StartCliCommand();
  }
}

void Soak::Loop(Clock::time_point until, bool disturb) {
  while (Clock::now() < until) Step(disturb);
}

// No fault armed, every converter plugged in, nothing running, the window
// showing both of its converters and quiet.
void Soak::Calm() {
  const Clock::time_point now = Clock::now();
  for (auto& c : converters_) {
    if (c->episode_ends) EndEpisode(*c, now);
    c->Call("clear-log");
  }
  // A key read waiting for a key would hold the calm for its whole
  // countdown: a key is touched to its reader.
  if (window_ && window_->name == "read a key through the reader")
    for (Converter* c : window_->selected) c->Call("key 0123456789ABCDEF");
  if (cli_ && cli_->name == "key")
    for (Converter* c : cli_->converters) c->Call("key FEDCBA9876543210");
  const Clock::time_point bound = now + Ms(180000);
  while ((window_ || cli_) && Clock::now() < bound) Step(false);
  // A converter the scan found silent stays off the list until it is
  // plugged in again; the samples do not depend on the list, so the wait
  // for it is short.
  const Clock::time_point listed = Clock::now() + Ms(15000);
  while (Clock::now() < listed && !(form_->ComboBox1->count() == 2 && Quiet(*form_))) Step(false);
  Loop(Clock::now() + Ms(1500), false);
  const Clock::time_point idle = Clock::now() + Ms(60000);
  while (Clock::now() < idle && !(Quiet(*form_) && StationIdle())) Step(false);
  ReadStationLog();
  for (QMessageBox* box : MessageBoxes()) box->close();
  // Qt keeps the threads of its global pool 30 s after their last task; the
  // samples count the threads that stay, not those about to expire.
  QThreadPool::globalInstance()->waitForDone(10000);
  Loop(Clock::now() + Ms(200), false);
  std::printf("soak: calm after %.1f s\n", std::chrono::duration<double>(Clock::now() - now).count());
  std::fflush(stdout);
}

std::vector<std::pair<std::string, Sample>> Soak::SampleAll() {
  std::vector<std::pair<std::string, Sample>> out;
  out.emplace_back("window (soak_driver)", SampleOf(::getpid()));
  out.back().second.heap_kb = HeapInUseKb();
  if (station_ > 0) out.emplace_back("zorbin-cli station", SampleOf(station_));
  for (auto& c : converters_) out.emplace_back("zorbin-sim " + c->name, SampleOf(c->pid));
  return out;
}

// ------------------------------------------------------------ summary

void Soak::PrintSummary(const std::vector<std::pair<std::string, Sample>>& start,
                        const std::vector<std::pair<std::string, Sample>>& end, double measured_s, bool& leak) {
  std::ostringstream md;
  long runs = 0, ok = 0, explained = 0, expected = 0;
  for (const auto& [kind, c] : counts_) runs += c.runs, ok += c.ok, explained += c.explained, expected += c.expected;
  long faults = 0;
  for (const auto& [kind, n] : faults_) faults += n;

  md << "| action | runs | ok | failed, explained | expected refusal | failed, converter late | unexpected |\n"
        "|---|---|---|---|---|---|---|\n";
  for (const auto& [kind, c] : counts_)
    md << "| " << kind << " | " << c.runs << " | " << c.ok << " | " << c.explained << " | " << c.expected << " | "
       << c.late << " | " << c.unexpected << " |\n";
  md << "| **all** | " << runs << " | " << ok << " | " << explained << " | " << expected << " | " << late_ << " | "
     << unexpected_ << " |\n\n";
  md << "| fault injected | count |\n|---|---|\n";
  for (const auto& [kind, n] : faults_) md << "| " << kind << " | " << n << " |\n";
  md << "| **all** | " << faults << " |\n\n";
  md << "| process | VmRSS after warm-up | VmRSS at the end | growth | RssAnon growth | heap in use growth | "
        "descriptors start / end | threads start / end | result |\n|---|---|---|---|---|---|---|---|---|\n";
  leak = false;
  for (std::size_t i = 0; i < start.size() && i < end.size(); ++i) {
    const Sample& s = start[i].second;
    const Sample& e = end[i].second;
    const long growth = e.rss_kb - s.rss_kb;
    const bool bad = growth >= 1024 || s.fds != e.fds || s.threads != e.threads || s.rss_kb < 0 || e.rss_kb < 0;
    leak = leak || bad;
    md << "| " << start[i].first << " | " << s.rss_kb << " kB | " << e.rss_kb << " kB | " << (growth >= 0 ? "+" : "")
       << growth << " kB | " << (e.anon_kb >= s.anon_kb ? "+" : "") << e.anon_kb - s.anon_kb << " kB | "
       << (s.heap_kb < 0 ? "-" : (e.heap_kb >= s.heap_kb ? "+" : "") + std::to_string(e.heap_kb - s.heap_kb) + " kB")
       << " | " << s.fds << " / " << e.fds << " | " << s.threads << " / " << e.threads << " | "
       << (bad ? "**FAILED**" : "held") << " |\n";
  }
  char head[512];
  std::snprintf(head, sizeof head,
                "Soak: %.1f min in all, %.1f min measured after the warm-up; seed %llu; %ld actions, %ld faults, "
                "%ld failed with the converter late, %ld unexpected\n\n",
                o_.seconds / 60, measured_s / 60, static_cast<unsigned long long>(o_.seed), runs, faults, late_,
                unexpected_);
  std::printf("\n%s%s", head, md.str().c_str());
  std::printf("\nverdict: %s\n", unexpected_ == 0 && !leak ? "passed"
                                                           : (unexpected_ ? "FAILED (unexpected outcomes)"
                                                                          : "FAILED (a process grew or changed)"));
  if (!o_.summary_file.empty()) {
    std::ofstream out(o_.summary_file);
    out << head << md.str();
  }
}

int Soak::Run() {
  char tmpl[] = "/tmp/zorbin-soak-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  dir_ = tmpl;
  window_trace_ = dir_ + "/window.trace";
  if (!WriteUpdater() || !StartConverters() || !ReadFirstSettings() || !StartStation()) {
    StopStation();
    StopConverters();
    return 1;
  }
  // Read by the discovery at every scan and by the trace at the start: both
  // before the application object exists.
  ::setenv("ZORBIN_VIRTUAL_PORTS", (converters_[0]->link + ":" + converters_[1]->link).c_str(), 1);
  ::setenv("ZORBIN_TRACE", window_trace_.c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 0);

  int exit_status = 0;
  {
    static int argc = 1;
    static char name[] = "zorbin-soak";
    static char* argv[] = {name, nullptr};
    zorbin_ui::ZorbinApplication app(argc, argv);
    Zorbin_data::ScopedImage image;
    form_ = new TForm1;
    new TForm2(form_);
    form_->show();

    const Clock::time_point begin = Clock::now();
    const Clock::time_point end = begin + Ms(static_cast<long>(o_.seconds * 1000));
    // The warm-up: a quarter of the run, at least 15 s and at most 5 min,
    // so that the actions have run and what is made lazily exists.
    const double warm_s = std::clamp(o_.seconds / 4, 15.0, 300.0);
    for (auto& c : converters_) c->next_disturbance = begin + Ms(Between(2000, 6000));
    std::printf("soak: %.1f min, seed %llu, warm-up %.0f s, folder %s\n", o_.seconds / 60,
                static_cast<unsigned long long>(o_.seed), warm_s, dir_.c_str());
    std::fflush(stdout);
    Loop(begin + Ms(static_cast<long>(warm_s * 1000)), true);
    Calm();
    const auto start_sample = SampleAll();
    const Clock::time_point measured_from = Clock::now();
    Loop(end, true);
    Calm();
    const auto end_sample = SampleAll();
    StopStation();
    const double measured_s = std::chrono::duration<double>(Clock::now() - measured_from).count();
    bool leak = false;
    PrintSummary(start_sample, end_sample, measured_s, leak);
    exit_status = unexpected_ == 0 && !leak ? 0 : 1;
    form_->close();
    delete form_;
  }
  StopConverters();
  std::error_code ec;
  if (exit_status == 0) fs::remove_all(dir_, ec);
  return exit_status;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) {
    Usage();
    return 2;
  }
  if (o.seed == 0) o.seed = static_cast<std::uint64_t>(std::random_device{}()) | 1;
  Soak soak(o);
  return soak.Run();
}
