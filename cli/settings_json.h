// The JSON of zorbin-cli: the version every object carries, a converter's
// settings as data and the differences between two sets of settings. The
// manual describes the schema; a change that could break a reader raises
// kJsonSchema.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "image/settings.h"

namespace zorbin_cli {

inline constexpr int kJsonSchema = 1;

// An object that starts with the schema's version.
nlohmann::ordered_json JsonObject();

// "settings": active and saved mode, each mode's options by name, the keys
// with the active one, the baud table with its active entry, the output
// voltage (the last two of those only when known).
nlohmann::ordered_json SettingsJson(const Zorbin_data::Settings& s);

// One object per difference: the field, the two values named by `a_key` and
// `b_key` ("file", "converter"; "a", "b"), and the words.
nlohmann::ordered_json DifferencesJson(const std::vector<Zorbin_data::SettingDifference>& d, const char* a_key,
                                       const char* b_key);

}  // namespace zorbin_cli
