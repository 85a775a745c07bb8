// What the commands of zorbin-cli print: failures with their exit status,
// durations, table columns and the JSON form of a converter's write.
#include "cli/command_output.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <utility>

#include "cli/exit_codes.h"
#include "cli/session.h"
#include "cli/settings_json.h"

namespace zorbin_cli {

namespace {
std::atomic<Verbosity> g_verbosity{Verbosity::Normal};
}  // namespace

void SetVerbosity(Verbosity v) { g_verbosity = v; }
Verbosity CurrentVerbosity() { return g_verbosity; }

void Say(const char* format, ...) {
  if (g_verbosity == Verbosity::Quiet) return;
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fflush(stderr);
}

int Fail(const Failure& f) {
  // InterruptedExit handles stops instead, because an interrupted Failure carries an empty message
  // and would end here without a word.
  if (!f.message.empty()) std::fprintf(stderr, "zorbin-cli: %s\n", f.message.c_str());
  return f.code;
}

int InterruptedExit(bool line_left_active) {
  // With no signal recorded, 2 (SIGINT) is assumed, so the status is still kExitInterrupted plus a
  // real signal number.
  const int signal_number = InterruptSignal() ? InterruptSignal() : 2;
  std::fprintf(stderr, "zorbin-cli: interrupted; the port is closed and its control line %s\n",
               line_left_active ? "left active for the boot loader" : "released");
  return kExitInterrupted + signal_number;
}

std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", s);
  return text;
}

std::string Padded(const std::string& text, std::size_t width) {
  // A text that fills or overruns its column still gets one blank, so the next column never
  // touches it: at width 8, "CP210x" gets two blanks and a nine-character text gets one.
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

// One converter of write and apply, for --json.
nlohmann::ordered_json ReportJson(const std::string& port, const WriteReport& r, const std::string& result,
                                  const std::string& message) {
  using Json = nlohmann::ordered_json;
  Json j = {{"schema", kJsonSchema}, {"port", port}, {"device_id", r.device_id.empty() ? Json() : Json(r.device_id)}};
  AddIdentificationFields(j, r);
  j["result"] = result;
  j["message"] = message.empty() ? Json() : Json(message);
  j["settings_file"] = r.settings_file.empty() ? Json() : Json(r.settings_file);
  j["settings_sha256"] = r.settings_sha256.empty() ? Json() : Json(r.settings_sha256);
  j["stored"] = r.stored;
  j["not_stored"] = NotStored(r);
  j["partial"] = r.partial.empty() ? Json() : Json(r.partial);
  j["identification"] = r.identification;
  j["differences"] = r.differences;
  j["backup"] = r.backup.empty() ? Json() : Json(r.backup);
  return j;
}

namespace {

using Field = std::string Zorbin_data::Identification::*;
constexpr std::pair<const char*, Field> kFields[] = {
    {"device_name", &Zorbin_data::Identification::device_name},
    {"variant", &Zorbin_data::Identification::variant},
    {"revision", &Zorbin_data::Identification::revision},
    {"hardware_date", &Zorbin_data::Identification::hardware_date},
    {"firmware_version", &Zorbin_data::Identification::firmware_version},
    {"firmware_date", &Zorbin_data::Identification::firmware_date},
    {"boot_loader_version", &Zorbin_data::Identification::boot_loader_version},
    {"boot_loader_date", &Zorbin_data::Identification::boot_loader_date},
};

}  // namespace

void AddIdentificationFields(nlohmann::ordered_json& j, const WriteReport& r) {
  using Json = nlohmann::ordered_json;
  j["firmware_running"] = r.identified ? Json(Zorbin_data::FirmwareRunningText(r.fields)) : Json();
  for (const auto& [name, field] : kFields) {
    const std::string& value = r.fields.*field;
    j[name] = r.identified && !value.empty() ? Json(value) : Json();
  }
}

bool IdentificationFromJson(const nlohmann::json& j, WriteReport* r) {
  if (!j.is_object() || !j.contains("firmware_running") || !j["firmware_running"].is_string()) return false;
  r->identified = true;
  r->fields.boot_loader = j["firmware_running"].get<std::string>() == "boot loader";
  for (const auto& [name, field] : kFields)
    r->fields.*field = j.contains(name) && j[name].is_string() ? j[name].get<std::string>() : std::string();
  if (j.contains("device_id") && j["device_id"].is_string()) r->fields.device_id = j["device_id"].get<std::string>();
  return true;
}

nlohmann::ordered_json ConverterJson(const std::string& port, const WriteReport& r) {
  using Json = nlohmann::ordered_json;
  Json j = JsonObject();
  j["port"] = port;
  j["device_id"] = r.device_id.empty() ? Json() : Json(r.device_id);
  AddIdentificationFields(j, r);
  j["identification"] = r.identification;
  return j;
}

void PrintJson(const nlohmann::ordered_json& j) {
  // With the replace handler, invalid UTF-8 becomes a replacement character; the default handler
  // would throw.
  std::printf("%s\n", j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  std::fflush(stdout);
}

}  // namespace zorbin_cli
