#pragma once
// TVornBALClass: the base of every scale protocol driver and itself the
// generic driver ("Generica"), which decodes a configurable window of the
// reply. A driver turns "ask for a weight", "read and decode the reply" and
// "send a price" into bytes on the device, keeps the last reply and weight,
// and writes the driver log.
//
// Weight results: > 0 kilograms; 0 no usable reply; -1 unstable;
// -2 negative; -9 error while reading; -10 overload. The typed reading
// (TLeituraPeso) says besides what each one means.
//
// A driver declares how its replies are framed (fpQuadro); the base reads
// from the device until it holds complete frames, within the deadline, and
// decodes the newest.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "scale/VornQuadro.h"
#include "util/VornUtil.h"

namespace vornbal {

class TVornBAL;
class TVornDevice;

// One reading: what the scale's newest reply says, and when it came.
struct TLeituraPeso {
    double Peso = 0;   // kilograms (raw units for the model that sends them so)
    double Valor = 0;  // the number LePeso returned for it (a code where there is no weight)
    TStatusPeso Status = TStatusPeso::SemResposta;
    std::string Resposta;  // the reply bytes decoded (or what arrived of them)
    std::string Detalhe;   // an error the scale names itself; else empty
    std::chrono::system_clock::time_point Hora{};
};

// The weight a reading gives: the number LePeso returned, except that a
// negative weight the reply carried is given as that weight. An unstable
// or overloaded scale's figure is no weight to use: it stays a code, so
// only an "ok" reading is above 0.
double PesoDaLeitura(const TLeituraPeso& leitura) noexcept;

// A weight text in kilograms as sent, "." and "," both taken as the decimal
// point (no divisor, no status letters); no weight when it is no number.
TPesoLido DecimalOuZero(std::string_view texto);

class TVornBALClass {
public:
    // Raises "Essa Classe deve ser instanciada por TVornBAL" without an owner.
    // Resets the device's serial settings to their defaults.
    explicit TVornBALClass(TVornBAL* AOwner);
    TVornBALClass(const TVornBALClass&) = delete;
    TVornBALClass& operator=(const TVornBALClass&) = delete;
    virtual ~TVornBALClass();

    virtual void Ativar();
    virtual void Desativar();
    virtual void SolicitarPeso();
    virtual void LeSerial(int MillisecTimeOut);
    virtual double LePeso(int MillisecTimeOut);
    // The model's grammar, as a number: Decodificar's Valor.
    virtual double InterpretarRepostaPeso(const std::string& aResposta);
    // The model's grammar, typed (pure but for the state some models keep,
    // as their decoders always have). The base decodes the reply window.
    virtual TPesoLido Decodificar(const std::string& aResposta);
    virtual bool EnviarPrecoKg(Currency aValor, int aMillisecTimeOut);

    // The last reading, typed.
    const TLeituraPeso& Leitura() const noexcept { return fpLeitura; }
    // What a reading makes of these bytes had the scale sent them: framed as
    // the line would frame them, decided as a read decides (the newest frame,
    // or the newest frames that must agree). Touches no device. The line
    // falls silent after them unless `silencioNoFim` is false (a slice of a
    // recorded stream that went on).
    TLeituraPeso LerResposta(const std::string& bytes, bool silencioNoFim = true);
    // What a reading decides on frames already taken with this driver's
    // frame form (a recorded line's, LeiturasGravadas): as LerResposta.
    TLeituraPeso Decidir(const TQuadrosLidos& lidos);
    // How long the line must stay silent to end a reply: a few character
    // times, never less than adapters' bursts are apart.
    long long SilencioMs() const;
    const TFormatoQuadro& FormatoQuadro() const noexcept { return fpMontador.Formato(); }

