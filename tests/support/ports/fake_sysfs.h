// A fake sysfs tree in a temporary folder, laid out with real symlinks the
// way the kernel lays out USB-serial ports, for the discovery and GPIO-latch
// tests and the scan benchmark. Header-only and free of GoogleTest.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace testsupport {

class FakeSysfs {
 public:
  struct UsbPort {
    std::string port;              // ttyUSB0
    std::string usb_path;          // 1-2 (hub port of the USB device)
    std::string port_driver;       // usb-serial driver: cp210x, ch341-uart, ftdi_sio; "" = unbound
    std::string interface_driver;  // usb driver of the interface: cp210x, ch341, ftdi_sio
    std::string product;           // USB product string; "" = the device has none
    std::string vid_pid;           // "10c4:ea60"
    int gpiochip = -1;             // N of gpiochipN under the interface; -1 = none
    // "major:minor" of the port's device node, also entered in dev/char;
    // "" = 188:0 and no dev/char entry.
    std::string dev;
  };

  FakeSysfs() {
    const std::filesystem::path base = std::filesystem::temp_directory_path() / "zorbin-sysfs-XXXXXX";
    std::string tmpl = base.string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    root_ = tmpl;
    std::filesystem::create_directories(root_ / "class/tty");
    std::filesystem::create_directories(root_ / "bus/usb/drivers");
  }
  ~FakeSysfs() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  FakeSysfs(const FakeSysfs&) = delete;
  FakeSysfs& operator=(const FakeSysfs&) = delete;

  std::string Root() const { return root_.string(); }

  // /sys/devices/.../usb1/<usb_path>/<usb_path>:1.0/<port>/tty/<port>, with
  // the bus, class and driver links that point into it.
  void AddUsbPort(const UsbPort& p) {
    namespace fs = std::filesystem;
    const fs::path device = root_ / "devices/pci0000:00/0000:00:14.0/usb1" / p.usb_path;
    const fs::path interface = device / (p.usb_path + ":1.0");
    const fs::path port = interface / p.port;
    const fs::path tty = port / "tty" / p.port;
    fs::create_directories(tty);
    if (!p.product.empty()) Write(device / "product", p.product + "\n");
    if (!p.vid_pid.empty()) {
      Write(device / "idVendor", p.vid_pid.substr(0, 4) + "\n");
      Write(device / "idProduct", p.vid_pid.substr(5) + "\n");
    }
    if (!p.interface_driver.empty()) {
      const fs::path drv = root_ / "bus/usb/drivers" / p.interface_driver;
      fs::create_directories(drv);
      Link(interface / "driver", drv);
    }
    if (!p.port_driver.empty()) {
      const fs::path drv = root_ / "bus/usb-serial/drivers" / p.port_driver;
      fs::create_directories(drv);
      Link(port / "driver", drv);
    }
    if (p.gpiochip >= 0) {
      const fs::path chip = interface / ("gpiochip" + std::to_string(p.gpiochip));
      fs::create_directories(chip);
      Write(chip / "dev", "254:" + std::to_string(p.gpiochip) + "\n");
    }
    Write(tty / "dev", (p.dev.empty() ? std::string("188:0") : p.dev) + "\n");
    if (!p.dev.empty()) {
      fs::create_directories(root_ / "dev/char");
      Link(root_ / "dev/char" / p.dev, tty);
    }
    Link(tty / "device", port);
    fs::create_directories(root_ / "bus/usb-serial/devices");
    Link(root_ / "bus/usb-serial/devices" / p.port, port);
    Link(root_ / "class/tty" / p.port, tty);
  }

  // A tty with no USB behind it (ttyS0 of the 8250 driver).
  void AddPlainTty(const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path parent = root_ / "devices/platform/serial8250";
    const fs::path tty = parent / "tty" / name;
    fs::create_directories(tty);
    Write(tty / "dev", "4:64\n");
    Link(tty / "device", parent);
    Link(root_ / "class/tty" / name, tty);
  }

  // Unplugs a port the way the kernel does: its bus and class entries go.
  void RemoveUsbPort(const std::string& port) {
    std::filesystem::remove(root_ / "bus/usb-serial/devices" / port);
    std::filesystem::remove(root_ / "class/tty" / port);
  }

  static void Write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("write " + file.string());
  }

 private:
  // Relative symlinks, as sysfs has them.
  static void Link(const std::filesystem::path& link, const std::filesystem::path& target) {
    std::filesystem::create_directory_symlink(std::filesystem::relative(target, link.parent_path()), link);
  }

  std::filesystem::path root_;
};

}  // namespace testsupport
