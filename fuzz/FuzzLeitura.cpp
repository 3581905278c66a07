// The reading loops against a scale behind the "DLL" port, on a fake clock:
// see EntradaLeitura in fuzz/FuzzEntradas.h.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fuzz/FuzzEntradas.h"
#include "scale/VornBAL.h"
#include "scale/VornBALModelos.h"
#include "sim/SimModelos.h"
#include "util/VornUtil.h"

namespace vornbal::fuzz {

namespace {

[[noreturn]] void Falhar(const std::string& oque) { throw TPropriedadeViolada(oque); }

// A clock that moves only when the library pauses or the scale makes a read
// wait, so a reading costs no real time.
class TRelogioFalso final : public IVornRelogio {
public:
    long long AgoraMs() noexcept override { return fs_agora; }
    void Pausar(int milissegundos) override {
        if (milissegundos > 0) fs_agora += milissegundos;
    }
    void AvancarAte(long long instante) noexcept { fs_agora = std::max(fs_agora, instante); }

private:
    long long fs_agora = 1'000'000;
};

// A piece of the reply and when it arrives, counted from the moment the
// scale starts answering.
struct TPedaco {
    long long ChegadaMs = 0;
    std::string Bytes;
};

// The scale behind the "DLL" port. It starts answering once its request is
// complete (the simulator's request for the model; a model never asked
// talks from the start) and starts over at every new request, as a scale
// answers each. A read gets the next piece once it has arrived, waiting for
// it on the clock when it arrives within the read's time-out; when nothing
// more arrives in time it waits the time-out out and returns nothing (the
// hook transport asks again while its own deadline has not passed).
class TBalancaRoteirizada {
public:
    TBalancaRoteirizada(TRelogioFalso& relogio, std::vector<TPedaco> pedacos, std::string_view pedido)
        : fs_relogio(relogio), fs_pedacos(std::move(pedacos)), fs_pedido(pedido) {
        if (fs_pedido.empty()) fs_inicio = relogio.AgoraMs();
    }

    void Ligar(TVornDevice& device) {
        device.SetHookEnviaString([this](const std::string& bytes) { Receber(bytes); });
        device.SetHookLeString([this](int, int tempoMs, std::string& saida) { Ler(tempoMs, saida); });
    }

    // Requests heard in full.
    int Pedidos() const noexcept { return fs_pedidos; }

private:
    void Receber(const std::string& bytes) {
        fs_recebido += bytes;
        if (fs_pedido.empty() || !fs_recebido.ends_with(fs_pedido)) return;
        fs_recebido.clear();
        fs_inicio = fs_relogio.AgoraMs();
        fs_proximo = 0;
        ++fs_pedidos;
    }

    void Ler(int tempoMs, std::string& saida) {
        saida.clear();
        const long long prazo = fs_relogio.AgoraMs() + std::max(tempoMs, 0);
        if (fs_inicio && fs_proximo < fs_pedacos.size()) {
            const long long chegada = *fs_inicio + fs_pedacos[fs_proximo].ChegadaMs;
            if (chegada <= prazo) {
                fs_relogio.AvancarAte(chegada);
                saida = fs_pedacos[fs_proximo++].Bytes;
                return;
            }
        }
        fs_relogio.AvancarAte(prazo);
    }

