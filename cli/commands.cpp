// The command bodies of zorbin-cli: each command's converter flows (see
// converter_flows.h) run in turn, their outcome printed, and the exit status.
#include "cli/commands.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/command_output.h"
#include "cli/converter_flows.h"
#include "cli/exit_codes.h"
#include "cli/platform.h"
#include "cli/session.h"
#include "cli/settings_json.h"
#include "device/action_scripts.h"
#include "device/step_ports.h"
#include "device/steps.h"
#include "image/config_file.h"
#include "image/device_image.h"
#include "image/identification.h"
#include "image/presentation.h"
#include "image/settings.h"
#include "image/text_forms.h"
#include "link/devicesetupz.h"
#include "update/winprocess.h"

namespace zorbin_cli {

namespace {

using namespace Comand_class;
namespace zd = Zorbin_data;
using Clock = std::chrono::steady_clock;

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
    case ProbeState::NoGpio3:
      return "no GPIO3";
  }
  return "?";
}

bool WriteOut(const std::string& output, const std::string& text, std::string* error) {
  if (output.empty() || output == "-") {
    // The flush counts towards success because stdout may be buffered: fwrite can accept all bytes
    // and a full disk or closed pipe show only at the flush.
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
      Say("\rtouch a TM key to the reader: %3d s left ", seconds);
    } else if (seconds % 5 == 0) {
      Say("touch a TM key to the reader: %d s left\n", seconds);
    }
    std::fflush(stderr);
  }
  void End() {
    if (tty_ && last_ >= 0) Say("\n");
  }

 private:
  Clock::time_point start_;
  int ticks_ = 0;
  int last_ = -1;
  bool tty_ = false;
};

// Shared between CommandKey, which calls Start and End, and the capture-free callback it gives its
// Session, which calls Tick.
Countdown g_countdown;

// The identification for a terminal, led by which firmware answered.
std::string InfoText(const zd::Identification& id) {
  std::string t = id.boot_loader ? "boot loader\n" : "main firmware\n";
  t += "  device:       " + id.device_name + ", variant " + id.variant + ", revision " + id.revision + ", of " +
       id.hardware_date + "\n";
  if (id.boot_loader) {
    t += "  boot loader:  " + id.boot_loader_version + " of " + id.boot_loader_date + "\n";
  } else {
    t += "  firmware:     " + id.firmware_version + " of " + id.firmware_date + "\n";
    t += "  boot loader:  " + id.boot_loader_version + "\n";
  }
  t += "  device ID:    " + id.device_id + "\n";
  return t;
}

const char* OnOffText(bool on) { return on ? "on" : "off"; }
const char* VoltsText(bool five) { return five ? "5 V" : "3 V"; }

// The settings summary of the information page, in the words of this tool.
std::string SettingsText(const zd::DeviceImage& image) {
  using namespace zd::ActiveBit;
  const std::uint8_t a = image.ActiveOptions;
  std::string t = "\n  active mode:  ";
  const char* name = zd::ModeName(image.Mode);
  t += name ? std::to_string(image.Mode) + " (" + name + ")\n" : std::to_string(image.Mode) + " (unknown)\n";
  if (image.Mode == 0 || image.Mode == 3) {
    t += std::string("  output power: ") + OnOffText(a & OnPwr) + "\n";
    t += std::string("  output level: ") + VoltsText(a & U_Pwr) + "\n";
    t += std::string("  TTL level:    ") + VoltsText(a & U_TTL) + "\n";
  } else if (image.Mode == 1 || image.Mode == 4) {
    t += std::string("  line pull-up: ") + OnOffText(a & PU485) + "\n";
    t += std::string("  120-ohm load: ") + OnOffText(a & LD120) + "\n";
  }
  t += "  active key:   " + std::to_string(image.Key + 1) + "\n";
  t += "  baud rate:    " + (image.Speed < zd::kSpeedCount ? zd::RateText(image.Speeds[image.Speed]) : "?") + "\n";
  return t;
}

