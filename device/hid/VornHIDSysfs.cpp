/*
 * Finds HID scales through sysfs. ListarBalancasHID walks class/hidraw, keeps the entries whose
 * report descriptor ClassificarHidraw recognises, and fills each one's ids from the USB device
 * behind it or, failing that, from the HID device's uevent. NoHidraw goes the other way, from a
 * node's path to its subsystem, and uses SysfsRoot() where the other two take the root from the
 * caller. An entry that cannot be read is left out rather than reported as an error.
 */
#include "device/hid/VornHIDSysfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "device/hid/VornHIDDescritor.h"
#include "util/VornFd.h"
#include "util/VornTexto.h"

namespace vornbal {

namespace fs = std::filesystem;

namespace {

// The kernel holds report descriptors to this size.
constexpr std::size_t kMaxDescritor = 4096;

// False when the file cannot be opened or read.
bool LerDescritor(const fs::path& arquivo, std::string& descritor) {
    TVornFd fd(::open(arquivo.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return false;
    // Serves the uevent file as well as descriptors. Reading goes on until end of file, since one
    // read may return only part; content past 4096 bytes is cut without an error.
    descritor.assign(kMaxDescritor, '\0');
    std::size_t lidos = 0;
    while (lidos < descritor.size()) {
        const ssize_t n = ::read(fd.Get(), descritor.data() + lidos, descritor.size() - lidos);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        lidos += static_cast<std::size_t>(n);
    }
    descritor.resize(lidos);
    return true;
}

fs::path Entrada(const std::string& root, const std::string& nome) { return fs::path(root) / "class" / "hidraw" / nome; }

// HID_ID=0003:00000922:00008003 and HID_NAME=... of the HID device's
// uevent: the ids and name of a device with no USB device above it.
void DoUevent(const fs::path& dispositivo, TVornUSBSysfsDevice& d) {
    std::string texto;
    if (!LerDescritor(dispositivo / "uevent", texto)) texto.clear();
    // Set before parsing, so an unreadable uevent or one without a well-formed HID_ID still leaves
    // four-digit ids.
    d.VendorID = "0000";
    d.ProductID = "0000";
    for (const auto& linha : SepararLinhas(texto)) {
        if (linha.starts_with("HID_NAME=")) d.Product = Aparar(linha.substr(9));
        if (!linha.starts_with("HID_ID=")) continue;
        std::vector<std::string> campos;
        SepararTexto(linha.substr(7), ':', campos);
        // The uevent pads ids to eight digits, so only the last four are kept: 00000922 becomes
        // 0922 and 00008003 becomes 8003. A short or non-hexadecimal field gives 0000.
        const auto ultimos4 = [](const std::string& s) {
            const std::string id = MinusculasAscii(Aparar(s));
            return id.size() >= 4 && EhHexadecimal(id) ? id.substr(id.size() - 4) : std::string("0000");
        };
        if (campos.size() == 3) {
            d.VendorID = ultimos4(campos[1]);
            d.ProductID = ultimos4(campos[2]);
        }
    }
    d.DevicePath = dispositivo.string();
}

}  // namespace

std::string NomeHidraw(std::string_view nome) {
    if (nome.starts_with("/dev/")) nome.remove_prefix(5);
    constexpr std::string_view kPrefixo = "hidraw";
    // Takes one to nine digits after the prefix: "/dev/hidraw12" gives "hidraw12", while "hidraw"
    // and "hidraw1a" give an empty string.
    if (!nome.starts_with(kPrefixo) || nome.size() == kPrefixo.size() || nome.size() > kPrefixo.size() + 9) return {};
    for (const char c : nome.substr(kPrefixo.size()))
        if (c < '0' || c > '9') return {};
    return std::string(nome);
}

bool NoHidraw(const std::string& no) {
    std::error_code ec;
    // Resolves links, so a udev link that ends at /dev/hidraw3 is recognised by name alone; if
    // resolving fails, the path is used as given.
    const std::string real = fs::weakly_canonical(no, ec).string();
    const std::string caminho = ec ? no : real;
    // The /dev/ test is needed because NomeHidraw also accepts a bare "hidraw0", which may be some
    // other file.
    if (!NomeHidraw(caminho).empty() && caminho.starts_with("/dev/")) return true;
    struct stat info {};
    if (::stat(caminho.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return false;
    // For other names the device number decides: a node numbered 240:3 is looked up as
    // dev/char/240:3, whose subsystem link must end in hidraw.
    const fs::path entrada = fs::path(SysfsRoot()) / "dev" / "char" /
                             (std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev)));
    return fs::canonical(entrada / "subsystem", ec).filename() == "hidraw" && !ec;
}

TBalancaHID ClassificarHidraw(const std::string& root, std::string_view nome) {
    const std::string no = NomeHidraw(nome);
    // Checked before the name is joined to a path, so one with slashes or dots never reaches the
    // file system.
    if (no.empty()) return TBalancaHID::Ilegivel;
    std::string descritor;
    if (!LerDescritor(Entrada(root, no) / "device" / "report_descriptor", descritor)) return TBalancaHID::Ilegivel;
    return DeclaraPaginaDeUso(descritor, PaginaDeUsoBalanca) ? TBalancaHID::Balanca : TBalancaHID::Outro;
}

std::vector<TVornUSBSysfsDevice> ListarBalancasHID(const std::string& root) {
    std::vector<TVornUSBSysfsDevice> lista;
    for (const auto& nome : EntradasSysfs((fs::path(root) / "class" / "hidraw").string(), "hidraw")) {
        if (NomeHidraw(nome).empty() || ClassificarHidraw(root, nome) != TBalancaHID::Balanca) continue;
        const fs::path entrada = Entrada(root, nome);
        TVornUSBSysfsDevice d;
        if (!DispositivoUSBDaEntrada(root, entrada.string(), "/dev/" + nome, d)) {
            std::error_code ec;
            const fs::path hid = fs::canonical(entrada / "device", ec);
            // The entry may vanish between the listing and this point, as when a device is
            // unplugged; it is then skipped.
            if (ec) continue;
            DoUevent(hid, d);
            d.Node = "/dev/" + nome;
        }
        lista.push_back(std::move(d));
    }
    return lista;
}

}  // namespace vornbal
