#pragma once
// A sysfs tree the tests build, pointed to by VORNBAL_SYSFS_ROOT while the
// fixture lives: USB devices, their interfaces and the tty and usbmisc
// class entries, laid out as the kernel does; and a /dev beside it.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "TestSupport.h"
#include "util/VornUtil.h"

namespace vornbal::test {

namespace fs = std::filesystem;

inline void Escrever(const fs::path& arquivo, const std::string& texto) {
    fs::create_directories(arquivo.parent_path());
    std::ofstream(arquivo, std::ios::binary) << texto;
}

// A sysfs tree as the kernel lays it out: device folders under devices/,
// links to them from bus/usb/devices and from the tty and usbmisc classes.
class SysfsTree {
public:
    SysfsTree() {
        fs::create_directories(Raiz() / "bus/usb/devices");
        fs::create_directories(Raiz() / "class/tty");
        fs::create_directories(Raiz() / "class/usbmisc");
    }
    fs::path Raiz() const { return fs_dir.Path(); }

    fs::path Dispositivo(const std::string& porta, const std::string& vid, const std::string& pid,
                         const std::string& produto) {
        const fs::path d = Raiz() / "devices/pci0000:00/0000:00:14.0/usb1" / porta;
        Escrever(d / "idVendor", vid + "\n");
        Escrever(d / "idProduct", pid + "\n");
        if (!produto.empty()) Escrever(d / "product", produto + "\n");
        fs::create_directory_symlink(d, Raiz() / "bus/usb/devices" / porta);
        return d;
    }
    fs::path Interface(const fs::path& dispositivo, const std::string& classe) {
        const fs::path i = dispositivo / (dispositivo.filename().string() + ":1.0");
        Escrever(i / "bInterfaceClass", classe + "\n");
        Escrever(i / "modalias", "usb:v" + Ler(dispositivo / "idVendor") + "ic" + classe + "\n");
        fs::create_directory_symlink(i, Raiz() / "bus/usb/devices" / i.filename());
        return i;
    }
    // ttyUSBn hangs below a port folder of the usb-serial driver; ttyACMn
    // right below its interface; lpN below the interface in usbmisc.
    void TtyUSB(const fs::path& interface, const std::string& nome) {
        const fs::path porta = interface / nome;
        Classe("tty", nome, porta / "tty" / nome, porta);
    }
    void TtyACM(const fs::path& interface, const std::string& nome) {
        Classe("tty", nome, interface / "tty" / nome, interface);
    }
    void Lp(const fs::path& interface, const std::string& nome) {
        Classe("usbmisc", nome, interface / "usbmisc" / nome, interface);
    }
    // A UART of the platform, with the type the kernel reports (0: an entry
    // with no UART behind it).
    void TtyS(const std::string& nome, int tipo = 4) {
        const fs::path uart = Raiz() / "devices/platform/serial8250";
        fs::create_directories(uart);
        const fs::path pasta = uart / "tty" / nome;
        Classe("tty", nome, pasta, uart);
        Escrever(pasta / "type", std::to_string(tipo) + "\n");
    }
    // A HID device below a USB interface (its folder named bus:vendor:
    // product.instance, holding report_descriptor and uevent) and its
    // hidraw node, class/hidraw/NAME.
    fs::path Hidraw(const fs::path& interface, const std::string& nome, const std::string& descritor,
                    const std::string& hidId, const std::string& hidNome) {
        return HidrawEm(interface, nome, descritor, hidId, hidNome);
    }
    // The same on another bus (Bluetooth): no USB device above it.
    fs::path HidrawVirtual(const std::string& nome, const std::string& descritor, const std::string& hidId,
                           const std::string& hidNome) {
        return HidrawEm(Raiz() / "devices/virtual/misc/uhid", nome, descritor, hidId, hidNome);
    }
    // A tty with no device behind it: a virtual console, a pty master.
    void TtyVirtual(const std::string& nome) {
        const fs::path pasta = Raiz() / "devices/virtual/tty" / nome;
        fs::create_directories(pasta);
        fs::create_directory_symlink(pasta, Raiz() / "class/tty" / nome);
    }

private:
    static std::string Ler(const fs::path& p) { return Aparar(ReadFile(p.string())); }
    fs::path HidrawEm(const fs::path& pai, const std::string& nome, const std::string& descritor,
                      const std::string& hidId, const std::string& hidNome) {
        const fs::path hid = pai / (hidId + "." + std::to_string(++fs_hids));
        Escrever(hid / "report_descriptor", descritor);
        Escrever(hid / "uevent", "DRIVER=hid-generic\nHID_ID=" + hidId.substr(0, 4) + ":0000" + hidId.substr(5, 4) +
                                     ":0000" + hidId.substr(10, 4) + "\nHID_NAME=" + hidNome + "\n");
        fs::create_directories(Raiz() / "class/hidraw");
        Classe("hidraw", nome, hid / "hidraw" / nome, hid);
        return hid;
    }
    void Classe(const std::string& classe, const std::string& nome, const fs::path& pasta, const fs::path& alvo) {
        fs::create_directories(pasta);
        fs::create_directory_symlink(alvo, pasta / "device");
        fs::create_directory_symlink(pasta, Raiz() / "class" / classe / nome);
    }

