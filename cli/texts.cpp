// The words zorbin-cli says things in.
#include "cli/texts.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "engine/comand_class.h"

namespace zorbin_cli {
namespace {

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool HasCyrillic(const std::string& s) {
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == 0xD0 || c == 0xD1) return true;
  }
  return false;
}

// The stored blocks by their read and write selector.
const char* BlockName(std::uint8_t selector) {
  switch (selector) {
    case 0x00:
      return "the status block";
    case 0x01:
      return "the output voltage";
    case 0x03:
      return "the saved mode";
    case 0x13:
      return "the index of the active key";
    case 0x23:
      return "the index of the active baud rate";
    case 0x33:
      return "the options of the modes";
    case 0x43:
      return "keys 1-4";
    case 0x53:
      return "keys 5-8";
    case 0x63:
      return "the baud-rate table";
    default:
      return nullptr;
  }
}

std::string HexByte(std::uint8_t b) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", b);
  return text;
}

}  // namespace

std::string EnglishLoadError(const std::string& message) {
  static const std::array<std::pair<const char*, const char*>, 3> kWhole = {{
      {"В файле не найдено ни одной строки настроек.", "not one settings line was found in the file"},
      {"это не обычный файл", "not a regular file"},
      {"Файл слишком велик", "the file is too large"},
  }};
  for (const auto& [ru, en] : kWhole)
    if (message == ru) return en;
  static const std::array<std::pair<const char*, const char*>, 2> kValue = {{
      {" - недопустимое целое значение", " is not a whole number"},
      {" - недопустимое шестнадцатеричное значение", " is not a hexadecimal number"},
  }};
  for (const auto& [ru, en] : kValue)
    if (EndsWith(message, ru)) return message.substr(0, message.size() - std::string(ru).size()) + en;
  static const std::array<std::pair<const char*, const char*>, 2> kFile = {{
      {"Не удалось открыть файл \"", "cannot open the file: "},
      {"Не удалось прочитать файл \"", "cannot read the file: "},
  }};
  for (const auto& [ru, en] : kFile) {
    if (!StartsWith(message, ru)) continue;
    // "<prefix><path>": <reason>": the path is named by the caller already.
    const std::size_t end = message.rfind("\": ");
    if (end == std::string::npos) continue;
    return en + EnglishLoadError(message.substr(end + 3));
  }
  if (!HasCyrillic(message)) return message;
  return "the file is refused (in the window's words: " + message + ")";
}

std::string StepActivity(const std::string& step, std::uint8_t argument) {
  using namespace Comand_class;
  auto is = [&step](StepCode code) { return step == StepName(code); };
  if (is(StepReadBlock)) {
    const char* block = BlockName(argument);
    return block ? std::string("reading ") + block : "reading block " + HexByte(argument);
  }
  if (is(StepWriteBlock)) {
    if (const char* block = BlockName(argument)) return std::string("writing ") + block;
    if ((argument & 0x0F) == 0 && (argument >> 4) <= 5) return "selecting mode " + std::to_string(argument >> 4);
    if (argument == 0xD2) return "starting to send a key";
    if (argument == 0xF2) return "stopping the key being sent";
    return "writing a setting (" + HexByte(argument) + ")";
  }
  if (is(StepReadInfo)) return argument == 1 ? "reading the device ID" : "reading the identification";
  if (is(StepDeviceCommand)) {
    if (argument == 0x00) return "restarting the converter";
    if (argument == 0xFF) return "restarting the converter into its boot loader";
    if (argument == 0xF3) return "telling the boot loader to start the main firmware";
    return "sending a service command";
  }
  if (is(StepConfirmMode)) return "asking whether the boot loader answers";
  if (is(StepReadKey)) return "reading a key through the reader";
  if (is(StepProbePorts)) return "probing the port";
  if (is(StepOpenPort)) return "opening the port";
  return "talking to the converter";
}

std::string Wrap(const std::string& text, std::size_t width, std::size_t indent) {
  std::string out;
  std::size_t column = 0;
  bool first_line = true;
  auto new_line = [&] {
    out += '\n';
    out.append(indent, ' ');
    column = indent;
    first_line = false;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\n') {
      new_line();
      ++i;
      continue;
    }
    // Leading blanks of a paragraph line stay (they indent on purpose).
    std::size_t blanks = 0;
    while (i + blanks < text.size() && text[i + blanks] == ' ') ++blanks;
    const std::size_t word_start = i + blanks;
    std::size_t word_end = word_start;
    while (word_end < text.size() && text[word_end] != ' ' && text[word_end] != '\n') ++word_end;
    const std::size_t word = word_end - word_start;
    const bool at_start = column == (first_line ? 0 : indent);
    if (!at_start && column + blanks + word > width) {
      new_line();
    } else {
      out.append(blanks, ' ');
      column += blanks;
    }
    out.append(text, word_start, word);
    column += word;
    i = word_end;
  }
  return out;
}

std::string Nearest(const std::string& typed, const std::vector<std::string>& candidates) {
  auto distance = [](const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
      std::size_t diagonal = row[0];
      row[0] = i;
      for (std::size_t j = 1; j <= b.size(); ++j) {
        const std::size_t up = row[j];
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
        diagonal = up;
      }
    }
    return row[b.size()];
  };
  std::string best;
  std::size_t best_distance = 0;
  for (const std::string& c : candidates) {
    const std::size_t d = distance(typed, c);
    if (best.empty() || d < best_distance) {
      best = c;
      best_distance = d;
    }
  }
  // Near enough: at most a third of the longer name, and never more than 2.
  const std::size_t longest = std::max(typed.size(), best.size());
  if (best.empty() || best_distance == 0 || best_distance > 2 || best_distance * 3 > longest) return {};
  return best;
}

std::string Sha256Hex(const std::string& data) {
  static const std::uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
  std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::string m = data;
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  m += static_cast<char>(0x80);
  while (m.size() % 64 != 56) m += '\0';
  for (int i = 7; i >= 0; --i) m += static_cast<char>((bits >> (8 * i)) & 0xFF);
  auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  for (std::size_t chunk = 0; chunk < m.size(); chunk += 64) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      w[i] = 0;
      for (int b = 0; b < 4; ++b) w[i] = (w[i] << 8) | static_cast<unsigned char>(m[chunk + 4 * i + b]);
    }
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
  }
  std::string out;
  char part[9];
  for (std::uint32_t v : h) {
    std::snprintf(part, sizeof part, "%08x", v);
    out += part;
  }
  return out;
}

}  // namespace zorbin_cli
