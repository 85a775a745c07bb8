// The faults the virtual converter can be told to commit on its next
// answers: what each does to an answer, and the commands that arm them.
#include <algorithm>
#include <string>

#include "tools/zorbin-sim/device.h"
#include "tools/zorbin-sim/simulator_impl.h"

namespace zorbin_sim::sim_internal {
namespace {

// Keeps a counter for each countable fault: Command() sets them from control words, and Apply()
// spends one from each armed fault on an answer about to leave, altering its bytes, noting in the
// log entry what was done and telling the caller how long to hold it. Several faults can hit the
// same answer, in a fixed order. Silence is a switch, not a counter, and Apply() does not look at
// it.
constexpr int kMaxNoise = 64;
constexpr long kMaxCount = 1000000;
constexpr long kMaxLateMs = 60000;

}  // namespace

bool Faults::Apply(std::vector<std::uint8_t>& bytes, FrameLogEntry& e, std::chrono::milliseconds& hold) {
  hold = std::chrono::milliseconds(0);
  // A drop returns before the other counters are touched: with drop = 1 and corrupt = 1 the first
  // answer vanishes and the second is corrupted.
  if (drop > 0) {
    --drop;
    AddNote(e, "dropped");
    return false;
  }
  if (corrupt > 0) {
    --corrupt;
    // Needs a non-empty answer. It runs before any shortening, so an armed truncate or fragment
    // may cut the inverted byte off again.
    bytes.back() ^= 0xFF;
    AddNote(e, "corrupted");
  }
  if (truncate > 0) {
    --truncate;
    // A length at or beyond the answer's own leaves it whole, yet the use is still counted and
    // noted.
    if (static_cast<std::size_t>(truncate_to) < bytes.size()) bytes.resize(static_cast<std::size_t>(truncate_to));
    AddNote(e, "truncated");
  }
  if (fragment > 0) {
    --fragment;
    // What a break or a framing glitch leaves: short, yet its last byte is
    // the check byte of the ones before it.
    bytes.resize(std::min(bytes.size(), static_cast<std::size_t>(fragment_len - 1)));
    // Computed after the cut: fragment_len = 3 turns a six-byte answer into its first two bytes
    // and a check byte over them.
    device::AppendCrc(bytes);
    AddNote(e, "fragment");
  }
  if (noise > 0) {
    --noise;
    std::vector<std::uint8_t> junk;
    for (int i = 0; i < noise_len; ++i) {
      // The seed carries over from one answer to the next, and a newly built Faults starts the
      // same sequence again.
      noise_seed = noise_seed * 1103515245u + 12345u;
      junk.push_back(static_cast<std::uint8_t>(noise_seed >> 16));
    }
    bytes.insert(bytes.begin(), junk.begin(), junk.end());
    AddNote(e, "noise");
  }
  if (late > 0) {
    --late;
    hold = std::chrono::milliseconds(late_ms);
    e.held_ms = late_ms;
    AddNote(e, "late");
  }
  return true;
}

std::optional<std::string> Faults::Command(const std::vector<std::string>& w) {
  if (w.empty()) return std::nullopt;
  const std::string& c = w[0];
  long a = 0, b = 0;
  auto count_arg = [&](std::size_t i, long& v) { return w.size() > i && ParseLong(w[i], v, 0, kMaxCount); };
  if (c == "drop" && w.size() == 2 && count_arg(1, a)) {
    // Arming replaces the earlier count instead of adding to it, so `drop 0` disarms.
    drop = static_cast<int>(a);
    return "ok";
  }
  if (c == "corrupt" && w.size() == 2 && count_arg(1, a)) {
    corrupt = static_cast<int>(a);
    return "ok";
  }
  if (c == "truncate" && w.size() == 3 && count_arg(1, a) && ParseLong(w[2], b, 0, 255)) {
    truncate = static_cast<int>(a);
    truncate_to = static_cast<int>(b);
    return "ok";
  }
  if (c == "fragment" && (w.size() == 2 || w.size() == 3) && count_arg(1, a)) {
    long len = 1;
    // Checked before anything is assigned, so a bad length leaves the earlier arming as it was. K
    // starts at 1 because Apply() keeps K - 1 bytes.
    if (w.size() == 3 && !ParseLong(w[2], len, 1, 255)) return "error usage: fragment N [K 1-255]";
    fragment = static_cast<int>(a);
    fragment_len = static_cast<int>(len);
    return "ok";
  }
  if (c == "noise" && (w.size() == 2 || w.size() == 3) && count_arg(1, a)) {
    long len = 3;
    if (w.size() == 3 && !ParseLong(w[2], len, 1, kMaxNoise)) return "error usage: noise N [BYTES 1-64]";
    noise = static_cast<int>(a);
    noise_len = static_cast<int>(len);
    return "ok";
  }
  if (c == "late" && (w.size() == 2 || w.size() == 3) && count_arg(1, a)) {
    long ms = 80;
    if (w.size() == 3 && !ParseLong(w[2], ms, 1, kMaxLateMs)) return "error usage: late N [MS 1-60000]";
    late = static_cast<int>(a);
    late_ms = static_cast<int>(ms);
    return "ok";
  }
  if (c == "silence" && w.size() == 2 && (w[1] == "on" || w[1] == "off")) {
    silenced = w[1] == "on";
    return "ok";
  }
  if (c == "clear-faults" && w.size() == 1) {
    Clear();
    return "ok";
  }
  if (c == "faults" && w.size() == 1) return "ok " + Describe();
  return std::nullopt;
}

std::string Faults::Describe() const {
  return "drop=" + std::to_string(drop) + " corrupt=" + std::to_string(corrupt) +
         " truncate=" + std::to_string(truncate) + "/" + std::to_string(truncate_to) +
         " fragment=" + std::to_string(fragment) + "/" + std::to_string(fragment_len) +
         " noise=" + std::to_string(noise) + "/" + std::to_string(noise_len) + " late=" + std::to_string(late) + "/" +
         std::to_string(late_ms) + " silence=" + (silenced ? "on" : "off");
}

void Faults::Clear() {
  // Lengths, the late delay and the noise seed stay, so Describe() goes on showing the last
  // lengths beside zero counts.
  drop = corrupt = truncate = noise = fragment = late = 0;
  silenced = false;
}

}  // namespace zorbin_sim::sim_internal
