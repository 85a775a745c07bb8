// zorbin-sim: the virtual converter as a program. Runs until SIGTERM or
// SIGINT, then removes its symlink and socket and writes its state file.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/zorbin-sim/simulator.h"

namespace {

// The caller picks the stream: stdout when help was asked for, stderr when the command line was
// wrong, so that an error does not mix with regular output.
void Usage(FILE* out) {
  std::fprintf(out,
               "usage: zorbin-sim --link PATH [--control PATH] [--state FILE] [--firmware main|boot]\n"
               "                  [--no-pacing] [--turnaround MS] [--restart-silence MS]\n"
               "                  [--usb-packets BYTES MS] [--free SEED]\n"
               "A virtual Zorbin converter on a pseudo-terminal; PATH becomes a link to its port.\n"
               "Let the tools find it with ZORBIN_VIRTUAL_PORTS=PATH.\n"
               "  --control:     a Unix socket that takes the control commands below, one a line\n"
               "  --state:       JSON file of its contents, read at start and written at exit\n"
               "  --firmware:    start in the main firmware (default) or the boot loader\n"
               "  --usb-packets: hand replies over like a USB bridge, in packets of up to BYTES\n"
               "                 bytes, one every MS milliseconds (the bridge's latency timer)\n"
               "  --free:        take every freedom the converter's description leaves, chosen at\n"
               "                 random from SEED: bytes 0 and 1 of data replies, byte 1 of\n"
               "                 acknowledgements, the turnaround inside the read timeout, and\n"
               "                 replies split into pieces\n"
               "\n"
               "Control commands (each answers one line, \"ok ...\" or \"error ...\"), for example\n"
               "  echo 'key 0123456789ABCDEF' | socat - UNIX-CONNECT:CONTROL\n"
               "  key HEX16 | key none   touch the reader with a key (byte 7 first), or take it away\n"
               "  unplug | plug          pull the virtual cable, and plug it in again\n"
               "  port                   the pseudo-terminal behind the link\n"
               "  state | set-state JSON its contents as JSON, or replace them\n"
               "  set FIELD VALUE        one field of the state (set keyN HEX16, set speedN KOEF BAUD)\n"
               "  dump                   write the state file now\n"
               "  log | log-count | clear-log | wait-log N [MS]\n"
               "                         the frames received (JSON), how many, forget them, wait for N\n"
               "  drop N | corrupt N | truncate N K | fragment N [K] | noise N [BYTES] | late N [MS]\n"
               "                         faults in the next N answers: none, a bad check byte, K bytes\n"
               "                         only, in pieces, garbage before, late\n"
               "  silence on|off | restart-silence MS | faults | clear-faults\n"
               "                         answer nothing; how long a restart is silent; the faults armed\n"
               "  ping | help            alive?; every command this build knows\n"
               "See zorbin-sim(1).\n");
}

// Accepts a whole argument that is a number from 0 to 600000. Empty text fails because strtod does
// not move `end`, "12x" because something is left over, and "nan" because its comparisons are
// false. `value` is written even when the result is false, so callers use it only after success.
bool Number(const char* text, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end && *end == '\0' && end != text && value >= 0 && value <= 600000;
}

}  // namespace

// Exit status 2 means a wrong command line, 1 a failure to start or an error left after stopping,
// and 0 a normal end or a request for help.
int main(int argc, char** argv) {
  zorbin_sim::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value but stands last matches no branch that requires one, and so
    // ends in the usage text and status 2.
    const bool has_value = i + 1 < argc;
    if (arg == "--link" && has_value) {
      options.link_path = argv[++i];
    } else if (arg == "--control" && has_value) {
      options.control_path = argv[++i];
    } else if (arg == "--state" && has_value) {
      options.state_file = argv[++i];
    } else if (arg == "--firmware" && has_value) {
      const std::string v = argv[++i];
      // Checked before the comparison below, which would otherwise take every word except "boot"
      // as the main firmware.
      if (v != "main" && v != "boot") {
        Usage(stderr);
        return 2;
      }
      options.boot = v == "boot";
    } else if (arg == "--no-pacing") {
      options.pacing = false;
    } else if ((arg == "--turnaround" || arg == "--restart-silence") && has_value) {
      double v = 0;
      if (!Number(argv[++i], v)) {
        Usage(stderr);
        return 2;
      }
      (arg == "--turnaround" ? options.turnaround_ms : options.restart_silence_ms) = v;
    } else if (arg == "--usb-packets" && i + 2 < argc) {
      // Both values are checked before either is stored. The range of 1 to 4096 also keeps the
      // conversion to unsigned well defined; a fraction is dropped, so 62.9 becomes 62. Number
      // allows 0, hence the separate test that the interval is above it.
      double bytes = 0, ms = 0;
      if (!Number(argv[i + 1], bytes) || !Number(argv[i + 2], ms) || bytes < 1 || bytes > 4096 || ms <= 0) {
        Usage(stderr);
        return 2;
      }
      options.packet_bytes = static_cast<unsigned>(bytes);
      options.packet_ms = ms;
      // Steps over both values; the loop's own increment then moves on to the next option.
      i += 2;
    } else if (arg == "--free" && has_value) {
      char* end = nullptr;
      const char* text = argv[++i];
      // Base 0 lets the prefix choose the notation: 16, 0x10 and 020 are the same seed. The seed
      // is an integer parsed in full here, because a double could not hold every 64-bit value
      // exactly.
      options.seed = std::strtoull(text, &end, 0);
      if (!end || *end != '\0' || end == text) {
        Usage(stderr);
        return 2;
      }
      options.freedom = true;
    } else if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    } else {
      Usage(stderr);
      return 2;
    }
  }
  // The link is the only option that must be given. The test waits until the loop is done because
  // options may come in any order.
  if (options.link_path.empty()) {
    Usage(stderr);
    return 2;
  }

  // Block the stop signals before any thread exists, so that only sigwait() sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // Threads inherit this mask from the thread that creates them. A stop signal that arrives while
  // Start() is still running stays pending, and sigwait() picks it up afterwards, so Stop() still
  // runs.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  zorbin_sim::Simulator sim(options);
  if (!sim.Start()) {
    std::fprintf(stderr, "zorbin-sim: %s\n", sim.LastError().c_str());
    return 1;
  }
  std::printf("zorbin-sim: %s -> %s\n", options.link_path.c_str(), sim.PortPath().c_str());
  // Into a pipe or a file stdout is fully buffered, and the process now blocks for as long as it
  // runs. Without the flush, a script waiting for this line would not see it until the end.
  std::fflush(stdout);

  int signal_number = 0;
  // The main thread sleeps here for the whole run. Which of the two signals came makes no
  // difference to what follows.
  sigwait(&stop_signals, &signal_number);
  sim.Stop();
  // Read after Stop(), so that an error recorded during the shutdown is reported too and turns the
  // exit status into 1.
  const std::string error = sim.LastError();
  if (!error.empty()) {
    std::fprintf(stderr, "zorbin-sim: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
