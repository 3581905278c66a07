#include "scale/VornDeteccao.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

#include "device/VornBlockChannel.h"
#include "device/VornDevice.h"
#include "device/VornSystemError.h"
#include "device/serial/VornSerialPort.h"
#include "device/tcp/VornDeviceTCP.h"
#include "device/tcp/VornTCPSocket.h"
#include "scale/VornBALModelos.h"
#include "scale/VornFormaQuadro.h"
#include "scale/VornQuadro.h"
#include "util/VornTexto.h"
#include "util/VornUtil.h"

namespace vornbal {

namespace {

using M = TVornBALModelo;

// How long a rate is listened to before anything is written. Scales that
// send on their own do so several times a second.
constexpr int kEscutaMs = 700;
// Frames (or replies) that must agree before a model counts, and how long
// the rounds after the first may take in all.
constexpr int kRodadas = 3;
constexpr int kConfirmacaoMs = 3000;
// After its driver's pause, a scale has this long to start its reply...
constexpr int kInicioRespostaMs = 250;
// ...which has ended when the line stays quiet this long (or this many
// character times at a slow rate), and in any case this long after the request.
constexpr int kSilencioMs = 100;
constexpr int kSilencioCaracteres = 20;
constexpr int kRespostaMaximaMs = 1500;
// What one window keeps: many frames of any scale.
constexpr std::size_t kMaxRecebido = 16 * 1024;
// A TCP converter: how long the connection may take.
constexpr int kConexaoTcpMs = 3000;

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
// back with the settings it had; or a TCP converter's socket.
class TSonda {
public:
    explicit TSonda(const std::string& porta) {
        // Known by the name's form: the print spooler is not asked.
        if (TVornDevice::TipoPelaForma(porta) == TVornDeviceType::dtTCP) {
            std::string host, servico;
            TVornDeviceTCP::SepararEndereco(porta, host, servico);
            auto socket = std::make_unique<TVornTCPSocket>();
            socket->ConnectionTimeout = kConexaoTcpMs;
            socket->Connect(host, servico);
            fs_canal = std::move(socket);
            return;
        }
        auto serial = std::make_unique<TVornSerialPort>();
        serial->RestaurarAoFechar = true;
        serial->Connect(porta);
        fs_serial = serial.get();
        fs_canal = std::move(serial);
    }

