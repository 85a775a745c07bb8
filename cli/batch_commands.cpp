// The commands that write many converters: apply, one converter after
// another or each in a worker process of its own at the same time, and the
// station, which writes every converter as it is plugged in.
//
// Why worker processes: the engine, the script queue, the port lists and
// the device image are one per process, as the window has them. A worker per
// converter gives each converter all of that unshared, with no change to the
// engine, and keeps one converter's fault (or a crash) from reaching the
// others. The parent only lists ports, starts workers and relays stop
// requests; every converter is written by the same code as `write`.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_output.h"
#include "cli/commands.h"
#include "cli/converter_flows.h"
#include "cli/exit_codes.h"
#include "cli/platform.h"
#include "cli/session.h"
#include "cli/settings_json.h"
#include "cli/texts.h"
#include "cli/worker_pool.h"
#include "cli/worker_process.h"
#include "link/devicesetupz.h"

namespace zorbin_cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kWritten = "written and verified";
constexpr const char* kFailed = "failed";
constexpr const char* kSkipped = "skipped";
constexpr const char* kBootLoaderReason =
    "the converter runs its boot loader: not written; restart it into its main firmware first";
constexpr const char* kInterrupted = "interrupted";
constexpr const char* kNotStarted = "not started";
// station --verify: compared with the file, nothing written.
constexpr const char* kAgrees = "agrees";
constexpr const char* kDiffers = "differs";

// What became of one converter of apply or the station.
struct ApplyRow {
  std::string port;
  // kWritten, kAgrees, kDiffers, kFailed, kSkipped, kInterrupted, kNotStarted
  std::string kind = kNotStarted;
  std::string message;  // kFailed: why
  WriteReport report;

  bool failed() const { return kind == kFailed || kind == kInterrupted || kind == kDiffers; }
  bool good() const { return kind == kWritten || kind == kAgrees; }
  // What the exit status counts: every converter that does not hold the
  // file now, one skipped in its boot loader included.
  bool not_written() const { return failed() || kind == kSkipped; }
  std::string Id() const { return report.device_id.empty() ? "-" : report.device_id; }
  std::string Result() const {
    if (kind == kWritten) return kWritten;
    if (kind == kAgrees) return "agrees with the file";
    if (kind == kDiffers) {
      std::string text = "DIFFERS: " + message;
      for (const std::string& d : report.differences) text += "; " + d;
      return text;
    }
    if (kind == kSkipped) return "skipped: boot loader; not written";
    if (kind == kInterrupted) return "INTERRUPTED";
    if (kind == kNotStarted) return "not started: interrupted before it";
    std::string text = "FAILED: " + message;
    for (const std::string& d : report.differences) text += "; " + d;
    return text;
  }
  // The result with the groups stored and not stored, unless all went in,
  // nothing was to be written or nothing was (a skipped boot loader already
  // says "not written"), and the backup taken before.
  std::string Text() const {
    const bool whole =
        kind == kWritten || kind == kAgrees || kind == kDiffers || kind == kSkipped || report.verify_only;
    const std::string backup = report.backup.empty() ? "" : "; settings saved to " + report.backup;
    return (whole ? Result() : Result() + "; " + StoredText(report)) + backup;
  }
  nlohmann::ordered_json Json() const {
    nlohmann::ordered_json j = ReportJson(port, report, kind, message);
    // Nothing was to be written: no groups to tell of.
    if (report.verify_only)
      for (const char* key : {"stored", "not_stored", "partial"}) j.erase(key);
    return j;
  }
};

ApplyRow FailedRow(const std::string& port, const std::string& message) {
  ApplyRow row{port, kFailed, message};
  return row;
}

// A converter's message without the port name the flows put in front.
std::string WithoutPort(const std::string& message, const std::string& port) {
  return message.rfind(port + ": ", 0) == 0 ? message.substr(port.size() + 2) : message;
}