nlohmann::ordered_json SummaryJson(const zd::DeviceImage& image) {
  using namespace zd::ActiveBit;
  using Json = nlohmann::ordered_json;
  const std::uint8_t a = image.ActiveOptions;
  const char* name = zd::ModeName(image.Mode);
  Json j = {{"mode", image.Mode}, {"mode_name", name ? Json(name) : Json()}};
  if (image.Mode == 0 || image.Mode == 3) {
    j["output_power"] = (a & OnPwr) != 0;
    j["output_volts"] = (a & U_Pwr) ? 5 : 3;
    j["ttl_volts"] = (a & U_TTL) ? 5 : 3;
  } else if (image.Mode == 1 || image.Mode == 4) {
    j["line_pull_up"] = (a & PU485) != 0;
    j["load_120_ohm"] = (a & LD120) != 0;
  }
  j["active_key"] = image.Key + 1;
  j["baud_rate"] = image.Speed < zd::kSpeedCount ? Json(zd::RateText(image.Speeds[image.Speed])) : Json();
  return j;
}

}  // namespace

// ------------------------------------------------------------------ commands

int CommandList(const GlobalOptions& g, bool json) {
  Session session(g.trace);
  if (!session.Start()) return Fail({kExitPortError, "the exchange engine did not start"});
  const std::vector<std::string> present = session.ListPorts();
  const std::vector<Converter> found = session.Probe(present);
  if (InterruptSignal()) return InterruptedExit();

  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  std::vector<std::vector<std::string>> table;
  std::vector<std::string> reasons;
  for (const Converter& c : found) {
    WriteReport r;
    if (c.state == ProbeState::Main || c.state == ProbeState::Boot) {
      const Failure f = Identify(session, c, &r);
      if (f.code == kExitInterrupted) return InterruptedExit();
      if (f.code) r = WriteReport{};
    }
    const std::string& id = r.device_id;
    nlohmann::ordered_json row = {{"schema", kJsonSchema},
                                  {"port", c.port},
                                  {"name", c.friendly_name},
                                  {"bridge", BridgeText(c.friendly_name)},
                                  {"state", StateText(c.state)},
                                  {"device_id", id.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(id)}};
    AddIdentificationFields(row, r);
    row["identification"] = r.identification;
    // A port that cannot be used says why.
    if (c.state == ProbeState::NoGpio3) {
      row["reason"] = NoGpio3Text(c.problem);
      reasons.push_back(c.port + ": " + NoGpio3Text(c.problem));
    }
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
    Say("zorbin-cli: no converter found (no CP210x or CH340 port present)\n");
    return kExitOk;
  }
  std::size_t width = 4;
  for (const auto& r : table) width = std::max(width, r[0].size());
  std::printf("%s%s%s%s\n", Padded("PORT", width + 2).c_str(), Padded("BRIDGE", 8).c_str(),
              Padded("FIRMWARE", 13).c_str(), "DEVICE ID");
  for (const auto& r : table)
    std::printf("%s%s%s%s\n", Padded(r[0], width + 2).c_str(), Padded(r[1], 8).c_str(), Padded(r[2], 13).c_str(),
                r[3].c_str());
  for (const std::string& reason : reasons) std::printf("%s\n", reason.c_str());
  return kExitOk;
}

int CommandListNames(const GlobalOptions& g) {
  Session session(g.trace);
  if (!session.Start()) return Fail({kExitPortError, "the exchange engine did not start"});
  const std::vector<std::string> present = session.ListPorts();
  session.Stop();
  for (const std::string& f : present) std::printf("%s\n", Devicesetupz::PortNameOf(f).c_str());
  std::fflush(stdout);
  return kExitOk;
}

