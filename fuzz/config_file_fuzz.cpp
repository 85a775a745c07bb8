// Fuzz target: the configuration file loader on arbitrary bytes. Besides
// crashes it checks what a load may change: only the fields the file names,
// only the option bits of their sections, Mode / Key / Speed never out of
// range, and that a loaded image saves and loads back to itself.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "image/config_file.h"
#include "image/device_image.h"

namespace {

using namespace Zorbin_data;

// A recognisable starting record: a field the load must not touch but does
// would show as a changed byte, which a zero start could hide.
void StartImage(DeviceImage& image) {
  auto* bytes = reinterpret_cast<std::uint8_t*>(&image);
  for (std::size_t i = 0; i < sizeof image; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
  image.MainInfoTerminator = 0;
  image.Mode = 4;
  image.Key = 6;
  image.Speed = 3;
}

constexpr std::uint8_t kPowerBits = ModeBit::OnPwr | ModeBit::U_Pwr | ModeBit::U_TTL;
constexpr std::uint8_t kLineBits = ModeBit::LD120 | ModeBit::PU485;
// The option bits the file carries for each mode; nothing for 2 and 5.
constexpr std::uint8_t kFileBits[kModeCount] = {kPowerBits, kLineBits, 0, kPowerBits, kLineBits, 0};

#define SAME_FIELD(f) FUZZ_CHECK(std::memcmp(&after.f, &before.f, sizeof before.f) == 0)

void CheckOnlyFileFieldsChanged(const DeviceImage& before, const DeviceImage& after) {
  SAME_FIELD(MainInfo);
  SAME_FIELD(MainInfoTerminator);
  SAME_FIELD(ActiveOptions);
  SAME_FIELD(SavedMode);
  SAME_FIELD(OutputVoltage);
  SAME_FIELD(ReaderKey);
  SAME_FIELD(DeviceId);
  SAME_FIELD(BootFlag);
  SAME_FIELD(BootInfo);
  for (int m = 0; m < kModeCount; ++m) {
    FUZZ_CHECK((after.ModeOptions[m] & ~kFileBits[m]) == (before.ModeOptions[m] & ~kFileBits[m]));
  }
  FUZZ_CHECK(after.Mode < kModeCount);
  FUZZ_CHECK(after.Key < kKeyCount);
  FUZZ_CHECK(after.Speed < kSpeedCount);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DeviceImage& image = Image();
  StartImage(image);
  const DeviceImage before = image;

  const std::string text(reinterpret_cast<const char*>(data), size);
  // zorbin-cli's rule takes a file only when the window's would take it
  // without converting a value, and changes nothing otherwise.
  const LoadResult exact = LoadConfigurationText(text, LoadRule::Exact);
  const DeviceImage after_exact = image;
  image = before;

  const LoadResult result = LoadConfigurationText(text);
  FUZZ_CHECK(result.ok == result.error.empty());
  CheckOnlyFileFieldsChanged(before, image);
  for (const FileFinding& f : result.findings) {
    FUZZ_CHECK(f.line >= 1);
    FUZZ_CHECK(!result.ok || LoadConverts(f.fault));
  }
  FUZZ_CHECK(exact.ok == (result.ok && result.findings.empty()));
  FUZZ_CHECK(std::memcmp(&after_exact, exact.ok ? &image : &before, sizeof image) == 0);
  if (!result.ok) return 0;

  // What was loaded is what the next save writes, and loading that again
  // changes nothing.
  const std::string saved = ConfigurationText();
  const DeviceImage loaded = image;
  const LoadResult again = LoadConfigurationText(saved);
  FUZZ_CHECK(again.ok);
  FUZZ_CHECK(again.findings.empty());
  FUZZ_CHECK(std::memcmp(&loaded, &image, sizeof image) == 0);
  FUZZ_CHECK(ConfigurationText() == saved);
  return 0;
}