    TRelogioFalso& fs_relogio;
    std::vector<TPedaco> fs_pedacos;
    std::string fs_pedido;
    std::string fs_recebido;
    std::optional<long long> fs_inicio;
    std::size_t fs_proximo = 0;
    int fs_pedidos = 0;
};

// Pieces past this many join the last one, and the reply stops at this
// many bytes: framing costs a pass over what is pending per frame, and an
// input must stay cheap. Below the frame reader's cap, which so never drops
// bytes here.
constexpr std::size_t kMaxPedacos = 64;
constexpr std::size_t kMaxResposta = 2048;
static_assert(kMaxResposta <= TVornMontadorQuadros::MaxPendente);

struct TEntradaLeitura {
    TVornBALModelo Modelo{};
    int TempoLimiteMs = 0;
    std::vector<TPedaco> Pedacos;
    std::string Resposta;  // every piece's bytes, in order
    long long UltimaChegadaMs = 0;
};

TEntradaLeitura LerEntrada(std::string_view dados) {
    TEntradaLeitura e;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(dados[i]); };
    e.Modelo = static_cast<TVornBALModelo>(byte(0) % QuantidadeModelos);
    e.TempoLimiteMs = 1 + static_cast<int>((byte(1) | (byte(2) << 8)) % 2048);
    long long chegada = 0;
    for (std::size_t i = 3; i + 1 < dados.size() && e.Resposta.size() < kMaxResposta;) {
        chegada += byte(i);
        std::size_t tamanho = byte(i + 1);
        i += 2;
        if (e.Pedacos.size() + 1 == kMaxPedacos) tamanho = dados.size() - i;
        tamanho = std::min({tamanho, dados.size() - i, kMaxResposta - e.Resposta.size()});
        // An empty piece only passes its wait on to the next.
        if (tamanho == 0) continue;
        e.Pedacos.push_back({chegada, std::string(dados.substr(i, tamanho))});
        e.Resposta.append(dados.substr(i, tamanho));
        e.UltimaChegadaMs = chegada;
        i += tamanho;
    }
    return e;
}

// Pause before the read of each pass: UranoPOP waits 600 ms after asking,
// Lider and Libratek never ask and read at once, all others wait 200 ms.
int PausaDoModelo(TVornBALModelo modelo) {
    switch (modelo) {
        case TVornBALModelo::balUranoPOP: return 600;
        case TVornBALModelo::balLider:
        case TVornBALModelo::balLibratek: return 0;
        default: return 200;
    }
}

// The generic decoder reads a window; give it one, as a host would. Models
// with their own window keep it.
void DarJanela(TVornBALClass& driver) {
    if (driver.PosIni() != 0 || driver.PosFim() != 0) return;
    driver.SetPosIni(2);
    driver.SetPosFim(6);
}

// What a reading or a decision says: the number, its meaning, or that the
// library raised.
struct TResultado {
    double Valor = 0;
    TStatusPeso Status = TStatusPeso::SemResposta;
    bool Excecao = false;

