#include "scale/VornBAL.h"

#include "scale/VornBALModelos.h"
#include "util/VornConversao.h"

namespace vornbal {

TVornBAL::TVornBAL(std::unique_ptr<IVornTimer> timer) {
    fsDevice = std::make_unique<TVornDevice>();
    fsDevice->SetName("VornDevice");
    fsDevice->SetPorta("COM1");
    fsDevice->SetTimeOut(1);
    fsTimer = timer ? std::move(timer) : TVornEventLoop::Current().CreateTimer();
    fsTimer->SetEnabled(false);
    fsTimer->OnTimer = [this] { MonitorarTimer(); };
    fsBAL = std::make_unique<TVornBALClass>(this);
}

TVornBAL::~TVornBAL() {
    try {
        Desativar();
    } catch (...) {
        // Closing on the way out must not throw from a destructor.
    }
    fsTimer->SetEnabled(false);
    fsTimer.reset();
    fsBAL.reset();
    fsDevice.reset();
}

void TVornBAL::SetModelo(TVornBALModelo Value) {
    if (Value == fsModelo) return;
    if (fsAtivo) throw Exception("Não é possível mudar o Modelo com VornBAL Ativo");
    const std::string arqLog = fsBAL ? fsBAL->ArqLOG() : std::string();
    const int posIni = fsBAL ? fsBAL->PosIni() : 0;
    const int posFim = fsBAL ? fsBAL->PosFim() : 0;
    fsBAL.reset();
    fsBAL = CriarDriver(Value, this);
    fsBAL->SetArqLOG(arqLog);
    // A window the application set goes with it to the new model. One a
    // model set for itself does not: Libratek's 7 and 9 would zero every
    // generic reading.
    if (fsJanelaDaAplicacao) {
        fsBAL->SetPosIni(posIni);
        fsBAL->SetPosFim(posFim);
    }
    fsModelo = Value;
}

void TVornBAL::Ativar() {
    if (fsAtivo) return;
    fsBAL->Ativar();
    fsAtivo = true;
    SetIntervalo(fsIntervalo);
    if (TVornCaptura* captura = fsDevice->Captura())
        captura->Iniciar({ToString(fsModelo), fsDevice->Porta(), fsDevice->DeviceToString(false), SeparadorDecimal()});
}

void TVornBAL::Desativar() {
    if (!fsAtivo) return;
    fsTimer->SetEnabled(false);
    // Inactive even when the driver's closing raises: every layer then
    // agrees, and Ativar opens the device again.
    fsAtivo = false;
    fsBAL->Desativar();
}

void TVornBAL::SetIntervalo(int Value) {
    fsTimer->SetInterval(Value);
    fsIntervalo = fsTimer->Interval();
    fsTimer->SetEnabled(fsMonitorarBalanca && fsAtivo && fsIntervalo > 0);
}

void TVornBAL::SetMonitorarBalanca(bool Value) {
    fsMonitorarBalanca = Value;
    SetIntervalo(fsIntervalo);
}

void TVornBAL::DispararLePeso() {
    if (TVornCaptura* captura = fsDevice->Captura()) captura->Leitura(fsBAL->Leitura().Status, fsBAL->Leitura().Peso);
    if (fsOnLePeso) fsOnLePeso(fsBAL->UltimoPesoLido(), fsBAL->UltimaResposta());
}

namespace {

// Puts back the active state and monitoring of a call that changed them,
// also when the call raised (a failure while restoring then stays silent so
// the original error reaches the caller).
template <class F>
auto ComEstadoRestaurado(TVornBAL& bal, bool monitorar, F&& corpo) -> decltype(corpo()) {
    const bool ativo = bal.Ativo();
    try {
        auto resultado = corpo();
        bal.SetAtivo(ativo);
        if (monitorar) bal.SetMonitorarBalanca(monitorar);
        return resultado;
    } catch (...) {
        try {
            bal.SetAtivo(ativo);
        } catch (...) {
        }
        if (monitorar) bal.SetMonitorarBalanca(monitorar);
        throw;
    }
}

}  // namespace

TLeituraPeso TVornBAL::LerPeso(int MillisecTimeOut) {
    LePeso(MillisecTimeOut);
    return fsBAL->Leitura();
}

double TVornBAL::LePeso(int MillisecTimeOut) {
    const bool monitorar = fsMonitorarBalanca;
    return ComEstadoRestaurado(*this, monitorar, [&] {
        SetMonitorarBalanca(false);
        if (!fsAtivo) Ativar();
        const double resultado = fsBAL->LePeso(MillisecTimeOut);
        DispararLePeso();
        return resultado;
    });
}

bool TVornBAL::EnviarPrecoKg(Currency aValor, int aMillisecTimeOut) {
    return ComEstadoRestaurado(*this, false, [&] {
        if (!fsAtivo) Ativar();
        return fsBAL->EnviarPrecoKg(aValor, aMillisecTimeOut);
    });
}

void TVornBAL::SolicitarPeso() { fsBAL->SolicitarPeso(); }

double TVornBAL::InterpretarRepostaPeso(const std::string& aResposta) {
    return fsBAL->InterpretarRepostaPeso(aResposta);
}

void TVornBAL::MonitorarTimer() {
    fsTimer->SetEnabled(false);
    if (fsDevice->Ativo() && fsDevice->BytesParaLer() > 0) {
        fsBAL->LeSerial(500);
        // Bytes that made no whole frame yet (a frame caught halfway after
        // the port opened, one still arriving) are no reading: an event
        // would report an empty plate nobody weighed.
        if (fsBAL->LeuQuadro() || fsBAL->Leitura().Status == TStatusPeso::Erro) DispararLePeso();
    }
    fsTimer->SetEnabled(true);
}

}  // namespace vornbal
