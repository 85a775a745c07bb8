// The commands of zorbin-cli: the window's actions in the order a person
// would take them in the window (select the converter, load a file, press
// the three save buttons, read the whole configuration back, save it), each
// action's script run on the same engine and steps.
#include "cli/commands.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/platform.h"
#include "cli/session.h"
#include "device/action_scripts.h"
#include "image/config_file.h"
#include "image/device_image.h"
#include "image/presentation.h"
#include "image/text_forms.h"
#include "link/devicesetupz.h"
#include "update/winprocess.h"

namespace zorbin_cli {
namespace {

using namespace Comand_class;
namespace zd = Zorbin_data;
using Clock = std::chrono::steady_clock;

// ------------------------------------------------------------------ output

int Fail(const Failure& f) {
  if (!f.message.empty()) std::fprintf(stderr, "zorbin-cli: %s\n", f.message.c_str());
  return f.code;
}

// `line_left_active`: the stop came after the converter was told to restart
// into its boot loader, whose promise of an active control line it kept.
int InterruptedExit(bool line_left_active = false) {
  const int signal_number = InterruptSignal() ? InterruptSignal() : 2;
  std::fprintf(stderr, "zorbin-cli: interrupted; the port is closed and its control line %s\n",
               line_left_active ? "left active for the boot loader" : "released");
  return kExitInterrupted + signal_number;
}

// The window's information text for a terminal: LF line ends, no blank
// first line.
std::string TerminalText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  while (!out.empty() && out.front() == '\n') out.erase(out.begin());
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

std::string HexId(const std::uint8_t* id) {
  char text[9];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X", id[0], id[1], id[2], id[3]);
  return text;
}

// The device ID the information page shows for the selected converter.
std::string DeviceIdText(ProbeState state) {
  const zd::DeviceImage& image = zd::Image();
  if (state == ProbeState::Boot) return HexId(image.BootInfo.bytes + zd::InfoOffset::DeviceId);
  return HexId(image.DeviceId);
}

std::string BridgeText(const std::string& friendly_name) {
  if (friendly_name.find("CP210x") != std::string::npos) return "CP210x";
  if (friendly_name.find("CH340") != std::string::npos) return "CH340";
  return "?";
}

std::string StateText(ProbeState s) {
  switch (s) {
    case ProbeState::Main:
      return "main";
    case ProbeState::Boot:
      return "boot loader";
    case ProbeState::Silent:
      return "no answer";
    case ProbeState::Busy:
      return "busy";
    case ProbeState::NoAccess:
      return "no access";
    case ProbeState::Vanished:
      return "vanished";
    case ProbeState::OpenFailed:
      return "open failed";
  }
  return "?";
}

std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", s);
  return text;
}

std::string Padded(const std::string& text, std::size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

// ------------------------------------------------------------- the session

// Starts the engine, finds the named port among the converter bridges and
// probes it. Failure code 0: `out` is a converter (main or boot loader).
Failure Attach(Session& session, const std::string& argument, Converter* out) {
  if (!session.Start()) return {kExitPortError, "the exchange engine did not start"};
  const std::vector<std::string> present = session.ListPorts();
  const std::string friendly = session.ResolvePort(argument, present);
  if (friendly.empty()) {
    std::string list;
    for (const std::string& f : present) list += (list.empty() ? "" : ", ") + Devicesetupz::PortNameOf(f);
    return {kExitPortNotFound,
            argument + ": no converter port of that name (" +
                (list.empty() ? std::string("no CP210x or CH340 port present") : "present: " + list) + ")"};
  }
  const std::vector<Converter> probed = session.Probe({friendly});
  if (InterruptSignal()) return {kExitInterrupted, ""};
  *out = probed.front();
  return ProbeFailure(*out);
}

Failure NeedsMainFirmware(const Converter& c) {
  if (c.state != ProbeState::Boot) return {};
  return {kExitBootLoader, c.port +
                               ": the converter runs its boot loader; restart it into its main firmware first "
                               "(zorbin-cli restart " +
                               c.port + ")"};
}

// Runs an action script on the selected converter; a failure carries the
// message and the exit code.
Failure RunScript(Session& session, const Converter& c, const ActionScripts::Script& script) {
  const ScriptResult r = session.Run(script);
  if (r.outcome == Outcome::Interrupted) return {kExitInterrupted, ""};
  return ScriptFailure(c.port, r);
}

// The window's save of a configuration file (BitBtn1): the key and
// baud-rate lists as the window shows them after a read go into the image,
// the selected lines become the active key and baud-rate entry, and the
// file's 51 lines follow from the image.
bool SaveText(CliWindowOps& ops, std::string* text, std::string* error) {
  zd::DeviceImage& image = zd::Image();
  const int key = ops.KeyIndex();
  if (key >= 0) image.Key = static_cast<std::uint8_t>(key);
  const std::array<std::string, 8> keys = ops.KeyLines();
  for (int k = 0; k < zd::kKeyCount; ++k) {
    const std::string& line = keys[static_cast<std::size_t>(k)];
    zd::ParseKeyLine(line, k);
  }
  const std::array<std::string, 8> speeds = ops.SpeedLines();
  for (int k = 0; k < zd::kSpeedCount; ++k) {
    if (!zd::ParseSpeedLine(speeds[static_cast<std::size_t>(k)], k, error)) return false;
  }
  const int speed = ops.SpeedIndex();
  if (speed >= 0) image.Speed = static_cast<std::uint8_t>(speed);
  *text = zd::ConfigurationText();
  return true;
}

// Reads the whole configuration (BitBtn18) and saves it as the window would.
Failure ReadConfiguration(Session& session, const Converter& c, std::string* text) {
  session.Select(c);
  if (Failure f = RunScript(session, c, ActionScripts::ReadWholeConfiguration()); f.code) return f;
  std::string error;
  if (!session.ops().SpeedListShown() || !SaveText(session.ops(), text, &error))
    return {kExitSilent, c.port + ": the configuration read is incomplete" + (error.empty() ? "" : ": " + error)};
  return {};
}

// Loads the file into the image by the window's load rules; a file that
// fails to load leaves the image as it was.
Failure LoadFile(const std::string& file) {
  const zd::LoadResult result = zd::LoadConfigurationFile(file);
  if (result.ok) return {};
  const std::string where = result.line > 0 ? "line " + std::to_string(result.line) + ": " : "";
  return {kExitFile, file + ": cannot load the settings file: " + where + result.error};
}

// The lines of the two texts that differ, named by section and key.
std::vector<std::string> Differences(const std::string& wanted, const std::string& got) {
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find("\r\n", start);
      if (end == std::string::npos) end = text.size();
      out.push_back(text.substr(start, end - start));
      start = end + 2;
    }
    return out;
  };
  const std::vector<std::string> a = lines(wanted), b = lines(got);
  std::vector<std::string> out;
  std::string section;
  for (std::size_t i = 0; i < a.size() || i < b.size(); ++i) {
    const std::string x = i < a.size() ? a[i] : "", y = i < b.size() ? b[i] : "";
    if (!x.empty() && x.front() == '[') section = x;
    if (x == y) continue;
    const std::size_t eq = x.find('=');
    const std::string key = eq == std::string::npos ? x : x.substr(0, eq);
    const std::string want = eq == std::string::npos ? x : x.substr(eq + 1);
    const std::size_t eq2 = y.find('=');
    const std::string have = eq2 == std::string::npos ? y : y.substr(eq2 + 1);
    out.push_back(section + " " + key + ": wrote " + want + ", read back " + have);
  }
  return out;
}

