// The command line of zorbin-cli, parsed with CLI11.
#include "cli/cli.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "cli/command_output.h"
#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/platform.h"

#ifndef ZORBIN_CLI_VERSION
#define ZORBIN_CLI_VERSION "unknown"
#endif

namespace zorbin_cli {

std::string ExitCodeHelp() {
  return std::string("Exit status:\n") +
         "  0      success\n"
         "  1-63   apply, station: the number of converters not written, those in their boot loader\n"
         "         included (63: 63 or more)\n"
         "  64     the command line is wrong\n"
         "  65     the settings file cannot be loaded (the line that failed is named)\n"
         "  66     no converter port of that name, or the port has gone\n"
         "  67     the port is busy: another program has it open\n"
         "  68     no access to the port: " +
         NoAccessHelp() + "\n" +
         "  69     the converter is silent or gives no valid answer after three tries\n"
         "  70     write: the converter reads back differently from the file; verify, diff: the\n"
         "         settings differ\n"
         "  71     the converter runs its boot loader (restart it first)\n"
         "  72     the output file cannot be written; --backup: the backup cannot be written\n"
         "         (the converter is not written then)\n"
         "  73     the updater program cannot be started\n"
         "  74     key: no key was touched to the reader in time\n"
         "  75     the port cannot be opened for another reason\n"
         "  78     update: the updater program ended with a non-zero status (named in the message)\n"
         "  79     restart, boot, update: afterwards the converter answers as before (restart: the boot\n"
         "         loader; boot: the main firmware; update: the boot loader still answers)\n"
         "  130    " +
         InterruptHelp() +
         "; the port is left closed and\n"
         "         its control line released. While write or apply stores a group of blocks\n"
         "         (modes, keys, baud), a first stop lets that group finish and starts no other;\n"
         "         a second one stops at once. Either way the groups stored and not stored are\n"
         "         named\n";
}

namespace {

constexpr const char* kPortHelp = "The converter's port (default: $ZORBIN_PORT)";

std::string BackupHelp() {
  return "Before anything is written, save the converter's settings as DIR/<device id>-<UTC time>.cfg\n"
         "(the window's save format); a converter whose backup cannot be written is not written\n"
         "(exit status 72)";
}

}  // namespace

int Run(int argc, char** argv) {
  CLI::App app{
      "zorbin-cli: configure Zorbin interface converters from a terminal or a script.\n"
      "Runs the same engine, steps and action scripts as the zorbin window. Converters are\n"
      "found on CP210x and CH340 ports and on the paths in ZORBIN_VIRTUAL_PORTS." +
          std::string(PortHelp()),
      "zorbin-cli"};
  app.set_version_flag("--version", std::string("zorbin-cli ") + ZORBIN_CLI_VERSION);
  app.require_subcommand(0, 1);
  app.fallthrough();
  app.footer(ExitCodeHelp() +
             "\nEnvironment:\n"
             "  ZORBIN_VIRTUAL_PORTS  " +
             VirtualPortsHelp() + "\n" +
             "  ZORBIN_TRACE          file the frame trace is appended to (unless --trace)\n"
             "  ZORBIN_PORT           the port of a command that names none (apply: the port to write\n"
             "                        without --all or ports)\n");

  GlobalOptions global;
  bool quiet = false, verbose = false;
  CLI::Option* quiet_flag =
      app.add_flag("-q,--quiet", quiet, "Say nothing on standard error but errors (no progress, no notes)");
  app.add_flag("-v,--verbose", verbose, "Also name every action script run on a converter, with its time")
      ->excludes(quiet_flag);
  app.add_flag("--trace", global.trace,
               "Print every frame to standard error: requests and replies as hex with a time\n"
               "stamp in ms, the port, retries, timeouts, broken replies and discarded input");

  std::string port, file, output, program, log;
  std::vector<std::string> ports;
  bool json = false, all = false, worker = false, no_color = false;
  std::size_t jobs = 0;
  int settle_ms = 4000;

  CLI::App* list = app.add_subcommand("list",
                                      "List every converter found: port, bridge, main firmware or boot "
                                      "loader, device ID");
  bool names = false;
  list->add_flag("--json", json, "Machine-readable output (a JSON array)");
  list->add_flag("--names", names,
                 "Only the name of every converter bridge's port, one a line, without asking the converters\n"
                 "(fast: for shell completion and scripts)")
      ->excludes("--json");

  CLI::App* info = app.add_subcommand("info",
                                      "Show the identification and the settings summary, as the "
                                      "information page shows them");
  info->add_option("PORT", port, kPortHelp);
  info->add_flag("--json", json,
                 "Machine-readable output: the identification and the settings as data (a JSON object)");

  CLI::App* read = app.add_subcommand("read",
                                      "Read the whole configuration and write the settings file of the "
                                      "window's save (standard output without -o)");
  read->add_option("PORT", port, kPortHelp);
  read->add_option("-o,--output", output, "The settings file to write (used as named; - for standard output)");
  read->add_flag("--json", json,
                 "The settings as data on standard output (a JSON object) in place of the file; with -o the\n"
                 "file is written as well");

  CLI::App* verify = app.add_subcommand(
      "verify",
      "Read the converter and compare its settings with the file's, writing nothing: the active and saved\n"
      "mode, each mode's options, the keys and the active key, the baud table and its active entry. Each\n"
      "difference is named (exit status 70)");
  verify->add_option("PORT", port, kPortHelp);
  verify->add_option("FILE", file, "The settings file (*.cfg)");
  verify->add_flag("--json", json, "Machine-readable result (a JSON object with the differences)");

  std::string side_b;
  CLI::App* diff = app.add_subcommand(
      "diff",
      "Compare the settings of A and B, each a settings file (*.cfg) or a converter's port, as verify does;\n"
      "a file beside a converter is taken as a write would leave it there. Writes nothing");
  diff->add_option("A", file, "A settings file or a port")->required();
  diff->add_option("B", side_b, "A settings file or a port")->required();
  diff->add_flag("--json", json, "Machine-readable result (a JSON object with the differences)");

  CLI::App* doctor = app.add_subcommand(
      "doctor",
      "Say why each converter port can or cannot be used by this user, each finding with its fix: the\n"
      "USB-serial ports with driver, USB IDs and product, access to the node, who holds a busy port, the\n"
      "udev rule, the CP210x GPIO, ModemManager and brltty, and the probe of every usable port");
  doctor->add_option("PORT", port, "Only this port");
  doctor->add_flag("--json", json, "Machine-readable result (a JSON object)");

  CLI::App* write = app.add_subcommand(
      "write",
      "Load a settings file by the window's load rules, write modes, options, keys and the baud table as the\n"
      "window's three save buttons do (selecting the file's mode first), then read back and compare");
  write->add_option("PORT", port, kPortHelp);
  write->add_option("FILE", file, "The settings file (*.cfg)");
  write->add_flag("--json", json,
                  "Machine-readable result on stdout (a JSON object with the groups \"stored\" and\n"
                  "\"not_stored\": modes, keys, baud)");

  write->add_option("--backup", global.backup_dir, BackupHelp())->type_name("DIR");

  CLI::App* apply = app.add_subcommand(
      "apply",
      "Run write on every attached converter in main firmware (--all) or on the ports named, all at once\n"
      "(each converter by a zorbin-cli process of its own; --jobs caps how many); one progress line per\n"
      "converter on stderr as it finishes, a summary table on stdout in the order of the ports. Converters\n"
      "in their boot loader are listed and skipped. Exit status: the number of converters that failed");
  apply->add_option("FILE", file, "The settings file (*.cfg)")->required();
  apply->add_option("PORT", ports, "Ports to write (instead of --all)");
  apply->add_flag("--all", all, "Every attached converter");
  apply->add_option("--jobs", jobs, "Write at most N converters at a time (1: one after another, as one process)")
      ->check(CLI::PositiveNumber);
  apply->add_option("--backup", global.backup_dir, BackupHelp())->type_name("DIR");
  // One converter of a parallel apply or of the station; not for people.
  apply->add_flag("--worker", worker)->group("");
  apply->add_flag("--verify", global.verify_only)->group("");
  apply->add_flag("--json", json,
                  "Machine-readable results on stdout in place of the table (a JSON array, one object per\n"
                  "converter with the groups \"stored\" and \"not_stored\": modes, keys, baud)");

  CLI::App* station = app.add_subcommand(
      "station",
      "Run until stopped (Ctrl-C): every converter plugged in is given the settle time to start, then the\n"
      "file is written into it and read back, as write does; a converter in its boot loader is reported and\n"
      "not touched. One line per converter on stdout (time, port, identification, result), in colour with a\n"
      "bell on failure when stdout is a terminal. A converter is written once while it stays plugged in;\n"
      "unplugged and plugged in again, it is written again. Ctrl-C ends with a summary. Exit status: 0 when\n"
      "nothing failed, otherwise the number of converters that failed");
  station->add_option("FILE", file, "The settings file (*.cfg)")->required();
  station->add_option("--log", log,
                      "Append one JSON line per converter to this file (time, port, identification, result,\n"
                      "groups stored and not stored); flushed after each line, never truncated");
  station->add_flag("--no-color", no_color, "No colours and no bell");
  CLI::Option* station_backup = station->add_option("--backup", global.backup_dir, BackupHelp())->type_name("DIR");
  station
      ->add_flag("--verify", global.verify_only,
                 "Write nothing: compare every converter plugged in with the file, as verify does (a checking\n"
                 "station after a writing one); the same lines and log")
      ->excludes(station_backup);
  station->add_option("--settle", settle_ms, "Milliseconds a converter that appears is given to start (4000)")
      ->check(CLI::Range(0, 600000));

  CLI::App* restart = app.add_subcommand("restart",
                                         "Restart the converter (boot loader: start the main firmware) "
                                         "and report which firmware answers");
  restart->add_option("PORT", port, kPortHelp);

  CLI::App* boot = app.add_subcommand("boot", "Restart the converter into its boot loader");
  boot->add_option("PORT", port, kPortHelp);

  CLI::App* update = app.add_subcommand(
      "update",
      "Restart the converter into its boot loader, run the updater PROGRAM (no arguments), wait for it,\n"
      "let the converter settle for 5 s and connect to it again");
  update->add_option("PORT", port, kPortHelp);
  update->add_option("PROGRAM", program,
                     "The firmware updater: on Linux an executable ELF file or a script starting with #!;\n"
                     "on Windows a Windows program (*.exe)");

  update->add_option("--backup", global.backup_dir, BackupHelp())->type_name("DIR");

  CLI::App* key = app.add_subcommand(
      "key",
      "Read a TM key through the converter's reader (switches the converter into TM mode, as the window\n"
      "does); the countdown runs on stderr, the key's 16 digits go to stdout");
  key->add_option("PORT", port, kPortHelp);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e);
    return status == 0 ? kExitOk : kExitUsage;
  }
  if (app.get_subcommands().empty()) {
    std::fprintf(stderr,
                 "zorbin-cli: a command is required: list, info, read, write, verify, diff, doctor, apply, station, "
                 "restart, boot, update or key\nRun with --help for more information.\n");
    return kExitUsage;
  }
  global.verbosity = quiet ? Verbosity::Quiet : verbose ? Verbosity::Verbose : Verbosity::Normal;
  SetVerbosity(global.verbosity);

  // The port a command names, or ZORBIN_PORT's; a command of a port and a
  // file given only the file takes the port from there too.
  const char* env_port = std::getenv("ZORBIN_PORT");
  const bool has_env_port = env_port && *env_port;
  for (auto [command, second, second_name] :
       {std::tuple{write, &file, "FILE"}, std::tuple{verify, &file, "FILE"}, std::tuple{update, &program, "PROGRAM"}}) {
    if (!*command || !second->empty()) continue;
    if (!port.empty() && has_env_port) {
      *second = port;
      port.clear();
      continue;
    }
    if (!port.empty() || has_env_port) {
      std::fprintf(stderr, "zorbin-cli: %s: %s is required\nRun with --help for more information.\n",
                   command->get_name().c_str(), second_name);
      return kExitUsage;
    }
  }
  for (CLI::App* command : {info, read, verify, write, restart, boot, update, key}) {
    if (!*command || !port.empty()) continue;
    if (!has_env_port) {
      std::fprintf(stderr,
                   "zorbin-cli: %s: PORT is required (or set ZORBIN_PORT)\nRun with --help for more information.\n",
                   command->get_name().c_str());
      return kExitUsage;
    }
    port = env_port;
  }
  if (*apply && !all && ports.empty() && has_env_port) ports.push_back(env_port);

  if (*apply && worker) {
    if (all || ports.size() != 1) {
      std::fprintf(stderr, "zorbin-cli: apply --worker takes one port\n");
      return kExitUsage;
    }
    return CommandApplyWorker(global, file, ports.front());
  }
  if (*apply && all == !ports.empty()) {
    std::fprintf(stderr,
                 "zorbin-cli: apply: give either --all or the ports to write\n"
                 "Run with --help for more information.\n");
    return kExitUsage;
  }

  if (*list && names) return CommandListNames(global);
  if (*list) return CommandList(global, json);
  if (*info) return CommandInfo(global, port, json);
  if (*read) return CommandRead(global, port, output, json);
  if (*verify) return CommandVerify(global, port, file, json);
  if (*diff) return CommandDiff(global, file, side_b, json);
  if (*write) return CommandWrite(global, port, file, json);
  if (*doctor) return CommandDoctor(global, port, json);
  if (*apply) return CommandApply(global, file, all, ports, jobs, json);
  if (*station) return CommandStation(global, file, log, no_color, settle_ms);
  if (*restart) return CommandRestart(global, port);
  if (*boot) return CommandBoot(global, port);
  if (*update) return CommandUpdate(global, port, program);
  if (*key) return CommandKey(global, port);
  return kExitUsage;
}

}  // namespace zorbin_cli
