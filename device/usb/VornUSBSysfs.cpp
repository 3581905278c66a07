/*
 * Finds USB devices by walking the sysfs tree, without opening the devices themselves. Printers
 * and serial adapters are found from their class entries: the "device" link is followed, and the
 * folders above it are climbed to the interface and then to the USB device, whose attribute files
 * fill the record. A third listing goes through the USB bus folder, and so includes devices with
 * no printer or tty node. The last function tells whether a node is a terminal. Missing files and
 * folders give empty results rather than exceptions.
 */
#include "device/usb/VornUSBSysfs.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "util/VornFd.h"
#include "util/VornTexto.h"

namespace vornbal {

namespace fs = std::filesystem;

namespace {

// Attribute files are a line or two; anything longer is not one.
constexpr std::size_t kMaxAtributo = 4096;
// A device sits a few folders above its tty or printer class entry.
constexpr int kMaxSubida = 8;
// More entries than any real bus holds: a strange tree is cut here.
constexpr std::size_t kMaxEntradas = 4096;

std::string LerAtributo(const fs::path& arquivo) {
    TVornFd fd(::open(arquivo.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return {};
    std::string texto(kMaxAtributo, '\0');
    std::size_t lidos = 0;
    // A read may return less than asked, so it goes on until end of file, an error or a full
    // buffer; what was read before an error is kept.
    while (lidos < texto.size()) {
        const ssize_t n = ::read(fd.Get(), texto.data() + lidos, texto.size() - lidos);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        lidos += static_cast<std::size_t>(n);
    }
    texto.resize(lidos);
    const auto nul = texto.find('\0');
    if (nul != std::string::npos) texto.resize(nul);
    return Aparar(texto);
}

bool EhArquivo(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Entry names of a folder, sorted naturally ("lp2" before "lp10").
bool MenorNatural(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        // Same prefix of letters, then numbers: the shorter number is smaller.
        const auto corte = [](const std::string& s) { return s.find_first_of("0123456789"); };
        // For "lp2" and "lp10" both prefixes are "lp", so the lengths 3 and 4 decide. Plain text
        // order would put "lp10" first, because '1' sorts before '2'.
        if (corte(a) == corte(b) && a.compare(0, corte(a), b, 0, corte(b)) == 0) return a.size() < b.size();
    }
    return a < b;
}

std::vector<std::string> Entradas(const fs::path& pasta, const std::string& prefixo) {
    std::vector<std::string> nomes;
    std::error_code ec;
    // A missing folder sets ec and gives an empty list. The limit counts matching names and
    // applies before sorting, so a cut list holds the first ones in directory order.
    for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim && nomes.size() < kMaxEntradas;
         it.increment(ec)) {
        const std::string nome = it->path().filename().string();
        if (nome.starts_with(prefixo)) nomes.push_back(nome);
    }
    std::sort(nomes.begin(), nomes.end(), MenorNatural);
    return nomes;
}

bool DentroDe(const fs::path& p, const fs::path& raiz) {
    const std::string s = p.string(), r = raiz.string();
    // The '/' test keeps "/sysother" from counting as inside "/sys". The root itself is not inside
    // either, which ends the climb in SubirAte.
    return s.size() > r.size() && s.starts_with(r) && s[r.size()] == '/';
}

// The first folder from p upward, inside the root, that holds the file.
fs::path SubirAte(fs::path p, const fs::path& raiz, const char* arquivo) {
    // p itself is tested first, then its parents, for at most kMaxSubida folders.
    for (int i = 0; i < kMaxSubida && DentroDe(p, raiz); ++i, p = p.parent_path())
        if (EhArquivo(p / arquivo)) return p;
    return {};
}

// A device record from the class entry's "device" link: the interface
// above it and the USB device above that.
bool DoNo(const fs::path& raiz, const fs::path& entrada, const std::string& no, TVornUSBSysfsDevice& d) {
    std::error_code ec;
    // Resolves the link to the real folder; the climb needs the true parents, not those of the
    // class entry.
    const fs::path alvo = fs::canonical(entrada / "device", ec);
    if (ec) return false;
    const fs::path interface = SubirAte(alvo, raiz, "bInterfaceClass");
    // The search starts from the interface when there is one, since the USB device is above it.
    // The record is filled only after this succeeds, so a false return leaves d untouched.
    const fs::path dispositivo = SubirAte(interface.empty() ? alvo : interface, raiz, "idVendor");
    if (dispositivo.empty()) return false;  // not a USB device (a PCI UART, a console)
    d.VendorID = LerAtributo(dispositivo / "idVendor");
    d.ProductID = LerAtributo(dispositivo / "idProduct");
    d.Product = LerAtributo(dispositivo / "product");
    d.Manufacturer = LerAtributo(dispositivo / "manufacturer");
    d.USBPort = dispositivo.filename().string();
    d.DevicePath = dispositivo.string();
    d.Modalias = interface.empty() ? std::string() : LerAtributo(interface / "modalias");
    d.Node = no;
    return true;
}

fs::path RaizResolvida(const std::string& root) {
    std::error_code ec;
    fs::path raiz = fs::canonical(root, ec);
    // DentroDe compares path text with resolved paths, so a root that is itself a link must be
    // resolved too. If that fails, the path is used as given.
    return ec ? fs::path(root) : raiz;
}

}  // namespace

std::string SysfsRoot() {
    const char* raiz = std::getenv("VORNBAL_SYSFS_ROOT");
    // An empty variable counts as unset.
    return raiz != nullptr && *raiz != '\0' ? std::string(raiz) : std::string("/sys");
}

std::string LerAtributoSysfs(const std::string& arquivo) { return LerAtributo(arquivo); }

std::vector<std::string> EntradasSysfs(const std::string& pasta, const std::string& prefixo) {
    return Entradas(pasta, prefixo);
}

bool DispositivoUSBDaEntrada(const std::string& root, const std::string& entrada, const std::string& no,
                             TVornUSBSysfsDevice& d) {
    return DoNo(RaizResolvida(root), entrada, no, d);
}

std::vector<TVornUSBSysfsDevice> ListarImpressorasUSB(const std::string& root) {
    const fs::path raiz = RaizResolvida(root);
    std::vector<TVornUSBSysfsDevice> lista;
    for (const auto& nome : Entradas(raiz / "class" / "usbmisc", "lp")) {
        // A fresh record for each entry, because the previous one may have been moved into the
        // list.
        TVornUSBSysfsDevice d;
        if (DoNo(raiz, raiz / "class" / "usbmisc" / nome, "/dev/usb/" + nome, d)) lista.push_back(std::move(d));
    }
    return lista;
}

std::vector<TVornUSBSysfsDevice> ListarSeriaisUSB(const std::string& root) {
    const fs::path raiz = RaizResolvida(root);
    std::vector<TVornUSBSysfsDevice> lista;
    // The adapters come in two groups, ttyUSB before ttyACM, each in natural order.
    for (const char* prefixo : {"ttyUSB", "ttyACM"})
        for (const auto& nome : Entradas(raiz / "class" / "tty", prefixo)) {
            TVornUSBSysfsDevice d;
            if (DoNo(raiz, raiz / "class" / "tty" / nome, "/dev/" + nome, d)) lista.push_back(std::move(d));
        }
    return lista;
}

std::vector<TVornUSBSysfsDevice> ListarDispositivosUSB(const std::string& root) {
    const fs::path raiz = RaizResolvida(root);
    const fs::path barramento = raiz / "bus" / "usb" / "devices";
    std::vector<TVornUSBSysfsDevice> lista;
    for (const auto& nome : Entradas(barramento, "")) {
        if (nome.find(':') != std::string::npos) continue;  // an interface, "1-1.2:1.0"
        std::error_code ec;
        const fs::path dispositivo = fs::canonical(barramento / nome, ec);
        // Entries without an idVendor file are not devices and are left out.
        if (ec || !EhArquivo(dispositivo / "idVendor")) continue;
        TVornUSBSysfsDevice d;
        d.VendorID = LerAtributo(dispositivo / "idVendor");
        d.ProductID = LerAtributo(dispositivo / "idProduct");
        d.Product = LerAtributo(dispositivo / "product");
        d.Manufacturer = LerAtributo(dispositivo / "manufacturer");
        d.USBPort = nome;
        d.DevicePath = dispositivo.string();
        // Interfaces are named after their device, so for "1-1.2" the prefix is "1-1.2:". The
        // first in sorted order supplies the modalias; with none, the field is not set.
        for (const auto& interface : Entradas(dispositivo, nome + ":")) {
            d.Modalias = LerAtributo(dispositivo / interface / "modalias");
            break;
        }
        lista.push_back(std::move(d));
    }
    return lista;
}

bool NoDeTerminal(const std::string& no) {
    std::error_code ec;
    // Follows links, so a udev alias that points to /dev/ttyUSB0 is recognised by the name test
    // below. That test does not need the node to exist.
    const std::string real = fs::weakly_canonical(no, ec).string();
    const std::string caminho = ec ? no : real;
    if (caminho.starts_with("/dev/tty")) return true;
    // Other names (udev's own, say): the kernel files the node's numbers
    // under its subsystem.
    struct stat info {};
    if (::stat(caminho.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return false;
    // A node with numbers 188:0 leads to dev/char/188:0 under the sysfs root, whose "subsystem"
    // link ends in "tty" for a terminal.
    const fs::path entrada = fs::path(SysfsRoot()) / "dev" / "char" /
                             (std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev)));
    return fs::canonical(entrada / "subsystem", ec).filename() == "tty" && !ec;
}

}  // namespace vornbal