// Loads the file once to refuse a faulty one before any converter is
// touched; the image is left as it was either way.
Failure CheckFile(const std::string& file) {
  const zd::DeviceImage before = zd::Image();
  const Failure f = LoadFile(file);
  zd::Image() = before;
  return f;
}

// The groups of blocks a write stores, each by one save script of the
// window, in the order they are written. The converter must receive each
// group whole: the mode select, the saved mode and the option bytes belong
// together, as do a key or baud index and the blocks it points into.
constexpr const char* kGroupModes = "modes";
constexpr const char* kGroupKeys = "keys";
constexpr const char* kGroupBaud = "baud";
constexpr std::array<const char*, 3> kGroups = {kGroupModes, kGroupKeys, kGroupBaud};

struct WriteReport {
  std::string device_id;
  std::vector<std::string> differences;
  std::vector<std::string> stored;  // the groups the converter acknowledged whole
  // The group begun but not finished (given up after three tries, or cut by
  // a second stop request): some of its blocks may be stored.
  std::string partial;
  bool interrupted = false;
};

std::vector<std::string> NotStored(const WriteReport& r) {
  std::vector<std::string> out;
  for (const char* g : kGroups)
    if (std::find(r.stored.begin(), r.stored.end(), g) == r.stored.end()) out.push_back(g);
  return out;
}

