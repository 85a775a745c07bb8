// Registration of the step handlers in the dispatcher's tables, and what
// every step family shares: the request sender and the protocol's fixed
// pauses. Every step family registers its own codes; RegisterDeviceSteps
// registers them all.
#pragma once

#include <functional>
#include <string>

#include "device/wire.h"

namespace Protocol {

void RegisterDeviceSteps();

// The device ID (eight hex digits, as the information page shows it) of the
// converter last identified on `port_name` (a link's port name); "" when
// the image holds no ID read on that port.
std::string KnownDeviceIdOf(const std::string& port_name);

// One per step family (each in its own source file).
void RegisterIdentificationSteps();  // StepReadInfo
void RegisterBlockSteps();           // StepReadBlock, StepWriteBlock
void RegisterShowSteps();            // StepShowBlock
void RegisterPortSteps();  // StepListPorts, StepProbePorts, StepShowPorts, StepCheckPort, StepOpenPort, StepClosePort
void RegisterServiceSteps();  // StepReadKey, StepDeviceCommand, StepConfirmMode
void RegisterUpdaterSteps();  // StepRunUpdater

// Sets the reply length `request` expects, then sends it; false when it did
// not go out.
bool SendRequest(Zorbin_data::Request& request);
// The end of a request handler that sends: SendRequest, and a request that
// cannot go out fails the step (no retry). 0: await the reply; 1: the turn
// ends.
int SendOrFail(Zorbin_data::Request request);

// The fixed pauses of the protocol, in milliseconds. The converter needs
// them; every one is taken through StepPause.
// A port that appeared: its converter needs this long to start before it
// answers a probe.
inline constexpr unsigned kNewPortPauseMs = 4000;
// After a restart, before the converter is looked for again.
inline constexpr unsigned kRestartPauseMs = 6000;
// After the updater ended, for the restarted converter to appear again.
inline constexpr unsigned kUpdaterSettlePauseMs = 5000;
// Before a key is sent: the converter needs a moment between its
// key-sending state changes.
inline constexpr unsigned kKeySendPauseMs = 30;

// A fixed pause (Threadhandler::PauseExchange unless a test replaced it):
// false when the engine stops.
bool StepPause(unsigned ms);
// Test seam: route the pauses through `pause` (empty: back to PauseExchange).
void SetStepPauseForTest(std::function<bool(unsigned)> pause);

}  // namespace Protocol
