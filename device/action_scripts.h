// The step lists of the window's actions: what each action writes into the
// command script. The window, the fault campaign and the benchmarks all take
// them from here, so a script exists in one spelling only.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/comand_class.h"

namespace ActionScripts {

using Script = std::vector<Comand_class::StepEntry>;

// The nine stored blocks, read in the order the connect and the
// whole-configuration read both use.
Script BlockReads();

Script Connect();
Script ModeTab(std::uint8_t tab);
// The switch of one option of the shown mode (output power, pull-up, 120 Ω
// load, output voltage, TTL voltage); `selector` is the option's write
// selector.
Script Option(std::uint8_t selector);
Script ReadModes();
Script SaveModes();
// The modes save after a configuration load whose mode is not the device's
// active one: the option bytes are stored first, then the loaded mode is
// selected with the request of the mode tab, so that it starts on the loaded
// options and the store of block 0x03 keeps it; the image takes the stored
// options as the active ones.
Script SaveModesSelecting(std::uint8_t mode);
Script ReadKeys();
Script SaveKeys();
Script ReadBaudRates();
Script SaveBaudRates();
Script ReadKeyThroughReader();
Script SendKey();
Script StopKey();
Script DeviceReset();
Script ReadWholeConfiguration();
Script PortScan();
// Restart into the boot loader; the control line stays active afterwards.
Script EnterBootLoader();
Script RunUpdater();
// The presentation of a configuration just loaded from a file.
Script ShowLoadedConfiguration();

}  // namespace ActionScripts