int CommandInfo(const GlobalOptions& g, const std::string& port, bool json) {
  Session session(g.trace);
  Converter c;
  if (Failure f = Attach(session, port, &c); f.code) return f.code == kExitInterrupted ? InterruptedExit() : Fail(f);
  session.Select(c);
  if (Failure f = RunScript(session, c, ActionScripts::Connect()); f.code)
    return f.code == kExitInterrupted ? InterruptedExit() : Fail(f);
  const bool boot = session.SelectedMode() == "Boot";
  WriteReport r;
  r.identified = true;
  r.fields = IdentificationOf(boot);
  r.device_id = r.fields.device_id;
  r.identification = IdentificationLines(session.ops().Memo());
  const zd::DeviceImage image = zd::Image();
  session.Stop();
  if (json) {
    nlohmann::ordered_json j = ConverterJson(c.port, r);
    // A boot loader holds no settings; what the image has is another's.
    j["settings"] = boot ? nlohmann::ordered_json() : SettingsJson(zd::SettingsOfImage(image));
    // The information page's summary: the active mode's options as words.
    j["summary"] = boot ? nlohmann::ordered_json() : SummaryJson(image);
    PrintJson(j);
    return kExitOk;
  }
  std::fputs(InfoText(r.fields).c_str(), stdout);
  if (!boot) std::fputs(SettingsText(image).c_str(), stdout);
  return kExitOk;
}

int CommandRead(const GlobalOptions& g, const std::string& port, const std::string& output, bool json) {
  Session session(g.trace);
  Converter c;
  if (Failure f = Attach(session, port, &c); f.code) return f.code == kExitInterrupted ? InterruptedExit() : Fail(f);
  if (Failure f = NeedsMainFirmware(c); f.code) return Fail(f);
  std::string text;
  if (json) {
    zd::Settings settings;
    WriteReport r;
    if (Failure f = ReadSettings(session, c, &settings, &r); f.code)
      return f.code == kExitInterrupted ? InterruptedExit() : Fail(f);
    session.Stop();
    if (!output.empty() && output != "-") {
      // The file of the window's read from memory: the saved mode as Mode.
      const zd::DeviceImage before = zd::Image();
      zd::Image().Mode = zd::Image().SavedMode;
      text = zd::ConfigurationText();
      zd::Image() = before;
      std::string error;
      if (!WriteOut(output, text, &error)) return Fail({kExitOutput, output + ": cannot write the file: " + error});
    }
    nlohmann::ordered_json j = ConverterJson(c.port, r);
    j["settings"] = SettingsJson(settings);
    PrintJson(j);
    return kExitOk;
  }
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
  // A boot loader is still named by its identification (reads only), as
  // apply names the one it skips.
  if (f.code == kExitBootLoader && json) {
    WriteReport id;
    if (Identify(session, c, &id).code == 0) report = id;
  }
  if (!f.code) f = WriteConverter(session, c, file, &report, g.backup_dir);
  session.Stop();
  if (!report.backup.empty()) Say("%s: settings saved to %s\n", c.port.c_str(), report.backup.c_str());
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
  Say("%s%s: written and verified\n", name.c_str(), id.c_str());
  return kExitOk;
}

