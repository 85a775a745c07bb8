// The commands of zorbin-cli. Each one runs the window's action scripts on
// the engine of a Session and returns the process exit status.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cli/command_output.h"

namespace zorbin_cli {

struct GlobalOptions {
  bool trace = false;
  // --backup of the commands that write: the folder the converter's
  // settings are saved to before anything is written; empty: none.
  std::string backup_dir;
  // station --verify: each converter is compared with the file, not written.
  bool verify_only = false;
  Verbosity verbosity = Verbosity::Normal;  // -q, -v
};

int CommandList(const GlobalOptions& g, bool json);
// The port names of the converter bridges present, one a line; nothing sent.
int CommandListNames(const GlobalOptions& g);
// `json`: the identification and the settings as data.
int CommandInfo(const GlobalOptions& g, const std::string& port, bool json);
// `output` empty or "-": standard output. `json`: the settings as data on
// standard output (and the file too when `output` names one).
int CommandRead(const GlobalOptions& g, const std::string& port, const std::string& output, bool json);
// `json`: the converter's result on standard output, with the groups of
// blocks stored and not stored.
int CommandWrite(const GlobalOptions& g, const std::string& port, const std::string& file, bool json);
// `ports` empty with `all`: every attached converter. `json`: a JSON array
// of the converters' results in place of the table.
// `jobs`: how many converters are written at once, each by a worker process
// of its own (0: all; 1: one after another in this process).
int CommandApply(const GlobalOptions& g, const std::string& file, bool all, const std::vector<std::string>& ports,
                 std::size_t jobs, bool json);
// One converter of a parallel apply or the station, in a worker process:
// its result as one JSON object on standard output; stop requests from the
// parent on standard input.
int CommandApplyWorker(const GlobalOptions& g, const std::string& file, const std::string& port);
// Runs until stopped: every converter that appears is given `settle_ms` to
// start, then written and read back (one in its boot loader is reported and
// left alone), one line each; `log_path` gets one JSON line per converter.
int CommandStation(const GlobalOptions& g, const std::string& file, const std::string& log_path, bool no_color,
                   int settle_ms);
// Reads the converter and compares its settings with the file's, writing
// nothing: 0 when they agree, kExitMismatch when not.
int CommandVerify(const GlobalOptions& g, const std::string& port, const std::string& file, bool json);
// The same comparison between two sides, each a settings file or a port.
int CommandDiff(const GlobalOptions& g, const std::string& a, const std::string& b, bool json);
// Why each converter port can or cannot be used by this user, with fixes;
// 0 when PORT (without it: at least one converter) is usable, otherwise the
// status of the first problem.
int CommandDoctor(const GlobalOptions& g, const std::string& port, bool json);
int CommandRestart(const GlobalOptions& g, const std::string& port);
int CommandBoot(const GlobalOptions& g, const std::string& port);
int CommandUpdate(const GlobalOptions& g, const std::string& port, const std::string& program);
int CommandKey(const GlobalOptions& g, const std::string& port);

}  // namespace zorbin_cli
