/*
 * Writes text to files and formats local time stamps for logs. GravarArquivoTexto does the writing
 * and raises on failure; GravarLinhaLog wraps it for appending lines and swallows every exception.
 * The stamp functions share Agora and differ only in how much of the date they print.
 */
#include "util/VornLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "util/VornException.h"
#include "util/VornFd.h"
#include "util/VornTexto.h"

namespace vornbal {


void GravarArquivoTexto(const std::string& nomeArquivo, std::string_view texto, bool acrescentarSeExistir,
                        bool quebrarLinha, bool criarPasta) {
    if (nomeArquivo.empty()) return;
    struct stat st {};
    const bool existe = ::stat(nomeArquivo.c_str(), &st) == 0;
    // An empty text leaves an existing file as it is, even when not appending, and adds no line
    // ending. A missing file is still created.
    if (existe && texto.empty()) return;
    if (!existe && criarPasta) {
        const std::filesystem::path pasta = std::filesystem::path(nomeArquivo).parent_path();
        std::error_code ec;
        if (!pasta.empty() && !std::filesystem::exists(pasta, ec)) {
            std::filesystem::create_directories(pasta, ec);
            if (ec) throw Exception("Não foi possível criar a pasta " + pasta.string() + ": " + ec.message());
        }
    }
    // Non-blocking, so a name that is a FIFO nobody reads (or a pipe that
    // stopped draining) fails at once instead of holding the caller forever;
    // regular files ignore the flag.
    const int flags =
        O_WRONLY | O_CLOEXEC | O_NONBLOCK | ((acrescentarSeExistir && existe) ? O_APPEND : (O_CREAT | O_TRUNC));
    TVornFd fd(::open(nomeArquivo.c_str(), flags, 0644));
    if (!fd) throw Exception("Não foi possível abrir " + nomeArquivo + ": " + std::strerror(errno));

    // One write per line, so lines appended from two threads never interleave.
    std::string conteudo(texto);
    // Joined to the text beforehand, so the line and its ending go out in the same write.
    if (quebrarLinha) conteudo += "\r\n";
    std::size_t escrito = 0;
    // write may take only part of the buffer, so the loop resumes at the first unwritten byte; an
    // interrupting signal just repeats the call.
    while (escrito < conteudo.size()) {
        const ssize_t n = ::write(fd.Get(), conteudo.data() + escrito, conteudo.size() - escrito);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Exception("Não foi possível gravar em " + nomeArquivo + ": " + std::strerror(errno));
        }
        escrito += static_cast<std::size_t>(n);
    }
}

// Folders are not created here, so a log in a missing folder is skipped. With traduzir, control
// bytes are written in notation such as [CR], which keeps a message holding a line break on one
// line.
void GravarLinhaLog(const std::string& nomeArquivo, std::string_view texto, bool traduzir) noexcept {
    if (nomeArquivo.empty()) return;
    try {
        if (traduzir)
            GravarArquivoTexto(nomeArquivo, VisualizarBytes(texto), true, true, false);
        else
            GravarArquivoTexto(nomeArquivo, texto, true, true, false);
    } catch (...) {
        // A log that cannot be written is skipped; the operation goes on.
    }
}

namespace {

struct TMomento {
    std::tm tm{};
    int ms = 0;
};

// Seconds and milliseconds come from one clock reading, so they belong to the same instant.
// localtime_r fills the caller's own struct, which keeps concurrent loggers apart.
TMomento Agora() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    TMomento m;
    ::localtime_r(&ts.tv_sec, &m.tm);
    // Truncates, so 999999999 ns gives 999 and the field never needs a fourth digit.
    m.ms = static_cast<int>(ts.tv_nsec / 1000000);
    return m;
}

}  // namespace

std::string HoraLog() {
    const TMomento m = Agora();
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d:%03d", m.tm.tm_hour, m.tm.tm_min, m.tm.tm_sec, m.ms);
    return buffer;
}

std::string DataHoraBanner() {
    const TMomento m = Agora();
    char buffer[48];
    // tm_mon counts from 0 and tm_year from 1900, so the year 2031 is stored as 131 and prints as
    // 31.
    std::snprintf(buffer, sizeof buffer, "%02d/%02d/%02d %02d:%02d:%02d:%03d", m.tm.tm_mday, m.tm.tm_mon + 1,
                  m.tm.tm_year % 100, m.tm.tm_hour, m.tm.tm_min, m.tm.tm_sec, m.ms);
    return buffer;
}

std::string DataHoraDevice() {
    const TMomento m = Agora();
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%02d/%02d %02d:%02d:%02d:%03d", m.tm.tm_mday, m.tm.tm_mon + 1,
                  m.tm.tm_hour, m.tm.tm_min, m.tm.tm_sec, m.ms);
    return buffer;
}

}  // namespace vornbal