// Writes one probed converter (or, with verify_only, compares it with the
// file); a converter in its boot loader is identified and left alone.
ApplyRow WriteOne(const GlobalOptions& g, Session& session, const Converter& c, const std::string& file) {
  ApplyRow row{c.port};
  if (InterruptSignal()) return row;  // stopped before it: nothing sent to it
  if (c.state == ProbeState::Boot) {
    row.kind = kSkipped;
    row.message = kBootLoaderReason;
    if (Identify(session, c, &row.report).code == kExitInterrupted) row.kind = kInterrupted;
    return row;
  }
  if (Failure f = ProbeFailure(c); f.code) return FailedRow(c.port, WithoutPort(f.message, c.port));
  row.report.verify_only = g.verify_only;
  if (g.verify_only) {
    std::vector<Zorbin_data::SettingDifference> d;
    const Failure v = VerifyConverter(session, c, file, &row.report, &d);
    for (const auto& x : d) row.report.differences.push_back(x.text);
    row.kind = v.code == kExitInterrupted ? kInterrupted
               : v.code == kExitMismatch  ? kDiffers
               : v.code                   ? kFailed
                                          : kAgrees;
    if (v.code) row.message = WithoutPort(v.message, c.port);
    return row;
  }
  const Failure w = WriteConverter(session, c, file, &row.report, g.backup_dir);
  if (w.code == kExitInterrupted) {
    row.kind = kInterrupted;
    row.report.interrupted = true;
  } else if (w.code) {
    row.kind = kFailed;
    row.message = WithoutPort(w.message, c.port);
  } else {
    row.kind = kWritten;
  }
  return row;
}

// A worker's result as it printed it; anything else is a failure of its own.
ApplyRow RowOfWorker(const std::string& port, const WorkerPool::Finished& f) {
  if (!f.start_error.empty()) return FailedRow(port, f.start_error);
  const nlohmann::json j = nlohmann::json::parse(f.output, nullptr, false);
  auto texts = [&j](const char* key) {
    std::vector<std::string> out;
    if (j.contains(key) && j[key].is_array())
      for (const auto& v : j[key])
        if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
  };
  auto text = [&j](const char* key) {
    return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
  };
  if (!j.is_object() || text("result").empty())
    return FailedRow(port, "its worker process ended without a result (exit status " + std::to_string(f.status) + ")");
  ApplyRow row{text("port").empty() ? port : text("port"), text("result"), text("message")};
  row.report.device_id = text("device_id");
  row.report.identification = texts("identification");
  IdentificationFromJson(j, &row.report);
  row.report.stored = texts("stored");
  row.report.partial = text("partial");
  row.report.differences = texts("differences");
  row.report.backup = text("backup");
  row.report.verify_only = row.kind == kAgrees || row.kind == kDiffers;
  row.report.settings_file = text("settings_file");
  row.report.settings_sha256 = text("settings_sha256");
  row.report.interrupted = row.kind == kInterrupted;
  return row;
}

// The worker's command line for one port.
std::vector<std::string> WorkerArgs(const GlobalOptions& g, const std::string& file, const std::string& port) {
  std::vector<std::string> args;
  if (g.trace) args.push_back("--trace");
  if (g.verbosity == Verbosity::Verbose) args.push_back("--verbose");
  for (const char* a : {"apply", "--worker"}) args.push_back(a);
  if (g.verify_only) args.push_back("--verify");
  if (!g.backup_dir.empty()) {
    args.push_back("--backup");
    args.push_back(g.backup_dir);
  }
  args.push_back("--");
  args.push_back(file);
  args.push_back(port);
  return args;
}

void AnnounceStop(bool group_rule_applies) {
  if (group_rule_applies) {
    std::fprintf(stderr,
                 "zorbin-cli: stopping once every converter has stored the group in progress; press Ctrl-C again "
                 "to stop at once\n");
    std::fflush(stderr);
  }
}

// ----------------------------------------------------------------- apply

struct ApplyPlan {
  std::vector<ApplyRow> rows;         // in the order of the ports named (or listed)
  std::vector<std::size_t> to_write;  // the rows of converter ports, each once
  std::vector<std::string> friendly;  // their friendly names, in the same order
};

ApplyPlan PlanApply(Session& session, bool all, const std::vector<std::string>& ports) {
  ApplyPlan plan;
  const std::vector<std::string> present = session.ListPorts();
  auto add = [&plan](const std::string& friendly) {
    if (std::find(plan.friendly.begin(), plan.friendly.end(), friendly) != plan.friendly.end()) return;
    plan.to_write.push_back(plan.rows.size());
    plan.friendly.push_back(friendly);
    plan.rows.push_back(ApplyRow{Devicesetupz::PortNameOf(friendly)});
  };
  if (all) {
    for (const std::string& f : present) add(f);
    return plan;
  }
  for (const std::string& p : ports) {
    const std::string f = session.ResolvePort(p, present);
    if (!f.empty()) {
      add(f);
      continue;
    }
    plan.rows.push_back(FailedRow(p, "no converter port of that name"));
    std::fprintf(stderr, "zorbin-cli: %s: no converter port of that name\n", p.c_str());
  }
  return plan;
}

