#include "device/serial/VornSerialPort.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

#include "device/serial/VornTermios2.h"
#include "device/usb/VornUSBSysfs.h"
#include "util/VornTexto.h"

namespace vornbal {

namespace {

bool IsNoModemLines(int err) { return err == ENOTTY || err == EINVAL; }

speed_t StandardSpeed(int baud) {
    switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    case 2500000: return B2500000;
    case 3000000: return B3000000;
    case 3500000: return B3500000;
    case 4000000: return B4000000;
    default: return B0;  // not a termios constant: goes through termios2
    }
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    std::size_t i = 0;
    for (; prefix[i] != '\0'; ++i) {
        if (i >= text.size()) return false;
        if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// "ttyS2" before "ttyS10": digit runs compare by value.
bool NaturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digitA = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
        const bool digitB = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
        if (digitA && digitB) {
            std::size_t endA = i, endB = j;
            while (endA < a.size() && a[endA] == '0') ++endA;
            while (endB < b.size() && b[endB] == '0') ++endB;
            std::size_t startA = endA, startB = endB;
            while (endA < a.size() && std::isdigit(static_cast<unsigned char>(a[endA]))) ++endA;
            while (endB < b.size() && std::isdigit(static_cast<unsigned char>(b[endB]))) ++endB;
            const std::size_t lenA = endA - startA, lenB = endB - startB;
            if (lenA != lenB) return lenA < lenB;
            const int cmp = a.compare(startA, lenA, b, startB, lenB);
            if (cmp != 0) return cmp < 0;
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j];
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

}  // namespace

struct TVornSerialPort::TAjustesOriginais {
    termios Ajustes{};
};

void TVornSerialPort::Restaurar() noexcept {
    if (fs_originais && fs_fd.Valid()) ::tcsetattr(fs_fd.Get(), TCSANOW, &fs_originais->Ajustes);
    fs_originais.reset();
}

TVornSerialPort::TVornSerialPort() = default;

TVornSerialPort::~TVornSerialPort() {
    Restaurar();
    // Let others open the port again even if someone else still holds it.
    if (fs_fd.Valid()) ::ioctl(fs_fd.Get(), TIOCNXCL);
}

std::string TVornSerialPort::Describe() const {
    if (fs_name.empty()) return fs_device.empty() ? std::string("\"\"") : fs_device;
    if (fs_device.empty() || fs_device == fs_name) return fs_name;
    return fs_name + " (" + fs_device + ")";
}

std::string TVornSerialPort::DevicePath(const std::string& name) {
    if (StartsWithNoCase(name, "COM")) {
        const char* first = name.data() + 3;
        const char* last = name.data() + name.size();
        long number = 0;
        const auto [end, ec] = std::from_chars(first, last, number);
        if (first == last || ec != std::errc() || end != last || number < 1) return {};
        return "/dev/ttyS" + std::to_string(number - 1);
    }
    if (name.empty()) return {};
    if (name.find('/') == std::string::npos) return "/dev/" + name;  // "ttyUSB0"
    return name;
}

void TVornSerialPort::Connect(const std::string& name) {
    CloseSocket();
    fs_name = name;
    fs_device = DevicePath(name);
    ClearError();
    if (fs_device.empty()) {
        Fail(ClassifyErrno(ENOENT, TVornPortOperation::Abrir, Describe()));
        return;
    }

    TVornFd fd(::open(fs_device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        FailErrno(errno, TVornPortOperation::Abrir);
        return;
    }
    termios settings{};
    if (::tcgetattr(fd.Get(), &settings) != 0) {  // ENOTTY: not a serial device
        FailErrno(errno, TVornPortOperation::Abrir);
        return;
    }
    // TIOCEXCL does not stop a privileged opener; the lock does, among
    // programs that take it.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        FailErrno(errno, TVornPortOperation::Abrir);
        return;
    }
    if (::ioctl(fd.Get(), TIOCEXCL) != 0) {
        FailErrno(errno, TVornPortOperation::Abrir);
        return;
    }
    if (RestaurarAoFechar) fs_originais = std::make_unique<TAjustesOriginais>(TAjustesOriginais{settings});
    ::cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    // VMIN 1: a read that returns 0 then always means hang-up, never "no data".
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (::tcsetattr(fd.Get(), TCSANOW, &settings) != 0) {
        const int err = errno;
        ::ioctl(fd.Get(), TIOCNXCL);
        FailErrno(err, TVornPortOperation::Configurar);
        return;
    }
    fs_fd = std::move(fd);
    Status(THookSerialReason::HR_Connect, fs_device);
}

void TVornSerialPort::CloseSocket() {
    Restaurar();
    if (fs_fd.Valid()) ::ioctl(fs_fd.Get(), TIOCNXCL);
    TVornBlockChannel::CloseSocket();
}

void TVornSerialPort::Config(int baud, int bits, char parity, int stop, bool softflow, bool hardflow) {
    ClearError();
    if (!RequireOpen()) return;
    if (baud < 50 || baud > 4000000) {
        Fail(InvalidSettingFailure(Describe(), "velocidade " + std::to_string(baud)));
        return;
    }
    if (bits < 5 || bits > 8) {
        Fail(InvalidSettingFailure(Describe(), "bits de dados " + std::to_string(bits)));
        return;
    }
    const char parityLetter = static_cast<char>(std::toupper(static_cast<unsigned char>(parity)));
    if (std::string_view("NOEMS").find(parityLetter) == std::string_view::npos) {
        Fail(InvalidSettingFailure(Describe(), std::string("paridade ") + parity));
        return;
    }
    if (stop < 0 || stop > 2) {
        Fail(InvalidSettingFailure(Describe(), "stop bits " + std::to_string(stop)));
        return;
    }

    termios settings{};
    if (::tcgetattr(fs_fd.Get(), &settings) != 0) {
        FailErrno(errno, TVornPortOperation::Configurar);
        return;
    }
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CIBAUD);
    settings.c_cflag |= CLOCAL | CREAD;
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    settings.c_cflag |= kSizes[bits - 5];
    switch (parityLetter) {
    case 'O': settings.c_cflag |= PARENB | PARODD; break;
    case 'E': settings.c_cflag |= PARENB; break;
    case 'M': settings.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 'S': settings.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    if (stop != 0) settings.c_cflag |= CSTOPB;  // 1.5 too: the hardware uses it for 5 bits
    // With a parity, a byte with a bad one (or a framing error) arrives as
    // a 0 byte, which no decoder takes for a digit, rather than as a wrong
    // character; never dropped (IGNPAR) or marked (PARMRK), and bit 7 never
    // stripped (ISTRIP).
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK | ISTRIP);
    if (parityLetter != 'N') settings.c_iflag |= INPCK;
    if (softflow) settings.c_iflag |= IXON | IXOFF;
    if (hardflow) settings.c_cflag |= CRTSCTS;