    TempDir fs_dir;
    Ambiente fs_raiz{"VORNBAL_SYSFS_ROOT", fs_dir.Path().string()};
    int fs_hids = 0;
};

// A /dev the tests build, pointed to by VORNBAL_DEV_ROOT while the fixture
// lives: nodes are links to real character devices (pseudo-terminals), and
// serial/by-id and serial/by-path hold links to them relative as udev
// writes them ("../../ttyUSB0").
class DevTree {
public:
    DevTree() {
        fs::create_directories(Raiz() / "serial/by-id");
        fs::create_directories(Raiz() / "serial/by-path");
    }
    fs::path Raiz() const { return fs_dir.Path(); }

    // Each of these replaces what was there at once (a rename), as a
    // replug would, and gives the path made.
    std::string No(const std::string& nome, const std::string& dispositivo) {
        return Ligar(Raiz() / nome, dispositivo);
    }
    std::string PorId(const std::string& nome, const std::string& no) {
        return Ligar(Raiz() / "serial/by-id" / nome, "../../" + no);
    }
    std::string PorCaminho(const std::string& nome, const std::string& no) {
        return Ligar(Raiz() / "serial/by-path" / nome, "../../" + no);
    }

private:
    static std::string Ligar(const fs::path& link, const std::string& alvo) {
        const fs::path novo = link.string() + ".novo";
        fs::remove(novo);
        fs::create_symlink(alvo, novo);
        fs::rename(novo, link);
        return link.string();
    }

    TempDir fs_dir;
    Ambiente fs_raiz{"VORNBAL_DEV_ROOT", fs_dir.Path().string()};
};

// The usual bench: a printer, a Prolific adapter, a CDC-ACM device
// of a vendor the database does not know, a known label printer no kernel
// driver serves, an unknown device, and the root hub.
inline void Bancada(SysfsTree& t) {
    t.Dispositivo("usb1", "1d6b", "0002", "xHCI Host Controller");
    const auto epson = t.Dispositivo("1-1", "04b8", "0e03", "TM-T20");
    t.Lp(t.Interface(epson, "07"), "lp0");
    const auto prolific = t.Dispositivo("1-2", "067b", "2303", "USB-Serial Controller");
    t.TtyUSB(t.Interface(prolific, "ff"), "ttyUSB0");
    const auto acm = t.Dispositivo("1-3", "2341", "0043", "Scale ACM");
    t.TtyACM(t.Interface(acm, "02"), "ttyACM0");
    t.Interface(t.Dispositivo("1-4", "1a2b", "3c4d", "Mystery"), "ff");
    t.Interface(t.Dispositivo("1-5", "0a5f", "00d3", ""), "ff");
}

}  // namespace vornbal::test