    // Whether the last read decided on a whole frame.
    bool LeuQuadro() const noexcept { return !fpSemQuadro; }
    const std::string& ModeloStr() const noexcept { return fpModeloStr; }
    bool Ativo() const noexcept { return fpAtivo; }
    void SetAtivo(bool v) { v ? Ativar() : Desativar(); }
    const std::string& ArqLOG() const noexcept { return fpArqLOG; }
    void SetArqLOG(const std::string& v) { fpArqLOG = v; }
    int PosIni() const noexcept { return fpPosIni; }
    void SetPosIni(int v) noexcept { fpPosIni = v; }
    int PosFim() const noexcept { return fpPosFim; }
    void SetPosFim(int v) noexcept { fpPosFim = v; }
    const std::string& UltimaResposta() const noexcept { return fpUltimaResposta; }
    double UltimoPesoLido() const noexcept { return fpUltimoPesoLido; }
    TVornDevice* Device() const noexcept { return fpDevice; }

protected:
    // The request-and-wait loop: asks again while the reading is unstable.
    // It ends by its time-out (plus one pause after a request): each read
    // gets the time that remains.
    virtual double EsperarPesoEstavel(int MillisecTimeOut, bool Solicitar);

    // How a read decides on the newest frames it holds (oldest first): the
    // newest decoded, or, when several must agree, their common value and
    // else unstable.
    virtual TPesoLido DecidirQuadros(const std::deque<std::string>& quadros);

    // One request, the pause, one read: all within the time-out plus the pause.
    double PedirELer(int MillisecTimeOut, int pausaMs);

    void GravaLog(const std::string& AString, bool Traduz);

    // Shared steps, so drivers that change one piece keep the others exact.
    void RegistrarTX(const std::string& pedido);        // " - hh:nn:ss:zzz TX -> ..."
    virtual void RegistrarRX(const std::string& resposta);  // " - hh:nn:ss:zzz RX <- ..."
    void EnviarPedido(const std::string& pedido, bool limparAntes = true);  // TX line, clear, send
    // Clears the device's input and what the frame reader held.
    void LimparEntrada();
    // A request went out another way: what comes now is its reply.
    void AguardarResposta();
    // One read of what comes before restanteMs pass: nothing when the time
    // runs out; an empty text, with calou set, when the source answers at
    // once with nothing (a hook, the null device): asking again would spin.
    // Waiting only for the line's silence, nothing after the whole wait is
    // that silence (no text).
    std::optional<std::string> LerPedaco(long long restanteMs, bool& calou, bool ateSilencio = false);
    // The base read without its result line: whole frames within the
    // time-out, RX lines, the decision; any failure becomes -9. Fills
    // UltimaResposta, UltimoPesoLido and the typed reading.
    void ReceberEInterpretar(int MillisecTimeOut);
    // Puts back a reading (a loop whose last read found nothing new keeps
    // what the scale said before).
    void Restaurar(const TLeituraPeso& leitura);
    void SetFormatoQuadro(TFormatoQuadro formato) { fpMontador.SetFormato(std::move(formato)); }
    // "              UltimoPesoLido: <peso> - Resposta: <resposta>"
    std::string LinhaResultado() const;
    // The same line with another separator before "Resposta: " and another
    // text after it (some drivers write " , Resposta: ").
    std::string LinhaResultado(std::string_view separador, std::string_view resposta) const;

    TVornDevice* fpDevice;
    bool fpAtivo = false;
    std::string fpModeloStr = "Generica";
    double fpUltimoPesoLido = 0;
    std::string fpUltimaResposta;
    std::string fpArqLOG;
    int fpPosIni = 0;
    int fpPosFim = 0;
    TLeituraPeso fpLeitura;
    TVornMontadorQuadros fpMontador;
    bool fpSemQuadro = false;  // the last read decided on no frame (nothing, noise, a cut frame, a failure)

private:
    // Reads until the newest frames a decision needs are in hand, taking in
    // what is already waiting first, or until the deadline.
    TStatusPeso ReceberQuadros(long long prazoMs, std::deque<std::string>& quadros, bool& dispositivoCalou,
                               std::string& recebido);
    // What a read (or a decode) ends in: the decision on whole frames, or
    // why there were none. Logs the RX lines and sets UltimaResposta.
    TPesoLido Concluir(TStatusPeso status, const std::deque<std::string>& quadros, bool calou,
                       const std::string& recebido, const std::string& pendente);
    void Registrar(const TPesoLido& resultado);
    static TStatusPeso SemQuadros(std::string_view recebido, std::string_view pendente, bool nenhumQuadro);
};

}  // namespace vornbal