// "stored: modes; not stored: keys (may be partly stored), baud"
std::string StoredText(const WriteReport& r) {
  auto join = [&r](const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names)
      out += (out.empty() ? "" : ", ") + n + (n == r.partial ? " (may be partly stored)" : "");
    return out;
  };
  const std::vector<std::string> missing = NotStored(r);
  std::string text;
  if (!r.stored.empty()) text = "stored: " + join(r.stored);
  if (!missing.empty()) text += (text.empty() ? "" : "; ") + std::string("not stored: ") + join(missing);
  return text;
}

// One converter of write and apply, for --json.
nlohmann::ordered_json ReportJson(const std::string& port, const WriteReport& r, const std::string& result,
                                  const std::string& message) {
  using Json = nlohmann::ordered_json;
  return {{"port", port},
          {"device_id", r.device_id.empty() ? Json() : Json(r.device_id)},
          {"result", result},
          {"message", message.empty() ? Json() : Json(message)},
          {"stored", r.stored},
          {"not_stored", NotStored(r)},
          {"partial", r.partial.empty() ? Json() : Json(r.partial)},
          {"differences", r.differences}};
}

void PrintJson(const nlohmann::ordered_json& j) {
  std::printf("%s\n", j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  std::fflush(stdout);
}

// The window's way of putting a file into a converter: select it (the
// connect script), load the file, press the three "Сохранить" buttons (the
// modes save selecting the file's mode first when the converter runs
// another), then read the whole configuration back and compare it with what
// was written. A stop request lets the save in progress finish and starts
// no further one; the read-back is then left out.
Failure WriteConverter(Session& session, const Converter& c, const std::string& file, WriteReport* report) {
  session.Select(c);
  if (Failure f = RunScript(session, c, ActionScripts::Connect()); f.code) return f;
  if (session.SelectedMode() == "Boot") return NeedsMainFirmware(Converter{c.friendly_name, c.port, ProbeState::Boot});
  report->device_id = DeviceIdText(ProbeState::Main);

  const std::uint8_t active_mode = zd::Image().Mode;
  if (Failure f = LoadFile(file); f.code) return f;
  const std::uint8_t mode = zd::Image().Mode;
  if (mode != active_mode) session.ops().SetTabIndex(mode);
  const std::string wanted = zd::ConfigurationText();
  const std::pair<const char*, ActionScripts::Script> saves[] = {
      {kGroupModes, mode != active_mode ? ActionScripts::SaveModesSelecting(mode) : ActionScripts::SaveModes()},
      {kGroupKeys, ActionScripts::SaveKeys()},
      {kGroupBaud, ActionScripts::SaveBaudRates()}};
  for (const auto& [group, save] : saves) {
    if (InterruptSignal()) break;
    const ScriptResult r = session.Run(save, group);
    if (r.outcome == Outcome::Done) {
      report->stored.push_back(group);
      continue;
    }
    // Given up or cut off part of the way: the blocks acknowledged are
    // stored, the others not. A port gone at the start sent nothing.
    if (r.outcome != Outcome::PortGone) report->partial = group;
    if (r.outcome == Outcome::Interrupted) break;
    return ScriptFailure(c.port, r);
  }
  if (InterruptSignal()) {
    report->interrupted = true;
    return {kExitInterrupted, ""};
  }
  std::string got;
  if (Failure f = ReadConfiguration(session, c, &got); f.code) return f;
  report->differences = Differences(wanted, got);
  if (!report->differences.empty()) {
    return {kExitMismatch, c.port + ": the converter reads back differently from the file in " +
                               std::to_string(report->differences.size()) + " line(s)"};
  }
  return {};
}

bool WriteOut(const std::string& output, const std::string& text, std::string* error) {
  if (output.empty() || output == "-") {
    const bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
    if (!ok) *error = "cannot write to standard output";
    return ok;
  }
  return zd::WriteConfigurationFile(output, text, error);
}

// The reader's countdown on standard error: seconds left, estimated from the
// polls so far. On a terminal one line rewritten in place, otherwise a line
// every five seconds.
class Countdown {
 public:
  void Start() {
    start_ = Clock::now();
    ticks_ = 0;
    last_ = -1;
    tty_ = StderrIsTerminal();
  }
  void Tick(int polls_left) {
    ++ticks_;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    const int seconds = static_cast<int>(std::ceil(polls_left * elapsed / ticks_));
    if (seconds == last_) return;
    last_ = seconds;
    if (tty_) {
      std::fprintf(stderr, "\rtouch a TM key to the reader: %3d s left ", seconds);
    } else if (seconds % 5 == 0) {
      std::fprintf(stderr, "touch a TM key to the reader: %d s left\n", seconds);
    }
    std::fflush(stderr);
  }
  void End() {
    if (tty_ && last_ >= 0) std::fprintf(stderr, "\n");
  }

 private:
  Clock::time_point start_;
  int ticks_ = 0;
  int last_ = -1;
  bool tty_ = false;
};

Countdown g_countdown;

}  // namespace

