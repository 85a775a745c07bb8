// A bridge's modem lines and latch, played from the serial back end's calls.
#include "support/faults/fault_matrix_lines.h"

#include <termios.h>

#include "link/bridge_latch.h"
#include "support/converter/sim_fixture.h"

namespace testsupport {
namespace {

// Bit 3 of the latch mask and value, so 0x0008 selects the one pin that plays the control line on
// a CP210x.
constexpr std::uint16_t kPin3 = 0x0008;

// Each name carries its own leading space, so the result is appended straight to a verb: both bits
// set after "lower" give "lower DTR RTS", the spelling SessionEvents expects.
std::string LineNames(unsigned lines) {
  std::string out;
  if (lines & Comport::kLineDtr) out += " DTR";
  if (lines & Comport::kLineRts) out += " RTS";
  return out.empty() ? " none" : out;
}

}  // namespace

const char* BridgeKindName(BridgeKind kind) { return kind == BridgeKind::Cp210x ? "cp210x" : "ch340"; }

BridgeLines::BridgeLines(BridgeKind kind) : kind_(kind) {}

BridgeLines::~BridgeLines() { Uninstall(); }

// Both hooks keep a pointer to this object, so it must outlive them; the destructor calls
// Uninstall for that reason. The path is stored first because DriveLatch compares against it.
void BridgeLines::Install(const std::string& chip_path) {
  chip_path_ = chip_path;
  Comport::SetPortObserverForTest(this);
  if (kind_ == BridgeKind::Cp210x) {
    BridgeLatch::SetChipDriverForTest([this](const std::string& chip, std::uint16_t mask, std::uint16_t latch) {
      return DriveLatch(chip, mask, latch);
    });
  }
  installed_ = true;
}

void BridgeLines::Uninstall() {
  if (!installed_) return;
  Comport::SetPortObserverForTest(nullptr);
  if (kind_ == BridgeKind::Cp210x) BridgeLatch::SetChipDriverForTest({});
  installed_ = false;
}

BridgeLines::Levels BridgeLines::Now() {
  std::lock_guard<std::mutex> lock(mutex_);
  return levels_;
}

bool BridgeLines::ControlLineActive() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ActiveLocked();
}

// The polarity differs by bridge: a CP210x is active with its latch high, a CH340 with RTS
// lowered. The caller must hold mutex_.
bool BridgeLines::ActiveLocked() const { return kind_ == BridgeKind::Cp210x ? levels_.latch : !levels_.rts; }

std::vector<std::string> BridgeLines::Events() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<std::string> BridgeLines::Violations() {
  std::lock_guard<std::mutex> lock(mutex_);
  return violations_;
}

// The line levels and saved port settings stay, since they outlast a run; the event count quoted
// in violations starts again from zero.
void BridgeLines::ClearEvents() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
  violations_.clear();
}

// Takes no lock itself; OnPortEvent and DriveLatch call it with mutex_ already held.
void BridgeLines::Note(const std::string& event) { events_.push_back(event); }

// Callers report before they note the event, so the number counts what preceded it: a bad write
// after open, lower and configure reads "after 3 events".
void BridgeLines::Violation(const std::string& what) {
  violations_.push_back(what + " (after " + std::to_string(events_.size()) + " events)");
}

