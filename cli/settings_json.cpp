// The JSON of zorbin-cli's settings and comparisons.
#include "cli/settings_json.h"

#include <cstdio>

namespace zorbin_cli {

namespace zd = Zorbin_data;
using Json = nlohmann::ordered_json;

Json JsonObject() { return Json{{"schema", kJsonSchema}}; }

namespace {

Json ModeName(int mode) {
  const char* name = zd::ModeTableName(mode);
  return name ? Json(name) : Json();
}

}  // namespace

Json SettingsJson(const zd::Settings& s) {
  Json modes = Json::array();
  for (const zd::ModeSettings& m : s.modes) {
    Json options = Json::object();
    for (const zd::NamedOption& o : m.options) options[o.name] = o.value;
    modes.push_back(Json{{"number", m.number}, {"name", ModeName(m.number)}, {"options", options}});
  }
  Json keys = Json::array();
  for (const std::string& k : s.keys) keys.push_back(k);
  Json baud = Json::array();
  for (const zd::BaudEntry& e : s.baud) {
    char koef[8];
    std::snprintf(koef, sizeof koef, "%04X", static_cast<unsigned>(e.koef));
    baud.push_back(Json{{"rate", e.rate}, {"koef", koef}});
  }
  Json out{{"mode", s.mode}, {"mode_name", ModeName(s.mode)}};
  out["saved_mode"] = s.saved_mode ? Json(*s.saved_mode) : Json();
  out["modes"] = modes;
  out["keys"] = Json{{"active", s.key}, {"codes", keys}};
  out["baud"] = Json{{"active", s.speed}, {"entries", baud}};
  // The tenths as reported, for a script that compares exactly, and volts.
  out["output_voltage"] =
      s.output_voltage ? Json{{"tenths", *s.output_voltage}, {"volts", *s.output_voltage / 10.0}} : Json();
  return out;
}

Json DifferencesJson(const std::vector<zd::SettingDifference>& d, const char* a_key, const char* b_key) {
  Json out = Json::array();
  for (const zd::SettingDifference& x : d)
    out.push_back(Json{{"field", x.field}, {a_key, x.a}, {b_key, x.b}, {"text", x.text}});
  return out;
}

}  // namespace zorbin_cli
