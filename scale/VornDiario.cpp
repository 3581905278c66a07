#include "scale/VornDiario.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "device/VornSystemError.h"
#include "util/VornException.h"
#include "util/VornNotacao.h"
#include "util/VornSha256.h"
#include "util/VornTexto.h"

namespace vornbal {

namespace {

const std::string kSemAnterior(64, '0');
constexpr std::string_view kMarcaHash = ",\"hash\":\"";
constexpr std::string_view kMarcaAssinatura = "\",\"sig\":\"";
// Our lines are well under a kilobyte; anything much longer is not one.
constexpr std::size_t kMaiorLinha = 64 * 1024;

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

std::string Texto(std::optional<std::string_view> membro) {
    return membro ? SemEscapesJson(*membro) : std::string();
}

// One line as written: its members found by their place in our own form.
// Inside a string every quote is escaped, so ,"key": only matches a member.
// The one parser of a journal line: members added later are read here.
struct TLinha {
    bool Forma = false;  // ours: {"n":...,"prev":"...","hash":"..."}
    bool HashConfere = false;
    unsigned long long N = 0;
    std::string Prev;
    std::string Hash;
    std::string Evento;
    std::string Id;
    std::string Hora;
    std::string Balanca;
    std::optional<double> Peso;
    std::string Chave;  // "key": the signing key's fingerprint
    std::optional<TAssinaturaEd25519> Assinatura;
    // A seal: the file moved, the sales so far and the last one not voided.
    std::string Anterior;
    std::optional<unsigned long long> VendasAntes;
    std::optional<TVendaDiario> UltimaAntes;
};

std::optional<double> Numero(std::optional<std::string_view> membro) {
    double valor = 0;
    if (!membro) return std::nullopt;
    const auto [fim, ec] = std::from_chars(membro->data(), membro->data() + membro->size(), valor);
    if (ec != std::errc() || fim != membro->data() + membro->size()) return std::nullopt;
    return valor;
}

// A seal's members; false when one is missing or wrong.
bool LerSelo(std::string_view texto, TLinha& l) {
    l.Anterior = Texto(MembroJson(texto, "previous"));
    const auto vendas = MembroJson(texto, "sales");
    if (l.Anterior.empty() || !vendas) return false;
    unsigned long long n = 0;
    const auto [fimN, ecN] = std::from_chars(vendas->data(), vendas->data() + vendas->size(), n);
    if (ecN != std::errc() || fimN != vendas->data() + vendas->size()) return false;
    l.VendasAntes = n;
    constexpr std::string_view kMarca = ",\"last_sale\":{";
    const std::size_t inicio = texto.find(kMarca);
    if (inicio == std::string_view::npos) return true;
    // Its members are an id, a time, a number and a truth: no brace inside.
    const std::size_t fim = texto.find('}', inicio);
    if (fim == std::string_view::npos) return false;
    const std::string_view objeto = texto.substr(inicio + kMarca.size() - 1, fim - inicio - kMarca.size() + 2);
    TVendaDiario v;
    v.Id = Texto(MembroJson(objeto, "id"));
    v.Hora = Texto(MembroJson(objeto, "time"));
    v.Peso = Numero(MembroJson(objeto, "weight"));
    const auto zero = MembroJson(objeto, "zero");
    if (v.Id.empty() || !zero || (*zero != "true" && *zero != "false") || n == 0) return false;
    v.ZeroDepois = *zero == "true";
    l.UltimaAntes = v;
    return true;
}

// After ,"hash":" a line ends <64 hex>"} or, signed,
// <64 hex>","sig":"<128 hex>"}.
bool LerCauda(std::string_view cauda, TLinha& l) {
    if (cauda.size() < 66 || !Hex64(cauda.substr(0, 64))) return false;
    l.Hash = cauda.substr(0, 64);
    cauda.remove_prefix(64);
    if (cauda == "\"}") return true;
    if (!cauda.starts_with(kMarcaAssinatura) || !cauda.ends_with("\"}")) return false;
    cauda = cauda.substr(kMarcaAssinatura.size(), cauda.size() - kMarcaAssinatura.size() - 2);
    TAssinaturaEd25519 assinatura{};
    if (!AssinaturaDeHex(cauda, assinatura)) return false;
    l.Assinatura = assinatura;
    return true;
}

TLinha Analisar(std::string_view texto) {
    TLinha l;
    const std::size_t marca = texto.rfind(kMarcaHash);
    if (texto.rfind("{\"n\":", 0) != 0 || marca == std::string_view::npos) return l;
    if (!LerCauda(texto.substr(marca + kMarcaHash.size()), l)) return l;
    const auto n = MembroJson(texto, "n");
    const auto prev = MembroJson(texto, "prev");
    const auto evento = MembroJson(texto, "event");
    if (!n || !prev || !evento || !Hex64(*prev)) return l;
    const auto [fimN, ecN] = std::from_chars(n->data(), n->data() + n->size(), l.N);
    if (ecN != std::errc() || fimN != n->data() + n->size()) return l;
    l.Prev = *prev;
    l.Chave = Texto(MembroJson(texto, "key"));
    l.Evento = *evento;
    l.Id = Texto(MembroJson(texto, "id"));
    l.Hora = Texto(MembroJson(texto, "time"));
    l.Balanca = Texto(MembroJson(texto, "scale"));
    l.Peso = Numero(MembroJson(texto, "weight"));
    if (l.Evento == "seal" && !LerSelo(texto, l)) return l;
    l.Forma = true;
    l.HashConfere = Sha256Hex(texto.substr(0, marca)) == l.Hash;
    return l;
}

std::string Posicao(unsigned long long n) { return "line " + std::to_string(n); }

// What the chain needs of each line to place it.
struct TMarcaLinha {
    unsigned long long N = 0;
    bool Forma = false;
    bool HashConfere = false;
    bool SegueAnterior = false;  // its "prev" is the line before's hash
    const char* Erro = nullptr;  // a void that names no sale it may void
    std::string ErroAssinatura;  // checked with a key: why its signature fails
};

// Whether the line is sealed by chave: signed, and over its hash.
std::string ConferirAssinatura(const TLinha& l, const TVornChavePublica& chave) {
    if (!l.Assinatura) return "is not signed";
    if (chave.Confere(l.Hash, *l.Assinatura)) return {};
    const std::string esperada = chave.Impressao();
    if (!l.Chave.empty() && l.Chave != esperada)
        return "is signed by key " + l.Chave + ", not by the key given (" + esperada + ")";
    return "has a signature the key given (" + esperada + ") does not make (the line or its hash was rewritten)";
}

// Text without a newline after the last whole line: the start of a line
// as we write it ({"n":DIGITS,"time":"...), cut short by a crash? Our
// lines never hold a control character (JSON escapes them).
bool InicioDeLinhaNossa(std::string_view texto) {
    for (const char c : texto) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return false;
    }
    const auto comeca = [&](std::string_view parte) {
        const std::size_t n = std::min(parte.size(), texto.size());
        const bool igual = texto.substr(0, n) == parte.substr(0, n);
        texto.remove_prefix(n);
        return igual;
    };
    if (!comeca("{\"n\":")) return false;
    const std::size_t digitos = std::min(texto.find_first_not_of("0123456789"), texto.size());
    if (digitos == 0 && !texto.empty()) return false;
    texto.remove_prefix(digitos);
    return comeca(",\"time\":\"");
}

// Applies one well-formed line to the sales it speaks of.
const char* Aplicar(TDiarioLido& d, const TLinha& l) {
    if (l.Evento == "seal") {
        // Only a journal's first line; it starts the state over.
        if (!d.Vendas.empty() || d.Anulacoes > 0 || d.Anterior) return "is a seal, which only begins a journal";
        d.Anterior = l.Anterior;
        d.PrimeiroPrev = l.Prev;
        d.VendasAntes = *l.VendasAntes;
        d.VendasDoSelo = *l.VendasAntes;
        if (l.UltimaAntes) {
            d.Vendas.push_back(*l.UltimaAntes);
            d.Vendas.back().Balanca = l.Balanca;
            d.VendasAntes -= 1;
        }
    } else if (l.Evento == "sale") {
        d.Vendas.push_back({l.Id, l.Hora, l.Balanca, l.Peso, false, false});
    } else if (l.Evento == "zero") {
        // After every sale before it; those before the newest unmarked
        // one are marked already.
        for (auto v = d.Vendas.rbegin(); v != d.Vendas.rend() && !v->ZeroDepois; ++v) v->ZeroDepois = true;
    } else if (l.Evento == "void") {
        for (auto v = d.Vendas.rbegin(); v != d.Vendas.rend(); ++v) {
            if (v->Id != l.Id) continue;
            if (v->Anulada) return "voids a sale voided before it";
            v->Anulada = true;
            ++d.Anulacoes;
            return nullptr;
        }
        return "voids a sale that no line before it holds";
    }
    return nullptr;
}

// The verdict on the whole lines, in order: the first one wrong is named.
bool JulgarLinhas(TDiarioLido& d, const std::vector<TMarcaLinha>& marcas) {
    const auto ruim = [&](unsigned long long onde, const std::string& porque) {
        d.Estado = TEstadoDiario::Danificado;
        d.LinhaRuim = onde;
        d.Linhas = onde - 1;  // those before it hold
        d.Mensagem = Posicao(onde) + " " + porque;
        return false;
    };
    for (std::size_t i = 0; i < marcas.size(); ++i) {
        const TMarcaLinha& l = marcas[i];
        const unsigned long long n = i + 1;
        if (!l.Forma) return ruim(n, "is not a journal line (damaged, or inserted by hand)");
        if (!l.HashConfere) return ruim(n, "was changed (its text no longer matches its hash)");
        if (!l.ErroAssinatura.empty()) return ruim(n, l.ErroAssinatura);
        if (l.N > n) {
            // The line numbered n may still come later: then lines were
            // moved, not removed.
            for (std::size_t j = i + 1; j < marcas.size(); ++j)
                if (marcas[j].Forma && marcas[j].N == n)
                    return ruim(n, "is out of place: it says it is " + Posicao(l.N) + ", and " + Posicao(n) +
                                       " comes later");
            return ruim(n, "follows a gap: " + std::to_string(l.N - n) + " line(s) before it were removed (it says "
                           "it is " + Posicao(l.N) + ")");
        }
        if (l.N < n) return ruim(n, "was inserted, or is out of place (it says it is " + Posicao(l.N) + ")");
        // Its own text is intact, but it does not follow the line before:
        // that one was rewritten, hash and all.
        if (!l.SegueAnterior)
            return n == 1 ? ruim(1, "does not start the chain: the lines before it were removed")
                          : ruim(n - 1, "was changed (the next line does not follow it)");
        if (l.Erro != nullptr) return ruim(n, l.Erro);
    }
    return true;
}

std::string Diario(const std::string& caminho) { return "diário " + caminho + ": "; }

// Takes fd's exclusive lock, waiting for it until prazo. flock has no
// time-out: a thread of its own blocks in it on a duplicate of fd (the
// same open file, so the lock it takes is fd's), while the caller waits
// for it with the deadline. A caller that gives up leaves the thread to
// drop the lock at once should it come later.
void Travar(int fd, const std::string& caminho, TVornDiarioVendas::Relogio::time_point prazo,
            const std::function<void()>& aoEsperar) {
    const auto falha = [&](int erro) {
        return EVornDiario(Diario(caminho) + "não foi possível travar: " + SystemErrorText(erro));
    };
    const auto emUso = [&] { return EVornDiario(Diario(caminho) + "em uso por outro programa"); };
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return;
    if (errno != EWOULDBLOCK) throw falha(errno);
    if (TVornDiarioVendas::Relogio::now() >= prazo) throw emUso();
    struct TEspera {
        std::mutex Trava;
        std::condition_variable Sinal;
        bool Pronta = false;
        bool Desistiu = false;
        int Erro = 0;
    };
    const auto espera = std::make_shared<TEspera>();
    TVornFd copia(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!copia) throw falha(errno);
    if (aoEsperar) aoEsperar();
    std::thread([espera, copia = std::move(copia)] {
        int r = 0;
        do r = ::flock(copia.Get(), LOCK_EX);
        while (r != 0 && errno == EINTR);
        const int erro = r == 0 ? 0 : errno;
        const std::lock_guard trava(espera->Trava);
        if (espera->Desistiu) {
            // Nobody will use it: the lock goes now, not when the other
            // descriptor of this open file happens to close.
            if (r == 0) ::flock(copia.Get(), LOCK_UN);
            return;
        }
        espera->Pronta = true;
        espera->Erro = erro;
        espera->Sinal.notify_all();
    }).detach();
    std::unique_lock trava(espera->Trava);
    if (!espera->Sinal.wait_until(trava, prazo, [&] { return espera->Pronta; })) {
        espera->Desistiu = true;
        throw emUso();
    }
    if (espera->Erro != 0) throw falha(espera->Erro);
}

// Whether fd is still the file the name leads to.
bool MesmoArquivo(int fd, const std::string& caminho) {
    struct stat aberto{};
    struct stat nome{};
    return ::fstat(fd, &aberto) == 0 && ::lstat(caminho.c_str(), &nome) == 0 && aberto.st_dev == nome.st_dev &&
           aberto.st_ino == nome.st_ino;
}

// Makes a new file's name last: its folder's entry is synced too.
void SincronizarPasta(const std::string& caminho) {
    std::filesystem::path pasta = std::filesystem::path(caminho).parent_path();
    if (pasta.empty()) pasta = ".";
    const TVornFd fd(::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || ::fsync(fd.Get()) != 0)
        throw EVornDiario(Diario(caminho) + "não foi possível gravar a pasta no disco: " + SystemErrorText(errno));
}

}  // namespace

