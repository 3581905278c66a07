#include "scale/VornDiario.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <vector>

#include "device/VornSystemError.h"
#include "util/VornException.h"
#include "util/VornNotacao.h"
#include "util/VornSha256.h"
#include "util/VornTexto.h"

namespace vornbal {

namespace {

const std::string kSemAnterior(64, '0');
constexpr std::string_view kMarcaHash = ",\"hash\":\"";

std::string NumeroJson(double valor) {
    char texto[32];
    const auto [fim, ec] = std::to_chars(texto, texto + sizeof texto, valor);
    return ec == std::errc() ? std::string(texto, fim) : "null";
}

std::string HoraUtc(std::chrono::system_clock::time_point hora) {
    using namespace std::chrono;
    return HoraIsoUtc(duration_cast<milliseconds>(hora.time_since_epoch()).count());
}

bool Hex64(std::string_view texto) {
    if (texto.size() != 64) return false;
    for (const char c : texto)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// One line as written: its members found by their place in our own form.
// Inside a string every quote is escaped, so ,"key": only matches a member.
struct TLinha {
    bool Forma = false;  // ours: {"n":...,"prev":"...","hash":"..."}
    bool HashConfere = false;
    unsigned long long N = 0;
    std::string Prev;
    std::string Hash;
    std::string Evento;
    std::optional<double> Peso;
};

TLinha Analisar(std::string_view texto) {
    TLinha l;
    const std::size_t marca = texto.rfind(kMarcaHash);
    if (texto.rfind("{\"n\":", 0) != 0 || marca == std::string_view::npos) return l;
    const std::string_view cauda = texto.substr(marca + kMarcaHash.size());
    if (cauda.size() != 66 || cauda.substr(64) != "\"}" || !Hex64(cauda.substr(0, 64))) return l;
    const auto n = MembroJson(texto, "n");
    const auto prev = MembroJson(texto, "prev");
    const auto evento = MembroJson(texto, "event");
    if (!n || !prev || !evento || !Hex64(*prev)) return l;
    const auto [fimN, ecN] = std::from_chars(n->data(), n->data() + n->size(), l.N);
    if (ecN != std::errc() || fimN != n->data() + n->size()) return l;
    l.Prev = *prev;
    l.Hash = cauda.substr(0, 64);
    l.Evento = *evento;
    if (const auto peso = MembroJson(texto, "weight")) {
        double valor = 0;
        const auto [fim, ec] = std::from_chars(peso->data(), peso->data() + peso->size(), valor);
        if (ec == std::errc() && fim == peso->data() + peso->size()) l.Peso = valor;
    }
    l.Forma = true;
    l.HashConfere = Sha256Hex(texto.substr(0, marca)) == l.Hash;
    return l;
}

std::string Posicao(unsigned long long n) { return "line " + std::to_string(n); }

}  // namespace

TVornDiarioVendas::TVornDiarioVendas(std::string caminho) : fs_caminho(std::move(caminho)), fs_ultimoHash(kSemAnterior) {
    const auto falha = [this](const std::string& oque) {
        return EVornDiario("diário " + fs_caminho + ": " + oque + ": " + SystemErrorText(errno));
    };
    fs_fd.Reset(::open(fs_caminho.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fs_fd) throw falha("não foi possível abrir");
    struct stat info{};
    if (::fstat(fs_fd.Get(), &info) != 0) throw falha("não foi possível ler");
    if (!S_ISREG(info.st_mode)) throw EVornDiario("diário " + fs_caminho + ": não é um arquivo comum");
    if (::flock(fs_fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) throw EVornDiario("diário " + fs_caminho + ": em uso por outro programa");
        throw falha("não foi possível travar");
    }
    std::ifstream arquivo(fs_caminho, std::ios::binary);
    std::string linha;
    off_t inteiro = 0;  // bytes up to the end of the last whole line
    std::size_t cortado = 0;
    while (std::getline(arquivo, linha)) {
        if (arquivo.eof()) {
            // No newline: a line of ours cut short by a crash, or a file
            // that is no journal, which must be left as it is.
            const std::string_view inicio = "{\"n\":";
            if (!linha.starts_with(inicio) && !inicio.starts_with(linha))
                throw EVornDiario("diário " + fs_caminho + ": a linha " + std::to_string(fs_linhas + 1) +
                                  " não é deste diário (verifique com 'vornbal journal verify')");
            cortado = linha.size();
            break;
        }
        const TLinha l = Analisar(linha);
        if (!l.Forma)
            throw EVornDiario("diário " + fs_caminho + ": a linha " + std::to_string(fs_linhas + 1) +
                            " não é deste diário (verifique com 'vornbal journal verify')");
        ++fs_linhas;
        inteiro += static_cast<off_t>(linha.size() + 1);
        fs_ultimoHash = l.Hash;
        if (l.Evento == "sale") {
            ++fs_vendas;
            fs_ultimaVenda = l.Peso;
            fs_voltouAZero = false;
        } else if (l.Evento == "zero") {
            fs_voltouAZero = true;
        }
    }
    if (cortado > 0) {
        if (::ftruncate(fs_fd.Get(), inteiro) != 0) throw falha("não foi possível recuperar a última linha");
        fs_aviso = "diário " + fs_caminho + ": a última linha estava incompleta (" + std::to_string(cortado) +
                   " bytes, uma queda?) e foi removida; mantidas " + std::to_string(fs_linhas) + " linhas";
    }
}

void TVornDiarioVendas::Acrescentar(std::string corpo, bool sincronizar) {
    corpo += ",\"prev\":\"" + fs_ultimoHash + "\"";
    const std::string hash = Sha256Hex(corpo);
    const std::string linha = corpo + std::string(kMarcaHash) + hash + "\"}\n";
    // One write with O_APPEND: the line lands whole or, on a crash, cut
    // at its end, which the next opening recovers.
    std::size_t feito = 0;
    while (feito < linha.size()) {
        const ssize_t n = ::write(fs_fd.Get(), linha.data() + feito, linha.size() - feito);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw EVornDiario("diário " + fs_caminho + ": não foi possível gravar: " + SystemErrorText(errno));
        feito += static_cast<std::size_t>(n);
    }
    if (sincronizar && ::fdatasync(fs_fd.Get()) != 0)
        throw EVornDiario("diário " + fs_caminho + ": não foi possível gravar no disco: " + SystemErrorText(errno));
    ++fs_linhas;
    fs_ultimoHash = hash;
}

std::string TVornDiarioVendas::RegistrarVenda(const std::string& balanca, const TLeituraPeso& leitura,
                                              const char* unidade) {
    const std::string id = balanca + "-" + std::to_string(fs_vendas + 1);
    Acrescentar("{\"n\":" + std::to_string(fs_linhas + 1) + ",\"time\":" + LiteralJson(HoraUtc(leitura.Hora)) +
                    ",\"scale\":" + LiteralJson(balanca) + ",\"event\":\"sale\",\"id\":" + LiteralJson(id) +
                    ",\"weight\":" + NumeroJson(leitura.Peso) + ",\"unit\":" + LiteralJson(unidade) +
                    ",\"reply\":" + LiteralJson(VisualizarBytes(leitura.Resposta)),
                true);
    ++fs_vendas;
    fs_ultimaVenda = leitura.Peso;
    fs_voltouAZero = false;
    return id;
}

void TVornDiarioVendas::RegistrarZero(const std::string& balanca) {
    if (fs_voltouAZero || !fs_ultimaVenda) return;
    Acrescentar("{\"n\":" + std::to_string(fs_linhas + 1) + ",\"time\":" +
                    LiteralJson(HoraUtc(std::chrono::system_clock::now())) + ",\"scale\":" + LiteralJson(balanca) +
                    ",\"event\":\"zero\"",
                false);
    fs_voltouAZero = true;
}

TVerificacaoDiario VerificarDiario(const std::string& caminho) {
    TVerificacaoDiario v;
    std::ifstream arquivo(caminho, std::ios::binary);
    if (!arquivo) {
        v.Mensagem = "cannot open " + caminho + ": " + SystemErrorText(errno);
        return v;
    }
    std::vector<TLinha> linhas;
    for (std::string texto; std::getline(arquivo, texto);) {
        if (arquivo.eof()) {
            v.Cortado = true;
            break;
        }
        linhas.push_back(Analisar(texto));
    }
    const auto ruim = [&](unsigned long long onde, const std::string& porque) {
        v.LinhaRuim = onde;
        v.Mensagem = Posicao(onde) + " " + porque;
        return v;
    };
    std::string anterior = kSemAnterior;
    for (std::size_t i = 0; i < linhas.size(); ++i) {
        const TLinha& l = linhas[i];
        const unsigned long long n = i + 1;
        if (!l.Forma) return ruim(n, "is not a journal line (damaged, or inserted by hand)");
        if (!l.HashConfere) return ruim(n, "was changed (its text no longer matches its hash)");
        if (l.N > n) {
            // The line numbered n may still come later: then lines were
            // moved, not removed.
            for (std::size_t j = i + 1; j < linhas.size(); ++j)
                if (linhas[j].Forma && linhas[j].N == n)
                    return ruim(n, "is out of place: it says it is " + Posicao(l.N) + ", and " + Posicao(n) +
                                       " comes later");
            return ruim(n, "follows a gap: " + std::to_string(l.N - n) + " line(s) before it were removed (it says "
                           "it is " + Posicao(l.N) + ")");
        }
        if (l.N < n) return ruim(n, "was inserted, or is out of place (it says it is " + Posicao(l.N) + ")");
        // Its own text is intact, but it does not follow the line before:
        // that one was rewritten, hash and all.
        if (l.Prev != anterior)
            return n == 1 ? ruim(1, "does not start the chain: the lines before it were removed")
                          : ruim(n - 1, "was changed (the next line does not follow it)");
        anterior = l.Hash;
        ++v.Linhas;
    }
    v.Integro = true;
    v.Mensagem = std::to_string(v.Linhas) + " lines, the chain is whole";
    if (v.Cortado) v.Mensagem += "; the last line was cut short (a crash?) and is left out";
    return v;
}

}  // namespace vornbal
