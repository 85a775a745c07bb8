// The command line of zorbin-cli, parsed with CLI11: the commands, help
// wrapped to the terminal, each command's own exit statuses, and mistakes
// answered with what to type instead.
#include "cli/cli.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "cli/command_output.h"
#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/platform.h"
#include "cli/texts.h"

#ifndef ZORBIN_CLI_VERSION
// A build that defines no version still compiles, and --version then prints "zorbin-cli unknown".
#define ZORBIN_CLI_VERSION "unknown"
#endif

namespace zorbin_cli {
namespace {

// Largest value --jobs accepts. The limit is enforced after parsing, and the error message takes
// its number from here too.
constexpr std::size_t kMaxJobs = 64;
// Ten minutes in milliseconds, the longest --settle. It must stay within int, because the parsed
// long is cast to int for CommandStation.
constexpr int kMaxSettleMs = 600000;
// Labels are padded to this width: "  1-63" has 6 characters and gets 3 blanks. A label that
// reaches 9 characters would run into its text, and a longer one would be cut.
constexpr std::size_t kStatusColumn = 9;  // where an exit status's words start
// Shared by the commands that fall back to ZORBIN_PORT. doctor has its own text, since a missing
// port means something else there.
constexpr const char* kPortHelp = "The converter's port (default: $ZORBIN_PORT)";

// One text for the four commands that take --backup. The 72 is written out here as it is in the
// labels of ExitRows, so a change of kExitOutput has to be carried into both.
std::string BackupHelp() {
  return "Before anything is written, save the converter's settings as DIR/<device id>-<UTC time>.cfg (the "
         "window's save format); a converter whose backup cannot be written is not written (exit status 72)";
}

// One line of the exit status table. The number in `code` selects the row and is never printed;
// what the user sees is `label`, so the two have to be kept in step by hand.
struct ExitRow {
  int code;           // the first status of the row
  const char* label;  // as printed: "1-63", "130"
  std::string text;
};

// The order here is the printed order, whatever order a command lists its codes in. A command asks
// for the whole range 1-63 by naming 1. The last row is keyed kExitInterrupted + 2, and the
// `command` lambda in Run adds the same expression, so both have to change together or the row
// drops out of the commands' help.
std::vector<ExitRow> ExitRows() {
  return {
      {kExitOk, "0", "success"},
      {1, "1-63",
       "apply, station: the number of converters not written, those skipped in their boot loader included (63: 63 "
       "or more)"},
      {kExitUsage, "64", "the command line is wrong"},
      {kExitFile, "65", "the settings file cannot be loaded (the line that failed is named)"},
      {kExitPortNotFound, "66", "no converter port of that name, or the port has gone"},
      {kExitPortBusy, "67", "the port is busy: another program has it open"},
      {kExitNoAccess, "68", std::string("no access to the port: ") + NoAccessHelp()},
      {kExitSilent, "69", "the converter is silent or gives no valid answer after three tries"},
      {kExitMismatch, "70",
       "write: the converter reads back differently from the file; verify, diff: the settings differ"},
      {kExitBootLoader, "71", "the converter runs its boot loader (restart it first)"},
      {kExitOutput, "72",
       "the output file or the log cannot be written; --backup: the backup cannot be written (the converter is not "
       "written then)"},
      {kExitUpdater, "73", "the updater program is missing, unreadable or cannot be started"},
      {kExitNoKey, "74", "key: no key was touched to the reader in time"},
      {kExitPortError, "75", "the port cannot be opened for another reason"},
      {kExitNoControlLine, "76",
       "the bridge offers no control line here (a CP210x without a usable GPIO3; the message names why)"},
      {kExitUpdaterFailed, "78", "update: the updater program ended with a non-zero status (named in the message)"},
      {kExitNotRestarted, "79",
       "restart, boot, update: afterwards the converter answers as before (restart, update: the boot loader; "
       "boot: the main firmware)"},
      {kExitInterrupted + 2, "130",
       std::string(InterruptHelp()) +
           "; the port is left closed and its control line released. While write, apply or station stores a group "
           "of blocks (modes, keys, baud), a first stop lets that group finish and starts no other; a second one "
           "stops at once. Either way the groups stored and not stored are named"},
  };
}

// The exit statuses of `codes` (all when empty), one row each, wrapped.
std::string ExitStatusText(std::size_t width, const std::vector<int>& codes = {}) {
  bool writes = codes.empty();
  for (int c : codes) writes = writes || c == kExitFile;
  std::string out = "Exit status:\n";
  for (const ExitRow& row : ExitRows()) {
    // An empty list selects every row. A code that matches no row is passed over without a
    // message, and a code listed twice still prints its row once.
    bool wanted = codes.empty();
    for (int c : codes) wanted = wanted || c == row.code;
    if (!wanted) continue;
    std::string label = std::string("  ") + row.label;
    // Padding and cutting in one step: "  64" grows from 4 to 9 characters, so the words of every
    // row begin in the same column.
    label.resize(kStatusColumn, ' ');
    std::string text = row.text;
    // The rule of the groups of blocks is for the commands that write.
    if (row.code == kExitInterrupted + 2 && !writes)
      text = std::string(InterruptHelp()) + "; the port is left closed and its control line released";
    // The column passed to Wrap is the width the label was padded to, which keeps the two in line.
    out += Wrap(label + text, width, kStatusColumn) + "\n";
  }
  return out;
}

// Help text broken at blanks to fit the terminal, descriptions in a column
// of their own.
class WrappingFormatter : public CLI::Formatter {
 public:
  // The width is fixed when the formatter is made. The label calls replace CLI11's words for
  // subcommands, so that help speaks of commands as the error messages do.
  explicit WrappingFormatter(std::size_t width) : width_(width) {
    column_width(24);
    label("SUBCOMMAND", "COMMAND");
    label("SUBCOMMANDS", "COMMANDS");
  }
  // An app without a description yields nothing at all, so that help does not open with two empty
  // lines.
  std::string make_description(const CLI::App* app) const override {
    const std::string& d = app->get_description();
    return d.empty() ? std::string() : Wrap(d, width_) + "\n\n";
  }
  // CLI11 places the description beside the option's name, so it is broken to the narrower width
  // that remains there and not to the whole terminal.
  std::string make_option_desc(const CLI::Option* opt) const override {
    return Wrap(opt->get_description(), DescriptionWidth());
  }
  // The text is broken into lines first; format_help then indents what follows each line break to
  // the column, which keeps long descriptions clear of the command names.
  std::string make_subcommand(const CLI::App* sub) const override {
    std::stringstream out;
    CLI::detail::format_help(out, sub->get_display_name(true), Wrap(sub->get_description(), DescriptionWidth()),
                             get_column_width());
    return out.str();
  }
  std::string make_usage(const CLI::App* app, std::string name) const override {
    // A command is required: shown without brackets, whatever the parser's
    // own count of required subcommands (kept at 0 to answer in our words).
    if (!app->get_parent()) return "Usage: " + name + " [OPTIONS] COMMAND [ARGUMENTS]\n";
    return Formatter::make_usage(app, name);
  }

