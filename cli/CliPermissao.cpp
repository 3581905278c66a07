// Hints for a serial port the user may not open: on Linux that is nearly
// always a matter of the group that owns the device (dialout, uucp, tty),
// or of another program holding it.

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "cli/Cli.h"
#include "device/VornBlockChannel.h"
#include "device/VornDevice.h"

namespace vornbal::cli {

namespace {

// The group that usually may open serial ports, for a device whose group
// is root's.
constexpr const char* kGrupoSerial = "dialout";
// Installed by the vornbal package: gives kGrupoSerial serial ports, USB
// serial adapters, RFCOMM ports and HID scales.
constexpr const char* kRegrasDoPacote = "/lib/udev/rules.d/60-vornbal.rules";

std::string NomeDoGrupo(gid_t gid) {
    std::vector<char> memoria(16384);
    group grupo{};
    group* achado = nullptr;
    if (::getgrgid_r(gid, &grupo, memoria.data(), memoria.size(), &achado) == 0 && achado != nullptr)
        return TextoDeUmaLinha(achado->gr_name);
    return std::to_string(gid);
}

std::string NomeDoUsuario(uid_t uid) {
    std::vector<char> memoria(16384);
    passwd usuario{};
    passwd* achado = nullptr;
    if (::getpwuid_r(uid, &usuario, memoria.data(), memoria.size(), &achado) == 0 && achado != nullptr)
        return TextoDeUmaLinha(achado->pw_name);
    return std::to_string(uid);
}

// The name of the group that owns path, or its number when it has none.
std::string GrupoDono(const std::string& caminho) {
    struct stat info {};
    if (::stat(caminho.c_str(), &info) != 0) return {};
    return NomeDoGrupo(info.st_gid);
}

// Refused for lack of permission (not merely in use by another program).
bool SemPermissao(const std::string& caminho) {
    return ::access(caminho.c_str(), R_OK | W_OK) != 0 && errno == EACCES;
}

bool LeEscreve(mode_t modo, mode_t leitura, mode_t escrita) { return (modo & leitura) != 0 && (modo & escrita) != 0; }

}  // namespace

std::string DicaDeModo(const std::string& caminho, const struct stat& info) {
    const mode_t modo = info.st_mode;
    const bool dono = LeEscreve(modo, S_IRUSR, S_IWUSR);
    const bool grupo = LeEscreve(modo, S_IRGRP, S_IWGRP);
    // Open to everyone, and still refused: an ACL or a security module,
    // which owner and mode do not explain.
    if (LeEscreve(modo, S_IROTH, S_IWOTH)) return {};
    const std::string exibido = TextoDeUmaLinha(caminho);
    const std::string nomeGrupo = NomeDoGrupo(info.st_gid);
    if (grupo && info.st_gid != 0)
        return "vornbal: no permission to open " + exibido + ", which belongs to group '" + nomeGrupo +
               "': add the user to that group (sudo usermod -aG " + nomeGrupo + " $USER) and log in again";

    // Joining the group would not help: it may not read and write, or it is
    // root's, which is no group to hand out.
    const std::string nomeDono = NomeDoUsuario(info.st_uid);
    char octal[8];
    std::snprintf(octal, sizeof octal, "%03o", static_cast<unsigned>(modo & 0777));
    std::string quem;
    if (grupo)  // root's group
        quem = "only root" + std::string(dono && info.st_uid != 0 ? ", user '" + nomeDono + "'" : "") +
               " and members of group 'root' can open it";
    else if (dono && info.st_uid != 0)
        quem = "only user '" + nomeDono + "' (and root) can open it";
    else
        quem = "only root can open it";
    const std::string novoGrupo = info.st_gid != 0 ? nomeGrupo : kGrupoSerial;
    const std::string no = TextoDeUmaLinha(std::filesystem::path(caminho).filename().string());
    std::string doPacote;
    if (novoGrupo == kGrupoSerial)
        doPacote = std::string("; the vornbal package's ") + kRegrasDoPacote +
                   " does so for serial adapters and HID scales once applied (sudo udevadm trigger)";
    return "vornbal: no permission to open " + exibido + " (owner '" + nomeDono + "', group '" + nomeGrupo +
           "', mode " + octal + "): " + quem + ". A udev rule giving group '" + novoGrupo +
           "' read and write would help (a file in /etc/udev/rules.d/ with KERNEL==\"" + no + "\", GROUP=\"" +
           novoGrupo + "\", MODE=\"0660\"" + doPacote + "), with the user in that group (sudo usermod -aG " +
           novoGrupo + " $USER, then log in again); or run vornbal as " + (dono && info.st_uid != 0 ? "user '" + nomeDono + "'" : "root");
}

std::string DicaDeDetentor(const std::string& porta, const TVornDetentorPorta& detentor) {
    return TVornSerialPort::TextoDoDetentor(porta, detentor);
}

std::string DicaDePermissao(const std::string& porta) {
    // Asked while an error is being shown: a serial port is known by its
    // name's form, and the print spooler, already asked, is not asked again.
    if (TVornDevice::TipoPelaForma(porta) != TVornDeviceType::dtSerial) return {};
    const std::string caminho = TVornSerialPort::DevicePath(porta);
    if (SemPermissao(caminho)) {
        struct stat info {};
        if (::stat(caminho.c_str(), &info) != 0) return {};
        // The node's own name, for the udev rule: not a by-id link's.
        std::error_code ec;
        const std::filesystem::path real = std::filesystem::canonical(caminho, ec);
        return DicaDeModo(ec ? caminho : real.string(), info);
    }
    const std::string dica = DicaDeDetentor(caminho, TVornSerialPort::Detentor(caminho));
    return dica.empty() ? std::string() : "vornbal: " + dica;
}

void AvisarPortasSemPermissao(const std::vector<std::string>& listadas) {
    std::vector<std::string> negadas;
    std::vector<std::string> grupos;
    for (const auto& porta : TVornSerialPort::ListarPortas()) {
        if (std::find(listadas.begin(), listadas.end(), porta) != listadas.end()) continue;
        if (!SemPermissao(porta)) {
            // Left out because another program holds it: say which, when known.
            const std::string dica = DicaDeDetentor(porta, TVornSerialPort::Detentor(porta));
            if (!dica.empty()) std::fprintf(stderr, "vornbal ports: %s\n", dica.c_str());
            continue;
        }
        negadas.push_back(porta);
        const std::string grupo = GrupoDono(porta);
        if (std::find(grupos.begin(), grupos.end(), grupo) == grupos.end()) grupos.push_back(grupo);
    }
    if (negadas.empty()) return;
    std::string lista, nomes;
    for (const auto& p : negadas) lista += (lista.empty() ? "" : ", ") + TextoDeUmaLinha(p);
    for (const auto& g : grupos) nomes += (nomes.empty() ? "'" : ", '") + g + "'";
    std::fprintf(stderr,
                 "vornbal ports: %zu port(s) could not be looked at for lack of permission (%s); "
                 "they belong to group %s\n",
                 negadas.size(), lista.c_str(), nomes.c_str());
}

}  // namespace vornbal::cli