const TVendaDiario* TDiarioLido::UltimaValida() const noexcept {
    for (auto v = Vendas.rbegin(); v != Vendas.rend(); ++v)
        if (!v->Anulada) return &*v;
    return nullptr;
}

TVornFd AbrirDiario(const std::string& caminho, bool escrever, bool* criado) {
    const auto falha = [&](int erro) -> EVornDiario {
        struct stat info{};
        if (erro == ELOOP && ::lstat(caminho.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
            return EVornDiario(Diario(caminho) + "é um link simbólico; use o caminho do arquivo");
        if (erro == EISDIR) return EVornDiario(Diario(caminho) + "é uma pasta, não um arquivo");
        return EVornDiario(Diario(caminho) + "não foi possível abrir: " + SystemErrorText(erro));
    };
    // O_NONBLOCK: a FIFO in its place must not hang the opening (a regular
    // file ignores it).
    const int modo = (escrever ? O_RDWR | O_APPEND : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    TVornFd fd;
    if (criado != nullptr) *criado = false;
    if (escrever) {
        // Created by this opening, or there already.
        fd.Reset(::open(caminho.c_str(), modo | O_CREAT | O_EXCL, 0644));
        if (fd && criado != nullptr) *criado = true;
        if (!fd && errno != EEXIST) throw falha(errno);
    }
    if (!fd) fd.Reset(::open(caminho.c_str(), modo));
    if (!fd) throw falha(errno);
    struct stat info{};
    if (::fstat(fd.Get(), &info) != 0) throw EVornDiario(Diario(caminho) + "não foi possível ler: " + SystemErrorText(errno));
    if (S_ISDIR(info.st_mode)) throw EVornDiario(Diario(caminho) + "é uma pasta, não um arquivo");
    if (!S_ISREG(info.st_mode)) throw EVornDiario(Diario(caminho) + "não é um arquivo comum");
    return fd;
}

TDiarioLido LerDiario(int fd, const std::string& caminho, const TVornChavePublica* chave) {
    TDiarioLido d;
    d.UltimoHash = kSemAnterior;
    std::vector<TMarcaLinha> marcas;
    std::string anterior = kSemAnterior;
    // The line being read, up to kMaiorLinha + 1 bytes, its whole size, and
    // how many NULs end it.
    std::string linha;
    std::size_t tamanho = 0;
    std::size_t nulosNoFim = 0;
    const auto fecharLinha = [&] {
        TMarcaLinha m;
        if (tamanho <= kMaiorLinha) {
            const TLinha l = Analisar(linha);
            // A seal begins the file and follows the one moved before it.
            const bool selo = l.Forma && l.Evento == "seal" && marcas.empty();
            m = {l.N, l.Forma, l.HashConfere, selo || l.Prev == anterior, nullptr, {}};
            if (l.Forma) {
                if (l.Assinatura) ++d.Assinadas;
                if (chave != nullptr) m.ErroAssinatura = ConferirAssinatura(l, *chave);
                anterior = l.Hash;
                m.Erro = Aplicar(d, l);
            }
        }
        marcas.push_back(m);
        linha.clear();
        tamanho = 0;
        nulosNoFim = 0;
    };
    char bloco[64 * 1024];
    off_t posicao = 0;
    for (;;) {
        const ssize_t lidos = ::pread(fd, bloco, sizeof bloco, posicao);
        if (lidos < 0 && errno == EINTR) continue;
        if (lidos < 0) throw EVornDiario(Diario(caminho) + "não foi possível ler: " + SystemErrorText(errno));
        if (lidos == 0) break;
        for (ssize_t i = 0; i < lidos; ++i) {
            const char c = bloco[i];
            if (c == '\n') {
                fecharLinha();
                d.BytesInteiros = posicao + i + 1;
                continue;
            }
            if (linha.size() <= kMaiorLinha) linha += c;
            ++tamanho;
            nulosNoFim = c == '\0' ? nulosNoFim + 1 : 0;
        }
        posicao += lidos;
    }
    if (!JulgarLinhas(d, marcas)) return d;
    d.Linhas = marcas.size();
    d.UltimoHash = anterior;
    // What follows the last newline: a line cut short by a crash, then
    // perhaps NULs (a size the filesystem kept without the data, after a
    // power loss), is what a crash leaves; anything else is not ours.
    const std::size_t texto = tamanho - nulosNoFim;
    if (texto > 0 && (texto > kMaiorLinha || !InicioDeLinhaNossa(std::string_view(linha).substr(0, texto)))) {
        d.Estado = TEstadoDiario::Danificado;
        d.LinhaRuim = d.Linhas + 1;
        d.Mensagem = Posicao(d.LinhaRuim) +
                     " is not a journal line, nor one cut short by a crash (damaged, or appended by another program)";
        return d;
    }
    d.BytesCortados = texto;
    d.BytesNulos = nulosNoFim;
    d.Estado = tamanho > 0 ? TEstadoDiario::Recuperavel : TEstadoDiario::Inteiro;
    d.Mensagem = std::to_string(d.Linhas) + " lines (" + std::to_string(d.Vendas.size()) + " sales, " +
                 std::to_string(d.Anulacoes) + " voids), the chain is whole";
    if (chave != nullptr) d.Mensagem += "; every line is signed by key " + chave->Impressao();
    if (d.BytesCortados > 0) d.Mensagem += "; the last line was cut short (a crash?) and is left out";
    if (d.BytesNulos > 0)
        d.Mensagem += "; " + std::to_string(d.BytesNulos) + " NUL bytes at the end (a power loss?) are left out";
    return d;
}

TVornDiarioVendas::TVornDiarioVendas(std::string caminho, Relogio::time_point prazo,
                                     const std::function<void()>& aoEsperar)
    : fs_caminho(std::move(caminho)) {
    bool criado = false;
    // A rotation moves the file whose lock a writer may be waiting for:
    // then the journal is the new file under the same name.
    for (int tentativa = 0;; ++tentativa) {
        fs_fd = AbrirDiario(fs_caminho, true, &criado);
        Travar(fs_fd.Get(), fs_caminho, prazo, tentativa == 0 ? aoEsperar : std::function<void()>());
        if (MesmoArquivo(fs_fd.Get(), fs_caminho)) break;
        if (tentativa >= 100) throw EVornDiario(Diario(fs_caminho) + "o arquivo muda de lugar sem parar");
    }
    if (criado) SincronizarPasta(fs_caminho);
    fs_lido = LerDiario(fs_fd.Get(), fs_caminho);
    if (fs_lido.Estado == TEstadoDiario::Danificado)
        throw EVornDiario(Diario(fs_caminho) + "a linha " + std::to_string(fs_lido.LinhaRuim) +
                          " não é deste diário: " + fs_lido.Mensagem + " (verifique com 'vornbal journal verify')");
    if (fs_lido.Estado == TEstadoDiario::Recuperavel) {
        if (::ftruncate(fs_fd.Get(), fs_lido.BytesInteiros) != 0 || ::fdatasync(fs_fd.Get()) != 0)
            throw EVornDiario(Diario(fs_caminho) + "não foi possível recuperar a última linha: " +
                              SystemErrorText(errno));
        fs_aviso = Diario(fs_caminho) + "a última linha estava incompleta (" +
                   std::to_string(fs_lido.BytesCortados + fs_lido.BytesNulos) + " bytes" +
                   (fs_lido.BytesNulos > 0 ? ", " + std::to_string(fs_lido.BytesNulos) + " deles nulos" : "") +
                   ", uma queda?) e foi removida; mantidas " + std::to_string(fs_lido.Linhas) + " linhas";
        fs_lido.Estado = TEstadoDiario::Inteiro;
    }
    fs_tamanho = static_cast<std::uintmax_t>(fs_lido.BytesInteiros);
}

// Moves the journal to FILE.N (the first number free) and begins FILE again
// with a seal. The move is a second name (link), so FILE is never missing:
// the new file, sealed and synced under a name of its own, takes its place
// in one rename. A writer waiting for the old file's lock finds it moved
// and opens FILE again.
void TVornDiarioVendas::Rodar(const std::string& balanca) {
    const auto falha = [&](const std::string& oque) {
        return EVornDiario(Diario(fs_caminho) + oque + ": " + SystemErrorText(errno));
    };
    std::string movido;
    for (unsigned n = 1;; ++n) {
        if (n > 1000000) throw EVornDiario(Diario(fs_caminho) + "nenhum nome livre para o arquivo anterior");
        movido = fs_caminho + "." + std::to_string(n);
        if (::link(fs_caminho.c_str(), movido.c_str()) == 0) break;
        if (errno != EEXIST) throw falha("não foi possível criar " + movido);
    }
    const std::string novo = fs_caminho + ".seal";
    // Undone unless the new file took FILE's place: FILE stays the journal.
    struct TDesfazer {
        const std::string& Movido;
        const std::string& Novo;
        bool Feito = false;
        ~TDesfazer() {
            if (Feito) return;
            ::unlink(Movido.c_str());
            ::unlink(Novo.c_str());
        }
    } desfazer{movido, novo};
    ::unlink(novo.c_str());  // left by a crash: we hold the lock
    TVornFd fd(::open(novo.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd) throw falha("não foi possível criar " + novo);
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) throw falha("não foi possível travar " + novo);

    const TVendaDiario* ultima = UltimaVendaValida();
    std::string selo = "{\"n\":1,\"time\":" + LiteralJson(HoraUtc(std::chrono::system_clock::now())) +
                       ",\"scale\":" + LiteralJson(balanca) + ",\"event\":\"seal\",\"previous\":" +
                       LiteralJson(std::filesystem::path(movido).filename().string()) +
                       ",\"sales\":" + std::to_string(Vendas());
    if (ultima != nullptr)
        selo += ",\"last_sale\":{\"id\":" + LiteralJson(ultima->Id) + ",\"time\":" + LiteralJson(ultima->Hora) +
                ",\"weight\":" + (ultima->Peso ? NumeroJson(*ultima->Peso) : std::string("null")) +
                ",\"zero\":" + (ultima->ZeroDepois ? "true" : "false") + "}";
    const std::string linha = Montar(std::move(selo));
    if (::write(fd.Get(), linha.data(), linha.size()) != static_cast<ssize_t>(linha.size()) ||
        ::fdatasync(fd.Get()) != 0)
        throw falha("não foi possível gravar " + novo);
    if (::rename(novo.c_str(), fs_caminho.c_str()) != 0) throw falha("não foi possível pôr " + novo + " no lugar");
    desfazer.Feito = true;
    SincronizarPasta(fs_caminho);

    TDiarioLido lido;
    lido.Linhas = 1;
    lido.UltimoHash = linha.substr(linha.rfind(kMarcaHash) + kMarcaHash.size(), 64);
    lido.Anterior = std::filesystem::path(movido).filename().string();
    lido.PrimeiroPrev = fs_lido.UltimoHash;
    lido.VendasAntes = Vendas();
    lido.Assinadas = fs_chave ? 1 : 0;
    if (ultima != nullptr) {
        lido.Vendas.push_back(*ultima);
        --lido.VendasAntes;
    }
    fs_lido = std::move(lido);
    fs_fd = std::move(fd);  // the old file's lock goes with it
    fs_tamanho = linha.size();
    fs_ultimaLinha = linha.substr(0, linha.size() - 1);
}

std::optional<double> TVornDiarioVendas::UltimaVenda() const noexcept {
    const TVendaDiario* ultima = UltimaVendaValida();
    return ultima != nullptr ? ultima->Peso : std::nullopt;
}

bool TVornDiarioVendas::VoltouAZero() const noexcept {
    const TVendaDiario* ultima = UltimaVendaValida();
    return ultima == nullptr || ultima->ZeroDepois;
}

std::string TVornDiarioVendas::Cabeca(const std::string& hora, const std::string& balanca, const char* evento) const {
    return "{\"n\":" + std::to_string(fs_lido.Linhas + 1) + ",\"time\":" + LiteralJson(hora) +
           ",\"scale\":" + LiteralJson(balanca) + ",\"event\":\"" + evento + "\"";
}

// A line from its body: the key, prev, hash and signature added.
std::string TVornDiarioVendas::Montar(std::string corpo) const {
    if (fs_chave) corpo += ",\"key\":\"" + fs_chave->Publica().Impressao() + "\"";
    corpo += ",\"prev\":\"" + fs_lido.UltimoHash + "\"";
    const std::string hash = Sha256Hex(corpo);
    std::string linha = corpo + std::string(kMarcaHash) + hash;
    if (fs_chave) linha += std::string(kMarcaAssinatura) + HexDeAssinatura(fs_chave->Assinar(hash));
    return linha + "\"}\n";
}

void TVornDiarioVendas::Acrescentar(std::string corpo, bool sincronizar) {
    std::string linha = Montar(std::move(corpo));
    const std::string hash(linha.substr(linha.rfind(kMarcaHash) + kMarcaHash.size(), 64));
    // One write with O_APPEND: the line lands whole or, on a crash, cut
    // at its end, which the next opening recovers.
    std::size_t feito = 0;
    while (feito < linha.size()) {
        const ssize_t n = ::write(fs_fd.Get(), linha.data() + feito, linha.size() - feito);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw EVornDiario(Diario(fs_caminho) + "não foi possível gravar: " + SystemErrorText(errno));
        feito += static_cast<std::size_t>(n);
    }
    if (sincronizar && ::fdatasync(fs_fd.Get()) != 0)
        throw EVornDiario(Diario(fs_caminho) + "não foi possível gravar no disco: " + SystemErrorText(errno));
    ++fs_lido.Linhas;
    fs_tamanho += linha.size();
    if (fs_chave) ++fs_lido.Assinadas;
    fs_lido.UltimoHash = hash;
    linha.pop_back();
    fs_ultimaLinha = std::move(linha);
}

std::string TVornDiarioVendas::RegistrarVenda(const std::string& balanca, const TLeituraPeso& leitura,
                                              const char* unidade) {
    const std::string id = balanca + "-" + std::to_string(Vendas() + 1);
    const std::string hora = HoraUtc(leitura.Hora);
    const auto corpo = [&] {
        return Cabeca(hora, balanca, "sale") + ",\"id\":" + LiteralJson(id) + ",\"weight\":" +
               NumeroJson(leitura.Peso) + ",\"unit\":" + LiteralJson(unidade) +
               ",\"reply\":" + LiteralJson(VisualizarBytes(leitura.Resposta));
    };
    if (fs_limite > 0 && fs_lido.Linhas > 0 && fs_tamanho + Montar(corpo()).size() > fs_limite) Rodar(balanca);
    Acrescentar(corpo(), true);
    fs_lido.Vendas.push_back({id, hora, balanca, leitura.Peso, false, false});
    return id;
}

void TVornDiarioVendas::RegistrarZero(const std::string& balanca) {
    if (VoltouAZero()) return;
    TLinha zero;
    zero.Evento = "zero";
    Acrescentar(Cabeca(HoraUtc(std::chrono::system_clock::now()), balanca, "zero"), false);
    Aplicar(fs_lido, zero);
}

void TVornDiarioVendas::Anular(const std::string& id, const std::string& motivo) {
    TVendaDiario* venda = nullptr;
    for (auto v = fs_lido.Vendas.rbegin(); v != fs_lido.Vendas.rend() && venda == nullptr; ++v)
        if (v->Id == id) venda = &*v;
    if (venda == nullptr) throw EVornDiario(Diario(fs_caminho) + "não há venda " + id + " neste diário");
    if (venda->Anulada) throw EVornDiario(Diario(fs_caminho) + "a venda " + id + " já foi anulada");
    Acrescentar(Cabeca(HoraUtc(std::chrono::system_clock::now()), venda->Balanca, "void") + ",\"id\":" +
                    LiteralJson(id) + ",\"reason\":" + LiteralJson(motivo),
                true);
    venda->Anulada = true;
    ++fs_lido.Anulacoes;
}

TVerificacaoDiario VerificarDiario(const std::string& caminho, const TVornChavePublica* chave) {
    return VerificarDiarios({caminho}, chave);
}

TVerificacaoDiario VerificarDiarios(const std::vector<std::string>& caminhos, const TVornChavePublica* chave) {
    TVerificacaoDiario v;
    std::string ultimoHash;
    unsigned long long vendas = 0;
    for (std::size_t i = 0; i < caminhos.size(); ++i) {
        const std::string& caminho = caminhos[i];
        v = {};
        v.Arquivo = caminho;
        TDiarioLido d;
        try {
            // Read as the writer reads it, without its lock: a journal in
            // use is checked as it stands (a line being written reads as cut).
            const TVornFd fd = AbrirDiario(caminho, false);
            d = LerDiario(fd.Get(), caminho, chave);
        } catch (const EVornDiario& e) {
            v.Mensagem = e.what();
            return v;
        }
        // Each file after the first continues the one before it.
        if (i > 0 && d.Estado != TEstadoDiario::Danificado) {
            std::string porque;
            if (!d.Anterior)
                porque = "is no seal: this file does not continue " + caminhos[i - 1];
            else if (d.PrimeiroPrev != ultimoHash)
                porque = "does not follow the last line of " + caminhos[i - 1] + " (a file between them, or one changed)";
            else if (d.VendasDoSelo != vendas)
                porque = "counts " + std::to_string(d.VendasDoSelo) + " sales before it, and " + caminhos[i - 1] +
                         " ends at " + std::to_string(vendas);
            if (!porque.empty()) {
                d.Estado = TEstadoDiario::Danificado;
                d.LinhaRuim = 1;
                d.Linhas = 0;
                d.Mensagem = "line 1 " + porque;
            }
        }
        v.Legivel = true;
        v.Integro = d.Estado != TEstadoDiario::Danificado;
        v.Linhas = d.Linhas;
        v.Vendas = d.Vendas.size() + d.VendasAntes;
        v.Anulacoes = d.Anulacoes;
        v.Assinadas = d.Assinadas;
        v.Cortado = d.Estado == TEstadoDiario::Recuperavel;
        v.LinhaRuim = d.LinhaRuim;
        v.Mensagem = d.Mensagem;
        if (d.Anterior) v.Mensagem += "; it begins with a seal after " + *d.Anterior;
        if (!v.Integro) return v;
        ultimoHash = d.UltimoHash;
        vendas = d.VendasAntes + d.Vendas.size();
    }
    return v;
}

}  // namespace vornbal
