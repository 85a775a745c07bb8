// What the commands of zorbin-cli print: failures with their exit status,
// durations, table columns and the JSON form of a converter's write.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/converter_flows.h"

namespace zorbin_cli {

// How much zorbin-cli says on standard error besides its errors: -q only
// the errors, -v also every action script it runs on a converter.
enum class Verbosity { Quiet, Normal, Verbose };
void SetVerbosity(Verbosity v);
Verbosity CurrentVerbosity();
// A progress line or note on standard error (not an error): left out with -q.
void Say(const char* format, ...)
#if defined(__MINGW32__)
    // The C library's printf of this build (%zu as C99 has it).
    __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Prints the failure's message (when it has one) and returns its code.
int Fail(const Failure& f);
// Says that the command was stopped and returns 128 + the signal.
// `line_left_active`: the stop came after the converter was told to restart
// into its boot loader, whose promise of an active control line it kept.
int InterruptedExit(bool line_left_active = false);
// "1.23 s"
std::string Seconds(double s);
// The text and blanks up to `width` (at least one blank).
std::string Padded(const std::string& text, std::size_t width);
// One converter of write, apply and the station, for --json and the log.
nlohmann::ordered_json ReportJson(const std::string& port, const WriteReport& r, const std::string& result,
                                  const std::string& message);
void PrintJson(const nlohmann::ordered_json& j);
// The identification as fields (device_name, variant, revision,
// hardware_date, firmware_version, firmware_date, boot_loader_version,
// boot_loader_date, firmware_running), added to `j` after its device_id;
// null where the converter did not tell.
void AddIdentificationFields(nlohmann::ordered_json& j, const WriteReport& r);
// The same read back from a worker's object; false when it has none.
bool IdentificationFromJson(const nlohmann::json& j, WriteReport* r);
// The converter's part of an object: schema, port, device ID, the
// identification as fields and as the display lines.
nlohmann::ordered_json ConverterJson(const std::string& port, const WriteReport& r);

}  // namespace zorbin_cli
