// The step dispatcher: after every wake-up and every receive it hands a reply
// to the current step, then advances, retries (three requests at most) or
// aborts, and sends whatever step is current next. Exchange thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Protocol {

// A request handler returns 0 when it has sent a frame (or waits for one the
// device sends by itself) and 1 when the step needs no reply now.
using RequestHandler = int (*)();
using ReplyHandler = void (*)();

// Step modules fill the two tables indexed by step code.
void RegisterStep(std::uint8_t code, RequestHandler request, ReplyHandler reply = nullptr);
// Test seam: both tables empty again, then StepSkip registered.
void ResetStepTables();

std::uint8_t DriveScript(std::uint8_t reply_ready);
bool NextStep();
int SendStepRequest();
void HandleStepReply();
void FailStep();
void StopScript();
int StepSkip();

// The 256-byte buffer every reply is read into.
std::uint8_t* ReplyBuffer();

// The port lists, shared with the window by the WakeEvent hand-over: the
// friendly names of the converters found, the port set of the last scan that
// changed something, the accepted bridge names (index = bridge kind) and
// "Main" / "Boot" per listed converter.
std::vector<std::string>& PortList();
std::vector<std::string>& LastPortList();
std::vector<std::string>& BridgeNames();
std::vector<std::string>& PortModes();

}  // namespace Protocol