    bool TemVelocidade() const noexcept { return fs_serial != nullptr; }
    void Ajustar(int baud) {
        if (fs_serial) {
            fs_serial->RaiseExcept = true;
            fs_serial->Config(baud, 8, 'N', 0, false, false);
        }
        Limpar();
    }
    void Limpar() {
        fs_canal->RaiseExcept = true;
        fs_canal->Purge();
    }
    void Enviar(const std::string& bytes) {
        fs_canal->RaiseExcept = true;
        fs_canal->SendString(bytes);
    }
    // What arrives: the first byte by `inicioMs`, then bytes until `fimMs`,
    // until the line has been quiet for `silencioMs`, or until pronto()
    // holds for what came.
    template <class Pronto>
    std::string Ler(long long inicioMs, long long fimMs, long long silencioMs, Pronto pronto) {
        std::string recebido;
        for (;;) {
            const long long agora = canal::NowMs();
            const long long espera = recebido.empty() ? inicioMs - agora : std::min(fimMs - agora, silencioMs);
            if (espera <= 0) break;
            fs_canal->RaiseExcept = false;
            const std::string bytes = fs_canal->RecvPacket(static_cast<int>(espera));
            const int erro = fs_canal->LastError();
            fs_canal->RaiseExcept = true;
            if (erro == ErroPorta::TempoEsgotado) {
                if (recebido.empty() && canal::NowMs() < inicioMs) continue;
                break;
            }
            if (erro != 0) throw EVornPortError(erro, fs_canal->LastErrorDesc());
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
    std::unique_ptr<TVornBlockChannel> fs_canal;
    TVornSerialPort* fs_serial = nullptr;  // fs_canal, when it is a serial port
};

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

// A request plain, then with an even and with an odd parity bit on seven
// bits, each when it makes other bytes, back to back in one exchange: a
// scale takes the form its parity accepts and finds a parity error in the
// others (or, at 8N1, bytes that are no request), so one wait serves the
// 8N1, 7E1 and 7O1 scales alike.
std::string PedidoEmCadaParidade(const std::string& pedido) {
    std::vector<std::string> formas{pedido};
    for (const char tipo : {'E', 'O'})
        if (std::string forma = ComParidade(pedido, tipo); std::find(formas.begin(), formas.end(), forma) == formas.end())
            formas.push_back(std::move(forma));
    std::string junto;
    for (const auto& f : formas) junto += f;
    return junto;
}

struct TDecisao {
    std::vector<TCandidato> Candidatos;
    TAjusteLinha Ajuste;
};

// The bytes read at a rate, taken in the framing they show, less the echo
// of a request.
TDecisao Decidir(const std::string& recebido, int baud, const std::string& pedido, const std::vector<M>& modelos,
                 bool meioDeQuadro) {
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
    d.Candidatos = Reconhecer(dados, modelos, meioDeQuadro, 1, !pedido.empty());
    return d;
}

std::string Lista(const std::vector<M>& modelos) {
    if (modelos.size() > 4) return std::to_string(modelos.size()) + " models";
    std::string r;
    for (const M m : modelos) r += (r.empty() ? "" : ", ") + std::string(ToString(m));
    return r;
}

// Rounds of frames (or replies): a model stays while each round's bytes
// read, by its driver, as the rounds before read; it counts once it has
// kRodadas of them.
class TRodadas {
public:
    // The first round's decision: its candidates start.
    explicit TRodadas(const TDecisao& primeira) : fs_ajuste(primeira.Ajuste) {
        for (const auto& c : primeira.Candidatos) fs_vivos.push_back({c, 1});
        fs_rodadas = 1;
    }
    std::vector<M> Modelos() const {
        std::vector<M> m;
        for (const auto& v : fs_vivos) m.push_back(v.Candidato.Modelo);
        return m;
    }
    // A later round's decision, over the models still in. Whether every
    // model still in read it (the round is over).
    bool Rodada(const TDecisao& d, bool final) {
        std::vector<TVivo> ficam;
        bool todos = true;
        for (auto& v : fs_vivos) {
            const auto c = std::find_if(d.Candidatos.begin(), d.Candidatos.end(),
                                        [&](const TCandidato& n) { return n.Modelo == v.Candidato.Modelo; });
            if (c == d.Candidatos.end()) {
                todos = false;
                if (!final) ficam.push_back(v);
                continue;
            }
            if (!MesmaLeitura(c->Leitura, v.Candidato.Leitura)) {
                fs_mudou = true;
                continue;
            }
            ficam.push_back({*c, v.Rodadas + 1});
        }
        if (!todos && !final) return false;
        fs_vivos = std::move(ficam);
        for (auto& v : fs_vivos) v.Candidato.Quadros = v.Rodadas;
        if (!d.Candidatos.empty()) fs_ajuste = d.Ajuste;
        ++fs_rodadas;
        return true;
    }
    bool Completas() const { return fs_rodadas >= kRodadas; }
    bool Vazias() const { return fs_vivos.empty(); }
    bool Mudou() const { return fs_mudou; }
    // The models that read every round alike.
    std::vector<TCandidato> Confirmados() const {
        std::vector<TCandidato> r;
        for (const auto& v : fs_vivos)
            if (v.Rodadas >= kRodadas) r.push_back(v.Candidato);
        return r;
    }
    const TAjusteLinha& Ajuste() const { return fs_ajuste; }

private:
    struct TVivo {
        TCandidato Candidato;
        int Rodadas = 0;
    };
    std::vector<TVivo> fs_vivos;
    TAjusteLinha fs_ajuste;
    int fs_rodadas = 0;
    bool fs_mudou = false;  // a model read a round otherwise than before
};

// The candidates that read alike; ambiguous when any reads otherwise.
bool Ambiguos(const std::vector<TCandidato>& candidatos) {
    return std::any_of(candidatos.begin(), candidatos.end(),
                       [&](const TCandidato& c) { return !MesmaLeitura(c.Leitura, candidatos.front().Leitura); });
}

}  // namespace

std::string TextoDoCandidato(const TCandidato& c) {
    return std::string(ToString(c.Modelo)) + " " + TextoDaLeitura(c.Modelo, c.Leitura);
}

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

bool LeituraPlausivel(const TLeituraPeso& leitura) {
    switch (leitura.Status) {
        case TStatusPeso::Ok:
        case TStatusPeso::Zero: break;
        case TStatusPeso::Instavel:
        case TStatusPeso::Negativo:
        case TStatusPeso::Sobrepeso: return std::isfinite(leitura.Peso) && std::fabs(leitura.Peso) <= 1e5;
        default: return false;
    }
    if (!std::isfinite(leitura.Peso) || std::fabs(leitura.Peso) > 1e5) return false;
    // A weight, or zero, is written with digits.
    return std::any_of(leitura.Resposta.begin(), leitura.Resposta.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool MesmaLeitura(const TLeituraPeso& a, const TLeituraPeso& b) {
    return a.Status == b.Status && a.Valor == b.Valor && a.Peso == b.Peso;
}

bool LeOPesoConhecido(const TCandidato& candidato, double conhecido) {
    if (candidato.Leitura.Status != TStatusPeso::Ok) return false;
    // A scale shows the weight to its division: 1 % and five thousandths
    // hold any scale's rounding and keep a reading ten times off apart.
    return std::fabs(candidato.Leitura.Peso - conhecido) <= 0.005 + std::fabs(conhecido) * 0.01;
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

std::vector<TCandidato> Reconhecer(std::string_view bytes, const std::vector<M>& modelos, bool meioDeQuadro,
                                   int concordantes, bool pedido) {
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
        // A reply starts with its frame: bytes before the opening byte are
        // no part of this model's form (a first line another model sends).
        if (pedido && !meioDeQuadro && !formato.Abertura.empty() && !formato.ComPrefixo &&
            formato.Abertura.find(bytes.front()) == std::string::npos)
            continue;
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
        bool aceito = false;
        for (const auto& texto : textos) {
            // Every whole frame has the model's own form: a frame caught
            // halfway at the start of what was listened to may not.
            const auto quadros = QuadrosDe(formato, texto, pedido);
            std::size_t comForma = 0;
            for (std::size_t i = 0; i < quadros.size(); ++i) {
                if (QuadroTemFormaDoModelo(modelo, quadros[i]))
                    ++comForma;
                else if (!(meioDeQuadro && i == 0))
                    comForma = 0, i = quadros.size();
            }
            if (comForma < static_cast<std::size_t>(std::max(1, concordantes))) continue;
            try {
                leitura = bal.BAL().LerResposta(texto);
            } catch (const std::exception&) {
                continue;
            }
            if ((aceito = LeituraPlausivel(leitura))) break;
        }
        if (!aceito) continue;
        itens.push_back({{modelo, leitura, 1, posIni, posFim}, Especificidade(formato)});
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
    long long maisLonga = 0;
    if (o.Perguntar)
        for (const auto& g : GruposDePedido(o.Modelos)) {
            porBaud += g.PausaMs + kInicioRespostaMs;
            maisLonga = std::max<long long>(maisLonga, g.PausaMs + kInicioRespostaMs + kSilencioMs);
        }
    // One confirmation at most, the sweep ends with it: the rounds after
    // the first, heard or asked.
    const long long confirmacao = std::max<long long>(kConfirmacaoMs, (kRodadas - 1) * maisLonga);
    return static_cast<long long>(std::max<std::size_t>(o.Bauds.size(), 1)) * porBaud + confirmacao;
}

std::string PortaOcupada(const std::string& porta) {
    if (TVornDevice::TipoPelaForma(porta) != TVornDeviceType::dtSerial) return {};
    TVornDetentorPorta detentor = TVornSerialPort::Detentor(porta);
    if (!detentor.Trancada) detentor = TVornSerialPort::AbertaEmOutroProcesso(porta);
    if (!detentor.Trancada && !detentor.Aberta) return {};
    std::string texto = TVornSerialPort::TextoDoDetentor(porta, detentor);
    // A lock whose holder is unknown still holds the port.
    if (texto.empty()) texto = "Porta " + TextoDeUmaLinha(porta) + " em uso";
    return texto + ": feche o programa que a usa e tente de novo";
}

TAchado DetectarNaPorta(const std::string& porta, const TOpcoesDeteccao& o, const TProgresso& progresso) {
    TAchado achado;
    achado.Porta = porta;
    achado.Mensagem = "nenhuma balança encontrada";
    if (const std::string ocupada = PortaOcupada(porta); !ocupada.empty()) {
        achado.Mensagem = ocupada;
        achado.Ocupada = true;
        return achado;
    }
    TSonda sonda(porta);
    achado.Tcp = !sonda.TemVelocidade();
    const std::vector<int> bauds = achado.Tcp ? std::vector<int>{0} : o.Bauds;
    TOpcoesDeteccao orcado = o;
    orcado.Bauds = bauds;
    const long long fim = canal::NowMs() + OrcamentoMs(orcado);
    // The caller's stop, asked before each step that may wait.
    const auto parar = [&] {
        if (!achado.Interrompida && o.Parar && o.Parar()) {
            achado.Interrompida = true;
            achado.Mensagem = "detecção interrompida";
        }
        return achado.Interrompida;
    };
    const auto dizer = [&](int baud, const std::string& oque) {
        if (progresso) progresso(porta + (achado.Tcp ? "" : " " + std::to_string(baud)) + ": " + oque);
    };
    std::string visto;  // what was seen and not confirmed, for the message
    bool mudou = false;

    // The models confirmed, as the caller asked: a known weight keeps those
    // that read it.
    const auto concluir = [&](const TRodadas& rodadas, bool perguntado, const std::string& pedido) -> bool {
        std::vector<TCandidato> confirmados = rodadas.Confirmados();
        if (confirmados.empty()) return false;
        if (o.PesoConhecido) {
            std::vector<TCandidato> leem;
            std::string leituras;
            for (const auto& c : confirmados) {
                if (LeOPesoConhecido(c, *o.PesoConhecido)) leem.push_back(c);
                leituras += (leituras.empty() ? "" : ", ") + TextoDoCandidato(c);
            }
            if (leem.empty()) {
                achado.Mensagem = "nenhuma balança encontrada: nenhum modelo lê " +
                                  DoubleParaTexto(*o.PesoConhecido) + " (" + leituras + ")";
                return false;
            }
            confirmados = std::move(leem);
        }
        achado.Achou = true;
        achado.Candidatos = std::move(confirmados);
        achado.Ambiguo = Ambiguos(achado.Candidatos);
        achado.Ajuste = rodadas.Ajuste();
        achado.Quadro = achado.Candidatos.front().Leitura.Resposta;
        achado.Perguntado = perguntado;
        achado.Pedido = pedido;
        achado.Mensagem.clear();
        return true;
    };

    // Listening writes nothing. A model read through the user's window fits
    // any number, and is known only by its request; the scales that only
    // ever send on their own come first among look-alikes.
    std::vector<M> ouvidos;
    for (const M m : o.Modelos)
        if (m != M::balMarte && !PedePeso(m)) ouvidos.push_back(m);
    for (const M m : o.Modelos)
        if (m != M::balMarte && PedePeso(m)) ouvidos.push_back(m);
    for (const int baud : bauds) {
        if (canal::NowMs() >= fim || parar()) break;
        dizer(baud, "listening");
        sonda.Ajustar(baud);
        // The whole window: a frame caught halfway may fit a loose grammar
        // before the next whole one shows whose it is.
        const std::string primeira =
            sonda.Escutar(std::min(fim, canal::NowMs() + kEscutaMs), [](const std::string&) { return false; });
        const TDecisao d = Decidir(primeira, baud, {}, ouvidos, true);
        if (d.Candidatos.empty()) continue;
        dizer(baud, "confirming " + Lista([&] {
                        std::vector<M> m;
                        for (const auto& c : d.Candidatos) m.push_back(c.Modelo);
                        return m;
                    }()));
        // The next rounds from bytes not seen before, each read by every
        // model still in.
        TRodadas rodadas(d);
        if (visto.empty()) visto = Lista(rodadas.Modelos());
        const long long limite = std::min(fim, canal::NowMs() + kConfirmacaoMs);
        while (!rodadas.Completas() && !rodadas.Vazias() && canal::NowMs() < limite && !parar()) {
            bool fechou = false;
            const std::string r = sonda.Escutar(limite, [&](const std::string& novos) {
                fechou = rodadas.Rodada(Decidir(novos, baud, {}, rodadas.Modelos(), true), false);
                return fechou;
            });
            if (!fechou) rodadas.Rodada(Decidir(r, baud, {}, rodadas.Modelos(), true), true);
        }
        mudou = mudou || rodadas.Mudou();
        if (achado.Interrompida) return achado;
        if (concluir(rodadas, false, {})) return achado;
    }

    if (o.Perguntar && !achado.Interrompida) {
        const auto grupos = GruposDePedido(o.Modelos);
        const std::string enq(1, Byte::ENQ);
        for (const int baud : bauds) {
            if (canal::NowMs() >= fim || parar()) break;
            sonda.Ajustar(baud);
            bool enqRespondido = false;
            for (const auto& g : grupos) {
                if (canal::NowMs() >= fim || parar()) break;
                const bool comEnq = g.Pedido.size() > 1 && g.Pedido.rfind(enq, 0) == 0;
                if (comEnq && enqRespondido) continue;  // the ENQ scales would answer it, not this one
                const long long silencio =
                    achado.Tcp ? kSilencioMs
                               : std::max<long long>(kSilencioMs, MsPorCaracteres(baud, kSilencioCaracteres));
                std::string resposta;
                const auto trocar = [&](const std::string& pedido, const std::vector<M>& modelos) {
                    sonda.Limpar();
                    sonda.Enviar(pedido);
                    const long long agora = canal::NowMs();
                    resposta = sonda.Ler(std::min(fim, agora + g.PausaMs + kInicioRespostaMs),
                                         std::min(fim, agora + kRespostaMaximaMs), silencio,
                                         [](const std::string&) { return false; });
                    if (g.Pedido == enq && !resposta.empty()) enqRespondido = true;
                    return Decidir(resposta, baud, pedido, modelos, false);
                };
                dizer(baud, "asking " + VisualizarBytes(g.Pedido) + " for " + Lista(g.Modelos));
                const std::string pedido = PedidoEmCadaParidade(g.Pedido);
                const TDecisao primeira = trocar(pedido, g.Modelos);
                if (primeira.Candidatos.empty()) continue;
                TRodadas rodadas(primeira);
                if (visto.empty()) visto = Lista(rodadas.Modelos());
                while (!rodadas.Completas() && !rodadas.Vazias() && canal::NowMs() < fim && !parar())
                    rodadas.Rodada(trocar(pedido, rodadas.Modelos()), true);
                mudou = mudou || rodadas.Mudou();
                if (achado.Interrompida) return achado;
                if (concluir(rodadas, true, g.Pedido)) return achado;
            }
        }
    }
    // A plate in motion (someone weighing) reads otherwise from one frame to
    // the next: say so, rather than that no scale is there.
    if (achado.Mensagem == "nenhuma balança encontrada" && mudou)
        achado.Mensagem += ": as leituras de " + visto +
                           " mudaram de um quadro para outro; deixe o prato parado e tente de novo";
    return achado;
}

}  // namespace vornbal