    const speed_t standard = StandardSpeed(baud);
    if (standard != B0) {
        ::cfsetispeed(&settings, standard);
        ::cfsetospeed(&settings, standard);
    }
    // A pseudo-terminal accepts the call and quietly keeps what it can; only
    // a refusal of the whole call is an error. The C library reports a kept
    // call as EINVAL when the data bits or the parity did not stick: on a
    // pseudo-terminal, what was kept (the rate, the input flags) says the
    // call went through. A real port that refuses a setting stays an error.
    if (::tcsetattr(fs_fd.Get(), TCSANOW, &settings) != 0) {
        const int erro = errno;
        termios aplicado{};
        struct stat no {};
        const bool pty = ::fstat(fs_fd.Get(), &no) == 0 && major(no.st_rdev) >= 136 && major(no.st_rdev) <= 143;
        const bool mantido = erro == EINVAL && pty && ::tcgetattr(fs_fd.Get(), &aplicado) == 0 &&
                             aplicado.c_iflag == settings.c_iflag &&
                             ::cfgetospeed(&aplicado) == ::cfgetospeed(&settings);
        if (!mantido) {
            FailErrno(erro, TVornPortOperation::Configurar);
            return;
        }
    }
    if (standard == B0 && SetCustomBaudRate(fs_fd.Get(), baud) != 0) {
        FailErrno(errno, TVornPortOperation::Configurar);
        return;
    }
}

// Modem lines. A device without them (a pseudo-terminal) reads them as up
// and ignores writes, so the handshake settings work on it unchanged.
void TVornSerialPort::SetModemLine(int line, bool value) {
    ClearError();
    if (!RequireOpen()) return;
    if (::ioctl(fs_fd.Get(), value ? TIOCMBIS : TIOCMBIC, &line) != 0 && !IsNoModemLines(errno))
        FailErrno(errno, TVornPortOperation::Configurar);
}

bool TVornSerialPort::ModemLine(int line) {
    ClearError();
    if (!RequireOpen()) return false;
    int lines = 0;
    if (::ioctl(fs_fd.Get(), TIOCMGET, &lines) != 0) {
        if (IsNoModemLines(errno)) return true;
        FailErrno(errno, TVornPortOperation::Ler);
        return false;
    }
    return (lines & line) != 0;
}

void TVornSerialPort::SetRTS(bool value) { SetModemLine(TIOCM_RTS, value); }
void TVornSerialPort::SetDTR(bool value) { SetModemLine(TIOCM_DTR, value); }
bool TVornSerialPort::CTS() { return ModemLine(TIOCM_CTS); }
bool TVornSerialPort::DSR() { return ModemLine(TIOCM_DSR); }

void TVornSerialPort::Purge() {
    fs_buffer.clear();
    ClearError();
    // Input only: output still queued is a request just sent (Marte sends ENQ,
    // clears, then "D05"), which a flush of both directions would throw away.
    if (fs_fd.Valid() && ::tcflush(fs_fd.Get(), TCIFLUSH) != 0) FailErrno(errno, TVornPortOperation::Outra);
}

namespace {

// A small system file read whole; a longer one is cut at limite.
std::string LerArquivo(const std::string& caminho, std::size_t limite) {
    TVornFd fd(::open(caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return {};
    std::string texto;
    char bloco[4096];
    while (texto.size() < limite) {
        const ssize_t n = ::read(fd.Get(), bloco, sizeof bloco);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        texto.append(bloco, static_cast<std::size_t>(n));
    }
    return texto;
}

bool Vivo(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

// The holder of a lock on the node, from /proc/locks lines such as
// "1: FLOCK  ADVISORY  WRITE 4242 08:02:1234 0 EOF"; a waiter's line
// ("1: -> FLOCK ...") holds nothing. An open-file-description lock has no
// process: its pid reads -1, given here as 0.
std::optional<long> PidDaTrava(const struct stat& info) {
    // A lock table this long is not worth reading on.
    const std::string texto = LerArquivo("/proc/locks", 1U << 20);
    std::size_t inicio = 0;
    while (inicio < texto.size()) {
        std::size_t fim = texto.find('\n', inicio);
        if (fim == std::string::npos) fim = texto.size();
        std::istringstream linha(texto.substr(inicio, fim - inicio));
        inicio = fim + 1;
        std::vector<std::string> campos;
        for (std::string campo; linha >> campo && campos.size() < 7;) campos.push_back(campo);
        if (campos.size() > 1 && campos[1] == "->") continue;
        if (campos.size() < 6) continue;
        unsigned maior = 0, menor = 0;
        unsigned long long inode = 0;
        char resto = 0;
        if (std::sscanf(campos[5].c_str(), "%x:%x:%llu%c", &maior, &menor, &inode, &resto) != 3) continue;
        if (maior != major(info.st_dev) || menor != minor(info.st_dev) || inode != info.st_ino) continue;
        long pid = 0;
        const char* fimPid = campos[4].data() + campos[4].size();
        if (std::from_chars(campos[4].data(), fimPid, pid).ptr != fimPid || pid < 0) pid = 0;
        return pid;
    }
    return std::nullopt;
}

// A UUCP lock file: the pid as ten-column text ("      4242\n"), or as four
// binary bytes in the oldest form. A file whose process is gone is stale and
// holds nothing; one that cannot be read is taken at its word.
std::optional<long> PidDoLCK(const std::string& arquivo) {
    struct stat info {};
    if (::lstat(arquivo.c_str(), &info) != 0) return std::nullopt;
    const std::string texto = LerArquivo(arquivo, 64);
    const bool quatroBytes = texto.size() == sizeof(std::int32_t);
    const auto binario = [&] {
        std::int32_t valor = 0;
        std::memcpy(&valor, texto.data(), sizeof valor);
        return static_cast<long>(valor);
    };
    long pid = 0;
    // Four bytes holding a NUL are binary even when the others are digits
    // (pid 12340 is "40" and two NULs): text never holds a NUL.
    if (quatroBytes && texto.find('\0') != std::string::npos) {
        pid = binario();
    } else {
        const std::string aparado = Aparar(texto);
        const char* fimTexto = aparado.data() + aparado.size();
        const auto [fim, ec] = std::from_chars(aparado.data(), fimTexto, pid);
        if (aparado.empty() || ec != std::errc() || fim != fimTexto) {
            if (!quatroBytes) return 0;
            pid = binario();
        }
    }
    if (pid <= 0) return 0;
    if (!Vivo(pid)) return std::nullopt;
    return pid;
}

TVornDetentorPorta DetentorDoNo(const std::string& device, const struct stat& info,
                                const std::vector<std::string>& pastasLCK) {
    TVornDetentorPorta detentor;
    std::optional<long> pid = PidDaTrava(info);
    if (!pid) {
        // Lock files are named after the node itself, not after a link to it.
        std::error_code ec;
        const std::filesystem::path real = std::filesystem::canonical(device, ec);
        const std::string base = (ec ? std::filesystem::path(device) : real).filename().string();
        for (const auto& pasta : pastasLCK)
            if ((pid = PidDoLCK(pasta + "/LCK.." + base))) break;
    }
    if (!pid) return detentor;
    detentor.Trancada = true;
    detentor.Pid = *pid;
    if (detentor.Pid > 0) detentor.Programa = Aparar(LerArquivo("/proc/" + std::to_string(detentor.Pid) + "/comm", 64));
    return detentor;
}

}  // namespace

const std::vector<std::string>& TVornSerialPort::PastasLCK() {
    static const std::vector<std::string> pastas{"/run/lock", "/var/lock"};
    return pastas;
}

TVornDetentorPorta TVornSerialPort::Detentor(const std::string& name, const std::vector<std::string>& pastasLCK) {
    const std::string device = DevicePath(name);
    struct stat info {};
    if (device.empty() || ::stat(device.c_str(), &info) != 0) return {};
    return DetentorDoNo(device, info, pastasLCK);
}

namespace {

// The pseudo-terminal index a /dev/ptmx descriptor of a process stands for,
// from its fdinfo ("tty-index:"); none for other descriptors.
std::optional<unsigned> IndiceDoMestre(const std::string& fdinfo) {
    const std::string texto = LerArquivo(fdinfo, 4096);
    const auto i = texto.find("tty-index:");
    if (i == std::string::npos) return std::nullopt;
    const std::string valor = Aparar(texto.substr(i + 10, texto.find('\n', i) - i - 10));
    unsigned indice = 0;
    const auto [fim, ec] = std::from_chars(valor.data(), valor.data() + valor.size(), indice);
    if (ec != std::errc() || fim != valor.data() + valor.size()) return std::nullopt;
    return indice;
}

}  // namespace

TVornDetentorPorta TVornSerialPort::AbertaEmOutroProcesso(const std::string& name) {
    TVornDetentorPorta detentor;
    const std::string device = DevicePath(name);
    struct stat no {};
    if (device.empty() || ::stat(device.c_str(), &no) != 0 || !S_ISCHR(no.st_mode)) return detentor;
    // A pseudo-terminal's slave: the process on its master is the far end.
    std::optional<unsigned> indicePty;
    std::error_code ecReal;
    if (const auto real = std::filesystem::canonical(device, ecReal); !ecReal && real.parent_path() == "/dev/pts") {
        const std::string n = real.filename().string();
        unsigned indice = 0;
        if (const auto [fimN, erro] = std::from_chars(n.data(), n.data() + n.size(), indice);
            erro == std::errc() && fimN == n.data() + n.size())
            indicePty = indice;
    }
    std::error_code ec;
    for (std::filesystem::directory_iterator proc("/proc", ec), fim; !ec && proc != fim; proc.increment(ec)) {
        const std::string nome = proc->path().filename().string();
        long pid = 0;
        if (std::from_chars(nome.data(), nome.data() + nome.size(), pid).ec != std::errc() || pid == ::getpid())
            continue;
        bool abre = false, mestre = false;
        std::error_code ecFd;
        for (std::filesystem::directory_iterator fd(proc->path() / "fd", ecFd), fimFd; !ecFd && fd != fimFd;
             fd.increment(ecFd)) {
            struct stat alvo {};
            if (::stat(fd->path().c_str(), &alvo) != 0 || !S_ISCHR(alvo.st_mode)) continue;
            if (alvo.st_rdev == no.st_rdev) abre = true;
            if (indicePty && alvo.st_rdev == makedev(5, 2) && IndiceDoMestre((proc->path() / "fdinfo" / fd->path().filename()).string()) == indicePty)
                mestre = true;
        }
        if (!abre || mestre) continue;
        detentor.Aberta = true;
        detentor.Pid = pid;
        detentor.Programa = Aparar(LerArquivo("/proc/" + nome + "/comm", 64));
        return detentor;
    }
    return detentor;
}

std::string TVornSerialPort::TextoDoDetentor(const std::string& name, const TVornDetentorPorta& detentor) {
    if ((!detentor.Trancada && !detentor.Aberta) || detentor.Pid <= 0 || detentor.Pid == ::getpid()) return {};
    const std::string pid = std::to_string(detentor.Pid);
    const std::string quem = detentor.Programa.empty()
                                 ? "pelo processo " + pid
                                 : "por " + TextoDeUmaLinha(detentor.Programa) + " (pid " + pid + ")";
    return "Porta " + TextoDeUmaLinha(name) + " em uso " + quem;
}

int TVornSerialPort::Sondar(const std::string& name) {
    const std::string device = DevicePath(name);
    if (device.empty()) return ErroPorta::PortaInexistente;
    struct stat info {};
    if (::stat(device.c_str(), &info) != 0) return ClassifyErrno(errno, TVornPortOperation::Abrir, name).Code;
    if (!S_ISCHR(info.st_mode)) return ErroPorta::DadosInvalidos;
    // A legacy ttyS entry with no UART behind it reports type 0.
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(device, ec);
    if (!ec) {
        const std::string tipo = LerArquivo(SysfsRoot() + "/class/tty/" + real.filename().string() + "/type", 8);
        if (Aparar(tipo) == "0") return ErroPorta::PortaInexistente;
    }
    if (::access(device.c_str(), R_OK | W_OK) != 0) return ClassifyErrno(errno, TVornPortOperation::Abrir, name).Code;
    if (DetentorDoNo(device, info, PastasLCK()).Trancada) return ErroPorta::AcessoNegado;
    return ErroPorta::Nenhum;
}

std::string TVornSerialPort::RaizDev() {
    const char* raiz = std::getenv("VORNBAL_DEV_ROOT");
    return raiz != nullptr && *raiz != '\0' ? std::string(raiz) : std::string("/dev");
}

namespace {

// The links of one folder of <RaizDev>/serial, each with the node it leads
// to; a dangling link (a node gone) is left out.
std::vector<std::pair<std::string, std::filesystem::path>> LinksSeriais(const char* pasta) {
    namespace fs = std::filesystem;
    std::vector<std::pair<std::string, fs::path>> links;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(TVornSerialPort::RaizDev()) / "serial" / pasta, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code linkError;
        fs::path alvo = fs::canonical(it->path(), linkError);
        if (!linkError) links.emplace_back(it->path().string(), std::move(alvo));
    }
    std::sort(links.begin(), links.end());
    return links;
}

void JuntarNomes(TVornPortaListada& porta, const std::filesystem::path& alvo,
                 const std::vector<std::pair<std::string, std::filesystem::path>>& porId,
                 const std::vector<std::pair<std::string, std::filesystem::path>>& porCaminho) {
    for (const auto& [link, destino] : porId)
        if (destino == alvo) porta.PorId.push_back(link);
    for (const auto& [link, destino] : porCaminho)
        if (destino == alvo) porta.PorCaminho.push_back(link);
}

}  // namespace

std::vector<TVornPortaListada> TVornSerialPort::ListarPortasComNomes() {
    namespace fs = std::filesystem;
    std::vector<std::string> nomes;
    std::error_code ec;
    // Only ttys backed by a device: the virtual consoles and ptys have none.
    for (fs::directory_iterator it(fs::path(SysfsRoot()) / "class" / "tty", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code linkError;
        if (fs::exists(fs::symlink_status(it->path() / "device", linkError)))
            nomes.push_back(RaizDev() + "/" + it->path().filename().string());
    }
    std::sort(nomes.begin(), nomes.end(), NaturalLess);

    // A link to anything else (a tree of another sysfs, a node gone) is
    // no name of these ports.
    const auto porId = LinksSeriais("by-id");
    const auto porCaminho = LinksSeriais("by-path");
    std::vector<TVornPortaListada> portas;
    for (auto& nome : nomes) {
        TVornPortaListada porta;
        porta.No = std::move(nome);
        std::error_code linkError;
        const fs::path alvo = fs::canonical(porta.No, linkError);
        if (!linkError) JuntarNomes(porta, alvo, porId, porCaminho);
        portas.push_back(std::move(porta));
    }
    return portas;
}

std::vector<std::string> TVornSerialPort::ListarPortas() {
    const auto portas = ListarPortasComNomes();
    std::vector<std::string> nomes;
    for (const auto& porta : portas) nomes.push_back(porta.No);
    for (const auto& porta : portas) nomes.insert(nomes.end(), porta.PorId.begin(), porta.PorId.end());
    for (const auto& porta : portas) nomes.insert(nomes.end(), porta.PorCaminho.begin(), porta.PorCaminho.end());
    return nomes;
}

TVornPortaListada TVornSerialPort::NomesEstaveis(const std::string& name) {
    TVornPortaListada porta;
    porta.No = name;
    std::error_code ec;
    const std::filesystem::path alvo = std::filesystem::canonical(DevicePath(name), ec);
    if (!ec) JuntarNomes(porta, alvo, LinksSeriais("by-id"), LinksSeriais("by-path"));
    return porta;
}

}  // namespace vornbal