 private:
  // A terminal of 80 columns leaves 80 - 24 = 56 for descriptions. At 44 or fewer the result stays
  // at 20, so text runs past the edge of a very narrow terminal. The comparison comes before the
  // subtraction because the values are unsigned: 10 - 24 would wrap to a huge width.
  std::size_t DescriptionWidth() const {
    const std::size_t column = get_column_width();
    return width_ > column + 20 ? width_ - column : 20;
  }
  std::size_t width_;
};

// The names offered for a mistyped command. The list is kept by hand beside the commands
// registered in Run and the sentence Run prints when no command is given; a new command has to be
// added to all three.
const std::vector<std::string>& CommandNames() {
  static const std::vector<std::string> names = {"list",  "doctor",  "info",    "read", "verify", "diff", "write",
                                                 "apply", "station", "restart", "boot", "update", "key"};
  return names;
}

// A word of the command line that names no command or option, and the name
// meant: "'lst'; did you mean 'list'?". "" when every word is known or
// nothing is near.
std::string Suggestion(const CLI::App& app, int argc, char** argv) {
  // Null until a word names a command. From then on that command's options count as known, and
  // bare words are taken as its arguments.
  const CLI::App* command = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    // Whatever follows "--" is an argument even if it begins with a dash, so there is nothing left
    // to suggest.
    if (word == "--") break;
    if (word.rfind("--", 0) == 0) {
      // The value is cut off before comparing: "--jbs=4" is looked up as "--jbs". Without '=' find
      // gives npos and the whole word stays.
      word = word.substr(0, word.find('='));
      // The program's own long options are accepted before and after the command, so they are
      // known in either place. This list does not follow the add_flag calls in Run; a new global
      // flag has to be entered here as well.
      std::vector<std::string> options = {"--help", "--trace", "--version", "--quiet", "--verbose"};
      if (command)
        for (const CLI::Option* o : command->get_options())
          for (const std::string& n : o->get_lnames()) options.push_back("--" + n);
      // CLI11 gives long names without their dashes, which is why they were added above: both
      // sides of this comparison carry them.
      bool known = false;
      for (const std::string& o : options) known = known || o == word;
      if (known) continue;
      const std::string near = Nearest(word, options);
      // The first unknown option settles the answer. When nothing is near it, later words are not
      // examined.
      return near.empty() ? std::string() : "did you mean '" + near + "'?";
    }
    // Short options are not checked. An empty argument is harmless here, since word[0] of an empty
    // std::string is the terminating null character. The global options take no separate value, so
    // the first bare word can only be meant as the command.
    if (word[0] == '-' || command) continue;
    // With an empty filter CLI11 returns every registered command. The form without an argument
    // would return those already parsed, which after a failed parse may be none.
    for (const CLI::App* sub : app.get_subcommands({}))
      if (sub->get_name() == word) command = sub;
    if (command) continue;
    const std::string near = Nearest(word, CommandNames());
    return near.empty() ? std::string() : "did you mean '" + near + "'?";
  }
  return {};
}

// Prints the message and returns the status, so that Run can end with `return UsageError(...)`.
// Line ends and full stops are trimmed from the message because the suggestion is joined on with
// "; ". The second character decides the case: "The ..." becomes "the ...", while "PORT ..." and
// "--quiet ..." stay as they are.
int UsageError(const std::string& message, const std::string& suggestion = {}) {
  std::string text = message;
  // The parser's sentences begin in capitals; a name (PORT) stays as it is.
  if (text.size() > 1 && std::islower(static_cast<unsigned char>(text[1])))
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  while (!text.empty() && (text.back() == '\n' || text.back() == '.')) text.pop_back();
  // The joined suggestion is a temporary that lives until the end of this full expression, so its
  // c_str() is valid during the call but could not be kept in a variable.
  std::fprintf(stderr, "zorbin-cli: %s%s\nRun 'zorbin-cli --help' or 'zorbin-cli COMMAND --help' for more.\n",
               text.c_str(), suggestion.empty() ? "" : ("; " + suggestion).c_str());
  return kExitUsage;
}

// A whole number from `low` to `high`; false for anything else.
bool WholeNumber(const std::string& text, long low, long high, long* out) {
  // Nine digits reach at most 999999999, which fits a 32-bit long, so std::stol below cannot
  // overflow or throw. Leading zeros count towards the nine. Signs, blanks and hex digits are
  // refused by the loop.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  *out = std::stol(text);
  // The value is already stored when the range is tested: "65" against a limit of 64 returns false
  // and leaves 65 in *out. Callers must not use it after a false.
  return *out >= low && *out <= high;
}

}  // namespace

