// zorbin-usb-bridge: plays a CH340 or a CP210x to the kernel's own USB
// serial drivers through USB/IP's vhci_hcd, its UART relayed to a file
// (a zorbin-sim's port). See README.md.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/usb-bridge/bridge.h"

namespace {

const char kUsage[] =
    "usage: zorbin-usb-bridge --model ch340|cp2102n|cp2102n-gpio3-alt|cp2102|cp2105 --uart PATH [--uart2 PATH]\n"
    "                         --log FILE [--control PATH] [--sim-control PATH] [--latency MS] [--serial TEXT]\n"
    "                         [--vhci DIR]\n";

int Usage(const std::string& problem) {
  std::fprintf(stderr, "zorbin-usb-bridge: %s\n%s", problem.c_str(), kUsage);
  // Every bad command line ends with status 2, with the problem and the usage on stderr; --help
  // prints the same usage to stdout and ends with 0.
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  usbbridge::Options o;
  bool have_model = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // Past --help every option takes a value, so a name at the end of the line is reported here,
    // even an unknown one.
    if (i + 1 >= argc) return Usage(arg + " needs a value");
    const std::string value = argv[++i];
    if (arg == "--model") {
      const std::optional<usbbridge::Model> m = usbbridge::ParseModel(value);
      if (!m) return Usage("unknown model " + value);
      o.model = *m;
      have_model = true;
    } else if (arg == "--uart") {
      o.uart[0] = value;
    } else if (arg == "--uart2") {
      o.uart[1] = value;
    } else if (arg == "--log") {
      o.log = value;
    } else if (arg == "--control") {
      o.control = value;
    } else if (arg == "--sim-control") {
      o.sim_control = value;
    } else if (arg == "--serial") {
      if (value.empty() || value.size() > 63) return Usage("--serial takes 1 to 63 characters");
      o.serial = value;
    } else if (arg == "--vhci") {
      o.vhci = value;
    } else if (arg == "--latency") {
      double ms = -1;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
      // The end check refuses trailing text such as "5x", and the range is written as a negated
      // test so that a NaN, which from_chars can parse, fails it too.
      if (ec != std::errc() || end != value.data() + value.size() || !(ms >= 0 && ms <= 10000))
        return Usage("--latency takes 0 to 10000 ms");
      o.latency_ms = ms;
    } else {
      return Usage("unknown option " + arg);
    }
  }
  // The checks across options wait until the whole line is read, so --uart2 may come before the
  // --model that permits it.
  if (!have_model) return Usage("--model is required");
  if (o.uart[0].empty()) return Usage("--uart is required");
  if (o.log.empty()) return Usage("--log is required");
  if (!o.uart[1].empty() && o.model != usbbridge::Model::Cp2105) return Usage("--uart2 is for a cp2105 only");
  usbbridge::Bridge bridge(o);
  // Whatever Run returns becomes the exit status; the selftest expects 0 after a "quit" on the
  // control socket.
  return bridge.Run();
}
