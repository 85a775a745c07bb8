// Fuzz target: every step that takes a reply, fed arbitrary reply bytes,
// received lengths and link flags, on an arbitrary DeviceImage and window
// state, then driven on by the dispatcher through further fuzzed replies, and
// finally shown with every StepShowBlock view. No real port is ever opened:
// the link either starts closed (every request then fails to go out) or
// "open" on a pipe that collects the requests, and the replies come from the
// input. Checked besides crashes: every request written is a well-formed
// frame with its check byte, a rejected reply stores nothing in the image,
// and the link record never names a port it does not hold.
//
// Input, read from the front (zeros past the end):
//   step choice, argument, attempts, link of the entry (bit 0),
//   three following entries (code choice, argument),
//   window: combo index, tab index, list index, progress ticks, flags
//   (bit 0 progress window showing, 1 pauses fail, 2 key editor text,
//   3 a short key line, 4 the port is open on the pipe),
//   port list: count, "Boot" bits, classified count,
//   the DeviceImage (its full size),
//   then one reply per round: flags, expected length, received length (1 or
//   3 bytes), bridge, byte count n, n bytes of the reply buffer.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "device/step_ports.h"
#include "device/steps.h"
#include "device/wire.h"
#include "engine/comand_class.h"
#include "engine/protocol.h"
#include "engine/window_ops.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_window_ops.h"
#include "image/device_image.h"
#include "image/presentation.h"
#include "image/text_forms.h"
#include "link/crc8.h"
#include "link/interrupt.h"
#include "link/link_table.h"

// make_seeds.py lays out its seeds with this size.
static_assert(sizeof(Zorbin_data::DeviceImage) == 204);

