// The commands of zorbin-cli. Each one runs the window's action scripts on
// the engine of a Session and returns the process exit status.
#pragma once

#include <string>
#include <vector>

namespace zorbin_cli {

struct GlobalOptions {
  bool trace = false;
};

int CommandList(const GlobalOptions& g, bool json);
int CommandInfo(const GlobalOptions& g, const std::string& port);
// `output` empty or "-": standard output.
int CommandRead(const GlobalOptions& g, const std::string& port, const std::string& output);
// `json`: the converter's result on standard output, with the groups of
// blocks stored and not stored.
int CommandWrite(const GlobalOptions& g, const std::string& port, const std::string& file, bool json);
// `ports` empty with `all`: every attached converter. `json`: a JSON array
// of the converters' results in place of the table.
int CommandApply(const GlobalOptions& g, const std::string& file, bool all, const std::vector<std::string>& ports,
                 bool json);
int CommandRestart(const GlobalOptions& g, const std::string& port);
int CommandBoot(const GlobalOptions& g, const std::string& port);
int CommandUpdate(const GlobalOptions& g, const std::string& port, const std::string& program);
int CommandKey(const GlobalOptions& g, const std::string& port);

}  // namespace zorbin_cli
