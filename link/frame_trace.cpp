// The frame trace: the installed observer, the hooks, and the text form.
#include "link/frame_trace.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "base/platform_files.h"
#include "base/system_error.h"

namespace FrameTrace {
namespace {

using Clock = std::chrono::steady_clock;

// Null means tracing is off. Stored with release and loaded with acquire, so a thread that sees an
// observer also sees that observer's finished construction and the epoch stored just before it.
std::atomic<Observer*> g_observer{nullptr};
// Written only by Install, which runs while the engine is idle or stopped.
std::atomic<Clock::rep> g_epoch{0};

// The subtraction is done in whole clock ticks and only the difference becomes a double, which
// keeps the fraction: with nanosecond ticks, 1234567 of them give 1.234567 ms. A relaxed load is
// enough because Emit has already loaded the observer with acquire.
double NowMs() {
  const Clock::rep ticks = Clock::now().time_since_epoch().count() - g_epoch.load(std::memory_order_relaxed);
  return std::chrono::duration<double, std::milli>(Clock::duration(ticks)).count();
}

void Emit(Event& e) {
  // The hook's Active() test was a separate load, so the pointer is read again and tested here;
  // the local copy makes the test and the call use the same observer. It does not keep the
  // observer alive.
  Observer* observer = g_observer.load(std::memory_order_acquire);
  if (!observer) return;
  e.t_ms = NowMs();
  observer->OnEvent(e);
}

// The symbolic names of the errno values a port open commonly meets. A Win32
// error code is another table, where the same numbers mean other things.
const char* ErrorName(int os_error) {
#ifdef _WIN32
  (void)os_error;
  return nullptr;
#else
  switch (os_error) {
    case ENOENT:
      return "ENOENT";
    case EACCES:
      return "EACCES";
    case EPERM:
      return "EPERM";
    case EBUSY:
      return "EBUSY";
    case ENODEV:
      return "ENODEV";
    case ENXIO:
      return "ENXIO";
    case EIO:
      return "EIO";
    default:
      return nullptr;
  }
#endif
}

std::string Number(unsigned value) { return std::to_string(value); }

}  // namespace

void Install(Observer* observer) {
  // The epoch goes first: the release store below publishes it together with the observer. The
  // other order could stamp the first events against the old epoch. Removing an observer restarts
  // the time base too.
  g_epoch.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  g_observer.store(observer, std::memory_order_release);
}

Observer* Installed() { return g_observer.load(std::memory_order_acquire); }

bool Active() { return Installed() != nullptr; }

void Opened(const std::string& port, bool ok, int os_error) {
  if (!Active()) return;
  Event e;
  e.kind = Kind::Open;
  e.port = port;
  e.ok = ok;
  // The caller passes the last open error even after a successful open, so a leftover code is
  // dropped here.
  e.os_error = ok ? 0 : os_error;
  Emit(e);
}

void Closed(const std::string& port) {
  if (!Active()) return;
  Event e;
  e.kind = Kind::Close;
  e.port = port;
  Emit(e);
}

void ControlLine(const std::string& port, bool active, bool ok) {
  if (!Active()) return;
  Event e;
  e.kind = Kind::ControlLine;
  e.port = port;
  e.active = active;
  e.ok = ok;
  Emit(e);
}

void Sent(const std::string& port, const std::uint8_t* frame, std::uint32_t length, bool ok) {
  if (!Active()) return;
  Event e;
  e.kind = Kind::Send;
  e.port = port;
  e.bytes = frame;
  e.count = length;
  e.ok = ok;
  Emit(e);
}

void Received(const std::string& port, const std::uint8_t* buffer, std::uint32_t received, std::uint32_t expected,
              bool read_ok, bool crc_ok, std::uint32_t timeout_ms) {
  if (!Active()) return;
  Event e;
  e.port = port;
  e.bytes = buffer;
  e.count = received;
  e.expected = expected;
  e.timeout_ms = timeout_ms;
  // Carries the check byte result alone, so that the text of a broken reply can tell a bad check
  // byte from a wrong length.
  e.ok = crc_ok;
  // Tested first, so an empty receive is a timeout whatever the two flags say. With bytes present
  // all three conditions must hold: 3 of 4 bytes with a good check byte is still Broken.
  if (received == 0) {
    e.kind = Kind::Timeout;
  } else if (read_ok && crc_ok && received == expected) {
    e.kind = Kind::Reply;
  } else {
    e.kind = Kind::Broken;
  }
  Emit(e);
}

void Discarded(const std::string& port, DiscardReason reason, std::uint32_t owed, std::uint32_t quiet_ms) {
  if (!Active()) return;
  Event e;
  e.kind = Kind::Discard;
  e.port = port;
  e.owed = reason == DiscardReason::Owed;
  // Discard has no fields of its own for these numbers: count takes the unanswered requests and
  // timeout_ms the quiet window, and FormatEvent reads them back that way.
  e.count = owed;
  e.timeout_ms = quiet_ms;
  Emit(e);
}

void Rejected(std::string_view why) {
  if (!Active()) return;
  Event e;
  e.kind = Kind::Rejected;
  e.why = why;
  Emit(e);
}

void Retry(const char* step, std::uint8_t argument, std::uint8_t attempt) {
  if (!Active()) return;
  Event e;
  e.kind = Kind::Retry;
  // FormatEvent builds a std::string from step, which must not be a null pointer.
  e.step = step ? step : "";
  e.argument = argument;
  e.attempt = attempt;
  Emit(e);
}

void Note(std::string_view text) {
  if (!Active()) return;
  Event e;
  e.kind = Kind::Note;
  e.why = text;
  Emit(e);
}

void Abort(const char* step, std::uint8_t argument) {
  if (!Active()) return;
  Event e;
  e.kind = Kind::Abort;
  e.step = step ? step : "";
  e.argument = argument;
  Emit(e);
}

std::string Hex(const std::uint8_t* bytes, std::uint32_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Two digits and a blank per byte, one more than needed as the first byte has no blank before
  // it: 4 bytes give 11 characters in 12 reserved. With a count of 0 the pointer is never read, so
  // it may be null.
  out.reserve(count * 3);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (i) out += ' ';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

std::string FormatEvent(const Event& e) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%12.3f", e.t_ms);
  std::string line = stamp;
  line += "  ";
  line += e.port.empty() ? std::string("-") : std::string(e.port);
  line += "  ";
  char arg[8];
  std::snprintf(arg, sizeof arg, "0x%02X", e.argument);
  switch (e.kind) {
    case Kind::Open:
      if (e.ok) {
        line += "open";
      } else {
        line += "open FAILED: ";
        line += Platform::SystemErrorText(e.os_error);
        const char* name = ErrorName(e.os_error);
#ifdef _WIN32
        constexpr const char* kCodeLabel = "error ";
#else
        constexpr const char* kCodeLabel = "errno ";
#endif
        line += " (" + (name ? std::string(name) : kCodeLabel + std::to_string(e.os_error)) + ")";
      }
      break;
    case Kind::Close:
      line += "close";
      break;
    case Kind::ControlLine:
      line += e.active ? "control line active" : "control line released";
      if (!e.ok) line += " FAILED";
      break;
    case Kind::Send:
      line += "-> " + Hex(e.bytes, e.count);
      if (!e.ok) line += "  (write FAILED)";
      break;
    case Kind::Reply:
      line += "<- " + Hex(e.bytes, e.count);
      break;
    case Kind::Timeout:
      line += "timeout: nothing within " + Number(e.timeout_ms) + " ms (" + Number(e.expected) + " bytes awaited)";
      break;
    case Kind::Broken:
      line += "<- " + Hex(e.bytes, e.count) + "  BROKEN: " + Number(e.count) + " of " + Number(e.expected) + " bytes";
      if (!e.ok) line += ", bad check byte";
      break;
    case Kind::Discard:
      if (e.owed) {
        line += "discard: a reply may still be owed (" + Number(e.count) + (e.count == 1 ? " request" : " requests") +
                " went unanswered in time, and the last reply may have been an earlier request's); waiting until "
                "the line is quiet for " +
                Number(e.timeout_ms) + " ms and throwing away what comes";
      } else {
        line += "discard: stale input of a broken or missing reply thrown away before the request (quiet " +
                Number(e.timeout_ms) + " ms)";
      }
      break;
    case Kind::Rejected:
      line += "rejected: " + std::string(e.why);
      break;
    case Kind::Retry:
      line += "retry: " + std::string(e.step) + " " + arg + ", request " + Number(e.attempt) + " of 3";
      break;
    case Kind::Abort:
      line += "abort: " + std::string(e.step) + " " + arg + " failed 3 times; script ended, port closed";
      break;
    case Kind::Note:
      line += "note: " + std::string(e.why);
      break;
  }
  return line;
}

TextTrace::TextTrace(std::FILE* out) : out_(out) {}

TextTrace::TextTrace(const std::string& path) {
  // Only the user may read a new trace: it carries the key codes the
  // converter sends and receives.
  out_ = Platform::OpenPrivateAppend(path, &error_);
  // False after a failed open, when out_ is null and the writing methods return at once.
  owned_ = out_ != nullptr;
}

TextTrace::~TextTrace() {
  // Uninstalled before the file is closed, so that a later hook finds no observer instead of a
  // closed FILE. Another observer installed in the meantime is left in place.
  if (Installed() == this) Install(nullptr);
  if (owned_ && out_) std::fclose(out_);
}

void TextTrace::WriteHeader(const std::string& program) {
  if (!out_) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char when[64] = "?";
  // If the conversion fails, the header is still written, with "?" for the time.
  if (Platform::LocalTime(now, &local)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S %z", &local);
  std::lock_guard<std::mutex> lock(mutex_);
  std::fprintf(out_, "# %s frame trace, started %s; times in ms since then\n", program.c_str(), when);
  std::fflush(out_);
}

void TextTrace::OnEvent(const Event& event) {
  if (!out_) return;
  // Formatted before the lock is taken, so the mutex covers only the writing. Text, line end and
  // flush share one lock, which keeps lines from mixing.
  const std::string line = FormatEvent(event);
  std::lock_guard<std::mutex> lock(mutex_);
  std::fputs(line.c_str(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

bool InstallFromEnvironment(const std::string& program) {
  const char* path = std::getenv("ZORBIN_TRACE");
  // An empty value counts as unset.
  if (!path || !*path) return false;
  // Lives as long as the program: the exchange thread may trace until the
  // very end of the engine stop.
  static TextTrace* trace = nullptr;
  // A repeated call keeps the first trace and writes no second header.
  if (trace) return true;
  auto* candidate = new TextTrace(std::string(path));
  if (!candidate->ok()) {
    std::fprintf(stderr, "%s: cannot write the frame trace to %s: %s\n", program.c_str(), path,
                 candidate->error().c_str());
    delete candidate;
    return false;
  }
  // Set only after a successful open, so a later call can try again after a failure.
  trace = candidate;
  // Written before the trace is installed, so the header precedes this run's events and its start
  // time lies close to the epoch Install takes.
  trace->WriteHeader(program);
  Install(trace);
  return true;
}

}  // namespace FrameTrace
