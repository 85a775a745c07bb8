// The device's contents: the factory default, the boot loader's payload
// layout and the JSON form of the state file.
#include <nlohmann/json.hpp>

#include <cstdio>

#include "tools/zorbin-sim/device.h"
#include "tools/zorbin-sim/simulator.h"

namespace zorbin_sim {
namespace {

using json = nlohmann::json;

// Two upper-case digits per byte in array order, without blanks; buf holds the two digits and the
// terminator.
std::string Hex(const std::uint8_t* bytes, std::size_t count) {
  std::string out;
  char buf[3];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
    out += buf;
  }
  return out;
}

// Returns 0-15, or -1 for a character that is no hex digit; ParseHex relies on the negative value.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly `count` bytes as 2*count hex digits; blanks between bytes allowed.
bool ParseHex(const std::string& text, std::uint8_t* out, std::size_t count) {
  std::size_t got = 0;
  // The first digit of a pair waits here, and -1 means that none is pending. For "1B" it becomes
  // 1, then 1 * 16 + 11 stores 27.
  int high = -1;
  for (char c : text) {
    if (c == ' ') {
      // A blank may not split a pair: "0A 1B" is accepted, "0 A1B" is not.
      if (high >= 0) return false;
      continue;
    }
    const int d = HexDigit(c);
    if (d < 0) return false;
    if (high < 0) {
      high = d;
    } else {
      // Tested before the store, so surplus digits never write past out.
      if (got == count) return false;
      out[got++] = static_cast<std::uint8_t>(high * 16 + d);
      high = -1;
    }
  }
  // An odd digit leaves high set and a short text leaves got below count; both fail, though out
  // may already hold the first bytes.
  return high < 0 && got == count;
}

// Key text: byte 7 first, as the tool shows keys.
std::string KeyText(const std::array<std::uint8_t, 8>& key) {
  std::array<std::uint8_t, 8> r;
  // Reversed byte by byte, not digit by digit: the key 01 02 03 04 05 06 07 08 becomes
  // "0807060504030201".
  for (int i = 0; i < 8; ++i) r[i] = key[7 - i];
  return Hex(r.data(), r.size());
}

// The inverse of KeyText. It parses into a local array, so key keeps its value when the text is
// invalid.
bool ParseKeyText(const std::string& text, std::array<std::uint8_t, 8>& key) {
  std::array<std::uint8_t, 8> r;
  if (!ParseHex(text, r.data(), r.size())) return false;
  for (int i = 0; i < 8; ++i) key[i] = r[7 - i];
  return true;
}

// Thrown by the field readers below and caught in StateFromJson, which hands the text on as its
// error.
struct Fail {
  std::string what;
};

std::uint8_t Byte(const json& j, const char* name) {
  // The range is tested on the wide value, before narrowing: 256 is refused instead of turning
  // into 0. A fraction, a string or a boolean is refused as well.
  if (!j.is_number_integer() || j.get<long long>() < 0 || j.get<long long>() > 255)
    throw Fail{std::string(name) + ": a number 0-255 expected"};
  return static_cast<std::uint8_t>(j.get<int>());
}

// The array's own size sets the length demanded: a 40-byte info block needs exactly 80 digits. A
// failure can leave out partly filled, which StateFromJson tolerates because it works on a copy.
template <std::size_t N>
void HexField(const json& j, const char* name, std::array<std::uint8_t, N>& out) {
  if (!j.is_string() || !ParseHex(j.get<std::string>(), out.data(), N))
    throw Fail{std::string(name) + ": " + std::to_string(N * 2) + " hex digits expected"};
}

void Key(const json& j, const std::string& name, std::array<std::uint8_t, 8>& out) {
  if (!j.is_string() || !ParseKeyText(j.get<std::string>(), out)) throw Fail{name + ": 16 hex digits expected"};
}

// Packs one entry into the four bytes the device keeps: coefficient low, high, then rate low,
// high. With koef "F1C0" and baud 192 the result is C0 F1 C0 00. The array is assigned only after
// both members have passed.
void Speed(const json& j, const std::string& name, std::array<std::uint8_t, 4>& out) {
  if (!j.is_object() || !j.contains("koef") || !j.contains("baud"))
    throw Fail{name + ": {\"koef\": \"HHHH\", \"baud\": N} expected"};
  std::array<std::uint8_t, 2> koef;
  const json& k = j["koef"];
  if (!k.is_string() || !ParseHex(k.get<std::string>(), koef.data(), 2))
    throw Fail{name + ".koef: 4 hex digits expected"};
  const json& b = j["baud"];
  if (!b.is_number_integer() || b.get<long long>() < 0 || b.get<long long>() > 0xFFFF)
    throw Fail{name + ".baud: a number 0-65535 expected (the rate divided by 100)"};
  const unsigned baud = b.get<unsigned>();
  // The file form of the coefficient is high byte first; the device keeps it low byte first.
  out = {koef[1], koef[0], static_cast<std::uint8_t>(baud & 0xFF), static_cast<std::uint8_t>(baud >> 8)};
}

bool Bool(const json& j, const char* name) {
  if (!j.is_boolean()) throw Fail{std::string(name) + ": true or false expected"};
  return j.get<bool>();
}

// Writes at most ten characters to every second byte from 20 on, the last possible place being 38.
// The bytes between are left as they are, so "Zorbin" fills 20, 22, 24, 26, 28 and 30.
void PutName(std::array<std::uint8_t, 40>& info, const char* name) {
  for (int i = 0; name[i] && i < 10; ++i) info[20 + 2 * i] = static_cast<std::uint8_t>(name[i]);
}

}  // namespace

