// The step dispatcher: after every wake-up and every receive it hands a reply
// to the current step, then advances, retries (three requests at most) or
// aborts, and sends whatever step is current next. Exchange thread only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "link/link_table.h"

namespace Protocol {

// A received reply as the dispatcher hands it to the step's reply handler:
// the reply buffer (zero beyond what arrived), how many bytes arrived, how
// many the step asked for, and whether their check byte was good.
struct Reply {
  std::span<const std::uint8_t, Threadhandler::kReplyBufferSize> bytes;
  std::uint32_t received = 0;
  std::uint32_t expected = 0;
  bool crc_ok = false;

  std::uint8_t Code() const { return bytes[0]; }
  std::uint8_t Status() const { return bytes[2]; }
  const std::uint8_t* Payload() const { return bytes.data() + 2; }
  std::uint8_t Byte(std::uint32_t i) const { return i < bytes.size() ? bytes[i] : 0; }
};

// A request handler returns 0 when it has sent a frame (or waits for one the
// device sends by itself) and 1 when the step needs no reply now.
using RequestHandler = int (*)();
using ReplyHandler = void (*)(const Reply& reply);
// What a step does when its port hangs up under it, in place of its reply
// handler: undo what the step set up on the link. A handler that leaves the
// port open (or none) ends the script at once: no further try, no control
// line driven, the port closed. One that closes the port copes itself (the
// probe drops that port and goes on with the next).
using HangUpHandler = void (*)();

// Step modules fill the two tables indexed by step code.
void RegisterStep(std::uint8_t code, RequestHandler request, ReplyHandler reply = nullptr);
void RegisterHangUpHandler(std::uint8_t code, HangUpHandler handler);
// Test seam: both tables empty again, then StepSkip registered.
void ResetStepTables();

std::uint8_t DriveScript(std::uint8_t reply_ready);
bool NextStep();
int SendStepRequest();
// Hands the reply just received on the active link to the current step.
void HandleStepReply();
void FailStep();
void StopScript();
int StepSkip();

// The buffer every reply is read into; the dispatcher owns it and clears it
// before every request, the link reads into it.
Threadhandler::ReplyBytes& ReplyBuffer();

// The port lists, shared with the window by the WakeEvent hand-over: the
// friendly names of the converters found, the port set of the last scan that
// changed something, the accepted bridge names (index = bridge kind) and
// "Main" / "Boot" per listed converter.
std::vector<std::string>& PortList();
std::vector<std::string>& LastPortList();
std::vector<std::string>& BridgeNames();
std::vector<std::string>& PortModes();

}  // namespace Protocol
