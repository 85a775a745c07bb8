// zorbin-cli doctor: why each converter can or cannot be used on this
// computer by this user, each finding with its fix. It reads what the system
// says of its ports and opens only the ports this user may open and nobody
// holds, with the probe of the port scan.
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/command_output.h"
#include "cli/commands.h"
#include "cli/converter_flows.h"
#include "cli/exit_codes.h"
#include "cli/platform.h"
#include "cli/session.h"
#include "cli/settings_json.h"
#include "link/devicesetupz.h"
#include "link/port_doctor.h"

namespace zorbin_cli {
namespace {

using Json = nlohmann::ordered_json;

// Works out for each serial port whether its converter can be used, and reports the reasons as
// text or JSON. CommandDoctor collects the ports, then CheckAccess and CheckGpio turn what the
// system says into findings on the port's PortReport. The session probes just the bridges still
// free of problems, and its answer decides whether a port is usable. A finding with a nonzero
// status blocks the probe and can become the exit status, while one with status 0 merely informs.
// CheckGpio reads what CheckAccess left behind, so their order matters.
struct Finding {
  int status = 0;  // the exit status it stands for; 0: a note, not a problem
  std::string text;
  std::string fix;
};

// CommandDoctor builds a report as {f}, which fills the first member, so facts has to stay first.
// For a port that is no converter bridge, access, holders and udev stay at their defaults.
struct PortReport {
  PortDoctor::PortFacts facts;
  bool is_virtual = false;
  PortDoctor::Access access;
  std::vector<PortDoctor::Holder> holders;
  PortDoctor::UdevRecord udev;
  bool gpio_accessible = false;
  std::string friendly;  // among the converter ports the engine lists; "" when not one
  std::string probe;     // "main firmware", "boot loader", "silent", ...; "" when not probed
  std::string device_id;
  std::vector<Finding> findings;
  bool usable = false;

