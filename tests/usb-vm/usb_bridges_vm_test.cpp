// The tool on the kernel's own ch341 and cp210x drivers: run inside the
// virtual machine by tests/usb-vm/run-in-guest, as root, with vhci_hcd and
// the drivers loaded. Each converter sits behind an emulated bridge, and
// every command is judged by what the converter heard (its frame log) and
// by what the bridge was asked (its log of control requests): the rate and
// format before the first byte, the control line active through each
// exchange and released after it, and nothing sent once the cable is out.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_fixture.h"
#include "engine/threadhandler.h"
#include "image/device_image.h"
#include "support/processes/cli_process.h"
#include "ui/application.h"
#include "ui/formtm.h"
#include "ui/mainform.h"
#include "usb_rig.h"

namespace {

namespace fs = std::filesystem;
using testsupport::CliProcess;
using testsupport::CliResult;
using usbvm::json;
using usbvm::Rig;
using Clock = std::chrono::steady_clock;

constexpr char kNoGpio3[] = "this CP210x offers no GPIO3 on Linux: ";
constexpr char kGone[] = "the port has gone";
constexpr int kNoControlLine = 76;  // the bridge offers no control line here

// The ttyUSB ports are real, so the program must not be pointed at
// virtual ones.
CliResult Cli(const std::vector<std::string>& args, std::chrono::milliseconds bound = std::chrono::seconds(90)) {
  return testsupport::RunCli(args, {"ZORBIN_TRACE="}, bound);
}

std::string Join(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteText(const fs::path& path, const std::string& text, bool executable = false) {
  {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  fs::permissions(path, executable ? fs::perms(0755) : fs::perms(0644));
}

// The window's event loop runs while the test waits.
void Pump(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  QDeadlineTimer deadline(timeout.count());
  while (!done()) {
    if (deadline.hasExpired()) return false;
    Pump(10);
  }
  return true;
}

// Figures for the benchmark's section, when asked for.
void Figure(const std::string& line) {
  std::printf("figure: %s\n", line.c_str());
  if (const char* path = std::getenv("ZORBIN_USBVM_FIGURES")) {
    std::ofstream out(path, std::ios::app);
    out << line << "\n";
  }
}

std::string Pulses(const std::vector<double>& p) {
  if (p.empty()) return "none";
  double lo = p[0], hi = p[0];
  for (double d : p) lo = std::min(lo, d), hi = std::max(hi, d);
  char t[96];
  std::snprintf(t, sizeof t, "%zu opens, DTR and RTS up for %.1f-%.1f ms", p.size(), lo, hi);
  return t;
}

// What zorbin-cli doctor says of one port in its text: the port's own line
// and the indented lines under it.
std::string DoctorBlock(const std::string& out, const std::string& name) {
  std::istringstream lines(out);
  std::string line, block;
  bool in = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] != ' ') in = line.rfind(name + "  ", 0) == 0;
    if (in) block += line + "\n";
  }
  return block;
}

// doctor --json's entry for one port; null when it has none.
json DoctorEntry(const std::string& out, const std::string& name) {
  const json j = json::parse(out, nullptr, false);
  if (j.is_discarded() || !j.contains("ports") || !j["ports"].is_array()) return json();
  for (const json& p : j["ports"])
    if (p.value("port", std::string()) == name) return p;
  return json();
}

// Whether the entry has a finding of this status whose text holds `text`
// and whose fix holds `fix`.
bool HasFinding(const json& entry, int status, const std::string& text, const std::string& fix = "") {
  if (!entry.is_object() || !entry.contains("findings")) return false;
  for (const json& f : entry["findings"])
    if (f.value("status", -1) == status && f.value("text", std::string()).find(text) != std::string::npos &&
        f.value("fix", std::string()).find(fix) != std::string::npos)
      return true;
  return false;
}

// The entries of these kinds in the bridge's log from `from` on: an open of
// the port by the tool shows as an enable, line changes or data.
std::vector<json> OpensAndData(const Rig& rig, std::size_t from) {
  std::vector<json> found;
  const std::vector<json> log = rig.BridgeLog();
  for (std::size_t i = from; i < log.size(); ++i) {
    const std::string kind = log[i].value("kind", std::string());
    if (kind == "enable" || kind == "modem" || kind == "out") found.push_back(log[i]);
  }
  return found;
}

// A rig that must be ready, or the case cannot be judged at all.
#define ASSERT_RIG(rig) ASSERT_TRUE((rig).ready()) << (rig).why_not_ready()

#define EXPECT_LINES(rig, from, kept)                                                                    \
  do {                                                                                                   \
    const usbvm::LineProblems judged_ = (rig).JudgeLines((from), (kept));                                \
    EXPECT_TRUE(judged_.ok()) << judged_.Text() << "\nthe bridge's log:\n" << (rig).BridgeLogText(from); \
  } while (0)

