// The identification as fields: the same values the identification text
// prints, and which firmware each block speaks for.
#include "image/identification.h"

#include <gtest/gtest.h>

#include <cstring>

#include "image/device_image.h"
#include "image/presentation.h"

namespace {

using namespace Zorbin_data;

// Clears the block and writes known values. Two-byte fields have their high part at offset + 1.
// The two parameters set the firmware version, so that each test can tell its block apart.
void Fill(InfoBlock& b, std::uint8_t fw_high, std::uint8_t fw_low) {
  std::memset(&b, 0, sizeof b);
  const char* name = "Zorbin";
  // Characters take two bytes each, with the code in the lower one. The zeros from the memset end
  // the name after its last letter.
  for (int i = 0; name[i]; ++i) b.bytes[InfoOffset::Name + 2 * i] = static_cast<std::uint8_t>(name[i]);
  b.bytes[InfoOffset::Name + 1] = 0x04;  // a high byte the text ignores too
  b.bytes[InfoOffset::BootVersion + 1] = 0x01;
  b.bytes[InfoOffset::BootVersion] = 0x02;
  b.bytes[InfoOffset::Variant] = 0x01;
  b.bytes[InfoOffset::Revision] = 0x12;
  // Month 0x03 and year 0x21 are read as hexadecimal digits, not converted to decimal, and give
  // "03.2021".
  b.bytes[InfoOffset::HardwareDate + 1] = 0x03;
  b.bytes[InfoOffset::HardwareDate] = 0x21;
  b.bytes[InfoOffset::FirmwareVersion + 1] = fw_high;
  b.bytes[InfoOffset::FirmwareVersion] = fw_low;
  b.bytes[InfoOffset::FirmwareDate + 1] = 0x06;
  b.bytes[InfoOffset::FirmwareDate] = 0x23;
}

TEST(Identification, MainFirmwareFieldsMatchTheText) {
  DeviceImage image{};
  Fill(image.MainInfo, 0x01, 0x0A);
  // In the main case the ID comes from the image's own DeviceId, not from the information block.
  const std::uint8_t id[4] = {0x00, 0x1F, 0xA0, 0x05};
  std::memcpy(image.DeviceId, id, 4);
  const Identification i = MainIdentification(image);
  EXPECT_FALSE(i.boot_loader);
  EXPECT_STREQ(FirmwareRunningText(i), "main");
  EXPECT_EQ(i.device_name, "Zorbin");
  EXPECT_EQ(i.variant, "1");
  EXPECT_EQ(i.revision, "12");
  EXPECT_EQ(i.hardware_date, "03.2021");
  // From 0x01 and 0x0A: the high part has no leading zero, the low part has two digits.
  EXPECT_EQ(i.firmware_version, "1.0A");
  EXPECT_EQ(i.firmware_date, "06.2023");
  EXPECT_EQ(i.boot_loader_version, "1.2");
  // Empty because the main block gives only a version for the boot loader, no date.
  EXPECT_EQ(i.boot_loader_date, "");
  EXPECT_EQ(i.device_id, "001FA005");
  // The text says the same values.
  const std::string text = MainIdentificationText(image);
  // Searches the text for each value, so fields and text cannot drift apart unnoticed.
  for (const std::string& v : {i.firmware_version, i.firmware_date, i.hardware_date, i.device_id})
    EXPECT_NE(text.find(v), std::string::npos) << v;
}

TEST(Identification, BootLoaderSpeaksForItselfNotForTheFirmware) {
  DeviceImage image{};
  Fill(image.BootInfo, 0x01, 0x03);
  const std::uint8_t id[4] = {0x00, 0x1F, 0xA0, 0x06};
  // Here the ID is read from inside the boot block.
  std::memcpy(image.BootInfo.bytes + InfoOffset::DeviceId, id, 4);
  image.DeviceId[0] = 0xEE;  // a main firmware's ID from before must not leak in
  const Identification i = BootIdentification(image);
  EXPECT_TRUE(i.boot_loader);
  EXPECT_STREQ(FirmwareRunningText(i), "boot loader");
  // Comes from the block's FirmwareVersion bytes 0x01 and 0x03. The BootVersion bytes, which would
  // give 1.2, are not used for a boot block.
  EXPECT_EQ(i.boot_loader_version, "1.3");
  EXPECT_EQ(i.boot_loader_date, "06.2023");
  // The main firmware's fields stay empty, so the boot loader's version cannot be mistaken for it.
  EXPECT_EQ(i.firmware_version, "");
  EXPECT_EQ(i.firmware_date, "");
  EXPECT_EQ(i.device_id, "001FA006");
}

}  // namespace