  // Findings keep the order in which the checks added them, so the earliest problem wins and notes
  // are passed over: a udev note (0) followed by a refused GPIO chip (68) gives 68.
  int FirstProblem() const {
    for (const Finding& f : findings)
      if (f.status) return f.status;
    return 0;
  }
};

// Starts from a character device that all may read and write and blanks what the mode lacks: 0660
// gives crw-rw----. The execute places are '-' in the template already, so execute bits never
// show.
std::string ModeText(unsigned mode) {
  std::string text = "crw-rw-rw-";
  // Place i stands for bit 8 - i, owner read first: i = 0 tests 0400 and i = 8 tests 0001. The
  // text index is one higher because of the leading c.
  for (int i = 0; i < 9; ++i)
    if (!(mode & (1u << (8 - i)))) text[static_cast<std::size_t>(1 + i)] = '-';
  return text;
}

// A virtual port's name serves as its whole path, so it must not get the /dev/ prefix.
std::string NodeOf(const PortReport& r) {
#if defined(_WIN32)
  return r.facts.port;
#else
  return r.is_virtual ? r.facts.port : "/dev/" + r.facts.port;
#endif
}

// Problems are added before the udev notes, and in the order missing, refused, held; FirstProblem
// relies on that order to pick the status.
void CheckAccess(PortReport& r, const std::string& rule, bool modem_manager) {
  r.access = PortDoctor::AccessOf(NodeOf(r));
  // Without a node there is no mode, holder or udev record to look at, so the remaining checks
  // here are skipped.
  if (!r.access.exists) {
    r.findings.push_back({kExitPortNotFound, NodeOf(r) + " does not exist",
                          "plug the converter in again; dmesg tells what the kernel made of it"});
    return;
  }
  if (!r.access.may_open) {
    Finding f{kExitNoAccess, "this user may not open " + NodeOf(r), ""};
    // The fix depends on why access is refused. If the node's group would let the user in,
    // membership is what is missing; otherwise joining it would not help, and the udev rule has to
    // change the node.
    if (r.access.group_grants && !r.access.group.empty()) {
      // The group database and the running process can disagree, since a process gets its groups
      // at login. Listed in the database but absent here means that a new login is enough.
      if (r.access.in_group_database && !r.access.in_group_now)
        f.fix = "you were added to the group " + r.access.group + " after this login began: log out and in again";
      else
        f.fix = "join the group " + r.access.group + " (sudo usermod -aG " + r.access.group +
                " $USER), then log out and in again";
    } else {
      f.fix = rule.empty()
                  ? "install the tool's udev rule (the package does), then plug the converter in again"
                  : "the node's group does not grant access; plug the converter in again so that " + rule + " applies";
    }
    // No return here: a refused port is still checked for holders, so that both obstacles show at
    // once. The refusal was added first, so 68 remains the status.
    r.findings.push_back(f);
  }
  // A virtual port's far end is always held by its converter; the probe's
  // exclusive open tells whether anyone else has it.
  if (!r.is_virtual) r.holders = PortDoctor::HoldersOf(NodeOf(r));
  // Each holder gets a finding of its own. rfind from position 0 matches just the start of the
  // name, so zorbin-sim counts as a zorbin.
  for (const PortDoctor::Holder& h : r.holders)
    r.findings.push_back(
        {kExitPortBusy, "held by " + h.program + " (process " + std::to_string(h.pid) + ")",
         h.program.rfind("zorbin", 0) == 0 ? "close that zorbin first" : "end that program or let it close the port"});
  // CommandDoctor sets converter_bridge for virtual ports too, hence the separate test of
  // is_virtual: they have no USB device for udev to mark.
  if (r.is_virtual || !r.facts.converter_bridge) return;
#if defined(_WIN32)
  (void)modem_manager;  // Linux's service
#else
  if (r.facts.has_numbers) r.udev = PortDoctor::UdevRecordOf(r.facts.major, r.facts.minor);
  // These are notes with status 0: the port may work in spite of them, so they neither stop the
  // probe nor change the exit status.
  if (rule.empty())
    r.findings.push_back({0, "the tool's udev rule is not installed",
                          "install the package, or copy packaging/udev/60-zorbin.rules to /etc/udev/rules.d"});
  else if (r.udev.known && !r.udev.modem_manager_ignores)
    r.findings.push_back({0, rule + " is installed but not in force for this port (no ModemManager ignore mark)",
                          "sudo udevadm control --reload && sudo udevadm trigger, or plug the converter in again"});
  if (modem_manager && !r.udev.modem_manager_ignores)
    r.findings.push_back({0, "ModemManager runs and may probe this port, which disturbs the converter",
                          "install the tool's udev rule, or stop ModemManager"});
#endif
}

// Runs after CheckAccess, whose findings and group facts it reuses for the fix. Bridges other than
// CP210x pass without a check, and on Windows nothing is checked here.
void CheckGpio(PortReport& r) {
  if (!r.facts.cp210x) return;
#if !defined(_WIN32)
  if (r.facts.gpiochip.empty()) {
    // The same words as every other command's for this bridge; no probe
    // can change them.
    r.findings.push_back({kExitNoControlLine,
                          "this CP210x offers no GPIO3 on Linux: the kernel driver registers no GPIO chip for this "
                          "model" +
                              (r.facts.product.empty() ? std::string() : " (" + r.facts.product + ")") +
                              ", so the converter's control line cannot be driven",
                          "a bridge model without GPIO in the kernel driver; use a converter with another bridge"});
    return;
  }
  r.gpio_accessible = PortDoctor::MayOpen("/dev/" + r.facts.gpiochip);
  if (!r.gpio_accessible) {
    // The rule gives the chip the port's group: when the port itself is
    // refused for want of that group, the port's fix is the chip's too.
    std::string fix = "the tool's udev rule gives it to the group of the port; plug the converter in again";
    // A 68 among the findings so far can only be CheckAccess's refusal of the port. If its group
    // would grant access, its advice to join the group or log in again is repeated here, since
    // that one step cures both.
    for (const Finding& f : r.findings)
      if (f.status == kExitNoAccess && !f.fix.empty() && r.access.group_grants) fix = f.fix;
    r.findings.push_back({kExitNoAccess, "this user may not open /dev/" + r.facts.gpiochip, fix});
  }
#endif
}

// Facts that are empty become null, so that a script can tell an unknown product from a named one.
// The keys are the same for every port, and ordered_json keeps them in the order set here.
Json ReportJson(const PortReport& r) {
  Json findings = Json::array();
  // nlohmann reads a braced list of name and value pairs as an object, so each finding becomes one
  // object in the array.
  for (const Finding& f : r.findings)
    findings.push_back({{"problem", f.status != 0}, {"status", f.status}, {"text", f.text}, {"fix", f.fix}});
  Json holders = Json::array();
  for (const auto& h : r.holders) holders.push_back({{"pid", h.pid}, {"program", h.program}});
  Json j = JsonObject();
  j["port"] = r.facts.port;
  j["driver"] = r.is_virtual ? Json("virtual") : r.facts.driver.empty() ? Json() : Json(r.facts.driver);
  j["vid_pid"] = r.facts.vid_pid.empty() ? Json() : Json(r.facts.vid_pid);
  j["product"] = r.facts.product.empty() ? Json() : Json(r.facts.product);
  j["converter_bridge"] = r.facts.converter_bridge || r.is_virtual;
  // CheckAccess does not run for a port that is no converter bridge, so these values are then
  // defaults and may_open says nothing about that port.
  j["access"] = {{"node", r.access.node},
                 {"owner", r.access.owner},
                 {"group", r.access.group},
                 {"mode", ModeText(r.access.mode)},
                 {"may_open", r.access.may_open},
                 {"in_group_now", r.access.in_group_now},
                 {"in_group_database", r.access.in_group_database}};
  j["holders"] = holders;
  j["modem_manager_ignores"] = r.udev.modem_manager_ignores;
  j["gpiochip"] = r.facts.gpiochip.empty() ? Json() : Json(r.facts.gpiochip);
  j["gpiochip_accessible"] = r.facts.gpiochip.empty() ? Json() : Json(r.gpio_accessible);
  j["probe"] = r.probe.empty() ? Json() : Json(r.probe);
  j["device_id"] = r.device_id.empty() ? Json() : Json(r.device_id);
  j["usable"] = r.usable;
  j["findings"] = findings;
  return j;
}

}  // namespace

// Returns 0 when at least one reported port is usable, otherwise the status of the first problem.
// An empty port name means that all ports are looked at; json changes the output, not the status.
int CommandDoctor(const GlobalOptions& g, const std::string& port, bool json) {
  const std::string rule = PortDoctor::InstalledUdevRule();
  const bool modem_manager = PortDoctor::ProgramRunning("ModemManager");
  const bool brltty = PortDoctor::ProgramRunning("brltty");
  const std::vector<PortDoctor::ClaimedBridge> claimed = PortDoctor::BridgesClaimedThroughUsbfs();

  Session session(g.trace);
  if (!session.Start()) return Fail({kExitPortError, "the exchange engine did not start"});
  const std::vector<std::string> converter_ports = session.ListPorts();

  std::vector<PortReport> reports;
  for (const PortDoctor::PortFacts& f : PortDoctor::UsbSerialPorts()) reports.push_back({f});
  // Joins the engine's list to the system's by port name, so that a port known to both gets its
  // friendly name and is not listed twice.
  for (const std::string& friendly : converter_ports) {
    const std::string name = Devicesetupz::PortNameOf(friendly);
    auto it = std::find_if(reports.begin(), reports.end(), [&](const PortReport& r) { return r.facts.port == name; });
    if (it == reports.end()) {
      // A virtual converter of ZORBIN_VIRTUAL_PORTS.
      PortReport r;
      r.facts.port = name;
      r.facts.converter_bridge = true;
      r.is_virtual = true;
      reports.push_back(r);
      // push_back may move the vector's storage and leave the iterator invalid, so it is taken
      // anew before friendly is set.
      it = reports.end() - 1;
    }
    it->friendly = friendly;
  }
  if (!port.empty()) {
    const std::string wanted = session.ResolvePort(port, converter_ports);
    // A name the session cannot resolve is kept as typed, so that a USB-serial port the engine
    // does not list can still be asked about.
    const std::string name = wanted.empty() ? port : Devicesetupz::PortNameOf(wanted);
    // A port stays when either its bare name or its node matches, so on Linux both ttyUSB0 and
    // /dev/ttyUSB0 find it.
    reports.erase(std::remove_if(reports.begin(), reports.end(),
                                 [&](const PortReport& r) { return r.facts.port != name && NodeOf(r) != name; }),
                  reports.end());
    if (reports.empty()) {
      session.Stop();
      return Fail({kExitPortNotFound, port + ": no USB-serial port of that name"});
    }
  }

  for (PortReport& r : reports) {
    if (!r.facts.converter_bridge) {
      // In a look at all ports a foreign device is worth a note only; when the user named this
      // very port it is the answer, and 66 becomes the exit status.
      r.findings.push_back({port.empty() ? 0 : kExitPortNotFound,
                            "not a converter bridge (driver " + (r.facts.driver.empty() ? "?" : r.facts.driver) +
                                "): converters sit on CP210x and CH340 bridges",
                            ""});
      continue;
    }
    CheckAccess(r, rule, modem_manager);
    CheckGpio(r);
    // A port that is refused, held or without its control line is not opened, since the reason is
    // known already. One the engine does not list has no friendly name to probe by.
    if (r.FirstProblem() || r.friendly.empty()) continue;
    const Converter c = session.Probe({r.friendly}).front();
    if (InterruptSignal()) return InterruptedExit();
    switch (c.state) {
      case ProbeState::Main:
      case ProbeState::Boot: {
        r.probe = c.state == ProbeState::Main ? "main firmware" : "boot loader";
        WriteReport id;
        // A converter that answered the probe counts as usable even when its ID cannot be read;
        // device_id then stays empty and becomes null in the JSON.
        if (Identify(session, c, &id).code == 0) r.device_id = id.device_id;
        r.usable = true;
        // Status 0 although kExitBootLoader exists: the converter answers, so here this is a note
        // with a restart as its fix.
        if (c.state == ProbeState::Boot)
          r.findings.push_back({0, "the converter runs its boot loader", "zorbin-cli restart " + r.facts.port});
        break;
      }
      case ProbeState::NoGpio3: {
        // Found before a byte was sent: the converter was not asked.
        const Failure f = ProbeFailure(c);
        r.probe = "not probed";
        r.findings.push_back({f.code, f.message,
                              "a bridge whose GPIO3 the kernel offers (a CP2102N, CP2104 or CP2108 with GPIO3 not "
                              "given to its alternate function), or a CH340"});
        break;
      }
      default: {
        const Failure f = ProbeFailure(c);
        r.probe = "not answering";
        // Only silence (69) points to wiring or power; for other codes the fix stays empty and its
        // line is not printed.
        r.findings.push_back(
            {f.code, f.message,
             f.code == kExitSilent ? "check the serial side's wiring and power; plug it in again" : ""});
        break;
      }
    }
  }
  session.Stop();

  // Stays 66 when no finding carries a status: if just foreign serial ports are present, their
  // notes have status 0 and nothing replaces it.
  int status = kExitPortNotFound;  // no converter at all
  bool any_usable = false;
  for (const PortReport& r : reports) any_usable = any_usable || r.usable;
  if (any_usable && port.empty()) status = kExitOk;
  // A usable port outweighs problems elsewhere: with one converter held (67) and another usable
  // the result is 0. With none usable the first problem in report order decides, so a held port
  // (67) listed before a silent one (69) gives 67.
  if (!any_usable || !port.empty()) {
    for (const PortReport& r : reports)
      if (int s = r.FirstProblem()) {
        status = s;
        break;
      }
    if (any_usable) status = kExitOk;
  }

  if (json) {
    Json ports = Json::array();
    for (const PortReport& r : reports) ports.push_back(ReportJson(r));
    Json j = JsonObject();
    j["ports"] = ports;
    j["udev_rule"] = rule.empty() ? Json() : Json(rule);
    j["modem_manager_running"] = modem_manager;
    j["brltty_running"] = brltty;
    // A bridge taken through usbfs has no serial port, so it cannot show up under ports and gets a
    // list of its own.
    Json taken = Json::array();
    for (const auto& b : claimed) taken.push_back({{"interface", b.interface}, {"vid_pid", b.vid_pid}});
    j["bridges_claimed_through_usbfs"] = taken;
#if defined(_WIN32)
    j["cp210x_runtime_found"] = PortDoctor::Cp210xRuntimeFound();
#endif
    j["usable"] = any_usable;
    PrintJson(j);
    return status;
  }
  if (reports.empty()) std::printf("no USB-serial port is present\n");
  for (const PortReport& r : reports) {
    // The joined strings are temporaries that live until printf returns. Storing their c_str() in
    // a variable first would leave it dangling.
    std::printf("%s  %s%s%s%s\n", r.facts.port.c_str(), r.is_virtual ? "virtual" : r.facts.driver.c_str(),
                r.facts.vid_pid.empty() ? "" : ("  " + r.facts.vid_pid).c_str(),
                r.facts.product.empty() ? "" : ("  \"" + r.facts.product + "\"").c_str(),
                r.facts.converter_bridge ? "  converter bridge" : "  not a converter bridge");
    if (r.facts.converter_bridge && r.access.exists && !r.access.owner.empty())
      std::printf("  %s  %s:%s %s; %s\n", r.access.node.c_str(), r.access.owner.c_str(), r.access.group.c_str(),
                  ModeText(r.access.mode).c_str(), r.access.may_open ? "this user may open it" : "no access");
    if (r.facts.cp210x && !r.facts.gpiochip.empty())
      std::printf("  GPIO: %s%s\n", r.facts.gpiochip.c_str(), r.gpio_accessible ? ", accessible" : ", no access");
    if (!r.probe.empty())
      std::printf("  probe: %s%s\n", r.probe.c_str(), r.device_id.empty() ? "" : (", ID " + r.device_id).c_str());
    for (const Finding& f : r.findings) {
      std::printf("  %s%s\n", f.status ? "PROBLEM: " : "note: ", f.text.c_str());
      if (!f.fix.empty()) std::printf("    fix: %s\n", f.fix.c_str());
    }
    if (r.facts.converter_bridge) std::printf("  %s\n", r.usable ? "usable" : "not usable");
  }
  std::printf("udev rule: %s\n", rule.empty() ? "not installed" : rule.c_str());
  if (modem_manager) std::printf("ModemManager runs (the tool's udev rule keeps it off the converter ports)\n");
  for (const PortDoctor::ClaimedBridge& b : claimed)
    std::printf(
        "bridge %s (USB interface %s) is taken by a program through usbfs, so it has no serial port%s\n"
        "  fix: without a braille display, sudo systemctl mask brltty-udev.service, or remove brltty; then plug it "
        "in again\n",
        b.vid_pid.c_str(), b.interface.c_str(), brltty ? " (brltty runs)" : "");
  if (brltty)
    std::printf(
        "brltty runs: it may claim CH340 and CP210x bridges, whose port then vanishes\n"
        "  fix: without a braille display, sudo systemctl mask brltty-udev.service, or remove brltty\n");
#if defined(_WIN32)
  std::printf("CP210x runtime library: %s\n", PortDoctor::Cp210xRuntimeFound() ? "found" : "not found");
#endif
  std::fflush(stdout);
  return status;
}

}  // namespace zorbin_cli