namespace {

const char* RunningText(bool boot) { return boot ? "the boot loader" : "the main firmware"; }

// What answers after a restart: the identification reads of the connect
// script (the probe for the boot loader first), nothing written.
Failure AnswersAfterRestart(Session& session, const Converter& c, WriteReport* r) {
  Converter after = c;
  after.state = session.SelectedMode() == "Boot" ? ProbeState::Boot : ProbeState::Main;
  Failure f = Identify(session, after, r);
  if (f.code && f.code != kExitInterrupted)
    f.message += " (after the restart, the converter given " + std::to_string(Protocol::kRestartPauseMs / 1000) +
                 " s to start again)";
  return f;
}

// A restart into the boot loader whose acknowledgement went missing: given
// the restart wait, the boot loader is asked whether it answers.
Failure ConfirmBootLoader(Session& session, const Converter& c, WriteReport* r) {
  using namespace Comand_class;
  std::fprintf(stderr,
               "%s: the converter did not acknowledge the restart into its boot loader; looking for the boot loader "
               "after %d s\n",
               c.port.c_str(), Protocol::kRestartPauseMs / 1000);
  if (Failure f = RunScript(session, c,
                            {{StepCheckPort},
                             {StepOpenPort},
                             {StepConfirmMode, 2},
                             {StepConfirmMode, 1},
                             {StepClosePort, Protocol::kKeepControlLine}});
      f.code)
    return f;
  if (session.SelectedMode() == "Boot") return {};
  // No boot loader: the main firmware, or nothing at all.
  if (Failure f = AnswersAfterRestart(session, c, r); f.code) return f;
  return {kExitNotRestarted,
          c.port + ": the converter did not restart into its boot loader: the main firmware still answers"};
}

const char* kAckLostNote = "the acknowledgement of the restart was lost; judged by what answers after it";

}  // namespace

int CommandRestart(const GlobalOptions& g, const std::string& port) {
  Session session(g.trace);
  Converter c;
  if (Failure f = Attach(session, port, &c); f.code) return f.code == kExitInterrupted ? InterruptedExit() : Fail(f);
  session.Select(c);
  Say("%s: restarting (the converter is given %d s to start again)\n", c.port.c_str(),
      Protocol::kRestartPauseMs / 1000);
  if (Failure f = RunScript(session, c, ActionScripts::DeviceReset()); f.code)
    return f.code == kExitInterrupted ? InterruptedExit() : Fail(f);
  const bool ack_lost = Protocol::RestartAckLost();
  WriteReport r;
  if (Failure f = AnswersAfterRestart(session, c, &r); f.code)
    return f.code == kExitInterrupted ? InterruptedExit() : Fail(f);
  session.Stop();
  if (ack_lost) Say("%s: %s\n", c.port.c_str(), kAckLostNote);
  if (r.fields.boot_loader)
    return Fail({kExitNotRestarted, c.port + ": the converter did not start its main firmware: the boot loader "
                                             "still answers"});
  // Without the acknowledgement a converter that restarted and one that
  // never heard the command both answer in their main firmware now.
  if (ack_lost && c.state == ProbeState::Main)
    std::printf("%s: the main firmware answers after the restart wait (the restart was not acknowledged)\n",
                c.port.c_str());
  else
    std::printf("%s: restarted; the main firmware answers\n", c.port.c_str());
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
  if (Protocol::RestartAckLost()) {
    WriteReport r;
    if (Failure f = ConfirmBootLoader(session, c, &r); f.code)
      return f.code == kExitInterrupted ? InterruptedExit(session.LineLeftActive()) : Fail(f);
    Say("%s: %s\n", c.port.c_str(), kAckLostNote);
  }
  session.Stop();
  std::printf("%s: restarted into the boot loader (control line left active for the updater)\n", c.port.c_str());
  return kExitOk;
}

namespace {

// Why `program` cannot be an updater here, in words; "" when it can.
std::string UpdaterRefusal(const std::string& program) {
  using Check = Winprocess::UpdaterFileCheck;
  switch (Winprocess::CheckUpdaterFile(program)) {
    case Check::Ok:
      return {};
    case Check::Missing:
      return program + ": no such file";
    case Check::Inaccessible:
      return program + ": cannot reach the file: " + OsErrorText(Winprocess::LastCheckError());
    case Check::NotAFile:
      return program + ": not a file";
    case Check::WindowsProgram:
      return program + ": a Windows program, which does not run on this system";
    case Check::NotAProgram:
      return program + ": not an updater program (" + UpdaterKindHelp() + ")";
    case Check::NotExecutable:
      return program + ": this user may not run the file (is it marked executable?)";
  }
  return program + ": not an updater program";
}

}  // namespace