// The full table at a fixed 80 columns, independent of the terminal that Run measures.
std::string ExitCodeHelp() { return ExitStatusText(80); }

// Declares the options, parses, checks what the parser was not told to check, fills in a missing
// port and then calls the one command chosen. CLI11 writes through references to the locals below,
// so they have to be declared before the options and outlive the parse.
int Run(int argc, char** argv) {
  const std::size_t width = TerminalColumns();
  CLI::App app{
      "zorbin-cli: configure Zorbin interface converters from a terminal or a script. Runs the same engine, steps "
      "and action scripts as the zorbin window. Converters are found on CP210x and CH340 ports and on the paths in "
      "ZORBIN_VIRTUAL_PORTS." +
          std::string(PortHelp()),
      "zorbin-cli"};
  // Set before any command is added, because a command copies the formatter of its parent when it
  // is created.
  app.formatter(std::make_shared<WrappingFormatter>(width));
  app.set_version_flag("--version", std::string("zorbin-cli ") + ZORBIN_CLI_VERSION);
  // The minimum is 0 so that a missing command is answered by our own sentence after the parse.
  // The maximum of 1 is what lets commands share variables and the dispatch at the end stop at the
  // first match.
  app.require_subcommand(0, 1);
  // Lets a global flag follow the command, as in "zorbin-cli read --trace". Commands inherit this
  // too, so it also comes before them.
  app.fallthrough();

  // Handed to each command. Several options below write straight into it, so --backup, --trace and
  // --verify do not appear as arguments of the Command functions.
  GlobalOptions global;
  bool quiet = false, verbose = false;
  app.add_flag("-q,--quiet", quiet, "Say nothing on standard error but errors (no progress, no notes)");
  app.add_flag("-v,--verbose", verbose, "Also name every action script run on a converter, with its time");
  app.add_flag("--trace", global.trace,
               "Print every frame to standard error: requests and replies as hex with a time stamp in ms, the port, "
               "retries, timeouts, broken replies and discarded input");

  // Shared between commands, as one run has only one: `file` is FILE for write and A for diff. The
  // two numbers are read as text so that WholeNumber can refuse them with a message that names the
  // range.
  std::string port, file, output, program, log, jobs_text, settle_text;
  std::vector<std::string> ports;
  bool json = false, all = false, worker = false, no_color = false;

  // Each command's help names its own exit statuses; the whole table is
  // the program's help.
  auto command = [&app, width](const char* name, const std::string& description, std::vector<int> codes) {
    CLI::App* sub = app.add_subcommand(name, description);
    sub->group("Commands");
    // `codes` is a copy, so the addition stays with this command. Each command can be interrupted,
    // and none has to list that status itself.
    codes.push_back(kExitInterrupted + 2);
    sub->footer(ExitStatusText(width, codes));
    return sub;
  };
  // What can go wrong in reaching a converter, common to the commands that talk to a single one.
  const std::vector<int> port_codes = {kExitUsage,  kExitPortNotFound, kExitPortBusy,     kExitNoAccess,
                                       kExitSilent, kExitPortError,    kExitNoControlLine};
  // Puts success and the port statuses in front of a command's own. with({}) gives 1 + 7 = 8
  // codes, and with the interrupt added by `command` the help shows 9 rows.
  auto with = [&port_codes](std::vector<int> extra) {
    std::vector<int> codes = {kExitOk};
    codes.insert(codes.end(), port_codes.begin(), port_codes.end());
    codes.insert(codes.end(), extra.begin(), extra.end());
    return codes;
  };

  // This list is written out and not built by `with`, so the help of list shows only these
  // statuses and the interrupt.
  CLI::App* list = command("list", "List every converter found: port, bridge, main firmware or boot loader, device ID",
                           {kExitOk, kExitUsage, kExitPortError});
  bool names = false;
  list->add_flag("--json", json, "Machine-readable output (a JSON array)");
  list->add_flag("--names", names,
                 "Only the name of every converter bridge's port, one a line, without asking the converters (fast: "
                 "for shell completion and scripts)");

  CLI::App* doctor = command("doctor",
                             "Say why each converter port can or cannot be used by this user, each finding with its "
                             "fix: the USB-serial ports with driver, USB IDs and product, access to the node, who "
                             "holds a busy port, the udev rule, the CP210x GPIO, ModemManager and brltty, and the "
                             "probe of every usable port",
                             with({}));
  // Not filled from ZORBIN_PORT: doctor is left out of the loop that does so, and an empty port
  // reaches CommandDoctor as it is.
  doctor->add_option("PORT", port, "Only this port");
  doctor->add_flag("--json", json, "Machine-readable result (a JSON object)");

  CLI::App* info = command("info",
                           "Say which firmware answers and show the identification and, for the main firmware, the "
                           "settings summary of the information page",
                           with({}));
  // Not marked required, since ZORBIN_PORT may supply it. The check has to wait until after the
  // parse; the same holds for the other PORT options with this help text.
  info->add_option("PORT", port, kPortHelp);
  info->add_flag("--json", json,
                 "Machine-readable output: the identification and the settings as data (a JSON object)");

  CLI::App* read = command("read",
                           "Read the whole configuration and write the settings file of the window's save (standard "
                           "output without -o)",
                           with({kExitBootLoader, kExitOutput}));
  read->add_option("PORT", port, kPortHelp);
  read->add_option("-o,--output", output, "The settings file to write (used as named; - for standard output)");
  read->add_flag("--json", json,
                 "The settings as data on standard output (a JSON object) in place of the file; with -o the file is "
                 "written as well");

  CLI::App* verify = command("verify",
                             "Read the converter and compare its settings with the file's, writing nothing: the active "
                             "and saved mode, each mode's options, the keys and the active key, the baud table and its "
                             "active entry. Each difference is named",
                             with({kExitFile, kExitMismatch, kExitBootLoader}));
  // Arguments fill in this order, so a single one lands in `port` even when it is meant as the
  // file. Run sorts that out after the parse; swapping the two options would break it.
  verify->add_option("PORT", port, kPortHelp);
  verify->add_option("FILE", file, "The settings file (*.cfg)");
  verify->add_flag("--json", json, "Machine-readable result (a JSON object with the differences)");

  std::string side_b;
  CLI::App* diff = command("diff",
                           "Compare the settings of A and B, each a settings file (*.cfg) or a converter's port, as "
                           "verify does; a file beside a converter is taken as a write would leave it there. Writes "
                           "nothing",
                           with({kExitFile, kExitMismatch, kExitBootLoader}));
  // Both sides are required by the parser itself, because ZORBIN_PORT is not consulted for diff.
  diff->add_option("A", file, "A settings file or a port")->required();
  diff->add_option("B", side_b, "A settings file or a port")->required();
  diff->add_flag("--json", json, "Machine-readable result (a JSON object with the differences)");

  CLI::App* write = command("write",
                            "Load a settings file by the window's load rules, write modes, options, keys and the baud "
                            "table as the window's three save buttons do (selecting the file's mode first), then read "
                            "back and compare",
                            with({kExitFile, kExitMismatch, kExitBootLoader, kExitOutput}));
  write->add_option("PORT", port, kPortHelp);
  write->add_option("FILE", file, "The settings file (*.cfg)");
  // type_name only changes the word shown in help. Whether the folder exists is checked once in
  // Run, for all commands that take this option.
  write->add_option("--backup", global.backup_dir, BackupHelp())->type_name("DIR");
  write->add_flag("--json", json,
                  "Machine-readable result on stdout (a JSON object with the groups \"stored\" and \"not_stored\": "
                  "modes, keys, baud)");

  CLI::App* apply = command(
      "apply",
      "Run write on every attached converter in main firmware (--all) or on the ports named, all at once (each "
      "converter by a zorbin-cli process of its own; --jobs caps how many); one progress line per converter on "
      "stderr as it finishes, a summary table on stdout in the order of the ports. Converters in their boot loader "
      "are listed, skipped and counted as not written",
      {kExitOk, 1, kExitUsage, kExitFile, kExitPortNotFound, kExitPortError});
  // The file comes before the ports here, the reverse of write, because the list of ports takes
  // all arguments that remain.
  apply->add_option("FILE", file, "The settings file (*.cfg)")->required();
  apply->add_option("PORT", ports, "Ports to write (instead of --all)");
  apply->add_flag("--all", all, "Every attached converter");
  apply->add_option("--jobs", jobs_text, "Write at most N converters at a time (1: one after another, as one process)")
      ->type_name("N");
  apply->add_option("--backup", global.backup_dir, BackupHelp())->type_name("DIR");
  // One converter of a parallel apply or of the station; not for people.
  apply->add_flag("--worker", worker)->group("");
  // An empty group keeps an option out of help while it still parses. This flag sets the same
  // field as the station's visible --verify.
  apply->add_flag("--verify", global.verify_only)->group("");
  apply->add_flag("--json", json,
                  "Machine-readable results on stdout in place of the table (a JSON array, one object per converter "
                  "with the groups \"stored\" and \"not_stored\": modes, keys, baud)");

  CLI::App* station = command(
      "station",
      "Run until stopped (Ctrl-C): every converter plugged in is given the settle time to start, then the file is "
      "written into it and read back, as write does; a converter in its boot loader is reported and not touched. One "
      "line per converter on stdout (time, port, identification, result), in colour with a bell on failure when "
      "stdout is a terminal. A converter is written once while it stays plugged in; unplugged and plugged in again, "
      "it is written again. Ctrl-C ends with a summary",
      {kExitOk, 1, kExitUsage, kExitFile, kExitOutput, kExitPortError});
  station->add_option("FILE", file, "The settings file (*.cfg)")->required();
  station->add_option("--log", log,
                      "Append one JSON line per converter to this file (time, port, identification, result, groups "
                      "stored and not stored, the settings file's path and SHA-256); flushed after each line, never "
                      "truncated");
  station->add_flag("--no-color", no_color, "No colours and no bell");
  // The 4000 in the help text repeats the starting value of settle_ms further down; change them
  // together.
  station->add_option("--settle", settle_text, "Milliseconds a converter that appears is given to start (4000)")
      ->type_name("MS");
  station->add_option("--backup", global.backup_dir, BackupHelp())->type_name("DIR");
  station->add_flag("--verify", global.verify_only,
                    "Write nothing: compare every converter plugged in with the file, as verify does (a checking "
                    "station after a writing one); the same lines and log");

  CLI::App* restart = command("restart",
                              "Restart the converter (a boot loader is told to start the main firmware), give it 6 s "
                              "and report what answers: success only when the main firmware answers",
                              with({kExitNotRestarted}));
  restart->add_option("PORT", port, kPortHelp);

  CLI::App* boot = command("boot",
                           "Restart the converter into its boot loader (the control line is left active for the "
                           "updater)",
                           with({kExitNotRestarted}));
  boot->add_option("PORT", port, kPortHelp);

  CLI::App* update = command(
      "update",
      "Restart the converter into its boot loader, run the updater PROGRAM (no arguments), wait for it, let the "
      "converter settle for 5 s and connect to it again: success only when the updater exits 0 and the main firmware "
      "answers",
      with({kExitBootLoader, kExitOutput, kExitUpdater, kExitUpdaterFailed, kExitNotRestarted}));
  update->add_option("PORT", port, kPortHelp);
  // Like the FILE of write, left optional to the parser so that a lone argument can be recognised
  // as the program when ZORBIN_PORT names the port.
  update->add_option("PROGRAM", program, std::string("The firmware updater: ") + UpdaterKindHelp());
  update->add_option("--backup", global.backup_dir, BackupHelp())->type_name("DIR");

  CLI::App* key = command("key",
                          "Read a TM key through the converter's reader (switches the converter into TM mode, as the "
                          "window does); the countdown runs on stderr, the key's 16 digits go to stdout",
                          with({kExitBootLoader, kExitNoKey}));
  key->add_option("PORT", port, kPortHelp);

  // Set after the commands: a command would inherit it.
  app.footer(ExitStatusText(width) + "\nEnvironment:\n" +
             Wrap(std::string("  ZORBIN_VIRTUAL_PORTS  ") + VirtualPortsHelp(), width, 24) + "\n" +
             Wrap("  ZORBIN_TRACE          file the frame trace is appended to (unless --trace)", width, 24) + "\n" +
             Wrap("  ZORBIN_PORT           the port of a command that names none (apply: the port to write without "
                  "--all or ports)",
                  width, 24) +
             "\n");

  // In CLI11 the requests for help and version are derived from ParseError. They have to be caught
  // first, or --help would be reported as a mistake. For these, app.exit prints the text and
  // returns 0.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  } catch (const CLI::ParseError& e) {
    return UsageError(e.what(), Suggestion(app, argc, argv));
  }
  // Without an argument get_subcommands lists the commands that were parsed, so empty means that
  // none was typed.
  if (app.get_subcommands().empty())
    return UsageError(
        "a command is required: list, info, read, write, verify, diff, doctor, apply, station, restart, boot, update "
        "or key");
  if (quiet && verbose) return UsageError("--quiet excludes --verbose");
  // A command converts to true when it was given on the command line; the checks and the dispatch
  // below rest on this.
  if (*list && names && json) return UsageError("list: --names excludes --json");
  if (*station && global.verify_only && !global.backup_dir.empty())
    return UsageError("station: --verify writes nothing and takes no --backup");
  // Quiet would win over verbose in this expression, but the pair was refused above. The level is
  // set before any command runs.
  global.verbosity = quiet ? Verbosity::Quiet : verbose ? Verbosity::Verbose : Verbosity::Normal;
  SetVerbosity(global.verbosity);
  // A mistyped backup folder is said once, before any converter is touched,
  // not as a failure of every converter a station meets.
  if (!global.backup_dir.empty()) {
    // The overloads with an error code do not throw. A path that cannot be examined counts as no
    // directory and ends in the message below. The folder is not created here; it has to exist.
    std::error_code ec;
    if (!std::filesystem::is_directory(global.backup_dir, ec))
      return Fail(
          {kExitOutput, global.backup_dir + ": cannot write the backups: " +
                            (std::filesystem::exists(global.backup_dir, ec) ? "not a folder" : "no such folder") +
                            "; nothing was written"});
  }

  // The port a command names, or ZORBIN_PORT's; a command of a port and a
  // file given only the file takes the port from there too.
  const char* env_port = std::getenv("ZORBIN_PORT");
  // A variable that is set but empty counts as not set.
  const bool has_env_port = env_port && *env_port;
  // With ZORBIN_PORT=COM3, "write a.cfg" is parsed as port "a.cfg" and no file. The name moves to
  // `file`, `port` is emptied, and the next loop fills in COM3. Only one command was parsed, so at
  // most one of the three entries gets past the first test.
  for (auto [sub, second, second_name] :
       {std::tuple{write, &file, "FILE"}, std::tuple{verify, &file, "FILE"}, std::tuple{update, &program, "PROGRAM"}}) {
    if (!*sub || !second->empty()) continue;
    if (!port.empty() && has_env_port) {
      *second = port;
      // Emptying it is what makes the loop below take the port from the environment; otherwise the
      // file name would be used as the port.
      port.clear();
      continue;
    }
    // A port is known but the second argument is not. With neither argument nor variable, nothing
    // is said here and the next loop reports the missing PORT first.
    if (!port.empty() || has_env_port) return UsageError(sub->get_name() + ": " + second_name + " is required");
  }
  for (CLI::App* sub : {info, read, verify, write, restart, boot, update, key}) {
    // A port on the command line takes precedence over the variable.
    if (!*sub || !port.empty()) continue;
    if (!has_env_port) return UsageError(sub->get_name() + ": PORT is required (or set ZORBIN_PORT)");
    port = env_port;
  }
  // Has to come before the checks below, which then see the port from the environment as if it had
  // been typed.
  if (*apply && !all && ports.empty() && has_env_port) ports.push_back(env_port);
  // The worker form has its own rule, exactly one port, and returns before --jobs is looked at.
  if (*apply && worker) {
    if (all || ports.size() != 1) return UsageError("apply --worker takes one port");
    return CommandApplyWorker(global, file, ports.front());
  }
  // True in the two wrong cases: --all together with ports (true == true), and neither of them
  // (false == false).
  if (*apply && all == !ports.empty()) return UsageError("apply: give either --all or the ports to write");
  // A jobs value of 0 means that --jobs was not given; it cannot be typed, since the accepted
  // range begins at 1.
  long jobs = 0, settle_ms = 4000;
  if (!jobs_text.empty() && !WholeNumber(jobs_text, 1, kMaxJobs, &jobs))
    return UsageError("--jobs: must be a whole number from 1 to " + std::to_string(kMaxJobs));
  // Unlike --jobs, 0 is accepted here and gives no settle time.
  if (!settle_text.empty() && !WholeNumber(settle_text, 0, kMaxSettleMs, &settle_ms))
    return UsageError("--settle: must be a whole number of milliseconds from 0 to " + std::to_string(kMaxSettleMs));

  // --names is tested before the plain list, which would otherwise match first and ignore the
  // flag.
  if (*list && names) return CommandListNames(global);
  if (*list) return CommandList(global, json);
  if (*doctor) return CommandDoctor(global, port, json);
  if (*info) return CommandInfo(global, port, json);
  if (*read) return CommandRead(global, port, output, json);
  if (*verify) return CommandVerify(global, port, file, json);
  // The first side travels in `file`, where the A option put it.
  if (*diff) return CommandDiff(global, file, side_b, json);
  if (*write) return CommandWrite(global, port, file, json);
  // The cast cannot change the value: jobs is 0 or from 1 to 64 by now.
  if (*apply) return CommandApply(global, file, all, ports, static_cast<std::size_t>(jobs), json);
  if (*station) return CommandStation(global, file, log, no_color, static_cast<int>(settle_ms));
  if (*restart) return CommandRestart(global, port);
  if (*boot) return CommandBoot(global, port);
  if (*update) return CommandUpdate(global, port, program);
  if (*key) return CommandKey(global, port);
  // Each command registered above returns before this line. It gives a command added without a
  // dispatch a defined status.
  return kExitUsage;
}

}  // namespace zorbin_cli