    friend bool operator==(const TResultado& a, const TResultado& b) {
        if (a.Excecao || b.Excecao) return a.Excecao == b.Excecao;
        const bool mesmoValor = a.Valor == b.Valor || (std::isnan(a.Valor) && std::isnan(b.Valor));
        return mesmoValor && a.Status == b.Status;
    }
};

std::string Texto(const TResultado& r) {
    if (r.Excecao) return "a library exception";
    return DoubleParaTexto(r.Valor) + " (" + ToString(r.Status) + ")";
}

// How a new driver of the model decides on these bytes, as a read would.
// A new driver each time: some decoders keep state from one reply to the
// next, and each reading below starts from a new one too.
TResultado Decidir(TVornBALModelo modelo, TVornBAL& dono, const std::string& bytes) {
    const std::unique_ptr<TVornBALClass> driver = CriarDriver(modelo, &dono);
    DarJanela(*driver);
    try {
        const TLeituraPeso leitura = driver->LerResposta(bytes);
        return {leitura.Valor, leitura.Status, false};
    } catch (const Exception&) {
        return {0, TStatusPeso::Erro, true};
    }
}

class TSeparadoresGuardados {
public:
    TSeparadoresGuardados() : fs_decoder(SeparadorDecimal()), fs_formato(DecimalSeparator()) {}
    ~TSeparadoresGuardados() {
        SetSeparadorDecimal(fs_decoder);
        SetDecimalSeparator(fs_formato);
    }
    TSeparadoresGuardados(const TSeparadoresGuardados&) = delete;
    TSeparadoresGuardados& operator=(const TSeparadoresGuardados&) = delete;
    static void Usar(char separador) {
        SetSeparadorDecimal(separador);
        SetDecimalSeparator(separador);
    }

private:
    char fs_decoder, fs_formato;
};

struct TLeituraFeita {
    TResultado Resultado;
    long long DuracaoMs = 0;
    int Pedidos = 0;
};

// One LePeso of the model against the scripted scale, with its own clock.
TLeituraFeita Ler(TVornBALModelo modelo, int tempoLimiteMs, std::vector<TPedaco> pedacos) {
    TRelogioFalso relogio;
    const TVornRelogioInstalado instalado(relogio);
    TBalancaRoteirizada balanca(relogio, std::move(pedacos), sim::SimModeloDe(modelo).Pedido);
    TVornBAL bal(std::make_unique<TVornManualTimer>());
    bal.SetModelo(modelo);
    DarJanela(bal.BAL());
    bal.SetPorta("DLL");
    balanca.Ligar(bal.Device());
    const long long inicio = relogio.AgoraMs();
    const TLeituraPeso leitura = bal.LerPeso(tempoLimiteMs);
    return {{leitura.Valor, leitura.Status, false}, relogio.AgoraMs() - inicio, balanca.Pedidos()};
}

std::string Descrever(const TEntradaLeitura& e) {
    std::string texto = std::string(ToString(e.Modelo)) + ", time-out " + std::to_string(e.TempoLimiteMs) +
                        " ms, reply \"" + VisualizarBytes(e.Resposta) + "\" in pieces";
    for (const TPedaco& p : e.Pedacos) texto += " \"" + VisualizarBytes(p.Bytes) + "\"@" + std::to_string(p.ChegadaMs);
    return texto;
}

// "." and "," both count as the decimal point in every decoder: the host's
// separator must not change what a reply says.
void ConferirSeparadores(const TEntradaLeitura& e, TVornBAL& dono) {
    TSeparadoresGuardados::Usar('.');
    const TResultado ponto = Decidir(e.Modelo, dono, e.Resposta);
    TSeparadoresGuardados::Usar(',');
    const TResultado virgula = Decidir(e.Modelo, dono, e.Resposta);
    TSeparadoresGuardados::Usar('.');
    if (!(ponto == virgula))
        Falhar("the decimal separator changes a reply's weight: " + Descrever(e) + ": \".\" gives " + Texto(ponto) +
               ", \",\" gives " + Texto(virgula));
}

// Whether every decision a read of these pieces may take says the same: a
// read decides, once a piece has come, on the newest frames it then holds
// (as many as a decision takes), so those are the frames of the reply read
// whole that end within the pieces so far. A read that distrusts the first
// frame holds one fewer; the extra decision only makes this stricter.
bool DecisoesConcordam(const TEntradaLeitura& e, TVornBAL& dono) {
    const TFormatoQuadro& formato = dono.BAL().FormatoQuadro();
    // A scale never asked goes on sending: a frame it has not ended is no
    // frame to a read, however long the line then stays silent.
    const std::vector<std::string> quadros =
        QuadrosDe(formato, e.Resposta, !sim::SimModeloDe(e.Modelo).Pedido.empty());
    const std::size_t precisa = static_cast<std::size_t>(std::max(1, formato.Concordantes));
    // Where each frame starts and ends: frames are pieces of the reply, in
    // order.
    std::vector<std::size_t> inicios, fins;
    for (std::size_t inicio = 0; const std::string& quadro : quadros) {
        const std::size_t p = e.Resposta.find(quadro, inicio);
        if (p == std::string::npos) return false;
        inicios.push_back(p);
        inicio = p + quadro.size();
        // A frame whose closing text is consumed is whole only once that
        // text has come.
        if (formato.SemFecho)
            for (const std::string& fecho : formato.Fechos)
                if (e.Resposta.compare(inicio, fecho.size(), fecho) == 0) {
                    inicio += fecho.size();
                    break;
                }
        fins.push_back(inicio);
    }
    std::optional<TResultado> primeira;
    std::unordered_set<std::string> vistas;
    std::size_t chegou = 0, prontos = 0;
    for (const TPedaco& pedaco : e.Pedacos) {
        chegou += pedaco.Bytes.size();
        while (prontos < fins.size() && fins[prontos] <= chegou) ++prontos;
        if (prontos < precisa) continue;
        // The bytes of those frames as they came, closing texts included.
        const std::size_t de = inicios[prontos - precisa];
        const std::string janela = e.Resposta.substr(de, fins[prontos - 1] - de);
        if (!vistas.insert(janela).second) continue;
        const TResultado decisao = Decidir(e.Modelo, dono, janela);
        if (!primeira)
            primeira = decisao;
        else if (!(decisao == *primeira))
            return false;
    }
    return true;
}

// Whether the line falls silent between two pieces for long enough to end
// a reply there: a reply to a request, or a frame only silence ends, is
// then whole before the rest comes.
bool SilencioNoMeio(const TEntradaLeitura& e, TVornBAL& dono) {
    const TFormatoQuadro& formato = dono.BAL().FormatoQuadro();
    const bool pede = !sim::SimModeloDe(e.Modelo).Pedido.empty();
    // A line silent before its first byte tells where a frame starts: a
    // read that saw that silence trusts a first frame that one reading the
    // reply at once must doubt (no opening byte, no request to start it).
    if (!e.Pedacos.empty() && e.Pedacos.front().ChegadaMs >= dono.BAL().SilencioMs() && formato.Abertura.empty() &&
        (!pede || formato.Continuo))
        return true;
    const bool fechaNoSilencio = (pede && !formato.Continuo) || formato.Livre();
    if (!fechaNoSilencio) return false;
    for (std::size_t i = 1; i < e.Pedacos.size(); ++i)
        if (e.Pedacos[i].ChegadaMs - e.Pedacos[i - 1].ChegadaMs >= dono.BAL().SilencioMs()) return true;
    return false;
}

// When the reading of the pieces must give what the reading of the reply in
// one piece gives. Where it need not:
// - the line falls silent between two pieces: the reply ended there;
// - frames that decide differently: a read decides on the newest it holds
//   when a piece has come, so which those are depends on the pieces;
// - pieces that come too late: each read of a pass waits the time-out (the
//   Weigh TRU-Test at most 200 ms), so the last piece must arrive before it
//   ends; and a loop that asks again (the first reading was unstable) keeps
//   going to its deadline, where the last pass may pause less and its read
//   may have 1 ms left: there only a reply that is all in at once is sure
//   to be read whole.
bool Comparavel(const TEntradaLeitura& e, TVornBAL& dono, const TLeituraFeita& inteira, const TLeituraFeita& partida) {
    if (SilencioNoMeio(e, dono)) return false;
    const long long janela =
        e.Modelo == TVornBALModelo::balWeighTRUTest ? std::min(e.TempoLimiteMs, 200) : e.TempoLimiteMs;
    if (e.UltimaChegadaMs >= janela) return false;
    if ((inteira.Pedidos > 1 || partida.Pedidos > 1) && e.UltimaChegadaMs > 0) return false;
    return DecisoesConcordam(e, dono);
}

// A reading ends by its time-out plus the model's pause (VornBALClass.h): a
// single request pauses once before its read; the request-and-wait loop's
// last pass may start just before the time-out and pause after it; the
// loops that never ask read only until the time-out. Whatever a request
// costs besides (clearing the input first) must fit in as well.
void ConferirDuracao(const TEntradaLeitura& e, const TLeituraFeita& leitura, const char* qual) {
    // A last read gets at least a millisecond. A loop's later requests
    // clear the hook port first by reading until it falls silent: while the
    // scale is still answering the request before, that lasts until its last
    // piece and one empty read of 100 ms.
    long long limite = e.TempoLimiteMs + PausaDoModelo(e.Modelo) + 1;
    if (leitura.Pedidos > 1) limite += e.UltimaChegadaMs + 100;
    if (leitura.DuracaoMs > limite)
        Falhar(std::string("a reading overruns its time-out and pause (") + qual + "): " + Descrever(e) + ": took " +
               std::to_string(leitura.DuracaoMs) + " ms, allowed " + std::to_string(limite) + " ms, " +
               std::to_string(leitura.Pedidos) + " request(s) heard");
}

// The oracle: a reply the model's own scale writes for a known weight, cut
// into the input's pieces as a line delivers them (never pausing long
// enough to end it), is read as that weight. Scales that send on their own
// send it three times: a read may distrust the first.
void ConferirPesoConhecido(const TEntradaLeitura& e, std::string_view dados) {
    const sim::TSimModelo& modelo = sim::SimModeloDe(e.Modelo);
    if (modelo.RelatorioHID) return;
    const auto byte = [&](std::size_t i) { return i < dados.size() ? static_cast<unsigned char>(dados[i]) : 0U; };
    // Whole tens of grams, which every field writes exactly.
    const long long gramas = 10 * (1 + static_cast<long long>((byte(1) << 8 | byte(2)) % 9999));
    const sim::TLeitura leitura{static_cast<double>(gramas) / 1000, sim::TEstado::Estavel};
    const sim::TContexto contexto{"\x02%06d\r",
                                  modelo.Formatos.empty() ? 0 : static_cast<int>(byte(0) % modelo.Formatos.size())};
    if (!sim::PesoForaDoCampo(modelo, contexto, leitura.PesoKg).empty()) return;
    std::string resposta = modelo.Resposta(leitura, contexto);
    if (modelo.Pedido.empty()) resposta = resposta + resposta + resposta;
    std::vector<TPedaco> pedacos;
    long long chegada = 0;
    for (std::size_t i = 0, p = 0; i < resposta.size(); ++p) {
        const std::size_t tamanho = std::clamp<std::size_t>(p < e.Pedacos.size() ? e.Pedacos[p].Bytes.size() : 1, 1,
                                                            resposta.size() - i);
        pedacos.push_back({chegada, resposta.substr(i, tamanho)});
        chegada += p < e.Pedacos.size() ? e.Pedacos[p].ChegadaMs % 60 : 0;
        i += tamanho;
    }
    const bool bruto = std::string_view(UnidadeDoPeso(e.Modelo)) == "raw";
    const double esperado = bruto ? static_cast<double>(gramas) : leitura.PesoKg;
    const TLeituraFeita lida = Ler(e.Modelo, 5000 + static_cast<int>(chegada), std::move(pedacos));
    if (lida.Resultado.Status != TStatusPeso::Ok || std::fabs(lida.Resultado.Valor - esperado) > 1e-9)
        Falhar(std::string("a reply written for a known weight reads as another: ") + ToString(e.Modelo) +
               ", written for " + DoubleParaTexto(esperado) + " as \"" + VisualizarBytes(resposta) + "\", read " +
               Texto(lida.Resultado));
}

}  // namespace

