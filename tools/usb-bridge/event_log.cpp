/*
 * Builds log lines as JSON text and appends them to a file. A caller chains Fields setters, which
 * append a comma, a quoted name and a value to one string; EventLog::Write puts the time and the
 * kind in front and closes the object. Open has to succeed before Write has an effect, and
 * SetOffset shifts the times of the lines written after it.
 */
#include "tools/usb-bridge/event_log.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace usbbridge {

double MonotonicMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (const char ch : s) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test for
    // control characters; as unsigned it is copied through unchanged.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

void Fields::Name(const char* name) {
  // The comma can lead in every field because the text is only ever appended after t_ms and kind.
  text_ += ",\"";
  text_ += name;
  text_ += "\":";
}

Fields& Fields::Int(const char* name, long long v) {
  Name(name);
  text_ += std::to_string(v);
  return *this;
}

Fields& Fields::Num(const char* name, double v) {
  Name(name);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  // Trailing zeros dropped: 19200 rather than 19200.000, 1.5 stays 1.5.
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  // The point stops the loop above, so 100.000 becomes "100." and then 100, keeping the zeros
  // before it.
  if (!s.empty() && s.back() == '.') s.pop_back();
  text_ += s;
  return *this;
}

Fields& Fields::Bool(const char* name, bool v) {
  Name(name);
  text_ += v ? "true" : "false";
  return *this;
}

Fields& Fields::Str(const char* name, const std::string& v) {
  Name(name);
  text_ += JsonString(v);
  return *this;
}

Fields& Fields::Hex(const char* name, const std::uint8_t* data, std::size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    s += kDigits[data[i] >> 4];
    s += kDigits[data[i] & 15];
  }
  return Str(name, s);
}

EventLog::~EventLog() {
  if (file_) std::fclose(file_);
}

bool EventLog::Open(const std::string& path, std::string& error) {
  file_ = std::fopen(path.c_str(), "w");
  if (!file_) {
    error = "cannot write the log " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

double EventLog::Now() const { return MonotonicMs() - offset_ms_; }

void EventLog::Write(const char* kind, const Fields& fields) { Write(kind, 0, false, fields); }

void EventLog::Write(const char* kind, int port, bool with_port, const Fields& fields) {
  if (!file_) return;
  char head[96];
  std::snprintf(head, sizeof head, "{\"t_ms\":%.3f,\"kind\":\"%s\"", Now(), kind);
  std::string line = head;
  if (with_port) line += ",\"port\":" + std::to_string(port);
  line += fields.Text();
  line += "}\n";
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

}  // namespace usbbridge