namespace {

using namespace Comand_class;
using zorbin_fuzz::Input;

// The steps with a reply handler.
constexpr std::uint8_t kReplySteps[] = {StepReadInfo, StepProbePorts,    StepReadBlock,  StepWriteBlock,
                                        StepReadKey,  StepDeviceCommand, StepConfirmMode};
// What may follow in the script: every step that neither scans the system,
// nor checks a real port, nor starts a program; 9 has no handler at all.
constexpr std::uint8_t kFollowSteps[] = {
    StepEnd,           StepReadInfo,   StepSkip, StepProbePorts, StepOpenPort,  StepClosePort,
    StepReadBlock,     StepWriteBlock, 9,        StepShowPorts,  StepShowBlock, StepReadKey,
    StepDeviceCommand, StepConfirmMode};

constexpr int kRounds = 12;

zorbin_fuzz::FuzzWindowOps g_ops;
bool g_pause_result = true;
// The "port" of one run: the link writes into the pipe, the fuzzer reads
// what was sent from its other end.
Comport::ComHandle g_sink = Comport::kNoHandle;
int g_sink_reader = -1;

// Flags of one reply round.
constexpr std::uint8_t kCrcOk = 0x01;
constexpr std::uint8_t kReadOk = 0x02;
constexpr std::uint8_t kComputeCrc = 0x04;    // crc_ok as the link computes it
constexpr std::uint8_t kSetExpected = 0x08;   // overwrite expected_len
constexpr std::uint8_t kWideReceived = 0x10;  // received_len from three bytes
constexpr std::uint8_t kReceivedIsExpected = 0x20;
constexpr std::uint8_t kSetBridge = 0x40;

// One reply as the exchange thread leaves it on the active link.
void ArriveReply(Input& in) {
  Threadhandler::setting_comport_t& s = Threadhandler::ActiveLink().settings;
  std::uint8_t* buffer = Protocol::ReplyBuffer().data();
  const std::uint8_t flags = in.Byte();
  const std::uint8_t expected = in.Byte();
  if (flags & kSetExpected) s.expected_len = expected;
  std::uint32_t received = in.Byte();
  if (flags & kWideReceived)
    received |= static_cast<std::uint32_t>(in.Byte()) << 8 | static_cast<std::uint32_t>(in.Byte()) << 16;
  if (flags & kReceivedIsExpected) received = s.expected_len;
  s.received_len = received;
  const std::uint8_t bridge = in.Byte();
  if (flags & kSetBridge) s.bridge = bridge;
  const std::uint8_t count = in.Byte();
  in.Bytes(buffer, count);
  s.read_ok = (flags & kReadOk) ? 1 : 0;
  if (flags & kComputeCrc) {
    const std::uint32_t got = received > Threadhandler::kReplyBufferSize ? Threadhandler::kReplyBufferSize : received;
    s.crc_ok = got >= 1 && Crc8::Crc8(buffer, static_cast<std::uint8_t>(got - 1)) == buffer[got - 1] ? 1 : 0;
  } else {
    s.crc_ok = (flags & kCrcOk) ? 1 : 0;
  }
}

void SetUpWindowAndPorts(Input& in) {
  zorbin_fuzz::FuzzWindowOps::State w;
  const auto combo = static_cast<std::int8_t>(in.Byte());
  const auto tab = static_cast<std::int8_t>(in.Byte());
  const std::uint8_t list = in.Byte();
  const std::uint8_t ticks = in.Byte();
  const std::uint8_t flags = in.Byte();
  const std::uint8_t ports = in.Byte() % 4;
  const std::uint8_t boot_bits = in.Byte();
  const std::uint8_t classified = in.Byte();

  // Port names without a "(port)" part: every open attempt fails at once,
  // before it reaches the system.
  Protocol::PortList().clear();
  Protocol::PortModes().clear();
  Protocol::LastPortList().clear();
  for (int i = 0; i < ports; ++i) Protocol::PortList().push_back("fuzz port " + std::to_string(i));
  for (int i = 0; i < ports && i < classified % 5; ++i)
    Protocol::PortModes().push_back((boot_bits >> i) & 1 ? "Boot" : "Main");
  Protocol::LastPortList() = Protocol::PortList();

  w.combo_items = Protocol::PortList();
  // The window only ever reports an index inside its lists.
  w.combo_index = combo < 0 || combo >= static_cast<int>(w.combo_items.size()) ? -1 : combo;
  w.tab_index = tab;  // the step must cope with any tab index
  w.list1_index = list % 9 == 8 ? -1 : list % 9;
  w.progress_ticks = ticks % 8;
  w.form2_showing = flags & 1;
  g_pause_result = (flags & 2) == 0;
  w.edit1 = (flags & 4) ? "0123456789abcdef" : "";
  for (int k = 0; k < 8; ++k) w.list1_lines[k] = Zorbin_data::KeyLine(k, Zorbin_data::kErasedKeyText);
  if (flags & 8) w.list1_lines[3] = "4. ";  // a line shorter than a key line
  g_ops.Reset(std::move(w));

  if (flags & 0x10) {
    // The open port of a script under way.
    int fds[2];
    FUZZ_CHECK(::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0);
    Threadhandler::comport_t& l = Threadhandler::ActiveLink();
    l.handle = fds[1];
    l.settings.is_open = 1;
    g_sink = fds[1];
    g_sink_reader = fds[0];
  }
}

// Every request sent so far: command, count n, n bytes, CRC-8 of the rest,
// a known command, 36 bytes at most.
void CheckSentFrames() {
  if (g_sink_reader < 0) return;
  std::uint8_t bytes[4096];
  std::size_t have = 0;
  for (;;) {
    const ssize_t n = ::read(g_sink_reader, bytes + have, sizeof bytes - have);
    if (n > 0) {
      have += static_cast<std::size_t>(n);
      FUZZ_CHECK(have < sizeof bytes);
      continue;
    }
    FUZZ_CHECK(n == 0 || errno == EAGAIN);
    break;
  }
  std::size_t at = 0;
  while (at < have) {
    FUZZ_CHECK(have - at >= 3);
    const std::size_t length = bytes[at + 1] + 3u;
    FUZZ_CHECK(length <= Zorbin_data::kMaxRequestLength);
    FUZZ_CHECK(at + length <= have);
    switch (bytes[at]) {
      case Zorbin_data::CmdIdentify:
      case Zorbin_data::CmdWrite:
      case Zorbin_data::CmdRead:
      case Zorbin_data::CmdDevice:
      case Zorbin_data::CmdBootIdentify:
      case Zorbin_data::CmdBootStart:
        break;
      default:
        FUZZ_CHECK(!"unknown command byte");
    }
    FUZZ_CHECK(Crc8::Crc8(bytes + at, static_cast<std::uint8_t>(length - 1)) == bytes[at + length - 1]);
    at += length;
  }
}

// One reply handled: a reply whose check byte failed may steer the script
// but must not have changed the image.
void HandleReply(Input& in) {
  const Zorbin_data::DeviceImage before = Zorbin_data::Image();
  ArriveReply(in);
  const bool crc_ok = Threadhandler::ActiveLink().settings.crc_ok == 1;
  Protocol::HandleStepReply();
  if (!crc_ok) FUZZ_CHECK(std::memcmp(&before, &Zorbin_data::Image(), sizeof before) == 0);
}

void CheckAfterRun() {
  // No port but the sink was ever opened, and the record tells the truth
  // about it.
  const Threadhandler::comport_t& l = Threadhandler::ActiveLink();
  FUZZ_CHECK(l.handle == Comport::kNoHandle || l.handle == g_sink);
  FUZZ_CHECK((l.settings.is_open == 1) == (l.handle != Comport::kNoHandle));
  FUZZ_CHECK(l.settings.expected_len <= Threadhandler::kReplyBufferSize);
}

// Every view of StepShowBlock, twice around the image swaps of views 8-11,
// through the dispatcher as a show script runs. They need no reply, so the
// whole script must end within the one call.
void ShowEverything() {
  WriteScript({{StepShowBlock, 0}, {StepShowBlock, 1}, {StepShowBlock, 2},  {StepShowBlock, 3},
               {StepShowBlock, 4}, {StepShowBlock, 5}, {StepShowBlock, 6},  {StepShowBlock, 7},
               {StepShowBlock, 8}, {StepShowBlock, 9}, {StepShowBlock, 10}, {StepShowBlock, 11},
               {StepShowBlock, 0}, {StepShowBlock, 1}, {StepShowBlock, 2},  {StepShowBlock, 3},
               {StepShowBlock, 4}, {StepShowBlock, 7}, {StepShowBlock, 12}, {StepShowBlock, 255}});
  ClearAttempts();
  BeginScript();
  FUZZ_CHECK(Protocol::DriveScript(0) == 1);
  FUZZ_CHECK(CurrentCode() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Protocol::ResetStepTables();
  Protocol::RegisterDeviceSteps();
  Threadhandler::InstallWindowOps(&g_ops);
  // The protocol's fixed pauses would cost real time on every run; raised,
  // they return at once as if the engine were stopping.
  Interrupt::Raise();
  Protocol::SetStepPauseForTest([](unsigned) { return g_pause_result; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  ScopedScript script;
  Threadhandler::CreateLinkTable(1);
  Threadhandler::SetLinkSelector(&LinkAtCursor);
  Threadhandler::AttachReplyBuffer(Protocol::ReplyBuffer());
  Protocol::ReplyBuffer().fill(0);

  const std::uint8_t code = kReplySteps[in.Byte() % std::size(kReplySteps)];
  const std::uint8_t argument = in.Byte();
  const int attempts = 1 + in.Byte() % kAttemptLimit;
  const std::uint8_t link = in.Byte() & 1;  // link 1 does not exist: the stand-in record answers
  std::uint8_t follow[3][2];
  for (auto& entry : follow) {
    entry[0] = kFollowSteps[in.Byte() % std::size(kFollowSteps)];
    entry[1] = in.Byte();
  }
  // While the script is still empty, link 0 is the active one: the sink
  // goes there, never into the stand-in record.
  SetUpWindowAndPorts(in);
  WriteEntry(0, code, link, argument);
  for (int i = 1; i <= 3; ++i) WriteEntry(i, follow[i - 1][0], 0, follow[i - 1][1]);
  WriteEntry(4, StepEnd, 0, 0);
  zorbin_fuzz::FillImage(in, Zorbin_data::Image());

  // The step's request went out `attempts` times; its reply has arrived.
  BeginScript();
  for (int i = 0; i < attempts; ++i) CountAttempt();
  Threadhandler::ActiveLink().settings.expected_len = 0;
  HandleReply(in);

  // The dispatcher carries on (DriveScript(1) is the reply handler and then
  // this); each reply it waits for comes from the input.
  std::uint8_t ended = Protocol::DriveScript(0);
  CheckSentFrames();
  for (int round = 0; round < kRounds && ended == 0; ++round) {
    HandleReply(in);
    ended = Protocol::DriveScript(0);
    CheckSentFrames();
  }
  if (ended == 1) FUZZ_CHECK(CurrentCode() == 0);
  CheckAfterRun();

  ShowEverything();
  CheckAfterRun();
  CheckSentFrames();
  // Link 0 is active again (the show script uses it); a script that did not
  // end with its close step leaves the pipe open.
  Threadhandler::CloseLink();
  if (g_sink_reader >= 0) ::close(g_sink_reader);
  g_sink = Comport::kNoHandle;
  g_sink_reader = -1;
  return 0;
}
