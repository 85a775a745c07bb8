// zorbin-cli's command line: the commands, their options and help, the exit
// codes. Run() is the whole program short of its signal handling.
#pragma once

namespace zorbin_cli {

int Run(int argc, char** argv);

}  // namespace zorbin_cli
