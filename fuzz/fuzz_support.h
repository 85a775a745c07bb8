// Small helpers shared by the fuzz targets: a front-to-back reader over the
// fuzzer's bytes (so that seed files can be written by hand), a hard check
// that stops the run with a message, and the text checks the window relies on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "image/device_image.h"

namespace zorbin_fuzz {

// A broken property is a finding like a crash: print it and abort, so that
// libFuzzer saves the input.
[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, file, line);
  std::abort();
}
#define FUZZ_CHECK(cond) ((cond) ? (void)0 : ::zorbin_fuzz::Fail(#cond, __FILE__, __LINE__))

// Reads the input from its start; past the end every read gives zeros, so
// that a short input is simply a mostly-zero one.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}

  std::uint8_t Byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  // Up to `count` bytes into `out`; returns how many were there.
  std::size_t Bytes(std::uint8_t* out, std::size_t count) {
    const std::size_t taken = count < n_ ? count : n_;
    if (taken) std::memcpy(out, p_, taken);
    p_ += taken;
    n_ -= taken;
    return taken;
  }
  std::size_t Left() const { return n_; }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
};

// Well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF): every
// text handed to the window must be, or the toolkit shows replacement marks.
inline bool ValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= s.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

inline bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// "N. " followed by 16 upper-case hex digits, N = index + 1.
inline bool IsKeyLine(const std::string& line, int index) {
  const std::string prefix = std::to_string(index + 1) + ". ";
  if (line.size() != prefix.size() + 16 || line.compare(0, prefix.size(), prefix) != 0) return false;
  for (std::size_t i = prefix.size(); i < line.size(); ++i)
    if (!IsUpperHex(line[i])) return false;
  return true;
}

// "N. LLHH - rate": four upper-case hex digits, a decimal rate without
// leading zeros (a lone "0" allowed).
inline bool IsSpeedLine(const std::string& line, int index) {
  const std::string prefix = std::to_string(index + 1) + ". ";
  if (line.size() < prefix.size() + 8 || line.compare(0, prefix.size(), prefix) != 0) return false;
  for (std::size_t i = prefix.size(); i < prefix.size() + 4; ++i)
    if (!IsUpperHex(line[i])) return false;
  if (line.compare(prefix.size() + 4, 3, " - ") != 0) return false;
  const std::string rate = line.substr(prefix.size() + 7);
  if (rate.empty() || (rate.size() > 1 && rate[0] == '0')) return false;
  for (char c : rate)
    if (c < '0' || c > '9') return false;
  return true;
}

// The whole record from `in` (zeros where the input ends), with the one
// field that is 0 by definition kept 0.
inline void FillImage(Input& in, Zorbin_data::DeviceImage& image) {
  std::memset(&image, 0, sizeof image);
  in.Bytes(reinterpret_cast<std::uint8_t*>(&image), sizeof image);
  image.MainInfoTerminator = 0;
}

}  // namespace zorbin_fuzz
