// The frame trace: one observer at the link's send and receive (and at the
// dispatcher's retries and aborts), null by default so that nothing is
// written unless someone asks. Also the text form of the trace, written to a
// file or to standard error, which is what a person debugging a converter in
// the field reads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace FrameTrace {

enum class Kind {
  Open,         // the port opened (ok) or not (os_error)
  Close,        // the port closed
  ControlLine,  // the bridge's control line driven (active or released; ok)
  Send,         // a request written (ok) or not
  Reply,        // a reply of the expected length with a good check byte
  Timeout,      // nothing arrived within the read timeout
  Broken,       // bytes arrived, but short, long or with a bad check byte
  Discard,      // stale input thrown away before a request
  Rejected,     // a whole, good reply refused by its step
  Retry,        // a step's request is sent again
  Abort,        // a step failed three times; the script ends with the port closed
  Note,         // a step's word on what it made of the exchange (why)
};

// One event. Pointers and views are valid only during the call.
struct Event {
  Kind kind = Kind::Open;
  double t_ms = 0;        // since the trace was installed
  std::string_view port;  // the link's port name; empty for step events
  const std::uint8_t* bytes = nullptr;
  std::uint32_t count = 0;       // bytes sent or received
  std::uint32_t expected = 0;    // reply length awaited
  std::uint32_t timeout_ms = 0;  // read timeout of a receive
  bool ok = true;                // open, write, control line; reply: check byte good
  bool active = false;           // control line level asked for
  int os_error = 0;              // failed open
  const char* step = "";         // Retry, Abort: the step's name
  std::uint8_t argument = 0;     // Retry, Abort: its argument
  std::uint8_t attempt = 0;      // Retry: the request number (2 or 3)
  bool owed = false;             // Discard: a reply may still be owed (count: how many requests went unanswered)
  std::string_view why;          // Rejected: the reason; Note: the text
};

class Observer {
 public:
  virtual ~Observer() = default;
  // Called on the exchange thread (and on the thread that stops the engine,
  // after the exchange thread has ended). Must not block for long.
  virtual void OnEvent(const Event& event) = 0;
};

// Installs `observer` (nullptr: none) and restarts the time base. Not owned.
// Install before the engine starts or while it is idle.
void Install(Observer* observer);
Observer* Installed();
bool Active();

// The hooks, cheap when nothing is installed.
void Opened(const std::string& port, bool ok, int os_error);
void Closed(const std::string& port);
void ControlLine(const std::string& port, bool active, bool ok);
void Sent(const std::string& port, const std::uint8_t* frame, std::uint32_t length, bool ok);
// Classifies a finished receive: reply, timeout or broken reply.
void Received(const std::string& port, const std::uint8_t* buffer, std::uint32_t received, std::uint32_t expected,
              bool read_ok, bool crc_ok, std::uint32_t timeout_ms);
// Why input is thrown away before a request: the tail of a broken or
// missing reply, or a reply that may still be owed after a good one was
// taken while earlier requests had gone unanswered in time.
enum class DiscardReason { Stale, Owed };
void Discarded(const std::string& port, DiscardReason reason, std::uint32_t owed, std::uint32_t quiet_ms);
// A reply the link found whole and good, refused by its step (a wrong reply
// code, status or device type); `why` says which.
void Rejected(std::string_view why);
void Retry(const char* step, std::uint8_t argument, std::uint8_t attempt);
void Abort(const char* step, std::uint8_t argument);
// What a step made of an exchange that the events above do not say (a
// missing acknowledgement taken as sent, and why).
void Note(std::string_view text);

// "60 01 00 D4": upper-case hex bytes separated by blanks.
std::string Hex(const std::uint8_t* bytes, std::uint32_t count);
// One line of text for an event, without its line end.
std::string FormatEvent(const Event& event);

// Writes every event as a line of text to a FILE (standard error, or a file
// it owns), flushed line by line so that nothing is lost when the program
// ends abruptly.
class TextTrace : public Observer {
 public:
  // Writes to `out`, which stays the caller's.
  explicit TextTrace(std::FILE* out);
  // Opens `path` for appending; ok() tells whether that worked.
  explicit TextTrace(const std::string& path);
  ~TextTrace() override;
  TextTrace(const TextTrace&) = delete;
  TextTrace& operator=(const TextTrace&) = delete;

  bool ok() const { return out_ != nullptr; }
  const std::string& error() const { return error_; }
  void OnEvent(const Event& event) override;
  // The first line: when the trace started, in local time.
  void WriteHeader(const std::string& program);

 private:
  std::mutex mutex_;
  std::FILE* out_ = nullptr;
  bool owned_ = false;
  std::string error_;
};

// The window's trace: when ZORBIN_TRACE names a file, a TextTrace appending
// to it is installed for the life of the program. A file that cannot be
// opened is reported on standard error and nothing is traced. Returns
// whether a trace is installed.
bool InstallFromEnvironment(const std::string& program);

}  // namespace FrameTrace
