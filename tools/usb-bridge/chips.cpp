/*
 * Emulates the device side of a CH340 or CP210x USB serial chip by answering control requests from
 * stored register and port state. Control is the entry point: it splits requests by type between
 * Standard, which serves the descriptors, and the vendor handlers, which change that state and log
 * what the host driver asked for as decoded events such as baud, format and modem. The serial data
 * path touches this code in ToHost alone, which escapes bytes on their way to the host according
 * to the event character a CP210x request stored earlier. Reset returns the state to its start
 * values, which differ by model.
 */
#include "tools/usb-bridge/chips.h"

#include <cstring>

namespace usbbridge {
namespace {

constexpr std::uint16_t kVidWch = 0x1a86, kPidCh340 = 0x7523;
constexpr std::uint16_t kVidSilabs = 0x10c4, kPidCp210x = 0xea60, kPidCp2105 = 0xea70;

// cp210x part numbers as the chips report them.
constexpr std::uint8_t kPartCp2102 = 0x02, kPartCp2105 = 0x05, kPartCp2102nQfn28 = 0x20;

// ch341: requests and registers.
constexpr std::uint8_t kChReadVersion = 0x5F, kChReadReg = 0x95, kChWriteReg = 0x9A, kChSerialInit = 0xA1,
                       kChModemCtrl = 0xA4;
// A register write names two of these at once, so kChRegPrescaler with kChRegDivisor, and
// kChRegLcr with kChRegLcr2, can arrive in a single request.
constexpr std::uint8_t kChRegBreak = 0x05, kChRegStatus = 0x06, kChRegStatus2 = 0x07, kChRegPrescaler = 0x12,
                       kChRegDivisor = 0x13, kChRegLcr = 0x18, kChRegLcr2 = 0x25, kChRegFlow = 0x27;
// A version from 0x30 on takes the line control in one register and the
// driver sets the "no packet gathering" bit of the prescaler.
constexpr std::uint8_t kChVersion = 0x31;

// cp210x: requests on an interface, and the values of its vendor-specific one.
enum : std::uint8_t {
  // kImmChar, kSetXon, kSetXoff and kReset have no case in Cp210xVendor; they reach its default,
  // which logs them and changes no state.
  kIfcEnable = 0x00,
  kSetBaudDiv = 0x01,
  kGetBaudDiv = 0x02,
  kSetLineCtl = 0x03,
  kGetLineCtl = 0x04,
  kSetBreak = 0x05,
  kImmChar = 0x06,
  kSetMhs = 0x07,
  kGetMdmSts = 0x08,
  kSetXon = 0x09,
  kSetXoff = 0x0A,
  kSetEventMask = 0x0B,
  kGetEventMask = 0x0C,
  kSetChar = 0x0D,
  kGetChars = 0x0E,
  kGetProps = 0x0F,
  kGetCommStatus = 0x10,
  kReset = 0x11,
  kPurge = 0x12,
  kSetFlow = 0x13,
  kGetFlow = 0x14,
  kEmbedEvents = 0x15,
  kGetEventState = 0x16,
  kSetChars = 0x19,
  kGetBaudRate = 0x1D,
  kSetBaudRate = 0x1E,
  kVendorSpecific = 0xFF,
};
// kGetFwVer and kRead2nConfig share the value 0x000E, so Cp210xSpecific needs the model to tell
// them apart: a CP2102N gets its configuration, a CP2105 its firmware version.
constexpr std::uint16_t kGetFwVer = 0x000E, kRead2nConfig = 0x000E, kGetFwVer2n = 0x0010, kReadLatch = 0x00C2,
                        kGetPartNum = 0x370B, kGetPortConfig = 0x370C, kGetDeviceMode = 0x3711, kWriteLatch = 0x37E1;
// The divisor requests count in fractions of this clock: divisor 32 is 3686400 / 32 = 115200 baud.
constexpr std::uint32_t kBaudDivClock = 3686400;

// The CP2102N configuration: its size and where the GPIO settings lie.
constexpr std::size_t kConfigSize = 0x2A6;
// Byte offsets into the block built by Cp2102nConfig; each must stay below kConfigSize, since the
// block is indexed without a check.
constexpr std::size_t kConfigVersionAt = 2, kGpioModeAt = 581, kGpioResetLatchAt = 587, kGpioControlAt = 600;

// The caller must have checked that four bytes are there. Each byte is widened before the shift,
// so a top byte of 0x80 or more does not run into a sign bit.
std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
// Keeps the low 16 bits of v and drops the rest.
void PutLe16(std::vector<std::uint8_t>& d, std::uint32_t v) {
  d.push_back(static_cast<std::uint8_t>(v));
  d.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutLe32(std::vector<std::uint8_t>& d, std::uint32_t v) {
  PutLe16(d, v & 0xFFFF);
  PutLe16(d, v >> 16);
}

// The ch341 driver's register value for `speed` (prescaler in the low byte,
// 0x100 less the divisor in the high byte), computed as it computes it.
std::uint16_t Ch341Divisor(std::uint64_t speed, bool force_fact0) {
  // The rate is clock / (clk_div(ps, fact) * div). Raising ps by one divides clk_div by 8, and
  // fact = 1 halves it, which doubles the base clock.
  constexpr std::uint64_t clock = 48000000;
  auto clk_div = [](int ps, int fact) { return std::uint64_t{1} << (12 - 3 * ps - fact); };
  // The lower limit keeps the search below from running out: at ps = 0 it needs a speed above
  // 48000000 / (2048 * 512) = 45, and 46 is the first that passes.
  speed = std::max<std::uint64_t>(46, std::min<std::uint64_t>(speed, 3000000));
  int ps = 3;
  // Takes the largest prescaler whose slowest rate still lies below the speed, for the finest
  // divisor. The integer thresholds are 23437 for ps 3, 2929 for ps 2, 366 for ps 1 and 45 for ps
  // 0, so 9600 gets ps 2.
  for (; ps >= 0; --ps)
    if (speed > clock / (clk_div(ps, 1) * 512)) break;
  if (ps < 0) return 0;
  int fact = 1;
  std::uint64_t cd = clk_div(ps, fact);
  std::uint64_t div = clock / (cd * speed);
  // With fact = 1 the register can express divisors from 256 up only, so a smaller one moves to
  // the undoubled clock. Halving div while doubling cd keeps the rate: for 115200, div 104 at cd 4
  // becomes 52 at cd 8.
  if (div < 256 || (ps < 3 && force_fact0)) {
    div /= 2;
    cd *= 2;
    fact = 0;
  }
  if (div < 2) return 0;
  // The division rounded down, so the next divisor may be nearer. The errors are compared in
  // sixteenths of a baud to keep fractions in integer arithmetic; for 50 baud, 468 and 469 both
  // miss by 1 and the tie goes to 469.
  if (16 * clock / (cd * div) - 16 * speed >= 16 * speed - 16 * clock / (cd * (div + 1))) ++div;
  // An even divisor gives the same rate at half its value with fact = 0, so fact = 1 remains for
  // odd divisors.
  if (fact == 1 && div % 2 == 0) {
    div /= 2;
    fact = 0;
  }
  // The cast keeps the low byte of 0x100 - div, also when div is above 0x100 and the subtraction
  // wraps. 115200 gives div 52 and ps 3, hence 0xCC03; 50 gives div 469, fact 1 and ps 0, hence
  // 0x2B04.
  return static_cast<std::uint16_t>((0x100 - div) << 8 | static_cast<std::uint64_t>(fact) << 2 |
                                    static_cast<std::uint64_t>(ps));
}

// The rate a CH340 runs at for a prescaler/divisor register pair. The
// register holds the divisor less 0x100 in 8 bits; with the doubled base
// clock (fact) the divisor lies between 256 and 512.
double Ch341Rate(std::uint8_t prescaler, std::uint8_t divisor) {
  const int ps = prescaler & 3;
  const int fact = (prescaler >> 2) & 1;
  // For prescaler 0x04 and divisor 0x2B this is 0x200 - 43 = 469, and the rate 48e6 / (2048 *
  // 469), about 49.97. A divisor byte is at most 0xFF, so the result is at least 1 and the
  // division below is always defined.
  const int div = (fact ? 0x200 : 0x100) - divisor;
  return 48e6 / static_cast<double>((1 << (12 - 3 * ps - fact)) * div);
}

// The termios rate the driver was given for a register pair, when one of
// the standard rates gives exactly it.
std::uint32_t Ch341Nominal(std::uint8_t prescaler, std::uint8_t divisor) {
  static const std::uint32_t kRates[] = {50,     75,      110,     134,     150,     200,     300,
                                         600,    1200,    1800,    2400,    4800,    9600,    19200,
                                         38400,  57600,   115200,  230400,  460800,  500000,  576000,
                                         921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000};
  // Bit 7 of the prescaler is the "no packet gathering" flag and does not affect the rate; left
  // in, it would keep any pair from matching.
  const std::uint16_t got = static_cast<std::uint16_t>(divisor << 8 | (prescaler & 0x7F));
  // The pair does not say whether the driver forced fact to 0, so both computations are tried.
  // Rates are in ascending order and the lowest match wins; 0 means that none matched.
  for (const std::uint32_t r : kRates)
    if (Ch341Divisor(r, false) == got || Ch341Divisor(r, true) == got) return r;
  return 0;
}

// The codes are those of the CP210x line control. The CH340 path maps its own bits to the same
// numbers before calling.
const char* ParityName(int code) {
  static const char* kNames[] = {"none", "odd", "even", "mark", "space"};
  return code >= 0 && code < 5 ? kNames[code] : "unknown";
}

// Each byte of s becomes one 16-bit unit, which suits ASCII. The first byte holds the total
// length, so s may have at most 126 characters: 2 + 2 * 126 = 254.
std::vector<std::uint8_t> Utf16String(const std::string& s) {
  std::vector<std::uint8_t> d{static_cast<std::uint8_t>(2 + 2 * s.size()), 3};
  for (const char c : s) PutLe16(d, static_cast<unsigned char>(c));
  return d;
}

// Appends the 7 bytes of an endpoint descriptor. Bit 7 of the address means IN; attributes 2 is
// bulk and 3 is interrupt.
void Endpoint(std::vector<std::uint8_t>& d, std::uint8_t address, std::uint8_t attributes, std::uint16_t size,
              std::uint8_t interval) {
  d.insert(d.end(), {7, 5, address, attributes});
  PutLe16(d, size);
  d.push_back(interval);
}

// Appends the 9 bytes of an interface descriptor with alternate setting 0 and the vendor-specific
// class 0xFF. The caller must append exactly as many endpoints as it announces here.
void Interface(std::vector<std::uint8_t>& d, std::uint8_t number, std::uint8_t endpoints, std::uint8_t subclass,
               std::uint8_t protocol, std::uint8_t string) {
  d.insert(d.end(), {9, 4, number, 0, endpoints, 0xFF, subclass, protocol, string});
}

// Pads with zeros or cuts, so that a reply has exactly the length the host asked for.
std::vector<std::uint8_t> Sized(std::vector<std::uint8_t> d, std::uint16_t length) {
  d.resize(length, 0);
  return d;
}

}  // namespace

// The match is exact and case-sensitive. The names must stay the same as in ModelName, so that one
// reverses the other.
std::optional<Model> ParseModel(const std::string& name) {
  if (name == "ch340") return Model::Ch340;
  if (name == "cp2102n") return Model::Cp2102n;
  if (name == "cp2102n-gpio3-alt") return Model::Cp2102nGpio3Alt;
  if (name == "cp2102") return Model::Cp2102;
  if (name == "cp2105") return Model::Cp2105;
  return std::nullopt;
}

const char* ModelName(Model m) {
  switch (m) {
    case Model::Ch340:
      return "ch340";
    case Model::Cp2102n:
      return "cp2102n";
    case Model::Cp2102nGpio3Alt:
      return "cp2102n-gpio3-alt";
    case Model::Cp2102:
      return "cp2102";
    case Model::Cp2105:
      return "cp2105";
  }
  return "?";
}

Chip::Chip(Model model, std::string serial, EventLog& log) : model_(model), serial_(std::move(serial)), log_(log) {
  Reset();
}

// Depends on model_, so the constructor calls it once its members are set. It clears both ports,
// including the event character, so ToHost stops escaping until the driver asks for it again.
void Chip::Reset() {
  ports_ = {};
  configuration_ = 0;
  for (PortState& p : ports_) {
    // Handshake lines inactive, the limits a CP210x starts with.
    p.flow = {0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0x80, 0, 0, 0};
    // Entries 4 and 5 are XON (0x11) and XOFF (0x13).
    p.chars = {0, 0, 0, 0, 0x11, 0x13};
  }
  if (model_ == Model::Cp2102n || model_ == Model::Cp2102nGpio3Alt) {
    // The reset latch of the configuration: every pin high.
    ports_[0].latch = 0x7F;
  } else if (model_ == Model::Cp2105) {
    // One bit per pin: two pins on port 0 and three on port 1, the same masks that limit latch
    // writes in Cp210xSpecific.
    ports_[0].latch = 0x03;
    ports_[1].latch = 0x07;
  }
  ch341_regs_ = {};
  ch341_regs_[kChRegBreak] = 0xFF;
  ch341_regs_[kChRegStatus] = 0xFF;  // inputs inverted: none active
  ch341_regs_[kChRegStatus2] = 0xEE;
  // 0xC3 is receiver and transmitter on, 8 data bits, no parity and 1 stop bit, as
  // LogCh341Register decodes it.
  ch341_regs_[kChRegLcr] = 0xC3;
}

// Returns -1 for an endpoint that carries no serial data. On the CH340 that includes endpoint 1,
// which its configuration descriptor gives to interrupts.
int Chip::PortOfBulkOut(std::uint32_t ep) const {
  if (model_ == Model::Ch340) return ep == 2 ? 0 : -1;
  if (ep == 1) return 0;
  if (ep == 2 && model_ == Model::Cp2105) return 1;
  return -1;
}

// Takes the endpoint number without the direction bit. Both directions of a port share one number
// in ConfigDescriptor, so the same mapping serves.
int Chip::PortOfBulkIn(std::uint32_t ep) const { return PortOfBulkOut(ep); }

std::vector<std::uint8_t> Chip::DeviceDescriptor() const {
  const bool ch = model_ == Model::Ch340;
  std::vector<std::uint8_t> d{18, 1};
  PutLe16(d, ch ? 0x0110 : 0x0200);
  d.insert(d.end(), {static_cast<std::uint8_t>(ch ? 0xFF : 0x00), 0, 0, static_cast<std::uint8_t>(ch ? 8 : 64)});
  PutLe16(d, ch ? kVidWch : kVidSilabs);
  PutLe16(d, ch ? kPidCh340 : (model_ == Model::Cp2105 ? kPidCp2105 : kPidCp210x));
  PutLe16(d, ch ? 0x0264 : 0x0100);
  // String indexes for manufacturer, product and serial number, then one configuration. The CH340
  // names no manufacturer, and StringDescriptor accordingly has no string 1 for it.
  d.insert(d.end(), {static_cast<std::uint8_t>(ch ? 0 : 1), 2, 3, 1});
  return d;
}

std::vector<std::uint8_t> Chip::ConfigDescriptor() const {
  // The interfaces are built first because the header carries the total length: 39 bytes for a
  // CH340, 55 for a CP2105 and 32 for the others.
  std::vector<std::uint8_t> body;
  if (model_ == Model::Ch340) {
    Interface(body, 0, 3, 1, 2, 0);
    Endpoint(body, 0x82, 2, 32, 0);
    Endpoint(body, 0x02, 2, 32, 0);
    Endpoint(body, 0x81, 3, 8, 1);
  } else if (model_ == Model::Cp2105) {
    Interface(body, 0, 2, 0, 0, 4);
    Endpoint(body, 0x81, 2, 64, 0);
    Endpoint(body, 0x01, 2, 64, 0);
    Interface(body, 1, 2, 0, 0, 5);
    Endpoint(body, 0x82, 2, 64, 0);
    Endpoint(body, 0x02, 2, 64, 0);
  } else {
    Interface(body, 0, 2, 0, 0, 2);
    Endpoint(body, 0x81, 2, 64, 0);
    Endpoint(body, 0x01, 2, 64, 0);
  }
  std::vector<std::uint8_t> d{9, 2};
  PutLe16(d, static_cast<std::uint32_t>(9 + body.size()));
  // Configuration value 1, without a name of its own; 0x80 is bus-powered and 50 stands for 100 mA
  // in units of 2 mA.
  d.insert(d.end(), {static_cast<std::uint8_t>(Ports()), 1, 0, 0x80, 50});
  d.insert(d.end(), body.begin(), body.end());
  return d;
}

std::optional<std::vector<std::uint8_t>> Chip::StringDescriptor(int index) const {
  // String 0 is the list of languages, here US English alone (0x0409).
  if (index == 0) return std::vector<std::uint8_t>{4, 3, 0x09, 0x04};
  const bool ch = model_ == Model::Ch340;
  if (index == 1 && !ch) return Utf16String("Silicon Labs");
  if (index == 2) {
    switch (model_) {
      case Model::Ch340:
        return Utf16String("USB Serial");
      case Model::Cp2102n:
      case Model::Cp2102nGpio3Alt:
        return Utf16String("CP2102N USB to UART Bridge Controller");
      case Model::Cp2102:
        return Utf16String("CP2102 USB to UART Bridge Controller");
      case Model::Cp2105:
        return Utf16String("CP2105 Dual USB to UART Bridge Controller");
    }
  }
  // The indexes here must agree with those given in DeviceDescriptor and ConfigDescriptor. Any
  // index without a string ends in a stall in Standard.
  if (index == 3) return Utf16String(serial_);
  if (model_ == Model::Cp2105 && index == 4) return Utf16String("Enhanced COM Port");
  if (model_ == Model::Cp2105 && index == 5) return Utf16String("Standard COM Port");
  return std::nullopt;
}

void Chip::Log(const char* kind, int port, const Fields& f) { log_.Write(kind, port, model_ == Model::Cp2105, f); }

void Chip::LogOther(const Setup& s, int port, const char* why) {
  Fields f;
  f.Int("type", s.type).Int("request", s.request).Int("value", s.value).Int("index", s.index).Int("length", s.length);
  if (why) f.Str("note", why);
  Log("other", port, f);
}

void Chip::LogModem(int port) {
  Log("modem", port, Fields().Int("dtr", ports_[port].dtr).Int("rts", ports_[port].rts));
}

ControlReply Chip::Control(const Setup& s, const std::vector<std::uint8_t>& out) {
  ControlReply r;
  // Bits 5 and 6 of the request type tell standard, class and vendor requests apart.
  switch (s.type & 0x60) {
    case 0x00:
      r = Standard(s);
      break;
    case 0x40:
      r = IsCp210x() ? Cp210xVendor(s, out) : Ch341Vendor(s);
      break;
    default:
      // Neither chip is a communications-class device.
      LogOther(s, 0, "class request: stalled");
      r.stall = true;
  }
  // A device must not send more than the host asked for. A driver that first reads 9 bytes of the
  // configuration gets just the header and learns the full length from it.
  if (!r.stall && s.In() && r.data.size() > s.length) r.data.resize(s.length);
  return r;
}

ControlReply Chip::Standard(const Setup& s) {
  ControlReply r;
  const char* name = "?";
  switch (s.request) {
    case 0:
      name = "GET_STATUS";
      r.data = {0, 0};
      break;
    // Requests 1, 3 and 5 are acknowledged and logged but store nothing.
    case 1:
      name = "CLEAR_FEATURE";
      break;
    case 3:
      name = "SET_FEATURE";
      break;
    case 5:
      name = "SET_ADDRESS";
      break;
    case 6: {
      name = "GET_DESCRIPTOR";
      const int type = s.value >> 8;
      if (type == 1) {
        r.data = DeviceDescriptor();
      } else if (type == 2) {
        r.data = ConfigDescriptor();
      } else if (type == 3) {
        std::optional<std::vector<std::uint8_t>> d = StringDescriptor(s.value & 0xFF);
        if (d)
          r.data = *d;
        else
          r.stall = true;
      } else {
        // Full speed only: no device qualifier, no other-speed configuration.
        r.stall = true;
      }
      break;
    }
    case 8:
      name = "GET_CONFIGURATION";
      r.data = {configuration_};
      break;
    case 9:
      name = "SET_CONFIGURATION";
      // The descriptor offers configuration 1, and 0 returns the device to the unconfigured state;
      // other values stall and leave configuration_ as it was.
      if (s.value > 1)
        r.stall = true;
      else
        configuration_ = static_cast<std::uint8_t>(s.value);
      break;
    case 10:
      name = "GET_INTERFACE";
      r.data = {0};
      break;
    case 11:
      name = "SET_INTERFACE";
      // Alternate setting 0 is the one each interface has.
      r.stall = s.value != 0;
      break;
    default:
      r.stall = true;
  }
  Log("standard", 0,
      Fields()
          .Str("request", name)
          .Int("value", s.value)
          .Int("index", s.index)
          .Int("length", s.length)
          .Bool("stall", r.stall));
  return r;
}

// Decodes the stored registers rather than the request, so the caller must store both halves of a
// write before calling.
void Chip::LogCh341Register(std::uint8_t reg) {
  if (reg == kChRegPrescaler || reg == kChRegDivisor) {
    const std::uint8_t ps = ch341_regs_[kChRegPrescaler], dv = ch341_regs_[kChRegDivisor];
    const double rate = Ch341Rate(ps, dv);
    const std::uint32_t nominal = Ch341Nominal(ps, dv);
    Log("baud", 0,
        Fields()
            .Num("baud", nominal ? nominal : static_cast<double>(static_cast<long long>(rate + 0.5)))
            .Num("actual", rate)
            .Int("prescaler", ps)
            .Int("divisor", dv));
  } else if (reg == kChRegLcr) {
    const std::uint8_t lcr = ch341_regs_[kChRegLcr];
    // Parity enabled by bit 3; bits 4-5 then say odd, even, mark or space.
    const int parity = (lcr & 0x08) ? 1 + ((lcr >> 4) & 3) : 0;
    Log("format", 0,
        Fields()
            .Int("data_bits", 5 + (lcr & 3))
            .Str("parity", ParityName(parity))
            .Int("stop_bits", (lcr & 0x04) ? 2 : 1)
            .Bool("rx", (lcr & 0x80) != 0)
            .Bool("tx", (lcr & 0x40) != 0));
  } else if (reg == kChRegBreak) {
    Log("break", 0, Fields().Bool("on", (ch341_regs_[kChRegBreak] & 0x01) == 0));
  } else if (reg == kChRegFlow) {
    Log("flow", 0, Fields().Int("value", ch341_regs_[kChRegFlow]));
  }
}

ControlReply Chip::Ch341Vendor(const Setup& s) {
  ControlReply r;
  // The value carries two register numbers, low byte first, and on a write the index carries their
  // two values in the same order. Value 0x1312 with index 0xCC83 sets prescaler 0x83 and divisor
  // 0xCC, logged as 115200 baud.
  const std::uint8_t reg1 = static_cast<std::uint8_t>(s.value), reg2 = static_cast<std::uint8_t>(s.value >> 8);
  if (s.In() && s.request == kChReadVersion) {
    r.data = {kChVersion, 0x00};
    Log("identify", 0, Fields().Str("what", "version").Int("version", kChVersion));
  } else if (s.In() && s.request == kChReadReg) {
    r.data = {ch341_regs_[reg1], ch341_regs_[reg2]};
    Log(reg1 == kChRegStatus ? "modem-status" : "register-read", 0,
        Fields().Int("value", s.value).Hex("hex", r.data.data(), r.data.size()));
  } else if (!s.In() && s.request == kChWriteReg) {
    const std::uint8_t v1 = static_cast<std::uint8_t>(s.index), v2 = static_cast<std::uint8_t>(s.index >> 8);
    ch341_regs_[reg1] = v1;
    ch341_regs_[reg2] = v2;
    const bool known = reg1 == kChRegPrescaler || reg1 == kChRegDivisor || reg1 == kChRegLcr || reg1 == kChRegBreak ||
                       reg1 == kChRegFlow;
    if (!known) LogOther(s, 0, "register write");
    // Both registers are stored by now, so a baud event sees the new prescaler together with the
    // new divisor and not a mix of old and new.
    LogCh341Register(reg1);
    // The prescaler and divisor come as a pair, and the line control's
    // second register is always written as 0: one event for each write.
    const bool pair = (reg1 == kChRegPrescaler && reg2 == kChRegDivisor) || reg2 == kChRegLcr2;
    // Value 0x1805 names two unrelated registers and so gives a break event and then a format
    // event. A register named twice is logged once, with the second value, which was stored last.
    if (reg2 != reg1 && !pair) LogCh341Register(reg2);
  } else if (!s.In() && s.request == kChSerialInit) {
    Log("enable", 0, Fields().Bool("on", true).Int("value", s.value).Int("index", s.index));
  } else if (!s.In() && s.request == kChModemCtrl) {
    // The value is the inverted line state: a line is on when its bit is 0.
    ports_[0].dtr = (s.value & 0x20) == 0;
    // A value of 0xFFDF has bit 5 clear and bit 6 set: DTR on, RTS off.
    ports_[0].rts = (s.value & 0x40) == 0;
    LogModem(0);
  } else {
    LogOther(s, 0);
    // The full length in zeros, so the driver does not take the answer for a short read.
    if (s.In()) r.data.assign(s.length, 0);
  }
  return r;
}

std::vector<std::uint8_t> Chip::Cp2102nConfig() const {
  std::vector<std::uint8_t> c(kConfigSize, 0);
  // The size is stored high byte first, 0x02 then 0xA6, unlike the little-endian fields elsewhere.
  c[0] = static_cast<std::uint8_t>(kConfigSize >> 8);
  c[1] = static_cast<std::uint8_t>(kConfigSize & 0xFF);
  c[kConfigVersionAt] = 0x01;
  // GPIO0-3 in bits 3-6, GPIO4-6 in bits 0-2: GPIO3 push-pull, the others
  // open-drain; every pin high after reset.
  c[kGpioModeAt] = 0x40;
  c[kGpioResetLatchAt] = 0x7F;
  // Alternate functions of GPIO0-3 in bits 2-5.
  c[kGpioControlAt] = model_ == Model::Cp2102nGpio3Alt ? 0x20 : 0x00;
  return c;
}

// The value of the setup packet picks the operation here. The port must already be in range, which
// Cp210xVendor sees to on both of its paths.
ControlReply Chip::Cp210xSpecific(const Setup& s, const std::vector<std::uint8_t>& out, int port) {
  ControlReply r;
  const bool n = model_ == Model::Cp2102n || model_ == Model::Cp2102nGpio3Alt;
  const std::uint8_t part = n ? kPartCp2102nQfn28 : (model_ == Model::Cp2105 ? kPartCp2105 : kPartCp2102);
  if (s.In() && s.value == kGetPartNum) {
    r.data = Sized({part}, s.length);
    Log("identify", port, Fields().Str("what", "partnum").Int("partnum", part));
  } else if (s.In() && s.value == kRead2nConfig && n) {
    r.data = Cp2102nConfig();
    Log("identify", port, Fields().Str("what", "config").Int("length", s.length));
  } else if (s.In() && s.value == kGetFwVer && model_ == Model::Cp2105) {
    r.data = Sized({2, 0, 0}, s.length);
    Log("identify", port, Fields().Str("what", "firmware"));
  } else if (s.In() && s.value == kGetFwVer2n && n) {
    r.data = Sized({1, 0, 8}, s.length);
    Log("identify", port, Fields().Str("what", "firmware"));
  } else if (s.In() && s.value == kGetDeviceMode && model_ == Model::Cp2105) {
    r.data = Sized({1, 1}, s.length);  // both ports' pins are GPIOs, not modem lines
    Log("identify", port, Fields().Str("what", "device-mode"));
  } else if (s.In() && s.value == kGetPortConfig && model_ == Model::Cp2105) {
    r.data = Sized({}, s.length);
    Log("identify", port, Fields().Str("what", "port-config"));
  } else if (s.In() && s.value == kReadLatch) {
    // A CP2105 keeps a latch for each port; the other models have a single one, held in port 0.
    const int p = model_ == Model::Cp2105 ? port : 0;
    r.data = Sized({static_cast<std::uint8_t>(ports_[p].latch)}, s.length);
    Log("gpio-read", p, Fields().Int("latch", ports_[p].latch));
  } else if (!s.In() && s.value == kWriteLatch) {
    std::uint16_t state = 0, mask = 0;
    int p = 0;
    if (model_ == Model::Cp2105) {
      p = port;
      // Two bytes: the mask, then the state.
      mask = out.size() > 0 ? out[0] : 0;
      state = out.size() > 1 ? out[1] : 0;
    } else {
      // Without a payload, the index holds the state in its high byte and the mask in its low
      // byte: 0x0101 sets pin 0.
      state = static_cast<std::uint16_t>(s.index >> 8);
      mask = static_cast<std::uint16_t>(s.index & 0xFF);
    }
    const std::uint16_t pins = model_ == Model::Cp2105 ? (p == 0 ? 0x03 : 0x07) : (n ? 0x7F : 0x00);
    // A pin given to its alternate function does not follow the latch.
    const std::uint16_t alt = model_ == Model::Cp2102nGpio3Alt ? 0x08 : 0x00;
    const std::uint16_t effective = static_cast<std::uint16_t>(mask & pins & ~alt);
    // Changes the effective pins alone. With GPIO3 on its alternate function, mask 0x0F and state
    // 0 clear 0x07, so a latch of 0x7F becomes 0x78 and 0x08 is logged as ignored.
    ports_[p].latch = static_cast<std::uint16_t>((ports_[p].latch & ~effective) | (state & effective));
    Fields f;
    f.Int("latch", ports_[p].latch).Int("mask", mask).Int("state", state);
    if (mask & ~effective) f.Int("ignored", mask & ~effective);
    Log("gpio", p, f);
  } else {
    LogOther(s, port, "vendor-specific");
    if (s.In()) r.data.assign(s.length, 0);
  }
  return r;
}

ControlReply Chip::Cp210xVendor(const Setup& s, const std::vector<std::uint8_t>& out) {
  ControlReply r;
  const bool to_interface = (s.type & 0x1F) == 1;
  if (!to_interface) {
    // The driver names its interface in the index of most device requests.
    const int port = model_ == Model::Cp2105 && s.index < Ports() ? s.index : 0;
    if (s.request == kVendorSpecific) return Cp210xSpecific(s, out, port);
    LogOther(s, 0, "device request");
    if (s.In()) r.data.assign(s.length, 0);
    return r;
  }
  const int port = s.index;
  if (port >= Ports()) {
    LogOther(s, 0, "no such interface: stalled");
    r.stall = true;
    return r;
  }
  if (s.request == kVendorSpecific) return Cp210xSpecific(s, out, port);
  PortState& ps = ports_[static_cast<std::size_t>(port)];
  switch (s.request) {
    case kIfcEnable:
      ps.enabled = (s.value & 1) != 0;
      Log("enable", port, Fields().Bool("on", ps.enabled));
      break;
    case kSetBaudDiv:
      // A divisor of 0 would divide by zero; it keeps the former rate, which is then logged.
      if (s.value) ps.baud = kBaudDivClock / s.value;
      Log("baud", port, Fields().Num("baud", ps.baud).Int("divisor", s.value));
      break;
    case kGetBaudDiv:
      PutLe16(r.data, ps.baud ? kBaudDivClock / ps.baud : 0);
      break;
    case kSetLineCtl: {
      ps.line_ctl = s.value;
      // The low four bits are the stop bits, the next four the parity and the high byte the data
      // bits: 0x0820 is 8 data bits, even parity, 1 stop bit.
      const int stop = s.value & 0x0F;
      Log("format", port,
          Fields()
              .Int("data_bits", s.value >> 8)
              .Str("parity", ParityName((s.value >> 4) & 0x0F))
              .Num("stop_bits", stop == 0 ? 1 : (stop == 1 ? 1.5 : 2)));
      break;
    }
    case kGetLineCtl:
      PutLe16(r.data, ps.line_ctl);
      break;
    case kSetBreak:
      Log("break", port, Fields().Bool("on", s.value != 0));
      break;
    case kSetMhs:
      // Bits 8 and 9 say which lines the request sets, and bits 0 and 1 their levels. 0x0101 turns
      // DTR on and leaves RTS alone; 0x0301 also turns RTS off.
      if (s.value & 0x0100) ps.dtr = (s.value & 0x01) != 0;
      if (s.value & 0x0200) ps.rts = (s.value & 0x02) != 0;
      LogModem(port);
      break;
    case kGetMdmSts:
      // Reports the two output lines as last set; the remaining bits stay 0.
      r.data = {static_cast<std::uint8_t>((ps.dtr ? 0x01 : 0) | (ps.rts ? 0x02 : 0))};
      Log("modem-status", port, Fields().Int("value", r.data[0]));
      break;
    case kSetEventMask:
      ps.event_mask = s.value;
      LogOther(s, port, "event mask");
      break;
    case kGetEventMask:
      PutLe16(r.data, ps.event_mask);
      break;
    case kSetChar:
      // The low byte is the position and the high byte the character; a position past the end
      // changes nothing.
      if ((s.value & 0xFF) < ps.chars.size()) ps.chars[s.value & 0xFF] = static_cast<std::uint8_t>(s.value >> 8);
      Log("chars", port, Fields().Hex("hex", ps.chars.data(), ps.chars.size()));
      break;
    case kGetChars:
      r.data.assign(ps.chars.begin(), ps.chars.end());
      break;
    case kGetProps:
      r.data.assign(s.length, 0);
      break;
    case kGetCommStatus:
      // Nothing waits in the chip: a UART drains as fast as we relay.
      r.data.assign(s.length, 0);
      Log("comm-status", port);
      break;
    case kPurge:
      // A mask of 0x05 leaves the receive queue alone, while 0x0F clears it. The callback runs
      // before Control returns its reply.
      Log("purge", port, Fields().Int("mask", s.value));
      // Bits 1 and 3 clear the receive queue.
      if ((s.value & 0x0A) && on_purge_receive) on_purge_receive(port);
      break;
    case kSetFlow: {
      // A payload shorter than the block leaves the stored settings in place, and the lines below
      // then work from those.
      if (out.size() >= ps.flow.size()) std::memcpy(ps.flow.data(), out.data(), ps.flow.size());
      const std::uint32_t handshake = Le32(ps.flow.data()), replace = Le32(ps.flow.data() + 4);
      // Two bits for each line, where any non-zero mode counts as on, whether the line is held
      // active or driven by flow control.
      const bool dtr = (handshake & 0x03) != 0, rts = ((replace >> 6) & 0x03) != 0;
      Log("flow", port,
          Fields()
              .Int("handshake", handshake)
              .Int("replace", replace)
              .Bool("crtscts", (handshake & 0x08) != 0)
              .Bool("xon_xoff", (replace & 0x03) != 0));
      // Flow settings can move DTR and RTS as a side effect; a modem event is logged only when one
      // of them really changed.
      if (dtr != ps.dtr || rts != ps.rts) {
        ps.dtr = dtr;
        ps.rts = rts;
        LogModem(port);
      }
      break;
    }
    case kGetFlow:
      r.data.assign(ps.flow.begin(), ps.flow.end());
      break;
    case kEmbedEvents:
      // A character of 0 turns embedding off. ToHost reads this for each block, so a change
      // applies to bytes queued afterwards and not to those already waiting.
      ps.event_char = static_cast<std::uint8_t>(s.value & 0xFF);
      Log("event-mode", port, Fields().Bool("on", ps.event_char != 0).Int("escape", ps.event_char));
      break;
    case kGetEventState:
      r.data.assign(s.length, 0);
      break;
    case kSetChars:
      if (out.size() >= ps.chars.size()) std::memcpy(ps.chars.data(), out.data(), ps.chars.size());
      Log("chars", port, Fields().Hex("hex", ps.chars.data(), ps.chars.size()));
      break;
    case kGetBaudRate:
      PutLe32(r.data, ps.baud);
      break;
    case kSetBaudRate:
      if (out.size() >= 4) ps.baud = Le32(out.data());
      Log("baud", port, Fields().Num("baud", ps.baud));
      break;
    default:
      LogOther(s, port);
      if (s.In()) r.data.assign(s.length, 0);
      return r;
  }
  // Covers an IN request whose case filled in no data, so that it too gets the length it asked
  // for.
  if (s.In() && r.data.empty() && s.length) r.data.assign(s.length, 0);
  return r;
}

// Appends to the queue, which can grow by up to twice size. With escape character 0xEC, the bytes
// 41 EC 42 are queued as 41 EC 00 42. An escape of 0, as for the CH340, means no escaping, so zero
// bytes in the data must not be doubled.
void Chip::ToHost(int port, const std::uint8_t* data, std::size_t size, std::deque<std::uint8_t>& queue) const {
  const std::uint8_t esc = IsCp210x() ? ports_[static_cast<std::size_t>(port)].event_char : 0;
  for (std::size_t i = 0; i < size; ++i) {
    queue.push_back(data[i]);
    // With events embedded, the escape character itself is sent as ESC 0.
    if (esc && data[i] == esc) queue.push_back(0);
  }
}

}  // namespace usbbridge
