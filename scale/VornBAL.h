#pragma once
// TVornBAL: the scale component an application holds to read a scale. It
// owns the device, the monitoring timer and exactly one protocol driver,
// chosen by Modelo.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "device/VornDevice.h"
#include "scale/VornBALClass.h"
#include "util/VornTimer.h"

namespace vornbal {

enum class TVornBALModelo : std::uint8_t {
    balNenhum,
    balFilizola,
    balToledo,
    balToledo2090,
    balToledo2180,
    balUrano,
    balLucasTec,
    balMagna,
    balDigitron,
    balMagellan,
    balUranoPOP,
    balLider,
    balRinnert,
    balMuller,
    balSaturno,
    balAFTS,
    balGenerica,
    balLibratek,
    balMicheletti,
    balAlfa,
    balToledo9091_8530_8540,
    balWeightechWT1000,
    balMarelCG62XL,
    balWeightechWT3000_ABS,
    balToledo2090N,
    balToledoBCS21,
    balPrecision,
    balDigitron_UL,
    balLibratekWT3000IR,
    balToledoTi420,
    balWeightechWT27R_ETH,
    balCapital,
    balMarte,
    balLenkeLK2500,
    balWeighTRUTest,
    // Past the first 35: scales of the HID Scale usage page.
    balHID
};
constexpr int QuantidadeModelos = 36;

// The enumeration name ("balToledo"); empty outside the enumeration.
const char* ToString(TVornBALModelo value) noexcept;
// By enumeration name (case ignored) or ordinal ("2").
bool ModeloDeTexto(std::string_view texto, TVornBALModelo& modelo);

// Weight event: the weight (or result code) and the reply bytes.
using TVornBALLePeso = std::function<void(double Peso, const std::string& Resposta)>;

class TVornBAL {
public:
    // Without a timer, monitoring runs on the calling thread's TVornEventLoop.
    explicit TVornBAL(std::unique_ptr<IVornTimer> timer = nullptr);
    TVornBAL(const TVornBAL&) = delete;
    TVornBAL& operator=(const TVornBAL&) = delete;
    virtual ~TVornBAL();

    void Ativar();
    void Desativar();
    bool Ativo() const noexcept { return fsAtivo; }
    void SetAtivo(bool v) { v ? Ativar() : Desativar(); }

    double LePeso(int MillisecTimeOut);
    // LePeso, and what the reading means: a weight, an empty plate, a
    // state, no reply, a reply that is not a weight...
    TLeituraPeso LerPeso(int MillisecTimeOut);
    bool EnviarPrecoKg(Currency aValor, int aMillisecTimeOut);
    void SolicitarPeso();
    virtual double InterpretarRepostaPeso(const std::string& aResposta);

    TVornBALModelo Modelo() const noexcept { return fsModelo; }
    void SetModelo(TVornBALModelo Value);
    const std::string& Porta() const noexcept { return fsDevice->Porta(); }
    void SetPorta(const std::string& Value) { fsDevice->SetPorta(Value); }
    int Intervalo() const noexcept { return fsIntervalo; }
    void SetIntervalo(int Value);
    bool MonitorarBalanca() const noexcept { return fsMonitorarBalanca; }
    void SetMonitorarBalanca(bool Value);
    const std::string& ArqLOG() const noexcept { return fsBAL->ArqLOG(); }
    void SetArqLOG(const std::string& v) { fsBAL->SetArqLOG(v); }
    // Records every chunk of the line's traffic, timed, and each reading
    // (see device/VornCaptura.h); empty: none.
    const std::string& ArqCaptura() const noexcept { return fsDevice->ArqCaptura(); }
    void SetArqCaptura(const std::string& v) { fsDevice->SetArqCaptura(v); }
    // The reply window. One the application sets is carried over to the
    // next model chosen; one a model sets for itself is not.
    int PosIni() const noexcept { return fsBAL->PosIni(); }
    void SetPosIni(int v) noexcept {
        fsBAL->SetPosIni(v);
        fsJanelaDaAplicacao = true;
    }
    int PosFim() const noexcept { return fsBAL->PosFim(); }
    void SetPosFim(int v) noexcept {
        fsBAL->SetPosFim(v);
        fsJanelaDaAplicacao = true;
    }
    TVornDevice& Device() noexcept { return *fsDevice; }
    const TVornBALLePeso& OnLePeso() const noexcept { return fsOnLePeso; }
    void SetOnLePeso(TVornBALLePeso v) { fsOnLePeso = std::move(v); }

    double UltimoPesoLido() const noexcept { return fsBAL->UltimoPesoLido(); }
    const std::string& UltimaResposta() const noexcept { return fsBAL->UltimaResposta(); }
    // The last reading, typed (also inside OnLePeso, for monitoring).
    const TLeituraPeso& UltimaLeitura() const noexcept { return fsBAL->Leitura(); }
    TVornBALClass& BAL() noexcept { return *fsBAL; }
    const std::string& ModeloStr() const noexcept { return fsBAL->ModeloStr(); }
    IVornTimer& Timer() noexcept { return *fsTimer; }

protected:
    virtual void MonitorarTimer();

private:
    void DispararLePeso();

    std::unique_ptr<TVornDevice> fsDevice;
    std::unique_ptr<IVornTimer> fsTimer;
    bool fsAtivo = false;
    TVornBALModelo fsModelo = TVornBALModelo::balNenhum;
    std::unique_ptr<TVornBALClass> fsBAL;
    TVornBALLePeso fsOnLePeso;
    bool fsMonitorarBalanca = false;
    bool fsJanelaDaAplicacao = false;
    int fsIntervalo = 200;
};

}  // namespace vornbal
