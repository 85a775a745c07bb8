// The JSON of the settings and of their differences: every field a script
// reads, and null where a side has no value (a file's saved mode and
// voltage, a mode outside the table).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/settings_json.h"
#include "image/device_image.h"
#include "image/settings.h"

namespace {

namespace zd = Zorbin_data;

// Mode, saved mode, key and speed get four different numbers, so a field filled from its neighbour
// fails here.
TEST(SettingsJson, EveryFieldOfAConvertersSettings) {
  zd::DeviceImage image{};
  image.Mode = 4;
  image.SavedMode = 1;
  image.Key = 7;
  image.Speed = 2;
  image.ModeOptions[4] = zd::ModeBit::LD120;
  image.Keys[7].fill(0xAB);
  // The coefficient is stored low byte first and printed high byte first: 0x80, 0xE3 comes out as
  // "E380". The third byte is the rate in hundreds, 96 for 9600.
  image.Speeds[2].bytes[0] = 0x80;
  image.Speeds[2].bytes[1] = 0xE3;
  image.Speeds[2].bytes[2] = 96;
  image.OutputVoltage = 50;
  const nlohmann::ordered_json j = zorbin_cli::SettingsJson(zd::SettingsOfImage(image));
  EXPECT_EQ(j["mode"], 4);
  EXPECT_EQ(j["mode_name"], "RS232-RS485");
  EXPECT_EQ(j["saved_mode"], 1);
  ASSERT_EQ(j["modes"].size(), 6u);
  EXPECT_EQ(j["modes"][4], (nlohmann::ordered_json{
                               {"number", 4}, {"name", "RS232-RS485"}, {"options", {{"LD120", 1}, {"PU485", 0}}}}));
  // A mode without options gives an empty object, not null; empty() is true for null as well, so
  // the type is checked first.
  EXPECT_TRUE(j["modes"][2]["options"].is_object());
  EXPECT_TRUE(j["modes"][2]["options"].empty());
  EXPECT_EQ(j["keys"]["active"], 7);
  EXPECT_EQ(j["keys"]["codes"][7], "ABABABABABABABAB");
  EXPECT_EQ(j["baud"]["active"], 2);
  EXPECT_EQ(j["baud"]["entries"][2], (nlohmann::ordered_json{{"rate", 9600}, {"koef", "E380"}}));
  EXPECT_EQ(j["output_voltage"], (nlohmann::ordered_json{{"tenths", 50}, {"volts", 5.0}}));
  // The order a reader sees.
  std::vector<std::string> keys;
  // ordered_json iterates in insertion order; plain json would sort the names and hide a change of
  // order.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"mode", "mode_name", "saved_mode", "modes", "keys", "baud", "output_voltage"}));
}

TEST(SettingsJson, WhatASideDoesNotHaveIsNull) {
  zd::Settings s;
  s.mode = 9;  // a converter may report it
  // j has to stay const: on a non-const object operator[] inserts an absent name as null, and the
  // checks below would pass for a field that was left out.
  const nlohmann::ordered_json j = zorbin_cli::SettingsJson(s);
  EXPECT_TRUE(j["mode_name"].is_null());
  EXPECT_TRUE(j["saved_mode"].is_null());
  EXPECT_TRUE(j["output_voltage"].is_null());
  EXPECT_EQ(zorbin_cli::JsonObject(), (nlohmann::ordered_json{{"schema", 1}}));
}

TEST(SettingsJson, Differences) {
  const std::vector<zd::SettingDifference> d = {
      {"modes.1.LD120", "1", "0", "mode 1 (Zorbin485): LD120 file 1, converter 0"}};
  // The two labels become the names under which the values stand, and the values stay strings, "1"
  // and not 1.
  EXPECT_EQ(zorbin_cli::DifferencesJson(d, "file", "converter"),
            (nlohmann::ordered_json::array({{{"field", "modes.1.LD120"},
                                             {"file", "1"},
                                             {"converter", "0"},
                                             {"text", "mode 1 (Zorbin485): LD120 file 1, converter 0"}}})));
  // No differences still give an array, so a script can loop over the result without a test for
  // null.
  EXPECT_TRUE(zorbin_cli::DifferencesJson({}, "a", "b").is_array());
}

}  // namespace