// ------------------------------------------------------------------ commands

int CommandList(const GlobalOptions& g, bool json) {
  Session session(g.trace);
  if (!session.Start()) return Fail({kExitPortError, "the exchange engine did not start"});
  const std::vector<std::string> present = session.ListPorts();
  const std::vector<Converter> found = session.Probe(present);
  if (InterruptSignal()) return InterruptedExit();

  nlohmann::json rows = nlohmann::json::array();
  std::vector<std::vector<std::string>> table;
  for (const Converter& c : found) {
    std::string id;
    std::vector<std::string> identification;
    if (c.state == ProbeState::Main || c.state == ProbeState::Boot) {
      session.Select(c);
      // The identification part of the connect script.
      const ScriptResult r = session.Run({{StepCheckPort},
                                          {StepOpenPort},
                                          {StepConfirmMode, 0},
                                          {StepReadInfo, 1},
                                          {StepReadInfo, 0},
                                          {StepClosePort, 0}});
      if (r.outcome == Outcome::Interrupted) return InterruptedExit();
      if (r.outcome == Outcome::Done) {
        id = DeviceIdText(c.state);
        const std::string text = TerminalText(session.ops().Memo());
        std::size_t start = 0;
        while (start < text.size()) {
          const std::size_t end = text.find('\n', start);
          std::string line = text.substr(start, end - start);
          while (!line.empty() && line.front() == ' ') line.erase(line.begin());
          if (!line.empty()) identification.push_back(line);
          start = end == std::string::npos ? text.size() : end + 1;
        }
      }
    }
    nlohmann::json row = {{"port", c.port},
                          {"name", c.friendly_name},
                          {"bridge", BridgeText(c.friendly_name)},
                          {"state", StateText(c.state)},
                          {"device_id", id.empty() ? nlohmann::json() : nlohmann::json(id)},
                          {"identification", identification}};
    rows.push_back(row);
    table.push_back({c.port, BridgeText(c.friendly_name), StateText(c.state), id.empty() ? "-" : id});
  }
  session.Stop();

  if (json) {
    // Invalid UTF-8 from a device's name must not end the listing.
    std::printf("%s\n", rows.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return kExitOk;
  }
  if (table.empty()) {
    std::fprintf(stderr, "zorbin-cli: no converter found (no CP210x or CH340 port present)\n");
    return kExitOk;
  }
  std::size_t width = 4;
  for (const auto& r : table) width = std::max(width, r[0].size());
  std::printf("%s%s%s%s\n", Padded("PORT", width + 2).c_str(), Padded("BRIDGE", 8).c_str(),
              Padded("FIRMWARE", 13).c_str(), "DEVICE ID");
  for (const auto& r : table)
    std::printf("%s%s%s%s\n", Padded(r[0], width + 2).c_str(), Padded(r[1], 8).c_str(), Padded(r[2], 13).c_str(),
                r[3].c_str());
  return kExitOk;
}

int CommandInfo(const GlobalOptions& g, const std::string& port) {
  Session session(g.trace);
  Converter c;
  if (Failure f = Attach(session, port, &c); f.code) return f.code == kExitInterrupted ? InterruptedExit() : Fail(f);
  session.Select(c);
  if (Failure f = RunScript(session, c, ActionScripts::Connect()); f.code)
    return f.code == kExitInterrupted ? InterruptedExit() : Fail(f);
  const std::string text = TerminalText(session.ops().Memo());
  session.Stop();
  std::fputs(text.c_str(), stdout);
  return kExitOk;
}

int CommandRead(const GlobalOptions& g, const std::string& port, const std::string& output) {
  Session session(g.trace);
  Converter c;
  if (Failure f = Attach(session, port, &c); f.code) return f.code == kExitInterrupted ? InterruptedExit() : Fail(f);
  if (Failure f = NeedsMainFirmware(c); f.code) return Fail(f);
  std::string text;
  if (Failure f = ReadConfiguration(session, c, &text); f.code)
    return f.code == kExitInterrupted ? InterruptedExit() : Fail(f);
  session.Stop();
  std::string error;
  if (!WriteOut(output, text, &error)) return Fail({kExitOutput, output + ": cannot write the file: " + error});
  return kExitOk;
}

int CommandWrite(const GlobalOptions& g, const std::string& port, const std::string& file, bool json) {
  // A file that does not load is refused before any converter is touched.
  if (Failure f = CheckFile(file); f.code) return Fail(f);
  Session session(g.trace);
  Converter c;
  WriteReport report;
  Failure f = Attach(session, port, &c);
  if (!f.code) f = NeedsMainFirmware(c);
  if (!f.code) f = WriteConverter(session, c, file, &report);
  session.Stop();
  if (f.code == kExitInterrupted) report.interrupted = true;
  const std::string name = c.port.empty() ? port : c.port;
  const std::string id = report.device_id.empty() ? "" : " (ID " + report.device_id + ")";
  const std::string stored = StoredText(report);

  if (json) {
    std::string message = f.message;
    if (message.rfind(name + ": ", 0) == 0) message.erase(0, name.size() + 2);
    PrintJson(ReportJson(name, report,
                         report.interrupted ? "interrupted"
                         : f.code           ? "failed"
                                            : "written and verified",
                         message));
  }
  if (report.interrupted) {
    std::fprintf(stderr, "%s%s: interrupted; %s\n", name.c_str(), id.c_str(), stored.c_str());
    return InterruptedExit();
  }
  if (f.code) {
    Fail(f);
    for (const std::string& d : report.differences) std::fprintf(stderr, "  %s\n", d.c_str());
    if (!report.device_id.empty()) std::fprintf(stderr, "%s%s: %s\n", name.c_str(), id.c_str(), stored.c_str());
    return f.code;
  }
  std::fprintf(stderr, "%s%s: written and verified\n", name.c_str(), id.c_str());
  return kExitOk;
}

int CommandApply(const GlobalOptions& g, const std::string& file, bool all, const std::vector<std::string>& ports,
                 bool json) {
  if (Failure f = CheckFile(file); f.code) return Fail(f);
  Session session(g.trace);
  if (!session.Start()) return Fail({kExitPortError, "the exchange engine did not start"});

  struct Row {
    std::string port;
    std::string result;  // "written and verified", "FAILED: ...", "INTERRUPTED", ...
    std::string kind;    // the JSON result: written and verified, failed, skipped, interrupted, not started
    std::string message;
    WriteReport report;
    bool failed = false;
    std::string Id() const { return report.device_id.empty() ? "-" : report.device_id; }
    // The result with the groups stored and not stored, unless all went in.
    std::string Text() const { return kind == "written and verified" ? result : result + "; " + StoredText(report); }
  };
  std::vector<Row> rows;
  const std::vector<std::string> present = session.ListPorts();
  std::vector<std::string> wanted;
  if (all) {
    wanted = present;
  } else {
    for (const std::string& p : ports) {
      const std::string f = session.ResolvePort(p, present);
      if (f.empty()) {
        Row row{p, "FAILED: no converter port of that name", "failed", "no converter port of that name"};
        row.failed = true;
        rows.push_back(row);
        std::fprintf(stderr, "zorbin-cli: %s: no converter port of that name\n", p.c_str());
      } else if (std::find(wanted.begin(), wanted.end(), f) == wanted.end()) {
        wanted.push_back(f);
      }
    }
  }
  if (wanted.empty() && rows.empty()) return Fail({kExitPortNotFound, "no converter found"});

  const std::vector<Converter> found = session.Probe(wanted);
  if (InterruptSignal()) return InterruptedExit();
  const std::size_t total = found.size();
  std::size_t n = 0;
  int written = 0, skipped = 0;
  for (const Converter& c : found) {
    ++n;
    Row row{c.port};
    if (InterruptSignal()) {
      // Stopped before this one: nothing was sent to it.
      row.result = "not started: interrupted before it";
      row.kind = "not started";
      rows.push_back(row);
      continue;
    }
    const auto started = Clock::now();
    if (c.state == ProbeState::Boot) {
      row.result = "skipped: boot loader";
      row.kind = "skipped";
      ++skipped;
    } else if (Failure f = ProbeFailure(c); f.code) {
      row.message = f.message.substr(c.port.size() + 2);
      row.result = "FAILED: " + row.message;
      row.kind = "failed";
      row.failed = true;
    } else {
      const Failure w = WriteConverter(session, c, file, &row.report);
      if (w.code == kExitInterrupted) {
        row.result = "INTERRUPTED";
        row.kind = "interrupted";
        row.report.interrupted = true;
        row.failed = true;
      } else if (w.code) {
        row.message = w.message.substr(c.port.size() + 2);
        row.result = "FAILED: " + row.message;
        row.kind = "failed";
        row.failed = true;
        for (const std::string& d : row.report.differences) row.result += "; " + d;
      } else {
        row.result = "written and verified";
        row.kind = row.result;
        ++written;
      }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const std::string id = row.report.device_id.empty() ? "" : " (ID " + row.report.device_id + ")";
    const std::string took = c.state == ProbeState::Main ? " in " + Seconds(seconds) : "";
    std::fprintf(stderr, "[%zu/%zu] %s%s: %s%s\n", n, total, c.port.c_str(), id.c_str(), row.Text().c_str(),
                 took.c_str());
    std::fflush(stderr);
    rows.push_back(row);
  }
  session.Stop();
  const bool interrupted = InterruptSignal() != 0;

  int failed = 0;
  std::size_t width = 4;
  for (const Row& r : rows) {
    failed += r.failed ? 1 : 0;
    width = std::max(width, r.port.size());
  }
  if (json) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const Row& r : rows) out.push_back(ReportJson(r.port, r.report, r.kind, r.message));
    PrintJson(out);
  } else {
    std::printf("%s%s%s\n", Padded("PORT", width + 2).c_str(), Padded("DEVICE ID", 11).c_str(), "RESULT");
    for (const Row& r : rows)
      std::printf("%s%s%s\n", Padded(r.port, width + 2).c_str(), Padded(r.Id(), 11).c_str(), r.Text().c_str());
    std::printf("%d written, %d skipped (boot loader), %d failed%s\n", written, skipped, failed,
                interrupted ? ", interrupted before the rest" : "");
    std::fflush(stdout);
  }
  if (interrupted) return InterruptedExit();
  return failed > kExitApplyFailuresMax ? kExitApplyFailuresMax : failed;
}

