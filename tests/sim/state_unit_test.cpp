// The simulator's contents: the factory default, the JSON form of the state
// file (round trip and refusals) and the boot loader's payload layout.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/zorbin-sim/simulator.h"

namespace {

using zorbin_sim::DeviceState;

// Pins the bytes that the factory state holds at fixed offsets. The other tests start from this
// same state and compare against it.
TEST(SimState, DefaultIsAPlausibleConverter) {
  const DeviceState s = zorbin_sim::DefaultState();
  EXPECT_EQ(s.firmware, zorbin_sim::Firmware::Main);
  EXPECT_EQ(s.main_info[2], 0x02);
  EXPECT_EQ(s.main_info[3], 0x18);
  EXPECT_EQ(s.boot_info[2], 0x02);
  EXPECT_EQ(s.boot_info[3], 0x18);
  std::string name;
  // The name takes every second byte from offset 20 and ends at a zero or after ten characters.
  // The last index read is 20 + 2 * 9 = 38, inside the 40-byte block.
  for (int i = 0; i < 10 && s.main_info[20 + 2 * i]; ++i) name += static_cast<char>(s.main_info[20 + 2 * i]);
  EXPECT_EQ(name, "Zorbin");
  EXPECT_EQ(s.mode, 0);
  for (const auto& k : s.keys)
    EXPECT_EQ(k, (std::array<std::uint8_t, 8>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  // The default baud table: coefficient low byte first, then the rate / 100.
  const std::array<std::uint8_t, 4> first = {0x00, 0x8E, 24, 0};
  // Coefficient 0xFDBA is stored as BA FD, and the rate 0x0480 = 1152 as 80 04, which stands for
  // 115200 baud.
  const std::array<std::uint8_t, 4> last = {0xBA, 0xFD, 0x80, 0x04};
  EXPECT_EQ(s.speeds[0], first);
  EXPECT_EQ(s.speeds[7], last);
}

TEST(SimState, JsonRoundTripKeepsEveryField) {
  // The fields set below get values unlike the defaults, so one lost on the way shows up as a
  // default in the copy.
  DeviceState s = zorbin_sim::DefaultState();
  s.firmware = zorbin_sim::Firmware::Boot;
  for (int i = 0; i < 40; ++i) s.main_info[i] = static_cast<std::uint8_t>(i);
  // Runs from 200 down to 161, sharing no value with main_info's 0 to 39, so the two blocks cannot
  // be mistaken for each other.
  for (int i = 0; i < 40; ++i) s.boot_info[i] = static_cast<std::uint8_t>(200 - i);
  s.device_id = {1, 2, 3, 4};
  s.mode = 5;
  s.key = 7;
  s.speed = 3;
  s.active_options = 0xC5;
  s.saved_mode = 2;
  s.output_voltage = 49;
  s.mode_options = {1, 2, 3, 4, 5, 6};
  s.keys[3] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  s.speeds[2] = {0x11, 0x22, 0x33, 0x44};
  s.key_sending = true;
  s.sent_key = {8, 7, 6, 5, 4, 3, 2, 1};
  s.reader_on = true;

  const std::string text = zorbin_sim::StateToJson(s);
  const nlohmann::json j = nlohmann::json::parse(text);
  EXPECT_EQ(j["keys"][3], "EFCDAB8967452301");  // key text: byte 7 first
  EXPECT_EQ(j["speeds"][2]["koef"], "2211");    // file form: high byte first
  // Bytes 33 44 read low byte first give 0x4433; the file holds this stored number, not the rate
  // multiplied by 100.
  EXPECT_EQ(j["speeds"][2]["baud"], 0x4433);

  DeviceState back = zorbin_sim::DefaultState();
  std::string error;
  ASSERT_TRUE(zorbin_sim::StateFromJson(text, back, error)) << error;
  // Comparing texts covers each field that StateToJson writes; the two checks after it compare the
  // raw bytes, whose order the text reverses.
  EXPECT_EQ(zorbin_sim::StateToJson(back), text);
  EXPECT_EQ(back.keys[3], s.keys[3]);
  EXPECT_EQ(back.speeds[2], s.speeds[2]);
}

TEST(SimState, PartialJsonChangesOnlyItsFields) {
  DeviceState s = zorbin_sim::DefaultState();
  std::string error;
  // The hex text may be lower case with spaces between the bytes.
  ASSERT_TRUE(zorbin_sim::StateFromJson(R"({"mode": 3, "device_id": "aa bb cc dd"})", s, error)) << error;
  EXPECT_EQ(s.mode, 3);
  EXPECT_EQ(s.device_id, (std::array<std::uint8_t, 4>{0xAA, 0xBB, 0xCC, 0xDD}));
  DeviceState expected = zorbin_sim::DefaultState();
  expected.mode = 3;
  // Copying from s is sound because the line above the expected state has already checked these
  // bytes against literals.
  expected.device_id = s.device_id;
  EXPECT_EQ(zorbin_sim::StateToJson(s), zorbin_sim::StateToJson(expected));
}

TEST(SimState, InvalidJsonIsRefusedAsAWhole) {
  const struct {
    const char* text;
    // A part of the message that must appear: the offending field, with its index where one array
    // element is at fault, as in keys[7], which is one digit short.
    const char* error_has;
  } cases[] = {
      {"{not json", "not JSON"},
      {"[1, 2]", "object"},
      {R"({"mode": 2, "saved_mode": 256})", "saved_mode"},
      {R"({"key": 300})", "key"},
      {R"({"key": -1})", "key"},
      {R"({"mode": 1, "firmware": "other"})", "firmware"},
      {R"({"main_info": "0102"})", "main_info"},
      {R"({"device_id": "0102030G"})", "device_id"},
      {R"({"keys": ["FFFFFFFFFFFFFFFF"]})", "keys"},
      {R"({"keys": ["FFFFFFFFFFFFFFFF","FFFFFFFFFFFFFFFF","FFFFFFFFFFFFFFFF","FFFFFFFFFFFFFFFF","FFFFFFFFFFFFFFFF","FFFFFFFFFFFFFFFF","FFFFFFFFFFFFFFFF","FFFFFFFFFFFFFFF"]})",
       "keys[7]"},
      {R"({"speeds": [{"koef": "8E00"},1,2,3,4,5,6,7]})", "speeds[0]"},
      {R"({"mode_options": [1, 2, 3]})", "mode_options"},
      {R"({"reader_on": 1})", "reader_on"},
      {R"({"colour": "blue"})", "colour"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    DeviceState s = zorbin_sim::DefaultState();
    std::string error;
    EXPECT_FALSE(zorbin_sim::StateFromJson(c.text, s, error));
    EXPECT_NE(error.find(c.error_has), std::string::npos) << error;
    // Some cases put a valid mode before the bad field, so this fails if fields are stored before
    // the whole text is accepted.
    EXPECT_EQ(zorbin_sim::StateToJson(s), zorbin_sim::StateToJson(zorbin_sim::DefaultState()));
  }
}

TEST(SimState, BootPayloadIsTheInverseOfTheHostsMapping) {
  std::array<std::uint8_t, 40> r;
  // Values 1 to 40 are all different and never 0xEE, so a misplaced byte cannot pass for another
  // or for filler.
  for (int i = 0; i < 40; ++i) r[i] = static_cast<std::uint8_t>(i + 1);
  const auto p = zorbin_sim::BootPayload(r);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p[i], r[i]);
  EXPECT_EQ(p[16], r[8]);
  EXPECT_EQ(p[18], r[9]);
  EXPECT_EQ(p[20], r[10]);
  EXPECT_EQ(p[22], r[11]);
  // The last 28 bytes end at p[55] = r[39]. With 8 + 4 + 28 = 40 block bytes and 16 filler bytes,
  // the checks cover p[0] to p[55].
  for (int i = 0; i < 28; ++i) EXPECT_EQ(p[28 + i], r[12 + i]);
  // The skipped bytes carry nothing of the block.
  for (int i : {8, 9, 10, 11, 12, 13, 14, 15, 17, 19, 21, 23, 24, 25, 26, 27}) EXPECT_EQ(p[i], 0xEE) << i;
}

}  // namespace