class ThroughBridge : public ::testing::TestWithParam<std::string> {
 protected:
  fs::path Temp(const std::string& name) {
    if (dir_.empty()) {
      char tmpl[] = "/tmp/zorbin-usbvm-files-XXXXXX";
      EXPECT_NE(::mkdtemp(tmpl), nullptr);
      dir_ = tmpl;
    }
    return dir_ / name;
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

// Every command of zorbin-cli through the real driver, one after another on
// one plugged-in bridge.
TEST_P(ThroughBridge, EveryCommandDrivesTheLinesAsTheConverterNeeds) {
  Rig rig(GetParam());
  ASSERT_RIG(rig);
  const std::string port = rig.port();
  const std::string name = fs::path(port).filename().string();
  std::size_t update_from = 0, update_to = 0;

  {
    SCOPED_TRACE("list");
    const std::size_t mark = rig.BridgeLogSize();
    const CliResult r = Cli({"list"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(name), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(rig.cp210x() ? "CP210x" : "CH340"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("main"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("001FA005"), std::string::npos) << r.out;
    EXPECT_LINES(rig, mark, false);
  }

  const std::string file = clitest::SettingsFile();
  WriteText(Temp("settings.cfg"), file);
  {
    SCOPED_TRACE("write and read back");
    std::size_t mark = rig.BridgeLogSize();
    const std::size_t frames = rig.SimLog().size();
    const CliResult w = Cli({"write", port, Temp("settings.cfg").string()});
    EXPECT_EQ(w.status, 0) << w.err;
    EXPECT_NE(w.err.find("written and verified"), std::string::npos) << w.err;
    EXPECT_LINES(rig, mark, false);
    const json log = rig.SimLog();
    std::size_t writes = 0;
    for (std::size_t i = frames; i < log.size(); ++i)
      if (log[i].value("frame", std::string()).rfind("61 ", 0) == 0) ++writes;
    EXPECT_GE(writes, 8u) << log.dump();

    mark = rig.BridgeLogSize();
    const CliResult r = Cli({"read", port, "-o", Temp("back.cfg").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadText(Temp("back.cfg")), file);
    EXPECT_LINES(rig, mark, false);
    if (rig.cp210x()) {
      EXPECT_GE(rig.JudgeLines(mark).latch_writes, 2) << rig.BridgeLogText(mark);
    }
  }

  {
    SCOPED_TRACE("restart");
    const std::size_t mark = rig.BridgeLogSize();
    const CliResult r = Cli({"restart", port});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("restarted; the main firmware answers"), std::string::npos) << r.out;
    EXPECT_LINES(rig, mark, false);
  }

  {
    SCOPED_TRACE("boot, and restart from the boot loader");
    std::size_t mark = rig.BridgeLogSize();
    const CliResult b = Cli({"boot", port});
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_NE(b.out.find("restarted into the boot loader"), std::string::npos) << b.out;
    // The boot loader listens while the line stays active.
    EXPECT_LINES(rig, mark, true);
    EXPECT_NE(rig.Sim("state").find("\"firmware\":\"boot\""), std::string::npos);

    mark = rig.BridgeLogSize();
    const CliResult r = Cli({"restart", port});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("restarted; the main firmware answers"), std::string::npos) << r.out;
    EXPECT_LINES(rig, mark, false);
  }

  {
    SCOPED_TRACE("update");
    // A harmless updater: it opens the port it was meant for, as a real one
    // does, and starts the converter's main firmware; it notes on the
    // converter's clock when it began and ended.
    const fs::path updater = Temp("updater");
    WriteText(updater,
              "#!/usr/bin/python3\n"
              "import os, socket\n"
              "def sim(cmd):\n"
              "    s = socket.socket(socket.AF_UNIX)\n"
              "    s.connect(" +
                  json(rig.SimControlPath()).dump() +
                  ")\n"
                  "    s.sendall((cmd + '\\n').encode())\n"
                  "    a = s.makefile().readline().split()\n"
                  "    s.close()\n"
                  "    return a[1] if len(a) > 1 else ''\n"
                  "began = sim('clock')\n"
                  "fd = os.open(" +
                  json(port).dump() +
                  ", os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)\n"
                  "os.close(fd)\n"
                  "sim('set firmware main')\n"
                  "open(" +
                  json(Temp("updater.times").string()).dump() + ", 'w').write(began + ' ' + sim('clock'))\n",
              true);
    const std::size_t mark = rig.BridgeLogSize();
    update_from = mark;
    const CliResult u = Cli({"update", port, updater.string()});
    EXPECT_EQ(u.status, 0) << u.out << u.err;
    double began = NAN, ended = NAN;
    std::istringstream(ReadText(Temp("updater.times"))) >> began >> ended;
    ASSERT_FALSE(std::isnan(began)) << "the updater did not run\n" << u.err;
    // From the restart into the boot loader until the updater opens the
    // port, the tool keeps the line active; the updater's own open is the
    // kernel's doing (it raises DTR and RTS), not the tool's.
    const usbvm::LineProblems kept = rig.JudgeLines(mark, true, 0, began);
    EXPECT_TRUE(kept.ok()) << kept.Text() << "\nthe bridge's log:\n" << rig.BridgeLogText(mark);
    std::size_t cut = mark;
    const std::vector<json> log = rig.BridgeLog();
    while (cut < log.size() && log[cut].value("t_ms", 0.0) < ended) ++cut;
    // After the updater, the tool connects again and lets go of the line.
    EXPECT_LINES(rig, cut, false);
    EXPECT_NE(rig.Sim("state").find("\"firmware\":\"main\""), std::string::npos);
    update_to = rig.BridgeLogSize();
    // What the converter's boot loader saw of the line while the updater
    // ran: the updater's own open is an open like any other.
    const bool held = rig.JudgeLines(mark, true, 0, ended).ok();
    Figure(rig.model() + " update: the control line " +
           (held ? "stays active through the updater's run"
                 : "is released by the updater's own open of the port (the kernel raises DTR and RTS)"));
  }

  {
    SCOPED_TRACE("key");
    const std::size_t mark = rig.BridgeLogSize();
    // Touched before the reader is on: the converter reads it once it is.
    EXPECT_EQ(rig.Sim("key 0123456789ABCDEF"), "ok held");
    const CliResult k = Cli({"key", port});
    EXPECT_EQ(k.status, 0) << k.err;
    EXPECT_EQ(k.out, "0123456789ABCDEF\n") << k.err;
    EXPECT_LINES(rig, mark, false);
  }

  {
    SCOPED_TRACE("station with a plug-in");
    ASSERT_EQ(rig.Bridge("unplug").rfind("ok", 0), 0u);
    ASSERT_TRUE(rig.WaitGone());
    const std::size_t mark = rig.BridgeLogSize();
    CliProcess station({"station", Temp("settings.cfg").string(), "--settle", "500", "--no-color", "--log",
                        Temp("station.log").string()},
                       {"ZORBIN_TRACE="});
    ASSERT_TRUE(station.started());
    // The station is looking for converters before this one arrives.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_EQ(rig.Bridge("plug").rfind("ok", 0), 0u);
    ASSERT_TRUE(rig.WaitPorts()) << rig.why_not_ready();
    const auto until = Clock::now() + std::chrono::seconds(60);
    std::string out;
    while (Clock::now() < until && out.find('\n') == std::string::npos) {
      out = station.OutSoFar();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    station.Signal(SIGINT);
    const CliResult s = station.Wait(std::chrono::seconds(30));
    EXPECT_EQ(s.status, 0) << s.out << s.err;
    EXPECT_NE(s.out.find(fs::path(rig.port()).filename().string()), std::string::npos) << s.out << s.err;
    EXPECT_NE(ReadText(Temp("station.log")).find("001FA005"), std::string::npos) << ReadText(Temp("station.log"));
    EXPECT_LINES(rig, mark, false);
  }

  {
    SCOPED_TRACE("the window offscreen");
    const std::size_t mark = rig.BridgeLogSize();
    Zorbin_data::ScopedImage image;
    Zorbin_data::Image() = {};
    auto* form = new TForm1;
    new TForm2(form);
    form->show();
    auto quiet = [&] { return form->TimerScanHandler() == &TForm1::TimerScanTimer && Threadhandler::EngineIsIdle(); };
    const bool connected = WaitFor(
        [&] {
          return form->ComboBox1->count() == 1 && form->ComboBox1->currentIndex() == 0 &&
                 form->PageControl1->isTabVisible(3) && !form->Memo1->toPlainText().isEmpty() && quiet();
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(connected) << form->ComboBox1->currentText().toStdString();
    if (connected) {
      EXPECT_NE(form->ComboBox1->currentText().toStdString().find(fs::path(rig.port()).filename().string()),
                std::string::npos);
      const std::size_t before = rig.SimLog().size();
      form->BitBtn18->click();
      EXPECT_TRUE(WaitFor([&] { return rig.SimLog().size() >= before + 9 && quiet(); }, std::chrono::seconds(60)));
    }
    form->close();
    delete form;
    Pump(200);
    EXPECT_LINES(rig, mark, false);
  }

  // The updater's own open raises the lines too, and nobody lowers them
  // until the tool opens the port again: that stretch is no open of the tool.
  std::vector<double> pulses = rig.OpenPulses(0, update_from);
  for (double p : rig.OpenPulses(update_to)) pulses.push_back(p);
  Figure(rig.model() + " at open: " + Pulses(pulses));
}

// Where the requests and the replies of one clean run of a command fall.
struct Shape {
  std::vector<std::string> frames;
  std::vector<std::size_t> reply_bytes;
};

Shape ShapeOf(Rig& rig, const std::vector<std::string>& args) {
  const std::size_t from = rig.SimLog().size();
  const CliResult r = Cli(args);
  EXPECT_EQ(r.status, 0) << Join(args) << "\n" << r.err;
  Shape shape;
  const json log = rig.SimLog();
  for (std::size_t i = from; i < log.size(); ++i) {
    shape.frames.push_back(log[i].value("frame", std::string()));
    const std::string reply = log[i].value("reply", std::string());
    shape.reply_bytes.push_back(reply.empty() ? 0 : (reply.size() + 1) / 3);
  }
  return shape;
}

// Once the trace has seen the hang-up, the tool sends nothing and drives no
// line: the device has gone.
void ExpectNothingAfterTheHangUp(const std::string& trace) {
  const std::size_t hang_up = trace.find("hang-up: ");
  ASSERT_NE(hang_up, std::string::npos) << trace;
  std::istringstream lines(trace.substr(hang_up));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("zorbin-cli: ", 0) == 0) continue;  // the verdict, not the trace
    EXPECT_EQ(line.find("-> "), std::string::npos) << "a request after the hang-up\n" << trace;
    EXPECT_EQ(line.find("control line"), std::string::npos) << "a line driven after the hang-up\n" << trace;
  }
}

// A cable pulled before a request reaches the converter, right after one
// has, and in the middle of a reply: the command ends at once with "the
// port has gone", nothing more reaches the bridge, and the tool does not
// try to release a control line on a device that is no longer there.
// (These expectations are those of the tool's hang-up handling: a pulled
// cable ends the exchange, exit 66, no release.)
TEST_P(ThroughBridge, APulledCableIsThePortHasGoneAtOnceAndNothingFollows) {
  Rig rig(GetParam());
  ASSERT_RIG(rig);
  WriteText(Temp("settings.cfg"), clitest::SettingsFile());
  const Shape read = ShapeOf(rig, {"read", rig.port(), "-o", Temp("read.cfg").string()});
  const Shape write = ShapeOf(rig, {"write", rig.port(), Temp("settings.cfg").string()});
  ASSERT_GE(read.frames.size(), 3u);
  std::size_t first_write = 0;
  while (first_write < write.frames.size() && write.frames[first_write].rfind("61 ", 0) != 0) ++first_write;
  ASSERT_LT(first_write, write.frames.size());

  struct Command {
    const char* name;
    const Shape* shape;
    std::size_t request;  // 0-based: the request the cable is pulled at
  } commands[] = {{"read", &read, 1}, {"write", &write, first_write}};
  const char* points[] = {"unplug-before-out", "unplug-after-out", "unplug-mid-in"};

  for (const Command& c : commands) {
    for (const char* point : points) {
      const std::string what = std::string(c.name) + ", " + point + " at request " + std::to_string(c.request + 1) +
                               " (" + c.shape->frames[c.request] + ")";
      SCOPED_TRACE(what);
      std::size_t n = c.request + 1;
      if (std::string(point) == "unplug-mid-in") {
        n = 0;
        for (std::size_t i = 0; i < c.request; ++i) n += c.shape->reply_bytes[i];
        n += std::max<std::size_t>(1, c.shape->reply_bytes[c.request] / 2);
      }
      const std::vector<std::string> args =
          std::string(c.name) == "read"
              ? std::vector<std::string>{"--trace", "read", rig.port(), "-o", Temp("cut.cfg").string()}
              : std::vector<std::string>{"--trace", "write", rig.port(), Temp("settings.cfg").string()};
      const std::string armed = rig.Bridge(std::string(point) + " " + std::to_string(n));
      ASSERT_EQ(armed.rfind("ok", 0), 0u) << armed;
      const std::size_t mark = rig.BridgeLogSize();
      const CliResult r = Cli(args);
      const double ended = rig.SimClock();
      EXPECT_EQ(r.status, 66) << r.err;
      EXPECT_NE(r.err.find(kGone), std::string::npos) << r.err;

      const std::vector<json> log = rig.BridgeLog();
      std::size_t unplug = log.size();
      for (std::size_t i = mark; i < log.size(); ++i)
        if (log[i].value("kind", "") == "unplug") {
          unplug = i;
          break;
        }
      ASSERT_LT(unplug, log.size()) << "the bridge was never unplugged\n" << rig.BridgeLogText(mark) << r.err;
      for (std::size_t i = unplug + 1; i < log.size(); ++i)
        EXPECT_EQ(log[i].value("kind", ""), "plug") << "after the unplug: " << log[i].dump();
      const double gone_ms = ended - log[unplug].value("t_ms", 0.0);
      // The figure itself goes to the benchmark; a bound this wide only
      // catches a tool that waits out a reply window or tries again.
      EXPECT_LT(gone_ms, 1000.0) << r.err;
      char figure[128];
      std::snprintf(figure, sizeof figure, "%s %s: exit %d %.0f ms after the unplug", rig.model().c_str(), what.c_str(),
                    r.status, gone_ms);
      Figure(figure);

      // No release of the line after the last request the tool sent.
      const std::size_t last_send = r.err.rfind(" -> ");
      if (last_send != std::string::npos) {
        EXPECT_EQ(r.err.find("control line released", last_send), std::string::npos) << r.err;
      }
      EXPECT_EQ(r.err.find("timeout: nothing within"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("hang-up"), std::string::npos) << r.err;
      ExpectNothingAfterTheHangUp(r.err);

      ASSERT_EQ(rig.Bridge("plug").rfind("ok", 0), 0u);
      ASSERT_TRUE(rig.WaitPorts()) << rig.why_not_ready();
    }
  }
}

// A cable pulled while the tool waits for the converter to start again
// after a restart: the wait ends with the port, not after its 6 s.
TEST_P(ThroughBridge, APulledCableEndsTheWaitAfterARestart) {
  Rig rig(GetParam());
  ASSERT_RIG(rig);
  const Shape clean = ShapeOf(rig, {"restart", rig.port()});
  std::size_t restart = 0;
  while (restart < clean.frames.size() && clean.frames[restart].rfind("63 ", 0) != 0) ++restart;
  ASSERT_LT(restart, clean.frames.size()) << "no restart request in a clean restart";

  const std::size_t frames = rig.SimLog().size();
  const std::size_t mark = rig.BridgeLogSize();
  CliProcess cli({"--trace", "restart", rig.port()}, {"ZORBIN_TRACE="});
  ASSERT_TRUE(cli.started());
  // Once the converter has taken the restart request, well inside the wait.
  const std::string taken = rig.Sim("wait-log " + std::to_string(frames + restart + 1) + " 20000");
  ASSERT_EQ(taken.rfind("ok", 0), 0u) << taken;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_EQ(rig.Bridge("unplug").rfind("ok", 0), 0u);
  const CliResult r = cli.Wait(std::chrono::seconds(30));
  const double ended = rig.SimClock();
  EXPECT_EQ(r.status, 66) << r.err;
  EXPECT_NE(r.err.find(kGone), std::string::npos) << r.err;
  const std::vector<json> log = rig.BridgeLog();
  std::size_t unplug = log.size();
  for (std::size_t i = mark; i < log.size(); ++i)
    if (log[i].value("kind", "") == "unplug") {
      unplug = i;
      break;
    }
  ASSERT_LT(unplug, log.size()) << rig.BridgeLogText(mark);
  for (std::size_t i = unplug + 1; i < log.size(); ++i) EXPECT_EQ(log[i].value("kind", ""), "plug") << log[i].dump();
  const double gone_ms = ended - log[unplug].value("t_ms", 0.0);
  EXPECT_LT(gone_ms, 1000.0) << r.err;
  char figure[128];
  std::snprintf(figure, sizeof figure, "%s restart, unplugged in the wait: exit %d %.0f ms after the unplug",
                rig.model().c_str(), r.status, gone_ms);
  Figure(figure);
  EXPECT_EQ(r.err.find("control line released", r.err.rfind(" -> ")), std::string::npos) << r.err;
  ExpectNothingAfterTheHangUp(r.err);
  ASSERT_EQ(rig.Bridge("plug").rfind("ok", 0), 0u);
  ASSERT_TRUE(rig.WaitPorts()) << rig.why_not_ready();
}

// zorbin-cli doctor on a converter that is free, then on its port held by
// another zorbin-cli (a key read waiting for its key) and by a program of
// another kind (a plain open that takes the port's lock): a held port is
// named with its holder's program and process ID, exit 67, and is not
// opened; the holder finishes undisturbed.
TEST_P(ThroughBridge, DoctorFindsTheConverterAndNamesWhoHoldsItsPort) {
  Rig rig(GetParam());
  ASSERT_RIG(rig);
  const std::string name = fs::path(rig.port()).filename().string();
  const std::string bridge = rig.cp210x() ? "cp210x  10c4:ea60" : "ch341-uart  1a86:7523";

  {
    SCOPED_TRACE("free");
    const std::size_t mark = rig.BridgeLogSize();
    const CliResult r = Cli({"doctor", rig.port()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string block = DoctorBlock(r.out, name);
    EXPECT_NE(block.find(bridge), std::string::npos) << r.out;
    EXPECT_NE(block.find("converter bridge"), std::string::npos) << r.out;
    EXPECT_NE(block.find("this user may open it"), std::string::npos) << r.out;
    EXPECT_NE(block.find("probe: main firmware, ID 001FA005"), std::string::npos) << r.out;
    EXPECT_NE(block.find("\n  usable\n"), std::string::npos) << r.out;
    EXPECT_EQ(block.find("PROBLEM"), std::string::npos) << r.out;
    if (rig.cp210x()) {
      EXPECT_NE(block.find("GPIO: " + fs::path(rig.gpiochip()).filename().string() + ", accessible"), std::string::npos)
          << r.out;
    }
    // The probe is an exchange like any other command's.
    EXPECT_LINES(rig, mark, false);
  }

  struct Holder {
    const char* what;
    std::string program;
  };
  for (const Holder& holder : {Holder{"another zorbin-cli", "zorbin-cli"}, Holder{"a plain open", "python3"}}) {
    SCOPED_TRACE(std::string("held by ") + holder.what);
    std::unique_ptr<CliProcess> key;
    std::unique_ptr<usbvm::Child> plain;
    pid_t pid = -1;
    if (holder.program == "zorbin-cli") {
      key = std::make_unique<CliProcess>(std::vector<std::string>{"key", rig.port()},
                                         std::vector<std::string>{"ZORBIN_TRACE="});
      ASSERT_TRUE(key->started());
      pid = key->pid();
      // The key read holds the port for as long as the reader waits.
      const auto until = Clock::now() + std::chrono::seconds(30);
      while (rig.Sim("state").find("\"reader_on\":true") == std::string::npos && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ASSERT_NE(rig.Sim("state").find("\"reader_on\":true"), std::string::npos) << key->ErrSoFar();
    } else {
      plain = std::make_unique<usbvm::Child>(
          std::vector<std::string>{"python3", "-c",
                                   "import fcntl, os, sys, time\n"
                                   "fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)\n"
                                   "fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
                                   "print('held', flush=True)\n"
                                   "time.sleep(120)\n",
                                   rig.port()});
      ASSERT_TRUE(plain->started());
      pid = plain->pid();
      ASSERT_TRUE(plain->WaitOutput([](const std::string& o) { return o.find("held\n") != std::string::npos; },
                                    std::chrono::seconds(30)))
          << plain->output();
    }
    const std::string held = "held by " + holder.program + " (process " + std::to_string(pid) + ")";
    const std::string fix = holder.program == "zorbin-cli" ? "close that zorbin first" : "end that program";

    const std::size_t mark = rig.BridgeLogSize();
    const CliResult r = Cli({"doctor", rig.port()});
    EXPECT_EQ(r.status, 67) << r.out << r.err;
    const std::string block = DoctorBlock(r.out, name);
    EXPECT_NE(block.find(bridge), std::string::npos) << r.out;
    EXPECT_NE(block.find("PROBLEM: " + held), std::string::npos) << r.out;
    EXPECT_NE(block.find("fix: " + fix), std::string::npos) << r.out;
    EXPECT_NE(block.find("\n  not usable\n"), std::string::npos) << r.out;
    EXPECT_EQ(block.find("probe:"), std::string::npos) << r.out;

    const CliResult j = Cli({"doctor", rig.port(), "--json"});
    EXPECT_EQ(j.status, 67) << j.out << j.err;
    const json entry = DoctorEntry(j.out, name);
    ASSERT_TRUE(entry.is_object()) << j.out;
    EXPECT_EQ(entry["holders"], json::array({{{"pid", pid}, {"program", holder.program}}})) << entry.dump(2);
    EXPECT_TRUE(HasFinding(entry, 67, held, fix)) << entry.dump(2);
    EXPECT_EQ(entry["usable"], false) << entry.dump(2);
    EXPECT_TRUE(entry["probe"].is_null()) << entry.dump(2);
    // A held port is not opened: the zorbin-cli holder talks to the
    // converter itself, a plain open does not.
    if (plain) {
      const std::vector<json> touched = OpensAndData(rig, mark);
      EXPECT_TRUE(touched.empty()) << json(touched).dump(2);
    }

    if (key) {
      // The holder is stopped as a user would stop it; the key read itself
      // is judged by the command tests.
      key->Signal(SIGINT);
      const CliResult k = key->Wait(std::chrono::seconds(30));
      EXPECT_EQ(k.status, 130) << k.err;
    } else {
      plain->Stop();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Bridges, ThroughBridge, ::testing::Values("ch340", "cp2102n"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

// A CP210x whose driver offers the port no GPIO line 3 cannot carry the
// converter's control line on Linux: a plain CP2102 (no gpiochip), each port
// of a CP2105 (2 and 3 lines), a CP2102N whose GPIO3 is given to its
// alternate function (the kernel marks the line used). It is named as such,
// with a status of its own: neither "gone" (66) nor "cannot open the port"
// (75).
class NoGpio3 : public ::testing::TestWithParam<std::string> {};

TEST_P(NoGpio3, IsNamedByListAndRefusedByInfoReadAndWrite) {
  Rig rig(GetParam());
  ASSERT_RIG(rig);
  char tmpl[] = "/tmp/zorbin-usbvm-nogpio-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  WriteText(dir / "settings.cfg", clitest::SettingsFile());

  const CliResult list = Cli({"list"});
  EXPECT_EQ(list.status, 0) << list.err;
  for (const std::string& port : rig.ports()) {
    const std::string name = fs::path(port).filename().string();
    std::istringstream lines(list.out + list.err);
    std::string line, found;
    while (std::getline(lines, line))
      if (line.find(name) != std::string::npos) found = line;
    EXPECT_NE(found.find(kNoGpio3), std::string::npos) << name << ":\n" << list.out << list.err;

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"info", port},
          std::vector<std::string>{"read", port, "-o", (dir / "x.cfg").string()},
          std::vector<std::string>{"write", port, (dir / "settings.cfg").string()}}) {
      const std::size_t mark = rig.BridgeLogSize();
      const CliResult r = Cli(args);
      EXPECT_EQ(r.status, kNoControlLine) << Join(args) << "\n" << r.err;
      EXPECT_NE(r.err.find(kNoGpio3), std::string::npos) << Join(args) << "\n" << r.err;
      // Named before a byte is sent: a converter whose line cannot be
      // driven is not to be talked to.
      const std::vector<json> log = rig.BridgeLog();
      for (std::size_t i = mark; i < log.size(); ++i)
        EXPECT_NE(log[i].value("kind", ""), "out") << Join(args) << ": " << log[i].dump();
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// doctor names such a bridge by its driver and IDs, in the same words, and
// its status is the one of every other command; it sends the converter
// nothing.
TEST_P(NoGpio3, IsNamedByDoctor) {
  Rig rig(GetParam());
  ASSERT_RIG(rig);
  const std::string vid_pid = rig.model() == "cp2105" ? "10c4:ea70" : "10c4:ea60";
  const std::size_t mark = rig.BridgeLogSize();

  const CliResult all = Cli({"doctor"});
  // No port of this guest is usable: the status is that of the first problem.
  EXPECT_EQ(all.status, kNoControlLine) << all.out << all.err;
  const CliResult all_json = Cli({"doctor", "--json"});
  EXPECT_EQ(all_json.status, kNoControlLine) << all_json.out << all_json.err;
  const json report = json::parse(all_json.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << all_json.out;
  EXPECT_EQ(report["usable"], false) << all_json.out;

  for (const std::string& port : rig.ports()) {
    const std::string name = fs::path(port).filename().string();
    SCOPED_TRACE(name);
    const std::string block = DoctorBlock(all.out, name);
    EXPECT_NE(block.find(name + "  cp210x  " + vid_pid), std::string::npos) << all.out;
    EXPECT_NE(block.find("converter bridge"), std::string::npos) << all.out;
    EXPECT_NE(block.find("PROBLEM: "), std::string::npos) << all.out;
    EXPECT_NE(block.find(kNoGpio3), std::string::npos) << all.out;
    EXPECT_NE(block.find("\n  not usable\n"), std::string::npos) << all.out;

    const json entry = DoctorEntry(all_json.out, name);
    ASSERT_TRUE(entry.is_object()) << all_json.out;
    EXPECT_EQ(entry["driver"], "cp210x") << entry.dump(2);
    EXPECT_EQ(entry["vid_pid"], vid_pid) << entry.dump(2);
    EXPECT_EQ(entry["converter_bridge"], true) << entry.dump(2);
    EXPECT_EQ(entry["usable"], false) << entry.dump(2);
    EXPECT_TRUE(HasFinding(entry, kNoControlLine, kNoGpio3)) << entry.dump(2);
    if (rig.model() == "cp2102") {
      EXPECT_TRUE(entry["gpiochip"].is_null()) << entry.dump(2);
    }

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"doctor", port}, std::vector<std::string>{"doctor", port, "--json"}}) {
      const CliResult r = Cli(args);
      EXPECT_EQ(r.status, kNoControlLine) << Join(args) << "\n" << r.out << r.err;
      EXPECT_NE(r.out.find(kNoGpio3), std::string::npos) << Join(args) << "\n" << r.out << r.err;
    }
  }
  const std::vector<json> log = rig.BridgeLog();
  for (std::size_t i = mark; i < log.size(); ++i) EXPECT_NE(log[i].value("kind", ""), "out") << log[i].dump();
}

INSTANTIATE_TEST_SUITE_P(Bridges, NoGpio3, ::testing::Values("cp2102", "cp2105", "cp2102n-gpio3-alt"),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                           std::string n = p.param;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

// The packaged udev rule, applied by a real udev: a user who is only in
// dialout opens the port and the CP2102N's gpiochip, and ModemManager is
// told to keep off. It needs a guest of its own, since udev then owns every
// node of the guest.
TEST(UdevRule, AUserInDialoutUsesTheConverterAndModemManagerKeepsOff) {
  if (!std::getenv("ZORBIN_USBVM_UDEV")) GTEST_SKIP() << "runs in a guest of its own (ZORBIN_USBVM_UDEV=1)";
  ASSERT_EQ(::geteuid(), 0u);
  fs::create_directories("/etc/udev/rules.d");
  fs::copy_file(usbvm::SourceDir() + "/packaging/udev/60-zorbin.rules", "/etc/udev/rules.d/60-zorbin.rules",
                fs::copy_options::overwrite_existing);
  // A user whose only way to the port is the dialout group.
  const group* dialout = ::getgrnam("dialout");
  ASSERT_NE(dialout, nullptr);
  {
    std::ofstream passwd("/etc/passwd", std::ios::app);
    passwd << "zorbintest:x:4711:4711:test:/tmp:/bin/sh\n";
    // And one who is in no group that grants it.
    passwd << "zorbinguest:x:4712:4712:test:/tmp:/bin/sh\n";
    std::ofstream group("/etc/group", std::ios::app);
    group << "zorbintest:x:4711:\n";
    group << "zorbinguest:x:4712:\n";
  }
  {
    std::string groups = ReadText("/etc/group"), out;
    std::istringstream in(groups);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("dialout:", 0) == 0) line += (line.back() == ':' ? "" : ",") + std::string("zorbintest");
      out += line + "\n";
    }
    WriteText("/etc/group", out);
  }
  const usbvm::Run udevd = usbvm::RunProgram({"/lib/systemd/systemd-udevd", "--daemon"});
  ASSERT_EQ(udevd.status, 0) << udevd.output;

  Rig rig("cp2102n");
  ASSERT_RIG(rig);
  usbvm::RunProgram({"udevadm", "trigger", "--action=add"});
  const usbvm::Run settle = usbvm::RunProgram({"udevadm", "settle", "--timeout=60"});
  EXPECT_EQ(settle.status, 0) << settle.output;

  for (const std::string& node : {rig.port(), rig.gpiochip()}) {
    struct stat st {};
    ASSERT_EQ(::stat(node.c_str(), &st), 0) << node;
    EXPECT_EQ(st.st_gid, dialout->gr_gid) << node;
    EXPECT_EQ(st.st_mode & 0777, 0660u) << node;
  }
  const usbvm::Run info = usbvm::RunProgram({"udevadm", "info", "--query=property", "--name=" + rig.port()});
  EXPECT_NE(info.output.find("ID_MM_DEVICE_IGNORE=1"), std::string::npos) << info.output;

  const std::size_t mark = rig.BridgeLogSize();
  const usbvm::Run read =
      usbvm::RunProgram({"setpriv", "--reuid=4711", "--regid=4711", "--init-groups", testsupport::CliProgram(), "read",
                         rig.port(), "-o", "/tmp/zorbintest.cfg"});
  EXPECT_EQ(read.status, 0) << read.output;
  EXPECT_LINES(rig, mark, false);
  EXPECT_GE(rig.JudgeLines(mark).latch_writes, 2) << rig.BridgeLogText(mark);

  const std::string rule = "/etc/udev/rules.d/60-zorbin.rules";
  const std::string name = fs::path(rig.port()).filename().string();
  {
    SCOPED_TRACE("doctor as the user in dialout");
    const usbvm::Run r = usbvm::RunProgram(
        {"setpriv", "--reuid=4711", "--regid=4711", "--init-groups", testsupport::CliProgram(), "doctor", rig.port()});
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string block = DoctorBlock(r.output, name);
    EXPECT_NE(block.find(rig.port() + "  root:dialout crw-rw----; this user may open it"), std::string::npos)
        << r.output;
    EXPECT_NE(block.find("GPIO: " + fs::path(rig.gpiochip()).filename().string() + ", accessible"), std::string::npos)
        << r.output;
    EXPECT_NE(block.find("probe: main firmware, ID 001FA005"), std::string::npos) << r.output;
    EXPECT_EQ(block.find("PROBLEM"), std::string::npos) << r.output;
    // The rule is installed and in force: no note on it, none on ModemManager.
    EXPECT_EQ(block.find("note: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("udev rule: " + rule + "\n"), std::string::npos) << r.output;
  }

  // Who may not open the port, and the fix doctor gives for each: to join
  // the group the node grants, to log in again when the group database has
  // the user in it but this login does not, and to plug the converter in
  // again when the node is not the rule's (as a kernel's node is before
  // udev has applied the rule).
  struct NoAccess {
    const char* what;
    std::vector<std::string> who;
    std::string mode_text;
    std::string fix;
  };
  const NoAccess cases[] = {
      {"a user in no group that grants it",
       {"--reuid=4712", "--regid=4712", "--init-groups"},
       "root:dialout crw-rw----",
       "join the group dialout (sudo usermod -aG dialout $USER), then log out and in again"},
      {"a user put in dialout after this login began",
       {"--reuid=4711", "--regid=4711", "--clear-groups"},
       "root:dialout crw-rw----",
       "you were added to the group dialout after this login began: log out and in again"},
      {"a node the rule has not reached",
       {"--reuid=4711", "--regid=4711", "--init-groups"},
       "root:root crw-------",
       "the node's group does not grant access; plug the converter in again so that " + rule + " applies"},
  };
  for (const NoAccess& c : cases) {
    SCOPED_TRACE(c.what);
    const bool kernels_node = c.mode_text.rfind("root:root", 0) == 0;
    if (kernels_node) {
      ASSERT_EQ(::chown(rig.port().c_str(), 0, 0), 0);
      ASSERT_EQ(::chmod(rig.port().c_str(), 0600), 0);
    }
    const std::size_t from = rig.BridgeLogSize();
    for (bool as_json : {false, true}) {
      std::vector<std::string> args = {"setpriv"};
      args.insert(args.end(), c.who.begin(), c.who.end());
      args.insert(args.end(), {testsupport::CliProgram(), "doctor", rig.port()});
      if (as_json) args.push_back("--json");
      const usbvm::Run r = usbvm::RunProgram(args);
      EXPECT_EQ(r.status, 68) << Join(args) << "\n" << r.output;
      if (as_json) {
        const json entry = DoctorEntry(r.output, name);
        ASSERT_TRUE(entry.is_object()) << r.output;
        EXPECT_TRUE(HasFinding(entry, 68, "this user may not open " + rig.port(), c.fix)) << entry.dump(2);
        EXPECT_EQ(entry["access"]["may_open"], false) << entry.dump(2);
        EXPECT_EQ(entry["access"]["group"], kernels_node ? "root" : "dialout") << entry.dump(2);
        EXPECT_EQ(entry["usable"], false) << entry.dump(2);
      } else {
        const std::string block = DoctorBlock(r.output, name);
        EXPECT_NE(block.find(rig.port() + "  " + c.mode_text + "; no access"), std::string::npos) << r.output;
        EXPECT_NE(block.find("PROBLEM: this user may not open " + rig.port() + "\n    fix: " + c.fix + "\n"),
                  std::string::npos)
            << r.output;
        EXPECT_NE(block.find("\n  not usable\n"), std::string::npos) << r.output;
      }
    }
    EXPECT_TRUE(OpensAndData(rig, from).empty()) << rig.BridgeLogText(from);
    if (kernels_node) {
      ASSERT_EQ(::chown(rig.port().c_str(), 0, dialout->gr_gid), 0);
      ASSERT_EQ(::chmod(rig.port().c_str(), 0660), 0);
    }
  }

  usbvm::RunProgram({"udevadm", "control", "--exit"});
}

// The benchmark's figures (scripts/bench-usb-vm): zorbin-cli read through
// each real driver next to the same read on a pseudo-terminal in the same
// guest. The CPU is emulated, so the ratio is the figure, not the time.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? NAN : v[v.size() / 2];
}

double TimedRead(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  const auto start = Clock::now();
  const CliResult r = testsupport::RunCli(args, env, std::chrono::seconds(60));
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  EXPECT_EQ(r.status, 0) << Join(args) << "\n" << r.err;
  return r.status == 0 ? ms : NAN;
}

void Row(const std::string& measure, const std::string& measured, const std::string& reference,
         const std::string& ratio) {
  Figure("@row\t" + measure + "\t" + measured + "\t" + reference + "\t" + ratio);
}

TEST(UsbBench, ReadThroughEachDriverAgainstAPseudoTerminal) {
  if (!std::getenv("ZORBIN_USBVM_BENCH")) GTEST_SKIP() << "the benchmark's run only (ZORBIN_USBVM_BENCH=1)";
  constexpr int kRounds = 7;
  for (const char* model : {"ch340", "cp2102n"}) {
    SCOPED_TRACE(model);
    Rig rig(model);
    ASSERT_RIG(rig);
    const std::string driver = rig.cp210x() ? "cp210x (CP2102N)" : "ch341 (CH340)";
    // The same converter, paced at 19200 baud like the one behind the bridge,
    // on a pseudo-terminal of the same guest.
    const std::string link = rig.dir() + "/pty-link";
    usbvm::Child pty({usbvm::BinaryDir() + "/tools/zorbin-sim/zorbin-sim", "--link", link});
    std::error_code ec;
    for (int i = 0; i < 1000 && !fs::exists(link, ec); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(link, ec)) << pty.output();
    const std::string out = rig.dir() + "/bench.cfg";
    const std::vector<std::string> real = {"read", rig.port(), "-o", out};
    const std::vector<std::string> virt = {"read", link, "-o", out};
    const std::vector<std::string> real_env = {"ZORBIN_TRACE="};
    const std::vector<std::string> virt_env = {"ZORBIN_TRACE=", "ZORBIN_VIRTUAL_PORTS=" + link};
    TimedRead(real, real_env);
    TimedRead(virt, virt_env);
    const std::size_t mark = rig.BridgeLogSize();
    std::vector<double> through, on_pty;
    for (int i = 0; i < kRounds; ++i) {
      through.push_back(TimedRead(real, real_env));
      on_pty.push_back(TimedRead(virt, virt_env));
    }
    const double a = Median(through), b = Median(on_pty);
    char t[3][64];
    std::snprintf(t[0], sizeof t[0], "%.0f ms", a);
    std::snprintf(t[1], sizeof t[1], "%.0f ms on a pseudo-terminal", b);
    std::snprintf(t[2], sizeof t[2], "%.2f", a / b);
    Row("zorbin-cli read through " + driver + ", median of " + std::to_string(kRounds), t[0], t[1], t[2]);

    const std::vector<double> pulses = rig.OpenPulses(mark);
    std::vector<double> sorted = pulses;
    std::sort(sorted.begin(), sorted.end());
    if (!sorted.empty()) {
      std::snprintf(t[0], sizeof t[0], "median %.1f ms, at most %.1f ms", Median(sorted), sorted.back());
      Row("DTR and RTS up at open through " + driver + " (" + std::to_string(sorted.size()) + " opens)", t[0],
          "until the tool lowers them", "");
    }

    // A cable pulled right after the second request of a read.
    std::vector<double> gone;
    std::string statuses;
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(rig.Bridge("unplug-after-out 2").rfind("ok", 0), 0u);
      const std::size_t m = rig.BridgeLogSize();
      const CliResult r = Cli({"read", rig.port(), "-o", out});
      const double ended = rig.SimClock();
      statuses += (statuses.empty() ? "" : ", ") + std::to_string(r.status);
      const std::vector<json> entries = rig.BridgeLog();
      for (std::size_t k = m; k < entries.size(); ++k)
        if (entries[k].value("kind", "") == "unplug") {
          gone.push_back(ended - entries[k].value("t_ms", 0.0));
          break;
        }
      ASSERT_EQ(rig.Bridge("plug").rfind("ok", 0), 0u);
      ASSERT_TRUE(rig.WaitPorts()) << rig.why_not_ready();
    }
    std::snprintf(t[0], sizeof t[0], "%.0f ms (exit %s)", Median(gone), statuses.c_str());
    Row("cable pulled after a read's 2nd request, through " + driver + ": unplug to exit, median of 3", t[0], "100 ms",
        "");
  }
}

}  // namespace

namespace {

// The window's application object, for the whole run, gone before the
// program's static objects are.
class WindowApplication : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "usb_bridges_vm_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<zorbin_ui::ZorbinApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<zorbin_ui::ZorbinApplication> app_;
};

}  // namespace

int main(int argc, char** argv) {
  // Discovery must find the real ttyUSB ports, never virtual ones.
  ::unsetenv("ZORBIN_VIRTUAL_PORTS");
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new WindowApplication);
  return RUN_ALL_TESTS();
}
