/*
 * Records a device session as one JSON object per line and reads such a file back into sessions
 * and events. Iniciar writes a header and starts the clock; Enviado, Recebido, Limpo and Leitura
 * then build the body of an event, which Evento stamps with the microseconds since that header.
 * When a line no longer fits, Rodar sets the file aside and a new one begins with its own header.
 * LerCaptura shares no state with the writer: it parses the lines in order and ties events to the
 * latest header above them.
 */
#include "device/VornCaptura.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>

#include "device/VornSystemError.h"
#include "util/VornException.h"
#include "util/VornNotacao.h"
#include "util/VornTexto.h"

#ifndef VORNBAL_VERSION
// Used when the build defines no version; headers then name the program as "vornbal 0".
#define VORNBAL_VERSION "0"
#endif

namespace vornbal {

namespace {

// to_chars gives the shortest text that reads back as the same double, with a point whatever the
// locale, so 12.5 stays "12.5".
std::string Numero(double valor) {
    char texto[32];
    const auto [fim, ec] = std::to_chars(texto, texto + sizeof texto, valor);
    return ec == std::errc() ? std::string(texto, fim) : "null";
}

// Wall-clock time, used just for the header's start; event times come from steady_clock, which a
// change of the system clock does not shift.
long long AgoraMsEpoca() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Limits below 4096 bytes are raised to 4096. Throws when the path cannot be opened or is not a
// regular file.
TVornCaptura::TVornCaptura(std::string caminho, std::size_t maxBytes)
    : fs_caminho(std::move(caminho)), fs_maxBytes(std::max<std::size_t>(maxBytes, 4096)) {
    // O_APPEND keeps the captures already in the file, and O_NOFOLLOW makes the open fail if the
    // last path component is a symbolic link.
    fs_fd.Reset(::open(fs_caminho.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fs_fd) throw Exception("captura " + fs_caminho + ": não foi possível abrir: " + SystemErrorText(errno));
    struct stat info{};
    if (::fstat(fs_fd.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        throw Exception("captura " + fs_caminho + ": não é um arquivo comum");
    // Bytes from earlier runs count toward the limit too.
    fs_tamanho = static_cast<std::size_t>(info.st_size);
}

// Needs fs_sessao to be set. Building the text also resets fs_inicio, so a header must be written
// before the events timed from it.
std::string TVornCaptura::Cabecalho(bool continua) {
    const TCabecalho& c = *fs_sessao;
    fs_inicio = std::chrono::steady_clock::now();
    return "{\"capture\":2,\"program\":" + LiteralJson(std::string("vornbal ") + VORNBAL_VERSION) +
           ",\"model\":" + LiteralJson(c.Modelo) + ",\"port\":" + LiteralJson(c.Porta) +
           ",\"settings\":" + LiteralJson(c.Configuracao) +
           ",\"decimal_separator\":" + LiteralJson(std::string(1, c.SeparadorDecimal)) +
           ",\"started\":" + LiteralJson(HoraIsoUtc(AgoraMsEpoca())) + (continua ? ",\"continues\":true" : "") +
           "}\n";
}

void TVornCaptura::Iniciar(const TCabecalho& c) {
    fs_sessao = c;
    std::string linha = Cabecalho(false);
    if (!Cabe(linha.size())) {
        if (!Rodar()) return;
        // Built again because the rename and open took time: the start and the clock must belong
        // to the new file.
        linha = Cabecalho(false);
    }
    Escrever(linha);
}

void TVornCaptura::Evento(const std::string& corpo) {
    // Before a session's header an event would belong to no session (or to
    // the one before): bytes the opening itself read are not kept.
    if (!fs_sessao || !fs_fd) return;
    // A lambda, because the time is read at each call and the event may have to be stamped twice.
    const auto linha = [&] {
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                                   fs_inicio)
                                .count();
        return "{\"t\":" + std::to_string(micros) + "," + corpo + "}\n";
    };
    std::string texto = linha();
    if (!Cabe(texto.size())) {
        // The new file's header restarts the clock: the event is timed again.
        if (!Rodar()) return;
        Escrever(Cabecalho(true));
        // An event stamped 90000000 for the full file gets a few microseconds here. It is written
        // without asking Cabe again, so a line longer than the limit still goes in whole.
        texto = linha();
    }
    Escrever(texto);
}

void TVornCaptura::Enviado(const std::string& bytes) {
    // len counts the raw bytes, not the hex digits; LerCaptura takes the bytes from hex alone.
    Evento("\"dir\":\"tx\",\"len\":" + std::to_string(bytes.size()) + ",\"hex\":\"" + HexadecimalDeBytes(bytes) + "\"");
}

void TVornCaptura::Recebido(const std::string& bytes) {
    Evento("\"dir\":\"rx\",\"len\":" + std::to_string(bytes.size()) + ",\"hex\":\"" + HexadecimalDeBytes(bytes) + "\"");
}

void TVornCaptura::Limpo() { Evento("\"dir\":\"clear\""); }

void TVornCaptura::Leitura(TStatusPeso status, double peso) {
    // The status goes between quotes without escaping, so the names ToString returns must hold no
    // quote or backslash.
    Evento("\"dir\":\"reading\",\"status\":\"" + std::string(ToString(status)) + "\",\"weight\":" + Numero(peso));
}

// Returns false when the rename or the open fails; the descriptor is then empty and Evento drops
// what follows.
bool TVornCaptura::Rodar() {
    // The full file moves aside and a new one begins, so that each can be
    // replayed on its own.
    const std::string antigo = fs_caminho + ".1";
    TVornFd novo;
    // rename replaces an earlier ".1", so just one older file is kept. The old descriptor follows
    // the renamed file, hence the new one opened here.
    if (::rename(fs_caminho.c_str(), antigo.c_str()) == 0)
        novo.Reset(
            ::open(fs_caminho.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644));
    fs_fd = std::move(novo);  // none: past its bound and no new file, capture no more
    fs_tamanho = 0;
    return static_cast<bool>(fs_fd);
}

void TVornCaptura::Escrever(const std::string& linha) {
    if (!fs_fd) return;
    // Errors are not the reading's business: a full disk loses capture
    // lines, never a weight.
    std::size_t feito = 0;
    // write may take only part of the line, so each turn resumes at feito.
    while (feito < linha.size()) {
        const ssize_t n = ::write(fs_fd.Get(), linha.data() + feito, linha.size() - feito);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        feito += static_cast<std::size_t>(n);
    }
    fs_tamanho += linha.size();
}

// Throws on a file it cannot open and on a malformed complete line, naming its number; an
// unfinished last line only sets Cortada and Aviso.
TCapturaLida LerCaptura(const std::string& caminho) {
    std::ifstream arquivo(caminho, std::ios::binary);
    if (!arquivo) throw Exception("captura " + caminho + ": não foi possível abrir: " + SystemErrorText(errno));
    TCapturaLida c;
    std::string linha;
    for (int numero = 1; std::getline(arquivo, linha); ++numero) {
        const auto erro = [&](const std::string& porque) {
            return Exception("captura " + caminho + ", linha " + std::to_string(numero) + ": " + porque);
        };
        if (arquivo.eof()) {
            // No newline: the file was cut there; what came before stands.
            c.Cortada = true;
            c.Aviso = "captura " + caminho + ": a linha " + std::to_string(numero) +
                      " está incompleta e foi ignorada; lido até a linha " + std::to_string(numero - 1);
            break;
        }
        if (linha.empty()) continue;
        // The presence of the member marks a header; its value is not compared. Absent text
        // members become empty, and a separator that is not one byte becomes a point.
        if (MembroJson(linha, "capture")) {
            TSessaoCaptura h;
            h.Modelo = SemEscapesJson(MembroJson(linha, "model").value_or(""));
            h.Porta = SemEscapesJson(MembroJson(linha, "port").value_or(""));
            h.Configuracao = SemEscapesJson(MembroJson(linha, "settings").value_or(""));
            const std::string separador = SemEscapesJson(MembroJson(linha, "decimal_separator").value_or("."));
            h.SeparadorDecimal = separador.size() == 1 ? separador[0] : '.';
            if (const auto inicio = MembroJson(linha, "started")) h.InicioMs = MsDeHoraIsoUtc(SemEscapesJson(*inicio));
            h.Continua = MembroJson(linha, "continues") == std::optional<std::string_view>("true");
            c.Sessoes.push_back(h);
            continue;
        }
        if (c.Sessoes.empty()) throw erro("um evento antes do cabeçalho");
        const auto t = MembroJson(linha, "t");
        const auto dir = MembroJson(linha, "dir");
        if (!t || !dir) throw erro("não é uma linha de captura");
        TEventoCaptura e;
        // Index into Sessoes: after the second header, events carry 1.
        e.Sessao = static_cast<int>(c.Sessoes.size()) - 1;
        const auto [fim, ec] = std::from_chars(t->data(), t->data() + t->size(), e.Micros);
        // The whole member must be a number: "12x" stops at the x and is refused, as are overflow
        // and negative times.
        if (ec != std::errc() || fim != t->data() + t->size() || e.Micros < 0) throw erro("tempo inválido");
        if (*dir == "tx" || *dir == "rx") {
            e.Tipo = *dir == "tx" ? TEventoCaptura::TTipo::Enviado : TEventoCaptura::TTipo::Recebido;
            const auto hex = MembroJson(linha, "hex");
            if (!hex || !BytesDeHexadecimal(*hex, e.Bytes)) throw erro("bytes inválidos");
        } else if (*dir == "clear") {
            e.Tipo = TEventoCaptura::TTipo::Limpo;
        } else if (*dir == "reading") {
            e.Tipo = TEventoCaptura::TTipo::Leitura;
            e.Status = SemEscapesJson(MembroJson(linha, "status").value_or(""));
            const auto peso = MembroJson(linha, "weight").value_or("");
            // The result is not checked: a "null" or absent weight leaves Peso at its initial
            // value.
            std::from_chars(peso.data(), peso.data() + peso.size(), e.Peso);
        } else {
            throw erro("direção desconhecida");
        }
        c.Eventos.push_back(std::move(e));
    }
    return c;
}

}  // namespace vornbal