DeviceState DefaultState() {
  DeviceState s;
  s.device_id = {0x00, 0x1F, 0xA0, 0x05};
  auto& m = s.main_info;
  m[0] = 0x02;
  m[1] = 0x01;  // boot loader 1.2
  m[2] = 0x02;
  m[3] = 0x18;  // device type
  m[6] = 0x21;
  m[7] = 0x03;  // hardware 03.2021
  // The identifier is held twice, in device_id and in bytes 8-11 of the info block; copying it
  // here makes the two agree in the default state.
  for (int i = 0; i < 4; ++i) m[8 + i] = s.device_id[i];
  m[12] = 0x07;
  m[13] = 0x01;  // firmware 1.7
  m[16] = 0x02;  // revision
  m[17] = 0x01;  // variant
  m[18] = 0x23;
  m[19] = 0x06;  // firmware 06.2023
  PutName(m, "Zorbin");
  // The boot loader reports its own version in the firmware-version place.
  s.boot_info = m;
  // These overrides must follow the copy of the finished main block, from which the boot block
  // takes its identifier, hardware date and name.
  s.boot_info[12] = 0x02;
  s.boot_info[13] = 0x01;
  s.boot_info[18] = 0x21;
  s.boot_info[19] = 0x03;

  s.mode = 0;
  s.key = 0;
  s.speed = 4;  // 19200
  s.saved_mode = 0;
  s.output_voltage = 50;
  s.mode_options = {0xE0, 0x18, 0x00, 0xE0, 0x18, 0x00};
  // Derived from the first mode's options, so mode_options has to be filled before this line.
  s.active_options = device::ActiveFromModeOptions(0, s.mode_options[0]);
  for (auto& k : s.keys) k.fill(0xFF);
  const std::uint16_t koef[8] = {0x8E00, 0xC700, 0xE380, 0xED00, 0xF1C0, 0xF8F4, 0xFB5A, 0xFDBA};
  // Rates divided by 100, in the order of the speed codes: code 4 selects 192, that is 19200 baud.
  // The last, 1152, is 0x0480 and is stored as 80 04, so both bytes are needed.
  const std::uint16_t baud[8] = {24, 48, 96, 144, 192, 384, 576, 1152};
  for (int e = 0; e < 8; ++e)
    s.speeds[e] = {static_cast<std::uint8_t>(koef[e] & 0xFF), static_cast<std::uint8_t>(koef[e] >> 8),
                   static_cast<std::uint8_t>(baud[e] & 0xFF), static_cast<std::uint8_t>(baud[e] >> 8)};
  s.sent_key.fill(0xFF);
  return s;
}

// Spreads the 40-byte info block over the 56-byte payload: bytes 0-7 stay in place, 8-11 go to 16,
// 18, 20 and 22, and 12-39 move up by 16 to 28-55. The firmware version from bytes 12 and 13 thus
// lands at 28 and 29. Positions 8-15, 17, 19, 21 and 23-27 keep the filler.
std::array<std::uint8_t, 56> BootPayload(const std::array<std::uint8_t, 40>& r) {
  std::array<std::uint8_t, 56> p;
  // The bytes the host skips carry filler that no sound decoder may use.
  p.fill(0xEE);
  for (int i = 0; i < 8; ++i) p[i] = r[i];
  for (int i = 0; i < 4; ++i) p[16 + 2 * i] = r[8 + i];
  for (int i = 0; i < 28; ++i) p[28 + i] = r[12 + i];
  return p;
}