int CommandRestart(const GlobalOptions& g, const std::string& port) {
  Session session(g.trace);
  Converter c;
  if (Failure f = Attach(session, port, &c); f.code) return f.code == kExitInterrupted ? InterruptedExit() : Fail(f);
  session.Select(c);
  std::fprintf(stderr, "%s: restarting (the converter is given 6 s to start again)\n", c.port.c_str());
  if (Failure f = RunScript(session, c, ActionScripts::DeviceReset()); f.code)
    return f.code == kExitInterrupted ? InterruptedExit() : Fail(f);
  const std::string mode = session.SelectedMode();
  session.Stop();
  std::printf("%s: restarted; %s answers\n", c.port.c_str(), mode == "Boot" ? "the boot loader" : "the main firmware");
  return kExitOk;
}

int CommandBoot(const GlobalOptions& g, const std::string& port) {
  Session session(g.trace);
  Converter c;
  if (Failure f = Attach(session, port, &c); f.code) return f.code == kExitInterrupted ? InterruptedExit() : Fail(f);
  if (c.state == ProbeState::Boot) {
    std::printf("%s: already in the boot loader\n", c.port.c_str());
    return kExitOk;
  }
  session.Select(c);
  if (Failure f = RunScript(session, c, ActionScripts::EnterBootLoader()); f.code)
    return f.code == kExitInterrupted ? InterruptedExit(session.LineLeftActive()) : Fail(f);
  session.Stop();
  std::printf("%s: restarted into the boot loader (control line left active for the updater)\n", c.port.c_str());
  return kExitOk;
}

