// The converter flows of zorbin-cli, as a person would go through them in
// the window: attach to a converter and probe it, run an action script on
// it, write a settings file into it and read it back, and judge each
// outcome as a failure with its exit status.
#pragma once

#include <string>
#include <vector>

#include "cli/session.h"
#include "device/action_scripts.h"
#include "image/identification.h"
#include "image/settings.h"

namespace zorbin_cli {

// `path` made absolute (as given when that fails).
std::string AbsolutePath(const std::string& path);

// The device ID the information page shows for the selected converter.
std::string DeviceIdText(ProbeState state);
// The identification the last connect left in the image, as fields: the
// boot loader's when `boot_loader`, else the main firmware's.
Zorbin_data::Identification IdentificationOf(bool boot_loader);

// Starts the engine, finds the named port among the converter bridges and
// probes it. Failure code 0: `out` is a converter (main or boot loader).
Failure Attach(Session& session, const std::string& argument, Converter* out);

// A converter in its boot loader cannot take what needs the main firmware.
Failure NeedsMainFirmware(const Converter& c);

// Runs an action script on the selected converter; a failure carries the
// message and the exit code.
Failure RunScript(Session& session, const Converter& c, const ActionScripts::Script& script);

// Reads the whole configuration (BitBtn18) and saves it as the window would.
Failure ReadConfiguration(Session& session, const Converter& c, std::string* text);

// Loads the file once to refuse a faulty one before any converter is
// touched; the image is left as it was either way.
// `consequence` ends the refusal ("nothing was written").
Failure CheckFile(const std::string& file, const std::string& consequence = "nothing was written");

// The failure of a settings file that did not load by the exact rule (code 0
// when it loaded): each faulty line named, then `consequence` ("nothing was
// written").
Failure LoadFailure(const std::string& file, const Zorbin_data::LoadResult& result, const std::string& consequence);

// The identification lines of the information page's text: its first
// block of lines (name, variant, revision and dates; firmware; boot loader;
// device ID), without their leading blanks.
std::vector<std::string> IdentificationLines(const std::string& memo_text);

// What became of the groups of blocks of one write.
struct WriteReport {
  std::string device_id;
  bool identified = false;  // `fields` holds the converter's identification
  Zorbin_data::Identification fields;
  std::vector<std::string> identification;  // IdentificationLines of the converter
  std::vector<std::string> differences;
  std::string settings_file;        // the settings file given to the converter, as an absolute path
  std::string settings_sha256;      // what it held then; "" when not read
  std::vector<std::string> stored;  // the groups the converter acknowledged whole
  // The group begun but not finished (given up after three tries, or cut by
  // a second stop request): some of its blocks may be stored.
  std::string partial;
  bool interrupted = false;
  std::string backup;        // the file the converter's settings were saved to before the write
  bool verify_only = false;  // compared with the file; nothing was to be written
};

// Reads the identification of the converter, in main firmware or boot
// loader, into the report (device ID and identification lines): the reads
// of the connect script, nothing written.
Failure Identify(Session& session, const Converter& c, WriteReport* report);

std::vector<std::string> NotStored(const WriteReport& r);

// The converter's settings as it holds them, by the reads of the window's
// connect script (nothing written), with its identification in the report.
// A converter in its boot loader has no settings to read (kExitBootLoader).
Failure ReadSettings(Session& session, const Converter& c, Zorbin_data::Settings* settings, WriteReport* report);

// "stored: modes; not stored: keys (may be partly stored), baud"
std::string StoredText(const WriteReport& r);

// The window's way of putting a file into a converter: select it (the
// connect script), load the file, press the three "Сохранить" buttons (the
// modes save selecting the file's mode first when the converter runs
// another), then read the whole configuration back and compare it with what
// was written. A stop request lets the save in progress finish and starts
// no further one; the read-back is then left out.
// With `backup_dir`, the converter's settings as the connect read them are
// first saved there (SaveBackup); a backup that cannot be written stops the
// write before anything is sent.
Failure WriteConverter(Session& session, const Converter& c, const std::string& file, WriteReport* report,
                       const std::string& backup_dir = "");

// Reads the converter's settings and compares them with the file's as a
// write would leave them (SettingsOfFile over what was read), writing
// nothing. kExitMismatch when they differ, `differences` says how.
Failure VerifyConverter(Session& session, const Converter& c, const std::string& file, WriteReport* report,
                        std::vector<Zorbin_data::SettingDifference>* differences);

// Saves the settings the image holds, as the window's save writes them, as
// `dir`/<device id>-<UTC time>.cfg: written whole to a temporary file in
// `dir`, flushed to disk, renamed into place, the folder flushed. A failure
// is kExitOutput with the reason. `path` receives the file's name.
Failure SaveBackup(const std::string& dir, const std::string& device_id, std::string* path);

}  // namespace zorbin_cli