// Writes the names and forms that StateFromJson reads, so a field added here needs a branch there,
// or the saved text is refused as having an unknown field.
std::string StateToJson(const DeviceState& s) {
  json j;
  j["firmware"] = s.firmware == Firmware::Main ? "main" : "boot";
  j["main_info"] = Hex(s.main_info.data(), s.main_info.size());
  j["boot_info"] = Hex(s.boot_info.data(), s.boot_info.size());
  j["device_id"] = Hex(s.device_id.data(), s.device_id.size());
  j["mode"] = s.mode;
  j["key"] = s.key;
  j["speed"] = s.speed;
  j["active_options"] = s.active_options;
  j["saved_mode"] = s.saved_mode;
  j["output_voltage"] = s.output_voltage;
  j["mode_options"] = s.mode_options;
  json keys = json::array();
  for (const auto& k : s.keys) keys.push_back(KeyText(k));
  j["keys"] = keys;
  json speeds = json::array();
  for (const auto& e : s.speeds) {
    // Swaps the coefficient back to high byte first, the reverse of what Speed does; the rate is
    // rebuilt from its low and high bytes.
    const std::uint8_t koef[2] = {e[1], e[0]};
    speeds.push_back({{"koef", Hex(koef, 2)}, {"baud", e[2] | (e[3] << 8)}});
  }
  j["speeds"] = speeds;
  j["key_sending"] = s.key_sending;
  j["sent_key"] = KeyText(s.sent_key);
  j["reader_on"] = s.reader_on;
  return j.dump();
}

// Treats the object as a set of changes to state: a field that is absent keeps its present value,
// so {"mode": 3} alters the mode alone and {} succeeds without changing anything. One unknown name
// or bad value rejects the whole text.
bool StateFromJson(const std::string& text, DeviceState& state, std::string& error) {
  json j;
  try {
    j = json::parse(text);
  } catch (const json::exception& e) {
    error = std::string("not JSON: ") + e.what();
    return false;
  }
  if (!j.is_object()) {
    error = "a JSON object expected";
    return false;
  }
  // The readers write into this copy, which also supplies the values of the fields the text leaves
  // out.
  DeviceState s = state;  // nothing changes unless everything is valid
  try {
    for (auto it = j.begin(); it != j.end(); ++it) {
      const std::string& name = it.key();
      const json& v = it.value();
      if (name == "firmware") {
        // Comparing with a JSON value of another type gives false, so a number or null ends in the
        // same error as a wrong word.
        if (v == "main")
          s.firmware = Firmware::Main;
        else if (v == "boot")
          s.firmware = Firmware::Boot;
        else
          throw Fail{"firmware: \"main\" or \"boot\" expected"};
      } else if (name == "main_info") {
        HexField(v, "main_info", s.main_info);
      } else if (name == "boot_info") {
        HexField(v, "boot_info", s.boot_info);
      } else if (name == "device_id") {
        HexField(v, "device_id", s.device_id);
      } else if (name == "mode") {
        // Any byte: a device may well report a mode the tool does not know.
        s.mode = Byte(v, "mode");
      } else if (name == "key") {
        s.key = Byte(v, "key");
      } else if (name == "speed") {
        s.speed = Byte(v, "speed");
      } else if (name == "active_options") {
        s.active_options = Byte(v, "active_options");
      } else if (name == "saved_mode") {
        s.saved_mode = Byte(v, "saved_mode");
      } else if (name == "output_voltage") {
        s.output_voltage = Byte(v, "output_voltage");
      } else if (name == "mode_options") {
        // The exact size is checked before indexing, so the loop can neither run past the array
        // nor leave entries unset.
        if (!v.is_array() || v.size() != 6) throw Fail{"mode_options: six numbers expected"};
        for (int m = 0; m < 6; ++m) s.mode_options[m] = Byte(v[m], "mode_options");
      } else if (name == "keys") {
        if (!v.is_array() || v.size() != 8) throw Fail{"keys: eight key texts expected"};
        // The index goes into the name, so an error points at the entry, as in "keys[3]: 16 hex
        // digits expected".
        for (int k = 0; k < 8; ++k) Key(v[k], "keys[" + std::to_string(k) + "]", s.keys[k]);
      } else if (name == "speeds") {
        if (!v.is_array() || v.size() != 8) throw Fail{"speeds: eight entries expected"};
        for (int e = 0; e < 8; ++e) Speed(v[e], "speeds[" + std::to_string(e) + "]", s.speeds[e]);
      } else if (name == "key_sending") {
        s.key_sending = Bool(v, "key_sending");
      } else if (name == "sent_key") {
        Key(v, "sent_key", s.sent_key);
      } else if (name == "reader_on") {
        s.reader_on = Bool(v, "reader_on");
      } else {
        // A misspelt name is reported instead of being silently ignored.
        throw Fail{"unknown field " + name};
      }
    }
  } catch (const Fail& f) {
    error = f.what;
    return false;
  } catch (const json::exception& e) {
    error = e.what();
    return false;
  }
  // Reached only when every field has been accepted; this is the single place where the caller's
  // state changes.
  state = s;
  return true;
}

}  // namespace zorbin_sim
