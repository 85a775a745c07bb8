// What the commands of zorbin-cli print: failures with their exit status,
// durations, table columns and the JSON form of a converter's write.
#include "cli/command_output.h"

#include <cstdio>

#include "cli/exit_codes.h"
#include "cli/session.h"
#include "cli/settings_json.h"

namespace zorbin_cli {

int Fail(const Failure& f) {
  if (!f.message.empty()) std::fprintf(stderr, "zorbin-cli: %s\n", f.message.c_str());
  return f.code;
}

int InterruptedExit(bool line_left_active) {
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
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

// One converter of write and apply, for --json.
nlohmann::ordered_json ReportJson(const std::string& port, const WriteReport& r, const std::string& result,
                                  const std::string& message) {
  using Json = nlohmann::ordered_json;
  return {{"schema", kJsonSchema},
          {"port", port},
          {"device_id", r.device_id.empty() ? Json() : Json(r.device_id)},
          {"result", result},
          {"message", message.empty() ? Json() : Json(message)},
          {"stored", r.stored},
          {"not_stored", NotStored(r)},
          {"partial", r.partial.empty() ? Json() : Json(r.partial)},
          {"identification", r.identification},
          {"differences", r.differences}};
}

nlohmann::ordered_json ConverterJson(const std::string& port, bool boot_loader, const WriteReport& r) {
  using Json = nlohmann::ordered_json;
  Json j = JsonObject();
  j["port"] = port;
  j["device_id"] = r.device_id.empty() ? Json() : Json(r.device_id);
  j["firmware"] = boot_loader ? "boot loader" : "main";
  j["identification"] = r.identification;
  return j;
}

void PrintJson(const nlohmann::ordered_json& j) {
  std::printf("%s\n", j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  std::fflush(stdout);
}

}  // namespace zorbin_cli
