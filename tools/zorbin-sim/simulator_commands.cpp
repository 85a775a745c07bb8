// The virtual converter's control language: one line in, one answer line
// out, the same for the in-process API and the control socket.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tools/zorbin-sim/simulator_impl.h"

namespace zorbin_sim {
namespace {

using sim_internal::Clock;
using json = nlohmann::json;
using sim_internal::Errno;
using sim_internal::HexSpaced;
using sim_internal::ParseLong;

// Ten minutes, the longest wait-log accepts; a larger MS gets the usage error instead of a far-off
// deadline.
constexpr long kMaxWaitMs = 600000;

// Runs of whitespace count as one separator, so no word is ever empty and a blank line gives an
// empty vector, which Execute() must catch before it reads w[0].
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// The line after its first `words` blank-separated words, leading blanks removed.
std::string RestAfter(const std::string& line, int words) {
  // For "set mode  3" and two words, `at` goes 0, 3, 4, 8 and then past both blanks to 10, leaving
  // "3". Blanks inside the rest survive, which JSON arguments need and Split() would lose.
  std::size_t at = 0;
  for (int i = 0; i < words; ++i) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string::npos) return {};
    at = line.find_first_of(" \t", at);
    if (at == std::string::npos) return {};
  }
  at = line.find_first_not_of(" \t", at);
  return at == std::string::npos ? std::string() : line.substr(at);
}

bool ParseDouble(const std::string& text, double& value, double lo, double hi) {
  double v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The range test is written as a negation so that "nan", which from_chars accepts, fails it too.
  // Trailing characters are refused, and `value` is written only on success.
  if (ec != std::errc() || p != text.data() + text.size() || !(v >= lo && v <= hi)) return false;
  value = v;
  return true;
}

bool ParseKey(const std::string& text, std::array<std::uint8_t, 8>& key) {
  // Reuse the state parser so that the key text means the same everywhere.
  DeviceState s;
  std::string error;
  // The scratch state takes the parse, so `key` keeps its old value on failure. The parser's
  // message is dropped; callers answer with their own usage text.
  if (!StateFromJson(json{{"sent_key", text}}.dump(), s, error)) return false;
  key = s.sent_key;
  return true;
}

const char kHelp[] =
    "ok commands: ping | clock | state | set-state JSON | set FIELD VALUE | set keyN HEX16 | "
    "set speedN KOEF BAUD | log | log-count | clear-log | wait-log N [MS] | drop N | corrupt N | "
    "truncate N K | fragment N [K] | noise N [BYTES] | late N [MS] | silence on|off | clear-faults | faults | "
    "restart-silence MS | "
    "key HEX16|none | unplug | plug | port | dump";

}  // namespace

namespace sim_internal {

// from_chars knows no 0x prefix, so it is skipped here: "0x1F" gives 31. A bare "0x" stays
// decimal, stops at the x and fails. `value` is untouched on failure, so a caller's default
// survives.
bool ParseLong(const std::string& text, long& value, long lo, long hi) {
  int base = 10;
  const char* b = text.data();
  const char* e = text.data() + text.size();
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    b += 2;
  }
  long v = 0;
  auto [p, ec] = std::from_chars(b, e, v, base);
  if (ec != std::errc() || p != e || v < lo || v > hi) return false;
  value = v;
  return true;
}

}  // namespace sim_internal

// When this is false, Execute() holds the key instead of sending it, and HandleFrame() delivers it
// after the next answered reader-on frame.
bool Simulator::Impl::KeyReaderReady(Clock::time_point now) const {
  return state.reader_on && !faults.silenced && !Restarting(now) && master >= 0;
}