void PrintProgress(std::size_t n, std::size_t total, const ApplyRow& row, const std::string& took) {
  const std::string id = row.report.device_id.empty() ? "" : " (ID " + row.report.device_id + ")";
  Say("[%zu/%zu] %s%s: %s%s\n", n, total, row.port.c_str(), id.c_str(), row.Text().c_str(), took.c_str());
  std::fflush(stderr);
}

// One converter after another on this process's engine. False when the
// probe was stopped: nothing was written then.
bool ApplyHere(const GlobalOptions& g, const std::string& file, ApplyPlan& plan) {
  Session session(g.trace);
  if (!session.Start()) {
    for (std::size_t i : plan.to_write)
      plan.rows[i] = FailedRow(plan.rows[i].port, "the exchange engine did not start");
    return true;
  }
  const std::vector<Converter> found = session.Probe(plan.friendly);
  if (InterruptSignal()) return false;
  for (std::size_t k = 0; k < found.size(); ++k) {
    ApplyRow& row = plan.rows[plan.to_write[k]];
    if (InterruptSignal()) continue;  // not started
    const auto started = Clock::now();
    row = WriteOne(g, session, found[k], file);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    PrintProgress(k + 1, found.size(), row, found[k].state == ProbeState::Main ? " in " + Seconds(seconds) : "");
  }
  session.Stop();
  return true;
}

// Every converter in its own worker, at most `jobs` at once (0: all).
void ApplyInWorkers(const GlobalOptions& g, const std::string& file, std::size_t jobs, ApplyPlan& plan) {
  WorkerPool pool(jobs);
  std::map<std::size_t, std::size_t> row_of;
  for (std::size_t i : plan.to_write) row_of[pool.Add(WorkerArgs(g, file, plan.rows[i].port))] = i;
  std::size_t done = 0;
  bool announced = false;
  while (pool.busy()) {
    const auto finished = pool.Next(std::chrono::milliseconds(100));
    if (StopRequests() == 1 && !announced) {
      announced = true;
      AnnounceStop(pool.running() > 0);
    }
    if (!finished) continue;
    ApplyRow& row = plan.rows[row_of[finished->id]];
    row = RowOfWorker(row.port, *finished);
    const bool wrote = row.kind != kSkipped && row.kind != kNotStarted;
    PrintProgress(++done, plan.to_write.size(), row, wrote ? " in " + Seconds(finished->seconds) : "");
  }
}

}  // namespace

int CommandApply(const GlobalOptions& g, const std::string& file, bool all, const std::vector<std::string>& ports,
                 std::size_t jobs, bool json) {
  if (Failure f = CheckFile(file); f.code) return Fail(f);
  ApplyPlan plan;
  {
    // The engine knows the bridges' names; this one only lists ports.
    Session lister(g.trace);
    if (!lister.Start()) return Fail({kExitPortError, "the exchange engine did not start"});
    plan = PlanApply(lister, all, ports);
  }
  if (plan.rows.empty()) return Fail({kExitPortNotFound, "no converter found"});

  if (jobs == 1 || plan.to_write.size() <= 1) {
    if (!ApplyHere(g, file, plan)) return InterruptedExit();
  } else {
    ApplyInWorkers(g, file, jobs, plan);
  }
  const bool interrupted = InterruptSignal() != 0;

  int failed = 0, written = 0, skipped = 0, not_written = 0;
  std::size_t width = 4;
  for (const ApplyRow& r : plan.rows) {
    failed += r.failed() ? 1 : 0;
    not_written += r.not_written() ? 1 : 0;
    written += r.kind == kWritten ? 1 : 0;
    skipped += r.kind == kSkipped ? 1 : 0;
    width = std::max(width, r.port.size());
  }
  if (json) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const ApplyRow& r : plan.rows) out.push_back(r.Json());
    PrintJson(out);
  } else {
    std::printf("%s%s%s\n", Padded("PORT", width + 2).c_str(), Padded("DEVICE ID", 11).c_str(), "RESULT");
    for (const ApplyRow& r : plan.rows)
      std::printf("%s%s%s\n", Padded(r.port, width + 2).c_str(), Padded(r.Id(), 11).c_str(), r.Text().c_str());
    std::printf("%d written, %d skipped (boot loader), %d failed%s\n", written, skipped, failed,
                interrupted ? ", interrupted before the rest" : "");
    std::fflush(stdout);
  }
  if (interrupted) return InterruptedExit();
  return not_written > kExitApplyFailuresMax ? kExitApplyFailuresMax : not_written;
}