void BridgeLines::OnPortEvent(const Comport::PortEvent& e) {
  using Kind = Comport::PortEvent::Kind;
  std::lock_guard<std::mutex> lock(mutex_);
  Levels& l = levels_;
  const bool dtr = (e.lines & Comport::kLineDtr) != 0;
  const bool rts = (e.lines & Comport::kLineRts) != 0;
  switch (e.kind) {
    case Kind::Open: {
      // The kernel raises both lines in every open, unless the rate saved
      // with the port is the hang-up rate B0 (which only ch341 keeps).
      l.open = true;
      if (l.saved_baud != 0) l.dtr = l.rts = true;
      // A pseudo-terminal starts without the hang-up flag that a USB-serial
      // port starts with; it is given the settings a bridge would have kept,
      // so that the back end meets them as it would there.
      termios tio{};
      if (::tcgetattr(static_cast<int>(e.handle), &tio) == 0) {
        // Any saved rate other than 0 and 19200 is presented as B9600, including the 300 a CP210x
        // keeps after B0.
        const speed_t speed = l.saved_baud == 0 ? B0 : l.saved_baud == 19200 ? B19200 : B9600;
        ::cfsetispeed(&tio, speed);
        ::cfsetospeed(&tio, speed);
        if (l.saved_hupcl) {
          tio.c_cflag |= HUPCL;
        } else {
          tio.c_cflag &= ~HUPCL;
        }
        ::tcsetattr(static_cast<int>(e.handle), TCSANOW, &tio);
      }
      Note("open");
      break;
    }
    case Kind::LowerLines:
      if (dtr) l.dtr = false;
      if (rts) l.rts = false;
      Note("lower" + LineNames(e.lines));
      break;
    case Kind::RaiseLines:
      if (dtr) l.dtr = true;
      if (rts) l.rts = true;
      Note("raise" + LineNames(e.lines));
      break;
    // Unlike lower and raise, which touch only the named lines, this sets both, so a line left out
    // drops.
    case Kind::AssignLines:
      l.dtr = dtr;
      l.rts = rts;
      Note("set" + LineNames(e.lines));
      break;
    case Kind::Configure:
      // ch341 honours B0: it drops both lines, and leaving it raises them.
      // The cp210x of Linux 6.1 turns B0 into 300 baud and keeps that.
      if (e.baud == 0 && kind_ == BridgeKind::Cp210x) {
        l.saved_baud = 300;
      } else {
        // On a CH340, going from 0 to 19200 raises both lines again and undoes an earlier
        // lowering; going from 9600 to 19200 leaves them alone.
        if (e.baud == 0) {
          l.dtr = l.rts = false;
        } else if (l.saved_baud == 0) {
          l.dtr = l.rts = true;
        }
        l.saved_baud = e.baud;
      }
      l.saved_hupcl = e.hupcl;
      Note("configure " + std::to_string(e.baud) + (e.hupcl ? " hupcl" : ""));
      break;
    case Kind::Write: {
      const std::string frame = HexBytes(e.bytes);
      if (l.dtr) Violation("write " + frame + " with DTR raised");
      // Checked for the CP210x only: on a CH340 raised RTS is the released control line, which the
      // next check reports.
      if (kind_ == BridgeKind::Cp210x && l.rts) Violation("write " + frame + " with RTS raised");
      if (!ActiveLocked()) Violation("write " + frame + " with the control line released");
      Note("write " + frame);
      break;
    }
    case Kind::Close:
      // Without HUPCL the levels survive the close. With it RTS falls too, which on a CH340 reads
      // as an active control line.
      if (l.saved_hupcl) l.dtr = l.rts = false;
      l.open = false;
      Note("close");
      break;
  }
}

// A wrong path, closed port or wrong mask is recorded, yet the call is still played and reports
// success. A mask without bit 3 leaves the level as it was, and the event shows that old level.
int BridgeLines::DriveLatch(const std::string& chip_path, std::uint16_t mask, std::uint16_t latch) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (chip_path != chip_path_) Violation("latch of " + chip_path + ", not " + chip_path_);
  if (!levels_.open) Violation("latch driven with the port closed");
  if (mask != kPin3) Violation("latch mask " + std::to_string(mask));
  if (mask & kPin3) levels_.latch = (latch & kPin3) != 0;
  Note(std::string("latch ") + (levels_.latch ? "1" : "0"));
  return 0;
}

// Builds the exact event list of a session that opens the port once, in the wording OnPortEvent
// and DriveLatch note. For a CH340 with one frame F and the line not kept: open, lower DTR,
// configure 19200, lower RTS, write F, raise RTS, close.
std::vector<std::string> SessionEvents(BridgeKind kind, bool saved_b0, const std::vector<std::string>& frames,
                                       bool keep_line) {
  const bool cp210x = kind == BridgeKind::Cp210x;
  const std::string idle = cp210x ? "lower DTR RTS" : "lower DTR";
  const std::string active = cp210x ? "latch 1" : "lower RTS";
  const std::string released = cp210x ? "latch 0" : "raise RTS";
  std::vector<std::string> out = {"open", idle, "configure 19200"};
  // Leaving B0 raises the lines during configure, so they must be lowered a second time before the
  // control line is driven.
  if (saved_b0) out.push_back(idle);
  out.push_back(active);
  for (const std::string& f : frames) out.push_back("write " + f);
  // A kept line is asserted once more before the close, so the active event appears twice.
  out.push_back(keep_line ? active : released);
  out.push_back("close");
  return out;
}

}  // namespace testsupport