std::string Simulator::Impl::SetField(const std::vector<std::string>& w, const std::string& line) {
  if (w.size() < 3) return "error usage: set FIELD VALUE";
  const std::string& field = w[1];
  // The digit check is also the bounds check for the eight keys: "key7" writes index 7, while
  // "key8" falls through to the general field path.
  if (field.size() == 4 && field.compare(0, 3, "key") == 0 && field[3] >= '0' && field[3] <= '7') {
    std::array<std::uint8_t, 8> k;
    if (w.size() != 3 || !ParseKey(w[2], k)) return "error usage: set keyN HEX16 (byte 7 first)";
    state.keys[field[3] - '0'] = k;
    return "ok";
  }
  if (field.size() == 6 && field.compare(0, 5, "speed") == 0 && field[5] >= '0' && field[5] <= '7') {
    long baud = 0;
    if (w.size() != 4 || !ParseLong(w[3], baud, 0, 0xFFFF)) return "error usage: set speedN KOEF BAUD";
    std::string error;
    // The change is made on a copy: all eight entries go out as JSON, one is replaced, and the
    // state parser judges the result, koef text included. A refused value leaves the live state as
    // it was.
    DeviceState s = state;
    json speeds = json::parse(StateToJson(s))["speeds"];
    speeds[field[5] - '0'] = {{"koef", w[2]}, {"baud", baud}};
    if (!StateFromJson(json{{"speeds", speeds}}.dump(), s, error)) return "error " + error;
    state = s;
    return "ok";
  }
  // The value is the rest of the line: JSON when it parses, else a word;
  // hex-text fields always take it as text.
  const std::string text = RestAfter(line, 2);
  json value;
  long number = 0;
  if (field == "main_info" || field == "boot_info" || field == "device_id" || field == "sent_key" ||
      field == "firmware") {
    // Digits alone would otherwise become a number: a device_id of "00001234" would turn into 1234
    // and lose its leading zeros.
    value = text;
  } else if (ParseLong(text, number, 0, 0xFFFF)) {
    // Tried before JSON because JSON has no hex numbers: "0x18" becomes 24 here. Numbers above
    // 65535 fall through to the JSON parser.
    value = number;
  } else {
    try {
      value = json::parse(text);
    } catch (const json::exception&) {
      value = text;
    }
  }
  std::string error;
  // An object with one member changes just that field, since missing fields keep their values.
  if (!StateFromJson(json{{field, value}}.dump(), state, error)) return "error " + error;
  return "ok";
}

bool Simulator::Impl::DumpState(std::string& error) {
  if (options.state_file.empty()) {
    error = "no state file";
    return false;
  }
  // The text goes to a neighbouring file that is then renamed over the real one, so a failed write
  // leaves the previous state file intact.
  const std::string tmp = options.state_file + ".new";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << json::parse(StateToJson(state)).dump(2) << '\n';
    // Flushing first brings a failed write, such as on a full disk, into the stream's state before
    // it is tested. The enclosing block closes the file before the rename.
    out.flush();
    if (!out) {
      error = "cannot write " + tmp;
      return false;
    }
  }
  if (::rename(tmp.c_str(), options.state_file.c_str()) != 0) {
    error = Errno("rename " + tmp);
    return false;
  }
  return true;
}