int CommandUpdate(const GlobalOptions& g, const std::string& port, const std::string& program) {
  if (!Winprocess::IsUpdaterFile(program))
    return Fail({kExitUpdater, program + ": not an updater program (an executable file or *.exe)"});
  Session session(g.trace);
  Converter c;
  if (Failure f = Attach(session, port, &c); f.code) return f.code == kExitInterrupted ? InterruptedExit() : Fail(f);
  session.Select(c);
  Winprocess::SetUpdaterPath(program);
  if (c.state == ProbeState::Main) {
    if (Failure f = RunScript(session, c, ActionScripts::EnterBootLoader()); f.code)
      return f.code == kExitInterrupted ? InterruptedExit(session.LineLeftActive()) : Fail(f);
  }
  std::fprintf(stderr, "%s: in the boot loader; running %s\n", c.port.c_str(), program.c_str());
  session.ops().ClearResults();
  if (Failure f = RunScript(session, c, ActionScripts::RunUpdater()); f.code)
    return f.code == kExitInterrupted ? InterruptedExit() : Fail(f);
  for (const std::string& m : session.ops().Messages()) {
    // The window's message of a failed start: "GetLastError = <code>".
    const int code = Winprocess::LastStartError();
    return Fail(
        {kExitUpdater, program + ": cannot start the updater: " + std::string(std::strerror(code)) + " (" + m + ")"});
  }
  // The window reconnects through its port-selection action.
  session.Select(c);
  if (Failure f = RunScript(session, c, ActionScripts::Connect()); f.code)
    return f.code == kExitInterrupted ? InterruptedExit() : Fail(f);
  const std::string mode = session.SelectedMode();
  const std::string text = TerminalText(session.ops().Memo());
  session.Stop();
  std::printf("%s: updater ended; %s answers\n%s", c.port.c_str(),
              mode == "Boot" ? "the boot loader" : "the main firmware", text.c_str());
  return kExitOk;
}

int CommandKey(const GlobalOptions& g, const std::string& port) {
  Session session(g.trace, [](int left) { g_countdown.Tick(left); });
  Converter c;
  if (Failure f = Attach(session, port, &c); f.code) return f.code == kExitInterrupted ? InterruptedExit() : Fail(f);
  if (Failure f = NeedsMainFirmware(c); f.code) return Fail(f);
  session.Select(c);
  // The key-read action: the progress window with a full bar, TM mode.
  session.ops().ShowForm2();
  zd::Image().Mode = 5;
  std::fprintf(stderr, "%s: the converter is in TM mode; touch a TM key to its reader\n", c.port.c_str());
  g_countdown.Start();
  const Failure f = RunScript(session, c, ActionScripts::ReadKeyThroughReader());
  g_countdown.End();
  if (f.code) return f.code == kExitInterrupted ? InterruptedExit() : Fail(f);
  const std::string key = session.ops().ReaderKey();
  session.Stop();
  if (key.empty()) return Fail({kExitNoKey, c.port + ": no key was touched to the reader in time"});
  std::printf("%s\n", key.c_str());
  return kExitOk;
}

}  // namespace zorbin_cli
