// The converter flows of zorbin-cli: the window's actions in the order a
// person would take them in the window, each action's script run on the
// same engine and steps, and its outcome judged.
#include "cli/converter_flows.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/platform.h"
#include "cli/texts.h"
#include "image/config_file.h"
#include "image/device_image.h"
#include "image/text_forms.h"
#include "link/devicesetupz.h"

namespace zorbin_cli {
namespace {

namespace zd = Zorbin_data;

std::string HexId(const std::uint8_t* id) {
  char text[9];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X", id[0], id[1], id[2], id[3]);
  return text;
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

// Loads the file into the image by the window's load rules, except that a
// value the converter would receive as something other than the file states
// refuses the whole file: a script is told, not "written and verified". A
// file that fails to load leaves the image as it was.
Failure LoadFile(const std::string& file) {
  return LoadFailure(file, zd::LoadConfigurationFile(file, zd::LoadRule::Exact), "nothing was written");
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

// The groups of blocks a write stores, each by one save script of the
// window, in the order they are written. The converter must receive each
// group whole: the mode select, the saved mode and the option bytes belong
// together, as do a key or baud index and the blocks it points into.
constexpr const char* kGroupModes = "modes";
constexpr const char* kGroupKeys = "keys";
constexpr const char* kGroupBaud = "baud";
constexpr std::array<const char*, 3> kGroups = {kGroupModes, kGroupKeys, kGroupBaud};

}  // namespace

// A settings file that did not load, in English: every faulty line named.
Failure LoadFailure(const std::string& file, const zd::LoadResult& result, const std::string& consequence) {
  if (result.ok) return {};
  if (!result.findings.empty()) {
    std::string text = file + ": " + zd::EnglishFindingText(result.findings.front());
    for (std::size_t i = 1; i < result.findings.size(); ++i)
      text += "\n  " + file + ": " + zd::EnglishFindingText(result.findings[i]);
    return {kExitFile, text + "\n  " + consequence + ": every value must be one the window's save writes"};
  }
  const std::string where = result.line > 0 ? "line " + std::to_string(result.line) + ": " : "";
  return {kExitFile, file + ": cannot load the settings file: " + where + EnglishLoadError(result.error)};
}

std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.lexically_normal().string();
}

// The device ID the information page shows for the selected converter.
std::string DeviceIdText(ProbeState state) {
  const zd::DeviceImage& image = zd::Image();
  if (state == ProbeState::Boot) return HexId(image.BootInfo.bytes + zd::InfoOffset::DeviceId);
  return HexId(image.DeviceId);
}

// Starts the engine, finds the named port among the converter bridges and
// probes it. Failure code 0: `out` is a converter (main or boot loader).
Zorbin_data::Identification IdentificationOf(bool boot_loader) {
  return boot_loader ? zd::BootIdentification(zd::Image()) : zd::MainIdentification(zd::Image());
}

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

std::vector<std::string> IdentificationLines(const std::string& memo_text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < memo_text.size()) {
    std::size_t end = memo_text.find('\n', start);
    if (end == std::string::npos) end = memo_text.size();
    std::string line = memo_text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) {
      if (lines.empty()) continue;  // blank lines before the text
      break;                        // the end of the identification
    }
    lines.push_back(line.substr(first));
  }
  return lines;
}

