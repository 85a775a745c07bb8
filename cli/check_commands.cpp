// The commands that compare settings and write nothing: verify (a converter
// against a settings file) and diff (any two of settings files and
// converters). Both compare the settings as data, setting by setting, so a
// difference is named by what it is, not by a line of text.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/command_output.h"
#include "cli/commands.h"
#include "cli/converter_flows.h"
#include "cli/exit_codes.h"
#include "cli/session.h"
#include "cli/settings_json.h"
#include "image/config_file.h"
#include "image/device_image.h"
#include "image/settings.h"

namespace zorbin_cli {
namespace {

namespace zd = Zorbin_data;
using Json = nlohmann::ordered_json;

// One side of a comparison.
struct Side {
  std::string argument;
  bool is_file = false;
  std::string port;  // a converter's port name
  WriteReport report;
  zd::Settings settings;
  zd::DeviceImage image{};  // a converter's, for a file to be laid over
};

// A settings file is named as one (*.cfg) or is one; anything else is a
// port, so that a mistyped file name is said to be missing, not a port.
bool IsSettingsFile(const std::string& argument) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(argument, ec)) return true;
  std::string ext = std::filesystem::path(argument).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return ext == ".cfg";
}

Failure ReadConverter(const GlobalOptions& g, Side* side) {
  Session session(g.trace);
  Converter c;
  Failure f = Attach(session, side->argument, &c);
  if (!f.code) f = ReadSettings(session, c, &side->settings, &side->report);
  side->port = c.port.empty() ? side->argument : c.port;
  side->image = zd::Image();
  session.Stop();
  return f;
}

// The file's settings as a write would leave them on `base`.
Failure LoadSide(Side* side, const zd::DeviceImage& base) {
  zd::LoadResult r;
  side->settings = zd::SettingsOfFile(side->argument, base, &r, zd::LoadRule::Exact);
  return LoadFailure(side->argument, r, "nothing was compared");
}

int Failed(const Failure& f) { return f.code == kExitInterrupted ? InterruptedExit() : Fail(f); }

std::string Count(std::size_t n) { return std::to_string(n) + (n == 1 ? " setting" : " settings"); }

void PrintDifferences(const std::vector<zd::SettingDifference>& d) {
  for (const zd::SettingDifference& x : d) std::printf("  %s\n", x.text.c_str());
  std::fflush(stdout);
}

std::string IdText(const WriteReport& r) { return r.device_id.empty() ? "" : " (ID " + r.device_id + ")"; }

Json SideJson(const Side& s) {
  if (s.is_file) {
    Json j{{"file", s.argument}};
    return j;
  }
  Json j = ConverterJson(s.port, s.report);
  j.erase("schema");
  return j;
}

}  // namespace

int CommandVerify(const GlobalOptions& g, const std::string& port, const std::string& file, bool json) {
  // A file that does not load is refused before any converter is touched.
  if (Failure f = CheckFile(file, "nothing was compared"); f.code) return Fail(f);
  Session session(g.trace);
  Converter c;
  WriteReport report;
  std::vector<zd::SettingDifference> d;
  Failure f = Attach(session, port, &c);
  if (!f.code) f = VerifyConverter(session, c, file, &report, &d);
  session.Stop();
  if (f.code && f.code != kExitMismatch) return Failed(f);
  const std::string name = c.port.empty() ? port : c.port;
  if (json) {
    Json j = ConverterJson(name, report);
    j["file"] = file;
    j["agree"] = d.empty();
    j["differences"] = DifferencesJson(d, "file", "converter");
    PrintJson(j);
  } else if (d.empty()) {
    std::printf("%s%s: agrees with %s\n", name.c_str(), IdText(report).c_str(), file.c_str());
  } else {
    std::printf("%s%s: differs from %s in %s:\n", name.c_str(), IdText(report).c_str(), file.c_str(),
                Count(d.size()).c_str());
    PrintDifferences(d);
  }
  std::fflush(stdout);
  return d.empty() ? kExitOk : kExitMismatch;
}

int CommandDiff(const GlobalOptions& g, const std::string& a, const std::string& b, bool json) {
  Side sides[2] = {{a, IsSettingsFile(a)}, {b, IsSettingsFile(b)}};
  // Files first: a faulty one is refused before any converter is touched.
  for (Side& s : sides)
    if (s.is_file)
      if (Failure f = CheckFile(s.argument, "nothing was compared"); f.code) return Fail(f);
  for (Side& s : sides)
    if (!s.is_file)
      if (Failure f = ReadConverter(g, &s); f.code) return Failed(f);
  // A file beside a converter is what a write would leave in it; two files
  // are each taken alone.
  for (std::size_t i = 0; i < 2; ++i) {
    Side& s = sides[i];
    const Side& other = sides[1 - i];
    if (!s.is_file) continue;
    if (Failure f = LoadSide(&s, other.is_file ? zd::DeviceImage{} : other.image); f.code) return Fail(f);
  }
  const auto d = zd::CompareSettings(sides[0].settings, sides[1].settings, a, b);
  if (json) {
    Json j = JsonObject();
    j["a"] = SideJson(sides[0]);
    j["b"] = SideJson(sides[1]);
    j["agree"] = d.empty();
    j["differences"] = DifferencesJson(d, "a", "b");
    PrintJson(j);
  } else if (d.empty()) {
    std::printf("%s and %s agree\n", a.c_str(), b.c_str());
  } else {
    std::printf("%s and %s differ in %s:\n", a.c_str(), b.c_str(), Count(d.size()).c_str());
    PrintDifferences(d);
  }
  std::fflush(stdout);
  return d.empty() ? kExitOk : kExitMismatch;
}

}  // namespace zorbin_cli
