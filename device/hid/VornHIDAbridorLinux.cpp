// The system's way to a HID device's reports: hidraw nodes and sockets of
// packets.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "device/hid/VornHIDCanal.h"

namespace vornbal {

namespace {

class TVornAbridorHIDSistema : public IVornAbridorHID {
public:
    TVornFd Abrir(const std::string& caminho, int& erro) override {
        erro = 0;
        struct stat info {};
        if (::stat(caminho.c_str(), &info) != 0) {
            erro = errno;
            return {};
        }
        if (S_ISSOCK(info.st_mode)) return Conectar(caminho, erro);
        // Only a device node: a plain file holds no reports.
        if (!S_ISCHR(info.st_mode)) {
            erro = ENODEV;
            return {};
        }
        TVornFd fd(::open(caminho.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
        if (!fd) erro = errno;
        return fd;
    }

private:
    static TVornFd Conectar(const std::string& caminho, int& erro) {
        sockaddr_un endereco{};
        endereco.sun_family = AF_UNIX;
        if (caminho.size() >= sizeof endereco.sun_path) {
            erro = ENAMETOOLONG;
            return {};
        }
        std::memcpy(endereco.sun_path, caminho.c_str(), caminho.size() + 1);
        TVornFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd) {
            erro = errno;
            return {};
        }
        // A local listener takes the connection at once, or refuses it.
        if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&endereco), sizeof endereco) != 0) {
            erro = errno;
            return {};
        }
        return fd;
    }
};

}  // namespace

std::unique_ptr<IVornAbridorHID> CriarAbridorHIDSistema() { return std::make_unique<TVornAbridorHIDSistema>(); }

}  // namespace vornbal