int CommandUpdate(const GlobalOptions& g, const std::string& port, const std::string& program) {
  if (const std::string why = UpdaterRefusal(program); !why.empty()) return Fail({kExitUpdater, why});
  Session session(g.trace);
  Converter c;
  if (Failure f = Attach(session, port, &c); f.code) return f.code == kExitInterrupted ? InterruptedExit() : Fail(f);
  session.Select(c);
  Winprocess::SetUpdaterPath(program);
  // The updater takes no arguments; its environment names the converter.
  Winprocess::SetUpdaterPort(c.port);
  if (!g.backup_dir.empty()) {
    // A boot loader has no settings to give; an update that was asked to
    // keep them does not go ahead without them.
    if (c.state != ProbeState::Main)
      return Fail({kExitBootLoader, c.port + ": not updated: the converter runs its boot loader, which cannot give its "
                                             "settings for the backup (run without --backup)"});
    zd::Settings settings;
    WriteReport r;
    if (Failure f = ReadSettings(session, c, &settings, &r); f.code)
      return f.code == kExitInterrupted ? InterruptedExit() : Fail(f);
    std::string path;
    if (Failure f = SaveBackup(g.backup_dir, r.device_id, &path); f.code)
      return Fail({f.code, c.port + ": not updated: " + f.message});
    Say("%s: settings saved to %s\n", c.port.c_str(), path.c_str());
  }
  if (c.state == ProbeState::Main) {
    if (Failure f = RunScript(session, c, ActionScripts::EnterBootLoader()); f.code)
      return f.code == kExitInterrupted ? InterruptedExit(session.LineLeftActive()) : Fail(f);
    if (Protocol::RestartAckLost()) {
      WriteReport r;
      if (Failure f = ConfirmBootLoader(session, c, &r); f.code)
        return f.code == kExitInterrupted ? InterruptedExit(session.LineLeftActive()) : Fail(f);
      Say("%s: %s\n", c.port.c_str(), kAckLostNote);
    }
  }
  Say("%s: in the boot loader; running %s\n", c.port.c_str(), program.c_str());
  session.ops().ClearResults();
  if (Failure f = RunScript(session, c, ActionScripts::RunUpdater()); f.code)
    return f.code == kExitInterrupted ? InterruptedExit() : Fail(f);
  for (const std::string& m : session.ops().Messages()) {
    // The window's message of a failed start: "GetLastError = <code>".
    const int code = Winprocess::LastStartError();
    return Fail(
        {kExitUpdater, program + ": cannot start the updater: " + std::string(std::strerror(code)) + " (" + m + ")"});
  }
  const Winprocess::UpdaterEnd end = Winprocess::LastUpdaterEnd();
  // The window reconnects through its port-selection action.
  session.Select(c);
  if (Failure f = RunScript(session, c, ActionScripts::Connect()); f.code)
    return f.code == kExitInterrupted ? InterruptedExit() : Fail(f);
  const bool boot = session.SelectedMode() == "Boot";
  const zd::Identification id = IdentificationOf(boot);
  session.Stop();
  std::string after = RunningText(boot) + std::string(" answers");
  if (!boot) after += " (firmware " + id.firmware_version + " of " + id.firmware_date + ")";
  if (end.seen && !(end.exited && end.status == 0)) {
    const std::string how = end.exited ? "exited with status " + std::to_string(end.status)
                                       : "was ended by signal " + std::to_string(end.status);
    return Fail({kExitUpdaterFailed, c.port + ": the updater " + how + "; " + after});
  }
  if (boot)
    return Fail({kExitNotRestarted,
                 c.port + ": the updater ended, but the boot loader still answers: the main firmware did not start"});
  std::printf("%s: updated; the updater ended; %s\n%s", c.port.c_str(), after.c_str(), InfoText(id).c_str());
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
  Say("%s: the converter is in TM mode; touch a TM key to its reader\n", c.port.c_str());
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