TDesfecho EntradaLeitura(std::string_view dados) {
    if (dados.size() < 3) return TDesfecho::Concluido;
    const TEntradaLeitura e = LerEntrada(dados);
    const TSeparadoresGuardados separadores;
    // Frames and fresh drivers come from here; it never reads.
    TVornBAL dono(std::make_unique<TVornManualTimer>());
    dono.SetModelo(e.Modelo);

    ConferirSeparadores(e, dono);

    TSeparadoresGuardados::Usar('.');
    std::vector<TPedaco> inteira;
    if (!e.Resposta.empty()) inteira.push_back({0, e.Resposta});
    const TLeituraFeita deUmaVez = Ler(e.Modelo, e.TempoLimiteMs, std::move(inteira));
    const TLeituraFeita emPedacos = Ler(e.Modelo, e.TempoLimiteMs, e.Pedacos);

    // The conditions cost more than the comparison: they are weighed only
    // when the readings differ. A HID scale's reports come whole, one a
    // read: no split of them ever reaches its driver.
    const bool relatorios = e.Modelo == TVornBALModelo::balHID;
    if (!relatorios && !(deUmaVez.Resultado == emPedacos.Resultado) && Comparavel(e, dono, deUmaVez, emPedacos))
        Falhar("a split changes the reading: " + Descrever(e) + ": in one piece " + Texto(deUmaVez.Resultado) +
               ", in these pieces " + Texto(emPedacos.Resultado));

    ConferirDuracao(e, deUmaVez, "reply in one piece");
    ConferirDuracao(e, emPedacos, "reply in these pieces");
    ConferirPesoConhecido(e, dados);
    return TDesfecho::Concluido;
}

}  // namespace vornbal::fuzz
