#include "cli/CliDetect.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

#include "cli/CliOpcoesTabela.h"
#include "device/VornBlockChannel.h"
#include "device/VornSystemError.h"
#include "scale/VornBALModelos.h"
#include "util/VornFd.h"
#include "util/VornUtil.h"

namespace vornbal::cli {

namespace {

using M = TVornBALModelo;

// How long a rate is listened to before anything is written, and how long
// a second frame may take to confirm the first: scales that send on their
// own do so several times a second.
constexpr int kEscutaMs = 900;
constexpr int kConfirmacaoMs = 1500;
// After its driver's pause, a scale has this long to start its reply...
constexpr int kInicioRespostaMs = 250;
// ...which has ended when the line stays quiet this long (or this many
// character times at a slow rate), and in any case this long after the request.
constexpr int kSilencioMs = 100;
constexpr int kSilencioCaracteres = 20;
constexpr int kRespostaMaximaMs = 1500;
// What one window keeps: many frames of any scale.
constexpr std::size_t kMaxRecebido = 16 * 1024;

bool Plausivel(const TLeituraPeso& leitura) {
    switch (leitura.Status) {
        case TStatusPeso::Ok:
        case TStatusPeso::Zero:
        case TStatusPeso::Instavel:
        case TStatusPeso::Negativo:
        case TStatusPeso::Sobrepeso: break;
        default: return false;
    }
    if (!std::isfinite(leitura.Peso) || std::fabs(leitura.Peso) > 1e5) return false;
    // A weight, or zero, is written with digits.
    if (leitura.Status == TStatusPeso::Ok || leitura.Status == TStatusPeso::Zero)
        return std::any_of(leitura.Resposta.begin(), leitura.Resposta.end(),
                           [](char c) { return c >= '0' && c <= '9'; });
    return true;
}

// Lines of devices a detection meets on serial ports that some scale
// grammars, read loosely, would take for a weight: an NMEA sentence (a GPS)
// with its checksum right, and a modem's result codes.
bool SentencaNmeaEm(std::string_view bytes) {
    for (std::size_t i = bytes.find('$'); i != std::string_view::npos; i = bytes.find('$', i + 1)) {
        const std::string_view resto = bytes.substr(i + 1, 82);
        const std::size_t asterisco = resto.find('*');
        if (asterisco == std::string_view::npos || asterisco < 6 || asterisco + 2 >= resto.size()) continue;
        unsigned char soma = 0;
        for (std::size_t k = 0; k < asterisco; ++k) soma ^= static_cast<unsigned char>(resto[k]);
        unsigned valor = 0;
        const auto hex = resto.substr(asterisco + 1, 2);
        if (!EhHexadecimal(hex) || std::sscanf(std::string(hex).c_str(), "%2x", &valor) != 1) continue;
        if (valor == soma) return true;
    }
    return false;
}

bool CodigoDeModem(std::string_view bytes) {
    for (const auto& linha : SepararLinhas(bytes)) {
        const std::string t = MaiusculasAscii(Aparar(linha));
        for (const char* codigo : {"OK", "ERROR", "RING", "NO CARRIER", "BUSY", "NO DIALTONE", "NO ANSWER"})
            if (t == codigo) return true;
        if (t.rfind("CONNECT", 0) == 0) return true;
    }
    return false;
}

int Especificidade(const TFormatoQuadro& f) {
    if (f.Tamanho > 0) return 3;
    if (!f.Abertura.empty() && !f.Fechos.empty()) return 2;
    return f.Fechos.empty() ? 0 : 1;
}

// A line's byte takes this long at 8N1.
long long MsPorCaracteres(int baud, int caracteres) { return (10LL * caracteres * 1000 + baud - 1) / baud; }

// The pause each driver makes between its request and its read.
int PausaDoModelo(M modelo) { return modelo == M::balUranoPOP ? 600 : 200; }

// The port, opened for the detection alone (locked, exclusive), and given
// back with the settings it had.
class TSonda {
public:
    explicit TSonda(const std::string& porta) {
        const std::string caminho = TVornSerialPort::DevicePath(porta);
        TVornFd antes(::open(caminho.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        fs_salvo = antes && ::tcgetattr(antes.Get(), &fs_antes) == 0;
        antes.Reset();
        fs_porta.Connect(porta);
    }
    ~TSonda() {
        if (fs_salvo && fs_porta.InstanceActive()) ::tcsetattr(fs_porta.Handle(), TCSANOW, &fs_antes);
    }
    TSonda(const TSonda&) = delete;
    TSonda& operator=(const TSonda&) = delete;

    void Ajustar(int baud) {
        fs_porta.RaiseExcept = true;
        fs_porta.Config(baud, 8, 'N', 0, false, false);
        fs_porta.Purge();
    }
    void Limpar() {
        fs_porta.RaiseExcept = true;
        fs_porta.Purge();
    }
    void Enviar(const std::string& bytes) {
        fs_porta.RaiseExcept = true;
        fs_porta.SendString(bytes);
    }
    // What arrives: the first byte by `inicioMs`, then bytes until `fimMs`,
    // until the line has been quiet for `silencioMs`, or until pronto()
    // holds for what came.
    template <class Pronto>
    std::string Ler(long long inicioMs, long long fimMs, long long silencioMs, Pronto pronto) {
        std::string recebido;
        for (;;) {
            const long long agora = canal::NowMs();
            const long long espera =
                recebido.empty() ? inicioMs - agora : std::min(fimMs - agora, silencioMs);
            if (espera <= 0) break;
            fs_porta.RaiseExcept = false;
            const std::string bytes = fs_porta.RecvPacket(static_cast<int>(espera));
            const int erro = fs_porta.LastError();
            fs_porta.RaiseExcept = true;
            if (erro == ErroPorta::TempoEsgotado) break;
            if (erro != 0) throw EVornPortError(erro, fs_porta.LastErrorDesc());
            recebido += bytes;
            if (recebido.size() > kMaxRecebido) recebido.erase(0, recebido.size() - kMaxRecebido / 2);
            if (pronto(recebido)) break;
        }
        return recebido;
    }
    template <class Pronto>
    std::string Escutar(long long fimMs, Pronto pronto) {
        return Ler(fimMs, fimMs, canal::kNoDeadline, pronto);
    }

private:
    TVornSerialPort fs_porta;
    termios fs_antes{};
    bool fs_salvo = false;
};

// The candidates of both lists, in the first one's order.
std::vector<TCandidato> EmAmbos(const std::vector<TCandidato>& primeiros, const std::vector<TCandidato>& segundos) {
    std::vector<TCandidato> r;
    for (const auto& c : primeiros)
        for (const auto& s : segundos)
            if (s.Modelo == c.Modelo) r.push_back(s);
    return r;
}

// The parity bit of seven data bits.
int Paridade7(unsigned char c, char tipo) {
    const int uns = std::popcount(static_cast<unsigned>(c & 0x7F));
    return tipo == 'E' ? uns % 2 : 1 - uns % 2;
}

std::string ComParidade(std::string_view bytes, char tipo) {
    std::string r(bytes);
    for (char& c : r) {
        const auto b = static_cast<unsigned char>(c & 0x7F);
        c = static_cast<char>(b | (Paridade7(b, tipo) << 7));
    }
    return r;
}

// A request plain, and with an even parity bit for the 7E1 scales that
// check it, when that makes other bytes.
std::vector<std::string> FormasDoPedido(const std::string& pedido) {
    std::vector<std::string> formas{pedido};
    if (std::string par = ComParidade(pedido, 'E'); par != pedido) formas.push_back(std::move(par));
    return formas;
}

struct TDecisao {
    std::vector<TCandidato> Candidatos;
    TAjusteLinha Ajuste;
    std::string Quadro;
};

// The bytes read at a rate, taken in the framing they show, less the echo
// of a request.
TDecisao Decidir(const std::string& recebido, int baud, const std::string& pedido,
                 const std::vector<M>& modelos, bool meioDeQuadro = false) {
    TDecisao d;
    std::string dados;
    d.Ajuste = EnquadramentoDosBytes(recebido, baud, dados);
    if (!pedido.empty()) {
        std::string eco = pedido;
        if (d.Ajuste.BitsDados == 7)
            for (char& c : eco) c = static_cast<char>(c & 0x7F);
        if (dados.rfind(eco, 0) == 0) dados.erase(0, eco.size());
    }
    // What a GPS or a modem says is no weight, however a grammar reads it.
    if (SentencaNmeaEm(dados) || CodigoDeModem(dados)) return d;
    d.Candidatos = Reconhecer(dados, modelos, meioDeQuadro);
    if (!d.Candidatos.empty()) d.Quadro = d.Candidatos.front().Leitura.Resposta;
    return d;
}

std::string Lista(const std::vector<M>& modelos) {
    if (modelos.size() > 4) return std::to_string(modelos.size()) + " models";
    std::string r;
    for (const M m : modelos) r += (r.empty() ? "" : ", ") + std::string(ToString(m));
    return r;
}

}  // namespace

std::string TextoAjuste(const TAjusteLinha& a) {
    return std::to_string(a.Baud) + " " + std::to_string(a.BitsDados) + a.Paridade + std::to_string(a.BitsParada);
}

const char* NomeParidade(char paridade) noexcept {
    switch (paridade) {
        case 'E': return "even";
        case 'O': return "odd";
        default: return "none";
    }
}

TAjusteLinha EnquadramentoDosBytes(std::string_view bytes, int baud, std::string& dados) {
    TAjusteLinha a;
    a.Baud = baud;
    bool algumAlto = false, par = true, impar = true;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        const int alto = b >> 7;
        algumAlto = algumAlto || alto != 0;
        par = par && alto == Paridade7(b, 'E');
        impar = impar && alto == Paridade7(b, 'O');
    }
    dados = std::string(bytes);
    // Bytes that never set the eighth bit read alike as 8N1 and as 7-bit
    // data: 8N1, the common setting, is said.
    if (!algumAlto || bytes.empty() || par == impar) return a;
    a.BitsDados = 7;
    a.Paridade = par ? 'E' : 'O';
    for (char& c : dados) c = static_cast<char>(c & 0x7F);
    return a;
}

std::vector<TCandidato> Reconhecer(std::string_view bytes, const std::vector<M>& modelos, bool meioDeQuadro) {
    struct TItem {
        TCandidato Candidato;
        int Especificidade;
    };
    std::vector<TItem> itens;
    if (bytes.empty()) return {};
    TVornBAL bal;
    for (const M modelo : modelos) {
        bal.SetModelo(modelo);
        // A frame with no opening byte starts after a closing text: on a line
        // listened to, the bytes before the first one may be a frame's end.
        // They are a whole frame only when listening began between frames.
        std::vector<std::string> textos{std::string(bytes)};
        const TFormatoQuadro& formato = bal.BAL().FormatoQuadro();
        if (meioDeQuadro && formato.Abertura.empty() && !formato.Fechos.empty()) {
            std::size_t corte = std::string::npos;
            for (const auto& fecho : formato.Fechos)
                if (const auto i = bytes.find(fecho); i != std::string::npos) corte = std::min(corte, i + fecho.size());
            if (corte == std::string::npos) continue;
            if (corte < bytes.size() && bytes[corte - 1] == '\r' && bytes[corte] == '\n') ++corte;
            textos.insert(textos.begin(), std::string(bytes.substr(corte)));
        }
        int posIni = 0, posFim = 0;
        // Its window is set by the user: the first number of the reply.
        if (modelo == M::balMarte) {
            const std::string& texto = textos.front();
            const auto inicio = texto.find_first_of("0123456789");
            if (inicio == std::string::npos) continue;
            const auto fim = texto.find_first_not_of("0123456789.,", inicio);
            posIni = static_cast<int>(inicio) + 1;
            posFim = static_cast<int>((fim == std::string::npos ? texto.size() : fim) - inicio);
            if (posFim < 3) continue;
            bal.SetPosIni(posIni);
            bal.SetPosFim(posFim);
        }
        TLeituraPeso leitura;
        bool plausivel = false;
        for (const auto& texto : textos) {
            try {
                leitura = bal.BAL().LerResposta(texto);
            } catch (const std::exception&) {
                continue;
            }
            if ((plausivel = Plausivel(leitura))) break;
        }
        if (!plausivel) continue;
        itens.push_back({{modelo, leitura, posIni, posFim}, Especificidade(bal.BAL().FormatoQuadro())});
    }
    std::stable_sort(itens.begin(), itens.end(), [](const TItem& a, const TItem& b) {
        const bool soContinuoA = !PedePeso(a.Candidato.Modelo), soContinuoB = !PedePeso(b.Candidato.Modelo);
        if (soContinuoA != soContinuoB) return soContinuoA;
        if (a.Especificidade != b.Especificidade) return a.Especificidade > b.Especificidade;
        return a.Candidato.Leitura.Resposta.size() > b.Candidato.Leitura.Resposta.size();
    });
    std::vector<TCandidato> r;
    for (auto& i : itens) r.push_back(std::move(i.Candidato));
    return r;
}

std::vector<M> ModelosDetectaveis() {
    std::vector<M> r;
    for (const auto& info : Modelos())
        // A HID scale is no serial line's.
        if (info.Modelo != M::balNenhum && info.Modelo != M::balGenerica && !LeRelatoriosHID(info.Modelo))
            r.push_back(info.Modelo);
    return r;
}

std::vector<TGrupoPedido> GruposDePedido(const std::vector<M>& modelos) {
    std::vector<TGrupoPedido> grupos;
    for (const M modelo : modelos) {
        if (!PedePeso(modelo)) continue;
        // The driver itself says what it sends, through a hook port that
        // keeps the bytes instead of writing them anywhere.
        std::string pedido;
        TVornBAL bal;
        bal.SetModelo(modelo);
        bal.SetPorta("DLL");
        bal.Device().SetHookEnviaString([&pedido](const std::string& bytes) { pedido += bytes; });
        bal.Ativar();
        bal.SolicitarPeso();
        bal.Desativar();
        if (pedido.empty()) continue;
        auto grupo = std::find_if(grupos.begin(), grupos.end(), [&](const TGrupoPedido& g) { return g.Pedido == pedido; });
        if (grupo == grupos.end()) grupo = grupos.insert(grupos.end(), TGrupoPedido{pedido, {}, 0});
        grupo->Modelos.push_back(modelo);
        grupo->PausaMs = std::max(grupo->PausaMs, PausaDoModelo(modelo));
    }
    // ENQ first: most scales answer it. A request that starts with ENQ
    // last: the ENQ scales answer it too.
    const std::string enq(1, Byte::ENQ);
    const auto ordem = [&](const TGrupoPedido& g) { return g.Pedido == enq ? 0 : g.Pedido.rfind(enq, 0) == 0 ? 2 : 1; };
    std::stable_sort(grupos.begin(), grupos.end(),
                     [&](const TGrupoPedido& a, const TGrupoPedido& b) { return ordem(a) < ordem(b); });
    return grupos;
}

long long OrcamentoMs(const TOpcoesDeteccao& o) {
    long long porBaud = kEscutaMs;
    if (o.Perguntar)
        for (const auto& g : GruposDePedido(o.Modelos))
            porBaud += static_cast<long long>(FormasDoPedido(g.Pedido).size()) * (g.PausaMs + kInicioRespostaMs);
    // One confirmation at most: the sweep ends with it.
    return static_cast<long long>(o.Bauds.size()) * porBaud + kConfirmacaoMs;
}

TAchado DetectarNaPorta(const std::string& porta, const TOpcoesDeteccao& o, const TProgresso& progresso) {
    TAchado achado;
    achado.Porta = porta;
    achado.Mensagem = "nenhuma balança encontrada";
    const long long fim = canal::NowMs() + OrcamentoMs(o);
    const auto dizer = [&](int baud, const std::string& oque) {
        if (progresso) progresso(porta + " " + std::to_string(baud) + ": " + oque);
    };
    const auto achou = [&](const TDecisao& d, bool confirmado, bool perguntado, const std::string& pedido) {
        achado.Achou = true;
        achado.Candidatos = d.Candidatos;
        achado.Ajuste = d.Ajuste;
        achado.Quadro = d.Quadro;
        achado.Confirmado = confirmado;
        achado.Perguntado = perguntado;
        achado.Pedido = pedido;
        achado.Mensagem.clear();
        return achado;
    };
    TSonda sonda(porta);
    std::optional<TDecisao> soUmQuadro;  // seen once, never confirmed
    bool soUmPerguntado = false;
    std::string soUmPedido;

    // Listening writes nothing. A model read through the user's window fits
    // any number, and is known only by its request; the scales that only
    // ever send on their own come first among look-alikes.
    std::vector<M> ouvidos;
    for (const M m : o.Modelos)
        if (m != M::balMarte && !PedePeso(m)) ouvidos.push_back(m);
    for (const M m : o.Modelos)
        if (m != M::balMarte && PedePeso(m)) ouvidos.push_back(m);
    for (const int baud : o.Bauds) {
        if (canal::NowMs() >= fim) break;
        dizer(baud, "listening");
        sonda.Ajustar(baud);
        // The whole window: a frame caught halfway may fit a loose grammar
        // before the next whole one shows whose it is.
        const TDecisao d =
            Decidir(sonda.Escutar(std::min(fim, canal::NowMs() + kEscutaMs), [](const std::string&) { return false; }),
                    baud, {}, ouvidos, true);
        if (d.Candidatos.empty()) continue;
        dizer(baud, "confirming " + Lista([&] {
                        std::vector<M> m;
                        for (const auto& c : d.Candidatos) m.push_back(c.Modelo);
                        return m;
                    }()));
        // A second frame, from bytes not seen before.
        TDecisao segunda;
        sonda.Escutar(std::min(fim, canal::NowMs() + kConfirmacaoMs), [&](const std::string& r) {
            segunda = Decidir(r, baud, {}, ouvidos, true);
            segunda.Candidatos = EmAmbos(d.Candidatos, segunda.Candidatos);
            return segunda.Candidatos.size() == d.Candidatos.size();
        });
        if (!segunda.Candidatos.empty()) return achou(segunda, true, false, {});
        if (!soUmQuadro) soUmQuadro = d;
    }

    if (o.Perguntar) {
        const auto grupos = GruposDePedido(o.Modelos);
        const std::string enq(1, Byte::ENQ);
        for (const int baud : o.Bauds) {
            if (canal::NowMs() >= fim) break;
            sonda.Ajustar(baud);
            bool enqRespondido = false;
            for (const auto& g : grupos) {
                if (canal::NowMs() >= fim) break;
                const bool comEnq = g.Pedido.size() > 1 && g.Pedido.rfind(enq, 0) == 0;
                if (comEnq && enqRespondido) continue;  // the ENQ scales would answer it, not this one
                const long long silencio = std::max<long long>(kSilencioMs, MsPorCaracteres(baud, kSilencioCaracteres));
                const auto trocar = [&](const std::string& pedido) {
                    sonda.Limpar();
                    sonda.Enviar(pedido);
                    const long long agora = canal::NowMs();
                    const std::string r =
                        sonda.Ler(std::min(fim, agora + g.PausaMs + kInicioRespostaMs),
                                  std::min(fim, agora + kRespostaMaximaMs), silencio, [](const std::string&) { return false; });
                    if (g.Pedido == enq && !r.empty()) enqRespondido = true;
                    return Decidir(r, baud, pedido, g.Modelos);
                };
                dizer(baud, "asking " + VisualizarBytes(g.Pedido) + " for " + Lista(g.Modelos));
                for (const auto& forma : FormasDoPedido(g.Pedido)) {
                    if (canal::NowMs() >= fim) break;
                    const TDecisao primeira = trocar(forma);
                    if (primeira.Candidatos.empty()) continue;
                    if (canal::NowMs() < fim) {
                        TDecisao segunda = trocar(forma);
                        segunda.Candidatos = EmAmbos(primeira.Candidatos, segunda.Candidatos);
                        if (!segunda.Candidatos.empty()) return achou(segunda, true, true, forma);
                    }
                    if (!soUmQuadro) {
                        soUmQuadro = primeira;
                        soUmPerguntado = true;
                        soUmPedido = forma;
                    }
                }
            }
        }
    }
    if (soUmQuadro) return achou(*soUmQuadro, false, soUmPerguntado, soUmPedido);
    return achado;
}

std::vector<std::string> PortasLivres(const std::vector<TVornPortaListada>& listadas, std::vector<std::string>& deixadas) {
    std::vector<std::string> livres;
    // Each node once: its stable names are second names of it.
    for (const auto& listada : listadas) {
        const std::string& porta = listada.No;
        const TVornDetentorPorta detentor = TVornSerialPort::Detentor(porta);
        if (detentor.Trancada) {
            const std::string dica = DicaDeDetentor(porta, detentor);
            deixadas.push_back(dica.empty() ? porta + ": in use by another program" : dica);
            continue;
        }
        switch (TVornSerialPort::Sondar(porta)) {
            case ErroPorta::Nenhum: livres.push_back(porta); break;
            case ErroPorta::AcessoNegado: deixadas.push_back(porta + ": no permission to open it"); break;
            default: break;  // listed but gone, or an entry with no UART behind it
        }
    }
    return livres;
}

namespace {

// A scale id from a port: its last name, with what an id cannot hold as "_".
std::string IdDaPorta(const std::string& porta, std::vector<std::string>& usados) {
    std::string nome = porta.substr(porta.find_last_of('/') + 1);
    for (char& c : nome)
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-' && c != '_') c = '_';
    if (nome.empty()) nome = "scale";
    if (nome.size() > 56) nome.resize(56);
    std::string id = nome;
    for (int n = 2; std::find(usados.begin(), usados.end(), id) != usados.end(); ++n) id = nome + "-" + std::to_string(n);
    usados.push_back(id);
    return id;
}

}  // namespace

std::string ConfigDeServe(const std::vector<TAchado>& achados) {
    std::string texto = "; Written by vornbal detect.\n";
    std::vector<std::string> usados;
    for (const auto& a : achados) {
        if (!a.Achou) continue;
        const M modelo = a.Candidatos.front().Modelo;
        texto += "\n[scale " + IdDaPorta(a.Porta, usados) + "]\n";
        if (a.Candidatos.size() > 1) {
            texto += "; the replies fit also";
            for (std::size_t i = 1; i < a.Candidatos.size(); ++i) texto += std::string(" ") + ToString(a.Candidatos[i].Modelo);
            texto += "\n";
        }
        texto += std::string("model = ") + ToString(modelo) + "\n";
        texto += "port = " + a.Porta + "\n";
        texto += "baud = " + std::to_string(a.Ajuste.Baud) + "\n";
        texto += "data = " + std::to_string(a.Ajuste.BitsDados) + "\n";
        texto += std::string("parity = ") + NomeParidade(a.Ajuste.Paridade) + "\n";
        texto += "stop = " + std::to_string(a.Ajuste.BitsParada) + "\n";
        if (a.Candidatos.front().PosFim > 0)
            texto += "pos-ini = " + std::to_string(a.Candidatos.front().PosIni) + "\npos-fim = " +
                     std::to_string(a.Candidatos.front().PosFim) + "\n";
        // Found by asking: it answers requests, and is asked each interval.
        if (a.Perguntado && PedePeso(modelo)) texto += "poll = yes\n";
    }
    return texto;
}

namespace {

std::string LinhaDoAchado(const TOpcoes& o, const TAchado& a) {
    if (o.Json) {
        TObjetoJson j;
        j.Texto("port", a.Porta).Logico("found", a.Achou);
        if (!a.Achou) return j.Texto("message", a.Mensagem).Fechar();
        const TCandidato& c = a.Candidatos.front();
        j.Texto("model", ToString(c.Modelo));
        std::string tambem = "[";
        for (std::size_t i = 1; i < a.Candidatos.size(); ++i)
            tambem += (i > 1 ? "," : "") + TextoJson(ToString(a.Candidatos[i].Modelo));
        // The look-alikes, as a JSON array of names.
        std::string objeto = j.Fechar();
        objeto.pop_back();
        objeto += ",\"also\":" + tambem + "]";
        TObjetoJson resto;
        resto.Inteiro("baud", a.Ajuste.Baud)
            .Inteiro("data_bits", a.Ajuste.BitsDados)
            .Texto("parity", NomeParidade(a.Ajuste.Paridade))
            .Inteiro("stop_bits", a.Ajuste.BitsParada)
            .Texto("confidence", a.Confirmado ? "confirmed" : "single")
            .Logico("asked", a.Perguntado);
        if (a.Perguntado) resto.Texto("request", VisualizarBytes(a.Pedido));
        resto.Texto("frame", VisualizarBytes(a.Quadro))
            .Numero("weight", PesoDaLeitura(c.Leitura))
            .Texto("unit", UnidadeDoPeso(c.Modelo))
            .Texto("status", ToString(c.Leitura.Status));
        if (c.PosFim > 0) resto.Inteiro("pos_ini", c.PosIni).Inteiro("pos_fim", c.PosFim);
        return objeto + "," + resto.Fechar().substr(1);
    }
    if (!a.Achou) return TextoDeUmaLinha(a.Porta) + "\t" + a.Mensagem;
    std::string modelos;
    for (const auto& c : a.Candidatos) modelos += (modelos.empty() ? "" : " or ") + std::string(ToString(c.Modelo));
    return TextoDeUmaLinha(a.Porta) + "\t" + modelos + "\t" + TextoAjuste(a.Ajuste) + "\t" +
           (a.Confirmado ? "confirmed" : "single") + "\t" + VisualizarBytes(a.Quadro);
}

void Progresso(const std::string& linha) {
    std::fprintf(stderr, "vornbal detect: %s\n", linha.c_str());
    std::fflush(stderr);
}

// The file is new: an existing one, whatever it holds, is left as it is.
void EscreverConfig(const std::string& caminho, const std::string& texto) {
    TVornFd fd(::open(caminho.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) {
        const int erro = errno;
        throw Exception(erro == EEXIST ? "--write-config " + caminho + ": the file already exists; name a new one"
                                       : "--write-config " + caminho + ": " + SystemErrorText(erro));
    }
    std::size_t feito = 0;
    while (feito < texto.size()) {
        const ssize_t n = ::write(fd.Get(), texto.data() + feito, texto.size() - feito);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int erro = errno;
            fd.Reset();
            ::unlink(caminho.c_str());
            throw Exception("--write-config " + caminho + ": " + SystemErrorText(erro));
        }
        feito += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.Get()) != 0) {
        const int erro = errno;
        fd.Reset();
        ::unlink(caminho.c_str());
        throw Exception("--write-config " + caminho + ": " + SystemErrorText(erro));
    }
}

}  // namespace

int ExecutarDetect(const TOpcoes& o) {
    TOpcoesDeteccao opcoes;
    if (!o.Bauds.empty()) opcoes.Bauds = o.Bauds;
    if (!o.ListaModelos.empty()) opcoes.Modelos = o.ListaModelos;
    // A file that exists is refused before any port is touched.
    if (o.EscreverConfig && ::access(o.EscreverConfig->c_str(), F_OK) == 0)
        throw TErroUso("--write-config " + *o.EscreverConfig + ": the file already exists; name a new one");

    std::vector<std::string> portas = o.Portas;
    const bool nomeadas = !portas.empty();
    for (const auto& p : portas) {
        TVornDevice device;
        if (device.DeduzirTipoPorta(p) != TVornDeviceType::dtSerial)
            throw TErroUso("'" + p + "' is no serial port (detect tries serial ports: /dev/ttyUSB0, COM1, ...)");
    }
    if (!nomeadas) {
        // Ports nobody named are only listened to: nothing is written to
        // a line whose other end the user has not said is a scale.
        opcoes.Perguntar = false;
        std::vector<std::string> deixadas;
        portas = PortasLivres(TVornSerialPort::ListarPortasComNomes(), deixadas);
        for (const auto& d : deixadas) Progresso("leaving alone " + d);
        if (portas.empty()) {
            Progresso("no free serial port to listen to; name one with --port");
            if (o.Json)
                Linha(TObjetoJson().Logico("found", false).Texto("message", "nenhuma balança encontrada").Fechar());
            else
                Linha("nenhuma balança encontrada");
            return Saida::SemPeso;
        }
        std::string nomes;
        for (const auto& p : portas) nomes += (nomes.empty() ? "" : ", ") + p;
        Progresso("listening on " + nomes +
                  " without writing to them; name a port with --port to also ask it with each model's request");
    }
    const long long orcamento = OrcamentoMs(opcoes);
    Progresso("at most " + std::to_string((orcamento + 999) / 1000) + " s a port");

    std::vector<TAchado> achados;
    int status = Saida::SemPeso;
    for (const auto& porta : portas) {
        TAchado achado;
        achado.Porta = porta;
        const TVornDetentorPorta detentor = TVornSerialPort::Detentor(porta);
        if (detentor.Trancada) {
            const std::string dica = DicaDeDetentor(porta, detentor);
            achado.Mensagem = dica.empty() ? "Porta " + porta + " em uso por outro programa" : dica;
            if (status != Saida::Ok) status = Saida::Erro;
        } else {
            try {
                achado = DetectarNaPorta(porta, opcoes, Progresso);
            } catch (const EVornPortError& e) {
                achado.Mensagem = e.what();
                if (status != Saida::Ok) status = Saida::Erro;
            }
        }
        if (achado.Achou) status = Saida::Ok;
        Linha(LinhaDoAchado(o, achado));
        achados.push_back(std::move(achado));
    }
    if (o.EscreverConfig) {
        if (status == Saida::Ok) {
            EscreverConfig(*o.EscreverConfig, ConfigDeServe(achados));
            Progresso("wrote " + *o.EscreverConfig + " (vornbal serve --config " + *o.EscreverConfig + ")");
        } else {
            Progresso("no scale found: " + *o.EscreverConfig + " not written");
        }
    }
    return status;
}

}  // namespace vornbal::cli
