#pragma once
// USB devices as the kernel shows them in sysfs. Only attribute files are
// read: no device node is opened. The root is "/sys", or the folder named
// by VORNBAL_SYSFS_ROOT (tests and field diagnostics hand it a tree of
// their own).

#include <string>
#include <vector>

namespace vornbal {

struct TVornUSBSysfsDevice {
    std::string VendorID;    // idVendor as written there
    std::string ProductID;   // idProduct
    std::string Node;        // "/dev/usb/lp0", "/dev/ttyUSB0"; empty: no kernel node
    std::string USBPort;     // bus-port name, "1-1.2"
    std::string Product;     // the product string the device reports; may be empty
    std::string DevicePath;  // the device's own sysfs folder, resolved: its identity
    std::string Modalias;    // of the interface behind the node (else the first one)
    std::string Manufacturer;  // the maker's name the device reports; may be empty
};

std::string SysfsRoot();

// Shared by the sysfs readers. An attribute's text, trimmed (at most 4096
// bytes); empty when it cannot be read.
std::string LerAtributoSysfs(const std::string& arquivo);
// Names in a folder that begin with prefixo, in natural order ("lp2"
// before "lp10"); empty when the folder cannot be read.
std::vector<std::string> EntradasSysfs(const std::string& pasta, const std::string& prefixo);
// The USB device behind a class entry (class/tty/ttyUSB0): its "device"
// link, the interface above it and the USB device above that. False when
// no USB device is there (a PCI UART, a Bluetooth HID device).
bool DispositivoUSBDaEntrada(const std::string& root, const std::string& entrada, const std::string& no,
                             TVornUSBSysfsDevice& d);

// usblp printer interfaces (class usbmisc, "lpN"), in node order.
std::vector<TVornUSBSysfsDevice> ListarImpressorasUSB(const std::string& root);
// USB serial adapters: ttyUSBN, then ttyACMN, each in node order.
std::vector<TVornUSBSysfsDevice> ListarSeriaisUSB(const std::string& root);
// Every USB device (not interfaces, not root hubs' interfaces) in bus-port order.
std::vector<TVornUSBSysfsDevice> ListarDispositivosUSB(const std::string& root);

// Whether a node under /dev is a serial line's tty (/dev/tty*, or a node
// the kernel files under its tty subsystem), told without opening it.
// Pseudo-terminals are neither: no adapter is one.
bool NoDeTerminal(const std::string& no);

}  // namespace vornbal
