// The bridge's log: one JSON object per line, flushed at once, so that a
// test reading it while the bridge runs sees every event in order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace usbbridge {

// One JSON object built field by field; `kind` and `t_ms` come first.
class Fields {
 public:
  Fields& Int(const char* name, long long v);
  Fields& Num(const char* name, double v);
  Fields& Bool(const char* name, bool v);
  Fields& Str(const char* name, const std::string& v);
  Fields& Hex(const char* name, const std::uint8_t* data, std::size_t size);
  const std::string& Text() const { return text_; }

 private:
  void Name(const char* name);
  std::string text_;
};

class EventLog {
 public:
  ~EventLog();
  bool Open(const std::string& path, std::string& error);
  // Times are logged on the converter's clock: CLOCK_MONOTONIC less
  // `offset_ms` (0 unless the converter told us its own).
  void SetOffset(double offset_ms) { offset_ms_ = offset_ms; }
  double Now() const;
  void Write(const char* kind, const Fields& fields = Fields());
  void Write(const char* kind, int port, bool with_port, const Fields& fields);

 private:
  std::FILE* file_ = nullptr;
  double offset_ms_ = 0;
};

double MonotonicMs();
std::string JsonString(const std::string& s);

}  // namespace usbbridge