int CommandApplyWorker(const GlobalOptions& g, const std::string& file, const std::string& port) {
  TakeStopRequestsFromParent();
  Session session(g.trace);
  session.AnnounceGroupStops(false);
  ApplyRow row;
  if (!session.Start()) {
    row = FailedRow(port, "the exchange engine did not start");
  } else {
    const std::string friendly = session.ResolvePort(port, session.ListPorts());
    if (friendly.empty()) {
      // Gone since the parent listed it.
      row = FailedRow(port, "no converter port of that name");
    } else {
      const std::vector<Converter> found = session.Probe({friendly});
      row = WriteOne(g, session, found.front(), file);
    }
  }
  session.Stop();
  const std::string text = row.Json().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return row.not_written() ? 1 : 0;
}

// ---------------------------------------------------------------- station

namespace {

std::string FileSha256(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return in ? Sha256Hex(bytes.str()) : std::string();
}

std::string TimeText(const std::tm& t, const char* format) {
  char text[64];
  return std::strftime(text, sizeof text, format, &t) ? text : "";
}

// The converter's line at the bench: local time, port, identification
// (name, variant, revision, date), device ID and the result in plain words.
std::string StationLine(std::time_t when, const ApplyRow& row, bool colours) {
  std::string result;
  const char* colour = "";
  if (row.good()) {
    result = row.Text();
    colour = "\033[1;32m";
  } else if (row.kind == kSkipped) {
    result = "in its boot loader: not touched (restart it into its main firmware and plug it in again)";
    colour = "\033[1;33m";
  } else {
    result = row.Text();
    colour = "\033[1;31m";
  }
  std::string line = TimeText(LocalTime(when), "%H:%M:%S") + "  " + row.port + "  ";
  const Zorbin_data::Identification& id = row.report.fields;
  if (row.report.identified) {
    line += id.device_name + ", variant " + id.variant + ", revision " + id.revision + ", of " + id.hardware_date;
    line += id.boot_loader ? ", boot loader " + id.boot_loader_version : ", firmware " + id.firmware_version;
  } else {
    line += "(not identified)";
  }
  if (!row.report.device_id.empty()) line += "  ID " + row.report.device_id;
  line += "  " + result;
  if (!colours) return line;
  // A failure rings the bell as well: the person at the bench may not be
  // looking at the screen.
  return std::string(colour) + line + "\033[0m" + (row.failed() ? "\a" : "");
}

// What the station saw of a port besides its result, on standard error:
// the time and what happened.
void Note(const std::string& port, const char* what) {
  Say("%s  %s  %s\n", TimeText(LocalTime(std::time(nullptr)), "%H:%M:%S").c_str(), port.c_str(), what);
  std::fflush(stderr);
}

// A converter port the station has seen appear.
struct StationPort {
  Clock::time_point appeared;
  bool started = false;  // a worker was given it since it appeared
};

}  // namespace

