#pragma once
// HID scales as sysfs shows them: every hidraw node whose device's report
// descriptor declares the Scale usage page, whatever its vendor. Only
// attribute files are read: no node is opened.

#include <string>
#include <string_view>
#include <vector>

#include "device/usb/VornUSBSysfs.h"

namespace vornbal {

// "hidraw0" and "/dev/hidraw0" give "hidraw0"; anything else, empty.
std::string NomeHidraw(std::string_view nome);

// The scales, in node order: ids, name and USB port of the USB device
// behind each (or of the HID device, for one on another bus), and its
// /dev/hidrawN node.
std::vector<TVornUSBSysfsDevice> ListarBalancasHID(const std::string& root);

// Whether a node is a hidraw node (/dev/hidrawN, or a node the kernel
// files under its hidraw subsystem, as a udev link leads to), told without
// opening it.
bool NoHidraw(const std::string& no);

enum class TBalancaHID { Balanca, Outro, Ilegivel };
// Whether the hidraw node's device declares the Scale page, from
// class/hidraw/NAME/device/report_descriptor; Ilegivel for a bad name or a
// descriptor that cannot be read.
TBalancaHID ClassificarHidraw(const std::string& root, std::string_view nome);

}  // namespace vornbal