// Reads and changes guarded members without locking, so the caller must hold `mu`. Each command
// calls `answer` once, before returning, except a wait-log that has to wait.
void Simulator::Impl::Execute(const std::string& line, std::function<void(std::string)> answer) {
  const std::vector<std::string> w = Split(line);
  if (w.empty()) return answer("error empty command");
  const std::string& c = w[0];
  const Clock::time_point now = Clock::now();
  long a = 0;
  auto count_arg = [&](std::size_t i, long& v) { return w.size() > i && ParseLong(w[i], v, 0, 1000000); };

  if (c == "help") return answer(kHelp);
  if (c == "ping" && w.size() == 1) return answer("ok");
  if (c == "clock" && w.size() == 1) {
    // On the frame log's clock, so that a program beside the converter can
    // put its own events on the same time line.
    char text[48];
    std::snprintf(text, sizeof text, "ok %.3f", Ms(now));
    return answer(text);
  }
  if (c == "state" && w.size() == 1) return answer("ok " + StateToJson(state));
  if (c == "set-state") {
    std::string error;
    if (!StateFromJson(RestAfter(line, 1), state, error)) return answer("error " + error);
    return answer("ok");
  }
  if (c == "set") return answer(SetField(w, line));
  if (c == "log" && w.size() == 1) {
    json arr = json::array();
    for (const FrameLogEntry& e : log)
      arr.push_back({{"t_ms", e.t_ms},
                     {"frame", HexSpaced(e.frame)},
                     {"crc_ok", e.crc_ok},
                     {"reply", HexSpaced(e.reply)},
                     {"delivered_ms", e.delivered_ms},
                     {"held_ms", e.held_ms},
                     {"chosen_ms", e.chosen_ms},
                     {"note", e.note}});
    return answer("ok " + arr.dump());
  }
  if (c == "log-count" && w.size() == 1) return answer("ok " + std::to_string(log.size()));
  if (c == "clear-log" && w.size() == 1) {
    // Also moves the log to a new epoch, so that reply bytes still queued for old entries are not
    // credited to new ones with the same index.
    ClearLogLocked();
    return answer("ok");
  }
  if (c == "wait-log" && (w.size() == 2 || w.size() == 3) && count_arg(1, a)) {
    long ms = 5000;
    if (w.size() == 3 && !ParseLong(w[2], ms, 0, kMaxWaitMs)) return answer("error usage: wait-log N [MS]");
    // Must be checked here: AppendLog() looks at waiters only when an entry arrives, so a count
    // already reached would sit until the next frame.
    if (log.size() >= static_cast<std::size_t>(a)) return answer("ok " + std::to_string(log.size()));
    if (!running) return answer("error timeout");
    // The answer is parked with its deadline; AppendLog() calls it once the log is long enough.
    waiters.push_back({static_cast<std::size_t>(a), now + std::chrono::milliseconds(ms), std::move(answer)});
    return;
  }
  // No value means the word is not a fault command, and the search goes on below.
  if (std::optional<std::string> armed = faults.Command(w)) return answer(*armed);
  if (c == "restart-silence" && w.size() == 2) {
    double ms = 0;
    if (!ParseDouble(w[1], ms, 0, 600000)) return answer("error usage: restart-silence MS");
    restart_silence_ms = ms;
    return answer("ok");
  }
  if (c == "key" && w.size() == 2) {
    if (w[1] == "none") {
      held_key.reset();
      return answer("ok");
    }
    std::array<std::uint8_t, 8> k;
    if (!ParseKey(w[1], k)) return answer("error usage: key HEX16 (byte 7 first) | key none");
    // A key sent at once is not stored. Otherwise a single key is held, a later one replacing it,
    // and it is forgotten once sent.
    if (KeyReaderReady(now)) {
      SendKey(k, now);
      return answer("ok sent");
    }
    // Touched while the reader is off: read when it is next switched on.
    held_key = k;
    return answer("ok held");
  }
  if ((c == "unplug" || c == "plug") && w.size() == 1) {
    if (!running) return answer("error not running");
    if (c == "unplug") {
      UnplugLocked();
      return answer("ok");
    }
    std::string error;
    // Plugging in twice is harmless: PlugLocked() succeeds at once and the answer names the same
    // port.
    if (!PlugLocked(error)) return answer("error " + error);
    return answer("ok " + pts);
  }
  if (c == "port" && w.size() == 1) return answer(pts.empty() ? "ok" : "ok " + pts);
  if (c == "dump" && w.size() == 1) {
    std::string error;
    if (!DumpState(error)) return answer("error " + error);
    return answer("ok " + options.state_file);
  }
  // Known commands with a wrong word count also end up here, as most tests above include the
  // count.
  return answer("error unknown command or wrong arguments: " + line);
}

}  // namespace zorbin_sim