int CommandStation(const GlobalOptions& g, const std::string& file, const std::string& log_path, bool no_color,
                   int settle_ms) {
  if (Failure f = CheckFile(file); f.code) return Fail(f);
  std::FILE* log = nullptr;
  if (!log_path.empty()) {
    // Appended to, never truncated: it is the batch's record.
    log = std::fopen(log_path.c_str(), "ab");
    if (!log) return Fail({kExitOutput, log_path + ": cannot open the log for appending: " + OsErrorText(errno)});
  }
  const bool colours = !no_color && StdoutTakesColours();
  if (g.verify_only)
    Say("zorbin-cli: station: every converter plugged in is compared with %s; nothing is written; Ctrl-C "
        "ends\n",
        file.c_str());
  else
    Say("zorbin-cli: station: every converter plugged in is written with %s and read back; Ctrl-C ends\n",
        file.c_str());
  std::fflush(stderr);

  // The engine knows the bridges' names; this one only lists ports.
  Session lister(g.trace);
  if (!lister.Start()) return Fail({kExitPortError, "the exchange engine did not start"});
  WorkerPool pool(0);
  std::map<std::string, StationPort> ports;    // by port name, while present
  std::map<std::size_t, std::string> port_of;  // worker id -> port name
  std::map<std::string, int> results;          // result text -> converters
  int written = 0, failed = 0, boot = 0;
  bool announced = false, log_failed = false;
  const auto settle = std::chrono::milliseconds(settle_ms);

  while (StopRequests() == 0 || pool.busy()) {
    if (StopRequests() == 0) {
      std::vector<std::string> present;
      for (const std::string& f : lister.ListPorts()) present.push_back(Devicesetupz::PortNameOf(f));
      const auto now = Clock::now();
      for (auto it = ports.begin(); it != ports.end();) {
        // Unplugged: plugged in again, it is written again.
        if (std::find(present.begin(), present.end(), it->first) != present.end()) {
          ++it;
          continue;
        }
        Note(it->first, "unplugged");
        it = ports.erase(it);
      }
      for (const std::string& p : present) {
        auto [it, fresh] = ports.try_emplace(p, StationPort{now});
        if (fresh) Note(p, "plugged in");
        const bool busy_elsewhere =
            std::any_of(port_of.begin(), port_of.end(), [&p](const auto& w) { return w.second == p; });
        if (it->second.started || busy_elsewhere || now - it->second.appeared < settle) continue;
        it->second.started = true;
        port_of[pool.Add(WorkerArgs(g, file, p))] = p;
      }
    } else if (!announced) {
      announced = true;
      AnnounceStop(pool.running() > 0);
    }
    const auto finished = pool.Next(std::chrono::milliseconds(50));
    if (!finished) continue;
    const std::string port = port_of[finished->id];
    port_of.erase(finished->id);
    ApplyRow row = RowOfWorker(port, *finished);
    row.report.verify_only = row.report.verify_only || g.verify_only;
    const std::time_t now = std::time(nullptr);
    written += row.good() ? 1 : 0;
    boot += row.kind == kSkipped ? 1 : 0;
    failed += row.failed() ? 1 : 0;
    ++results[row.kind == kSkipped ? "in the boot loader: not touched" : row.Result()];
    std::printf("%s\n", StationLine(now, row, colours).c_str());
    std::fflush(stdout);
    if (log) {
      nlohmann::ordered_json entry = {{"schema", kJsonSchema}, {"time", TimeText(UtcTime(now), "%Y-%m-%dT%H:%M:%SZ")}};
      entry.update(row.Json());
      // Every line names the file, also for a converter that failed before
      // it was given the file: then what the file holds now.
      if (entry["settings_file"].is_null()) entry["settings_file"] = AbsolutePath(file);
      if (entry["settings_sha256"].is_null()) entry["settings_sha256"] = FileSha256(file);
      const std::string text = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
      const bool ok = std::fwrite(text.data(), 1, text.size(), log) == text.size() && std::fflush(log) == 0;
      if (!ok && !log_failed) {
        // The converters are still written; the record is what is lost.
        log_failed = true;
        std::fprintf(
            stderr,
            "zorbin-cli: %s: cannot append to the log: the result above and later ones may be missing from it\n",
            log_path.c_str());
        std::fflush(stderr);
      }
    }
  }
  if (log && std::fclose(log) != 0 && !log_failed)
    std::fprintf(stderr, "zorbin-cli: %s: cannot append to the log\n", log_path.c_str());

  std::printf("station stopped: %d %s, %d failed, %d in the boot loader (not touched)\n", written,
              g.verify_only ? "agree" : "written", failed, boot);
  for (const auto& [text, count] : results) std::printf("  %4d  %s\n", count, text.c_str());
  std::fflush(stdout);
  // A converter left in its boot loader does not hold the file either.
  const int not_written = failed + boot;
  if (not_written == 0) return kExitOk;
  return not_written > kExitApplyFailuresMax ? kExitApplyFailuresMax : not_written;
}

}  // namespace zorbin_cli
