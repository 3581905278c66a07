#pragma once
// Small fixtures shared by the tests: a temporary folder, file reading, and
// a scripted channel behind the device's hook port.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "device/VornDevice.h"
#include "scale/VornBAL.h"
#include "util/VornUtil.h"

namespace vornbal::test {

class TempDir {
public:
    TempDir() {
        std::string modelo = (std::filesystem::temp_directory_path() / "vornbal-test-XXXXXX").string();
        if (::mkdtemp(modelo.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        fs_path = modelo;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(fs_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string File(const std::string& name) const { return (fs_path / name).string(); }
    const std::filesystem::path& Path() const { return fs_path; }

private:
    std::filesystem::path fs_path;
};

// Sets (or, with no value, removes) an environment variable for a scope.
class Ambiente {
public:
    Ambiente(const char* nome, const std::optional<std::string>& valor) : fs_nome(nome) {
        if (const char* antes = std::getenv(nome)) fs_antes = antes;
        if (valor)
            ::setenv(nome, valor->c_str(), 1);
        else
            ::unsetenv(nome);
    }
    ~Ambiente() {
        if (fs_antes)
            ::setenv(fs_nome, fs_antes->c_str(), 1);
        else
            ::unsetenv(fs_nome);
    }
    Ambiente(const Ambiente&) = delete;
    Ambiente& operator=(const Ambiente&) = delete;

private:
    const char* fs_nome;
    std::optional<std::string> fs_antes;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The file's lines, split at CR LF (the logs' line end).
inline std::vector<std::string> ReadLines(const std::string& path) {
    const std::string content = ReadFile(path);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (auto pos = content.find("\r\n"); pos != std::string::npos; pos = content.find("\r\n", start)) {
        lines.push_back(content.substr(start, pos - start));
        start = pos + 2;
    }
    if (start < content.size()) lines.push_back(content.substr(start));
    return lines;
}

// Removes the time stamp of a device log line: "-- dd/mm hh:nn:ss:zzz text" -> "text".
// How many lines of the file hold the text.
inline int CountLinesWith(const std::string& path, std::string_view part) {
    const auto lines = ReadLines(path);
    return static_cast<int>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

// A loopback TCP port nobody listens on now, for a daemon to take.
inline int FreeLoopbackPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    const bool ok = s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0;
    if (s >= 0) ::close(s);
    return ok ? ntohs(a.sin_port) : 0;
}

inline std::string DeviceLogText(const std::string& line) {
    return line.size() >= 22 && line.starts_with("-- ") ? line.substr(22) : line;
}

inline std::vector<std::string> DeviceLogTexts(const std::string& path) {
    std::vector<std::string> texts;
    for (const auto& line : ReadLines(path)) texts.push_back(DeviceLogText(line));
    return texts;
}

// The driver log's lines, with the time stamp of " - hh:nn:ss:zzz ..." lines
// removed: " TX -> [ENQ]".
inline std::vector<std::string> DriverLogTexts(const std::string& path) {
    std::vector<std::string> texts;
    for (const auto& line : ReadLines(path)) texts.push_back(line.starts_with(" - ") ? line.substr(15) : line);
    return texts;
}

// A scale behind the "DLL" port: records what is sent; each request makes
// the scale say its next answer, which reads then deliver (as a real scale
// would, so clearing input before a request does not eat the answer).
struct ScriptedScale {
    std::vector<std::string> sent;
    std::deque<std::string> answers;  // one per request, in order
    std::string pending;              // said by the scale, not read yet
    int reads = 0;
    int activations = 0;
    int deactivations = 0;
    std::string lastParams;

    void Attach(TVornDevice& device) {
        device.SetHookAtivar([this](const std::string&, const std::string& params) {
            ++activations;
            lastParams = params;
        });
        device.SetHookDesativar([this](const std::string&) { ++deactivations; });
        device.SetHookEnviaString([this](const std::string& cmd) {
            sent.push_back(cmd);
            if (!answers.empty()) {
                pending += answers.front();
                answers.pop_front();
            }
        });
        device.SetHookLeString([this](int, int, std::string& out) {
            ++reads;
            out.swap(pending);
            pending.clear();
        });
    }
};

// Control bytes as strings, for building replies.
inline const std::string STX(1, Byte::STX);
inline const std::string ETX(1, Byte::ETX);
inline const std::string CR(1, Byte::CR);
inline const std::string ENQ(1, Byte::ENQ);
inline const std::string ACK(1, Byte::ACK);
inline const std::string NAK(1, Byte::NAK);

// Seven data bits with their parity bit, even ('E') or odd ('O'), in bit 7:
// what a reader set to 8N1 takes from a 7E1 or 7O1 line.
inline std::string ComParidade(std::string_view texto, char tipo) {
    std::string r;
    for (const char c : texto) {
        const auto dados = static_cast<unsigned>(static_cast<unsigned char>(c) & 0x7Fu);
        const unsigned uns = static_cast<unsigned>(std::popcount(dados)) % 2;
        r += static_cast<char>(dados | ((tipo == 'E' ? uns : 1 - uns) << 7));
    }
    return r;
}

// A component with its model chosen, as an application sets it up.
inline std::unique_ptr<TVornBAL> Balanca(TVornBALModelo modelo) {
    auto bal = std::make_unique<TVornBAL>(std::make_unique<TVornManualTimer>());
    bal->SetModelo(modelo);
    return bal;
}

// ... and behind the hook port, talking to a scripted scale (which must
// outlive the component).
inline std::unique_ptr<TVornBAL> BalancaNoHook(TVornBALModelo modelo, ScriptedScale& balanca) {
    auto bal = Balanca(modelo);
    bal->SetPorta("DLL");
    balanca.Attach(bal->Device());
    return bal;
}

// Restores both decimal separators at the end of a test.
class SeparatorGuard {
public:
    SeparatorGuard() : fs_decoder(SeparadorDecimal()), fs_format(DecimalSeparator()) {}
    ~SeparatorGuard() {
        SetSeparadorDecimal(fs_decoder);
        SetDecimalSeparator(fs_format);
    }
    SeparatorGuard(const SeparatorGuard&) = delete;
    SeparatorGuard& operator=(const SeparatorGuard&) = delete;
    static void Use(char separator) {
        SetSeparadorDecimal(separator);
        SetDecimalSeparator(separator);
    }

private:
    char fs_decoder, fs_format;
};

// One reply and the weight its driver must decode from it.
struct CasoPeso {
    const char* caso;
    std::string resposta;
    double peso;
};

// Decodes each case with a new driver of the model, under each decimal
// separator given ("" keeps the current ones).
inline void ConferirTabela(TVornBALModelo modelo, const std::vector<CasoPeso>& casos, std::string_view separadores = "") {
    SeparatorGuard guarda;
    const std::string lista = separadores.empty() ? std::string(1, SeparadorDecimal()) : std::string(separadores);
    for (char separador : lista) {
        if (!separadores.empty()) SeparatorGuard::Use(separador);
        for (const auto& c : casos) {
            auto bal = Balanca(modelo);
            EXPECT_DOUBLE_EQ(bal->InterpretarRepostaPeso(c.resposta), c.peso)
                << ToString(modelo) << ": " << c.caso << " with " << separador;
        }
    }
}

// "." and "," in a reply must work whatever the host's separator is.
inline void ConferirNosDoisSeparadores(TVornBALModelo modelo, const std::vector<CasoPeso>& casos) {
    ConferirTabela(modelo, casos, ".,");
}

}  // namespace vornbal::test
