// Hints for a serial port the user may not open: on Linux that is nearly
// always a matter of the group that owns the device (dialout, uucp, tty).

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "cli/Cli.h"
#include "device/VornBlockChannel.h"
#include "device/VornDevice.h"

namespace vornbal::cli {

namespace {

// The name of the group that owns path, or its number when it has none.
std::string GrupoDono(const std::string& caminho) {
    struct stat info {};
    if (::stat(caminho.c_str(), &info) != 0) return {};
    std::vector<char> memoria(16384);
    group grupo{};
    group* achado = nullptr;
    if (::getgrgid_r(info.st_gid, &grupo, memoria.data(), memoria.size(), &achado) == 0 && achado != nullptr)
        return achado->gr_name;
    return std::to_string(info.st_gid);
}

// Refused for lack of permission (not merely in use by another program).
bool SemPermissao(const std::string& caminho) {
    return ::access(caminho.c_str(), R_OK | W_OK) != 0 && errno == EACCES;
}

}  // namespace

std::string DicaDePermissao(const std::string& porta) {
    TVornDevice device;
    if (device.DeduzirTipoPorta(porta) != TVornDeviceType::dtSerial) return {};
    const std::string caminho = TVornSerialPort::DevicePath(porta);
    if (!SemPermissao(caminho)) return {};
    const std::string grupo = GrupoDono(caminho);
    if (grupo.empty()) return {};
    return "vornbal: no permission to open " + caminho + ", which belongs to group '" + grupo +
           "': add the user to that group (sudo usermod -aG " + grupo + " $USER) and log in again";
}

void AvisarPortasSemPermissao(const std::vector<std::string>& listadas) {
    std::vector<std::string> negadas;
    std::vector<std::string> grupos;
    for (const auto& porta : TVornSerialPort::ListarPortas()) {
        if (std::find(listadas.begin(), listadas.end(), porta) != listadas.end() || !SemPermissao(porta)) continue;
        negadas.push_back(porta);
        const std::string grupo = GrupoDono(porta);
        if (std::find(grupos.begin(), grupos.end(), grupo) == grupos.end()) grupos.push_back(grupo);
    }
    if (negadas.empty()) return;
    std::string lista, nomes;
    for (const auto& p : negadas) lista += (lista.empty() ? "" : ", ") + p;
    for (const auto& g : grupos) nomes += (nomes.empty() ? "'" : ", '") + g + "'";
    std::fprintf(stderr,
                 "vornbal ports: %zu port(s) could not be looked at for lack of permission (%s); "
                 "they belong to group %s\n",
                 negadas.size(), lista.c_str(), nomes.c_str());
}

}  // namespace vornbal::cli
