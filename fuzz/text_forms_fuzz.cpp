// Fuzz target: the key and baud-rate text conversions and the texts built
// from an arbitrary DeviceImage. Checks that a conversion changes only the
// bytes it names, that a well-formed text comes back unchanged, that every
// text built is well-formed, and that the image survives a save and load of
// the configuration file.
//
// Input: key index (signed byte), entry index (signed byte), the key text up
// to the first LF, the baud-rate line up to the next LF, then the DeviceImage.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "image/config_file.h"
#include "image/device_image.h"
#include "image/presentation.h"
#include "image/text_forms.h"

// make_seeds.py lays out its seeds with this size.
static_assert(sizeof(Zorbin_data::DeviceImage) == 204);

namespace {

using namespace Zorbin_data;
using zorbin_fuzz::Input;
using zorbin_fuzz::IsKeyLine;
using zorbin_fuzz::IsSpeedLine;
using zorbin_fuzz::IsUpperHex;
using zorbin_fuzz::ValidUtf8;

std::string TakeLine(Input& in) {
  std::string line;
  while (in.Left() > 0) {
    const char c = static_cast<char>(in.Byte());
    if (c == '\n') break;
    line += c;
  }
  return line;
}

bool AllHex(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Byte-wise comparison of two records outside one field of `after`.
bool SameOutside(const DeviceImage& before, const DeviceImage& after, const void* field, std::size_t count) {
  const auto* pa = reinterpret_cast<const std::uint8_t*>(&before);
  const auto* pb = reinterpret_cast<const std::uint8_t*>(&after);
  const std::size_t from = static_cast<std::size_t>(static_cast<const std::uint8_t*>(field) - pb);
  for (std::size_t i = 0; i < sizeof before; ++i) {
    if (i >= from && i < from + count) continue;
    if (pa[i] != pb[i]) return false;
  }
  return true;
}

void CheckKeyText(const std::string& text, int k, DeviceImage& image) {
  const DeviceImage before = image;
  ParseKeyText(text, k, image);
  if (k < 0 || k >= kKeyCount) {
    FUZZ_CHECK(std::memcmp(&before, &image, sizeof image) == 0);
    return;
  }
  FUZZ_CHECK(SameOutside(before, image, &image.Keys[k], sizeof image.Keys[k]));
  if (text.size() == 16 && AllHex(text)) FUZZ_CHECK(KeyText(image.Keys[k]) == Upper(text));
  // The key sent from the editor reads a 16-character text exactly as the
  // key write reads it into a blank key.
  if (text.size() == 16) {
    DeviceImage blank{};
    ParseKeyText(text, k, blank);
    FUZZ_CHECK(KeyCodeFromText(text) == blank.Keys[k]);
  }
}

void CheckSpeedLine(const std::string& line, int k, DeviceImage& image) {
  const DeviceImage before = image;
  std::string error;
  const bool ok = ParseSpeedLine(line, k, image, &error);
  FUZZ_CHECK(ok == error.empty());
  if (k < 0 || k >= kSpeedCount) {
    FUZZ_CHECK(!ok);
    FUZZ_CHECK(std::memcmp(&before, &image, sizeof image) == 0);
    return;
  }
  FUZZ_CHECK(SameOutside(before, image, &image.Speeds[k], sizeof image.Speeds[k]));
  if (!ok) {
    // A bad rate may leave the Koef bytes stored, never the rate.
    FUZZ_CHECK(std::memcmp(&before.Speeds[k].bytes[2], &image.Speeds[k].bytes[2], 2) == 0);
    return;
  }
  // What was stored shows as the same coefficient digits and the rate in
  // hundreds; showing it and parsing that again is a fixed point.
  const std::string shown = SpeedLine(image, k);
  FUZZ_CHECK(IsSpeedLine(shown, k));
  FUZZ_CHECK(Upper(line.substr(3, 4)) == shown.substr(3, 4));
  DeviceImage again = image;
  FUZZ_CHECK(ParseSpeedLine(shown, k, again));
  FUZZ_CHECK(std::memcmp(&again, &image, sizeof image) == 0);
}

void CheckBuiltTexts(DeviceImage& image) {
  for (int k = -2; k < kKeyCount + 2; ++k) {
    const std::string key = KeyLine(image, k);
    const std::string speed = SpeedLine(image, k);
    if (k < 0 || k >= kKeyCount) {
      FUZZ_CHECK(key.empty());
    } else {
      FUZZ_CHECK(IsKeyLine(key, k));
    }
    if (k < 0 || k >= kSpeedCount) {
      FUZZ_CHECK(speed.empty());
    } else {
      FUZZ_CHECK(IsSpeedLine(speed, k));
    }
  }
  FUZZ_CHECK(IsKeyLine(ReaderKeyLine(image, 4), 4));
  const std::string reader = ReaderKeyLine(image, -1);
  FUZZ_CHECK(reader.size() == 16);
  for (char c : reader) FUZZ_CHECK(IsUpperHex(c));

  const std::string volts = VoltageLabel(image.OutputVoltage);
  FUZZ_CHECK(!volts.empty() && volts.size() <= 4);
  FUZZ_CHECK(ValidUtf8(SettingsSummary(image)));
  FUZZ_CHECK(ValidUtf8(MainIdentificationText(image)));
  FUZZ_CHECK(ValidUtf8(BootIdentificationText(image)));
  for (int m = -1; m <= kModeCount; ++m) FUZZ_CHECK((ModeName(m) != nullptr) == (m >= 0 && m < kModeCount));
}

// A save followed by a load brings back every field the file holds. An
// index no converter reports (a mode past the last, a key or rate entry past
// the eighth) is saved as it is, and the file is then refused, not loaded as
// something else.
void CheckFileRoundTrip(DeviceImage& image) {
  const DeviceImage before = image;
  const std::string text = ConfigurationText();
  const LoadResult result = LoadConfigurationText(text);
  if (before.Mode >= kModeCount || before.Key >= kKeyCount || before.Speed >= kSpeedCount) {
    FUZZ_CHECK(!result.ok && !result.findings.empty());
    FUZZ_CHECK(std::memcmp(&before, &image, sizeof image) == 0);
    return;
  }
  FUZZ_CHECK(result.ok);
  FUZZ_CHECK(std::memcmp(&before, &image, sizeof image) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const int key_index = static_cast<std::int8_t>(in.Byte());
  const int speed_index = static_cast<std::int8_t>(in.Byte());
  const std::string key_text = TakeLine(in);
  const std::string speed_line = TakeLine(in);
  DeviceImage& image = Image();
  zorbin_fuzz::FillImage(in, image);

  CheckKeyText(key_text, key_index, image);
  CheckSpeedLine(speed_line, speed_index, image);
  CheckBuiltTexts(image);
  CheckFileRoundTrip(image);
  return 0;
}
