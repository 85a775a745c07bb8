// The action scripts, each built exactly as its action has always written it.
#include "device/action_scripts.h"

#include <utility>

#include "device/step_ports.h"
#include "device/wire.h"

namespace ActionScripts {

using namespace Comand_class;
namespace zd = Zorbin_data;

namespace {

Script Joined(Script head, const Script& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

}  // namespace

Script BlockReads() {
  return {
      {StepReadBlock, zd::BlockSavedMode}, {StepReadBlock, zd::BlockStatus},    {StepReadBlock, zd::BlockModeOptions},
      {StepReadBlock, zd::BlockVoltage},   {StepReadBlock, zd::BlockKeyIndex},  {StepReadBlock, zd::BlockKeysLow},
      {StepReadBlock, zd::BlockKeysHigh},  {StepReadBlock, zd::BlockBaudIndex}, {StepReadBlock, zd::BlockBaudTable}};
}

Script Connect() {
  Script s = Joined({{StepCheckPort}, {StepOpenPort}, {StepConfirmMode, 0}, {StepReadInfo, 1}, {StepReadInfo, 0}},
                    BlockReads());
  return Joined(std::move(s), {{StepShowBlock, 1},
                               {StepShowBlock, 2},
                               {StepShowBlock, 3},
                               {StepShowBlock, 7},
                               {StepShowBlock, 5},
                               {StepClosePort, 0}});
}

Script ModeTab(std::uint8_t tab) {
  return {{StepCheckPort},     {StepOpenPort},     {StepWriteBlock, zd::SelectorMode(tab)},
          {StepShowBlock, 10}, {StepShowBlock, 7}, {StepShowBlock, 0},
          {StepClosePort, 0}};
}

Script Option(std::uint8_t selector) {
  return {{StepCheckPort}, {StepOpenPort}, {StepWriteBlock, selector}, {StepShowBlock, 7}, {StepClosePort, 0}};
}

Script ReadModes() {
  return {{StepCheckPort},
          {StepOpenPort},
          {StepReadBlock, zd::BlockStatus},
          {StepReadBlock, zd::BlockVoltage},
          {StepReadBlock, zd::BlockModeOptions},
          {StepShowBlock, 11},
          {StepShowBlock, 1},
          {StepShowBlock, 7},
          {StepClosePort, 0}};
}

Script SaveModes() {
  return {{StepCheckPort},
          {StepOpenPort},
          {StepWriteBlock, zd::BlockSavedMode},
          {StepWriteBlock, zd::BlockModeOptions},
          {StepShowBlock, 9},
          {StepShowBlock, 7},
          {StepClosePort, 0}};
}

Script SaveModesSelecting(std::uint8_t mode) {
  // The option bytes are stored before the loaded mode is selected: the
  // select makes the converter run that mode at once on its stored options,
  // and it must never run it on the options stored before the file came.
  // The store of block 0x03 then keeps the mode just selected. The
  // acknowledgements store nothing in the image, so the loaded option bytes
  // reach the converter as they were loaded whatever the order.
  return {{StepCheckPort},
          {StepOpenPort},
          {StepWriteBlock, zd::BlockModeOptions},
          {StepWriteBlock, zd::SelectorMode(mode)},
          {StepWriteBlock, zd::BlockSavedMode},
          {StepShowBlock, 9},
          {StepShowBlock, 10},
          {StepShowBlock, 7},
          {StepClosePort, 0}};
}

Script ReadKeys() {
  return {{StepCheckPort},
          {StepOpenPort},
          {StepReadBlock, zd::BlockKeyIndex},
          {StepReadBlock, zd::BlockKeysLow},
          {StepReadBlock, zd::BlockKeysHigh},
          {StepShowBlock, 2},
          {StepShowBlock, 7},
          {StepClosePort, 0}};
}

Script SaveKeys() {
  // The index of the active key is stored last: a save cut off before its
  // end never leaves a new index beside key blocks it was not chosen for.
  return {{StepCheckPort},
          {StepOpenPort},
          {StepWriteBlock, zd::BlockKeysLow},
          {StepWriteBlock, zd::BlockKeysHigh},
          {StepWriteBlock, zd::BlockKeyIndex},
          {StepShowBlock, 7},
          {StepClosePort, 0}};
}

Script ReadBaudRates() {
  return {
      {StepCheckPort},    {StepOpenPort},    {StepReadBlock, zd::BlockBaudIndex}, {StepReadBlock, zd::BlockBaudTable},
      {StepShowBlock, 3}, {StepClosePort, 0}};
}

Script SaveBaudRates() {
  // The table goes first and the active index last, so that a save cut off
  // between the two never leaves a new index pointing into the old table.
  // The port is closed before the display step, unlike the other saves.
  return {
      {StepCheckPort},    {StepOpenPort},    {StepWriteBlock, zd::BlockBaudTable}, {StepWriteBlock, zd::BlockBaudIndex},
      {StepClosePort, 0}, {StepShowBlock, 7}};
}

Script ReadKeyThroughReader() {
  return {{StepCheckPort},   {StepOpenPort},     {StepWriteBlock, zd::SelectorMode(5)},
          {StepReadKey, 1},  {StepShowBlock, 4}, {StepShowBlock, 7},
          {StepClosePort, 0}};
}

Script SendKey() {
  return {{StepCheckPort},
          {StepOpenPort},
          {StepWriteBlock, zd::SelectorMode(5)},
          {StepWriteBlock, zd::SelectorSendKey},
          {StepShowBlock, 6},
          {StepShowBlock, 7},
          {StepClosePort, 0}};
}

Script StopKey() {
  return {{StepCheckPort},
          {StepOpenPort},
          {StepWriteBlock, zd::SelectorMode(5)},
          {StepWriteBlock, zd::SelectorStopKey},
          {StepShowBlock, 5},
          {StepShowBlock, 7},
          {StepClosePort, 0}};
}

Script DeviceReset() {
  return {{StepCheckPort},
          {StepOpenPort},
          {StepDeviceCommand, zd::CmdBootStart},
          {StepDeviceCommand, zd::DeviceRestart},
          {StepConfirmMode, 2},
          {StepConfirmMode, 1},
          {StepClosePort, 0}};
}

Script ReadWholeConfiguration() {
  Script s = Joined({{StepCheckPort}, {StepOpenPort}}, BlockReads());
  return Joined(std::move(s), {{StepShowBlock, 8},
                               {StepShowBlock, 7},
                               {StepShowBlock, 1},
                               {StepShowBlock, 0},
                               {StepShowBlock, 2},
                               {StepShowBlock, 3},
                               {StepClosePort, 0}});
}

Script PortScan() { return {{StepListPorts}, {StepProbePorts, 0}, {StepShowPorts}}; }

Script EnterBootLoader() {
  return {{StepCheckPort},
          {StepOpenPort},
          {StepDeviceCommand, zd::DeviceEnterBoot},
          {StepClosePort, Protocol::kKeepControlLine}};
}

Script RunUpdater() {
  return {{StepRunUpdater, 0}, {StepCheckPort}, {StepOpenPort}, {StepConfirmMode, 1}, {StepClosePort, 0}};
}

Script ShowLoadedConfiguration() {
  return {{StepShowBlock, 1}, {StepShowBlock, 0}, {StepShowBlock, 2}, {StepShowBlock, 3}, {StepShowBlock, 7}};
}

}  // namespace ActionScripts