Failure Identify(Session& session, const Converter& c, WriteReport* report) {
  using namespace Comand_class;
  session.Select(c);
  // The identification part of the connect script.
  const ScriptResult r = session.Run({{StepCheckPort},
                                      {StepOpenPort},
                                      {StepConfirmMode, 0},
                                      {StepReadInfo, 1},
                                      {StepReadInfo, 0},
                                      {StepClosePort, 0}});
  if (r.outcome == Outcome::Interrupted) return {kExitInterrupted, ""};
  if (Failure f = ScriptFailure(c.port, r); f.code) return f;
  const bool boot = session.SelectedMode() == "Boot" || c.state == ProbeState::Boot;
  report->device_id = DeviceIdText(boot ? ProbeState::Boot : ProbeState::Main);
  report->identification = IdentificationLines(session.ops().Memo());
  report->fields = IdentificationOf(boot);
  report->identified = true;
  return {};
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

// Reads the whole configuration (BitBtn18) and saves it as the window would.
Failure ReadConfiguration(Session& session, const Converter& c, std::string* text) {
  session.Select(c);
  if (Failure f = RunScript(session, c, ActionScripts::ReadWholeConfiguration()); f.code) return f;
  std::string error;
  if (!session.ops().SpeedListShown() || !SaveText(session.ops(), text, &error))
    return {kExitSilent, c.port + ": the configuration read is incomplete" + (error.empty() ? "" : ": " + error)};
  return {};
}

// Loads the file once to refuse a faulty one before any converter is
// touched; the image is left as it was either way.
Failure CheckFile(const std::string& file, const std::string& consequence) {
  const zd::DeviceImage before = zd::Image();
  const Failure f = LoadFailure(file, zd::LoadConfigurationFile(file, zd::LoadRule::Exact), consequence);
  zd::Image() = before;
  return f;
}

Failure ReadSettings(Session& session, const Converter& c, zd::Settings* settings, WriteReport* report) {
  if (Failure f = NeedsMainFirmware(c); f.code) return f;
  session.Select(c);
  if (Failure f = RunScript(session, c, ActionScripts::Connect()); f.code) return f;
  const bool boot = session.SelectedMode() == "Boot";
  report->device_id = DeviceIdText(boot ? ProbeState::Boot : ProbeState::Main);
  report->fields = IdentificationOf(boot);
  report->identified = true;
  report->identification = IdentificationLines(session.ops().Memo());
  if (boot) return NeedsMainFirmware(Converter{c.friendly_name, c.port, ProbeState::Boot});
  *settings = zd::SettingsOfImage(zd::Image());
  return {};
}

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

// The window's way of putting a file into a converter: select it (the
// connect script), load the file, press the three "Сохранить" buttons (the
// modes save selecting the file's mode first when the converter runs
// another), then read the whole configuration back and compare it with what
// was written. A stop request lets the save in progress finish and starts
// no further one; the read-back is then left out.
Failure VerifyConverter(Session& session, const Converter& c, const std::string& file, WriteReport* report,
                        std::vector<zd::SettingDifference>* differences) {
  zd::Settings converter;
  if (Failure f = ReadSettings(session, c, &converter, report); f.code) return f;
  zd::LoadResult r;
  const zd::Settings wanted = zd::SettingsOfFile(file, zd::Image(), &r, zd::LoadRule::Exact);
  if (Failure f = LoadFailure(file, r, "nothing was compared"); f.code) return f;
  *differences = zd::CompareSettings(wanted, converter, "file", "converter");
  if (differences->empty()) return {};
  const std::size_t n = differences->size();
  return {kExitMismatch,
          c.port + ": differs from the file in " + std::to_string(n) + (n == 1 ? " setting" : " settings")};
}

Failure SaveBackup(const std::string& dir, const std::string& device_id, std::string* path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A folder is not made: a mistyped name would scatter the backups.
  if (!fs::is_directory(dir, ec))
    return {kExitOutput,
            dir + ": cannot write the backup: " + (fs::exists(dir, ec) ? "not a folder" : "no such folder")};
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  char stamp[40];
  const std::tm utc = UtcTime(seconds);
  const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &utc);
  // Milliseconds: two writes of one converter in a second keep two backups.
  std::snprintf(stamp + n, sizeof stamp - n, ".%03dZ", static_cast<int>(ms));
  // The name is taken first, so that a backup never replaces another (two
  // converters of one ID written in the same millisecond): a taken name gets
  // a number.
  std::string error;
  for (int attempt = 1;; ++attempt) {
    *path = (fs::path(dir) / (device_id + "-" + stamp + (attempt > 1 ? "-" + std::to_string(attempt) : "") + ".cfg"))
                .string();
    bool exists = false;
    if (CreateNewFile(*path, &exists, &error)) break;
    if (!exists || attempt >= 100) return {kExitOutput, *path + ": cannot write the backup: " + error};
  }
  if (!zd::WriteConfigurationFile(*path, zd::ConfigurationText(), &error)) {
    fs::remove(*path, ec);
    return {kExitOutput, *path + ": cannot write the backup: " + error};
  }
  return {};
}

Failure WriteConverter(Session& session, const Converter& c, const std::string& file, WriteReport* report,
                       const std::string& backup_dir) {
  session.Select(c);
  if (Failure f = RunScript(session, c, ActionScripts::Connect()); f.code) return f;
  const bool boot = session.SelectedMode() == "Boot";
  report->device_id = DeviceIdText(boot ? ProbeState::Boot : ProbeState::Main);
  report->identification = IdentificationLines(session.ops().Memo());
  report->fields = IdentificationOf(boot);
  report->identified = true;
  if (boot) return NeedsMainFirmware(Converter{c.friendly_name, c.port, ProbeState::Boot});

  const std::uint8_t active_mode = zd::Image().Mode;
  {
    // The record names the file by what it held when this converter was
    // given it: the file may be replaced while a station runs.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    report->settings_file = AbsolutePath(file);
    report->settings_sha256 = in ? Sha256Hex(bytes.str()) : "";
  }
  if (!backup_dir.empty()) {
    // What the connect read, before anything of the file is sent.
    if (Failure f = SaveBackup(backup_dir, report->device_id, &report->backup); f.code) {
      report->backup.clear();
      f.message = c.port + ": not written: " + f.message;
      return f;
    }
  }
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
    // stored, the others not. A port gone at the start sent nothing; one
    // that hung up during the group may have taken part of it.
    if (r.outcome != Outcome::PortGone || r.hung_up) report->partial = group;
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

}  // namespace zorbin_cli
