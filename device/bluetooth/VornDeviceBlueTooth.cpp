#include "device/bluetooth/VornDeviceBlueTooth.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "device/VornDevice.h"
#include "util/VornUtil.h"

namespace vornbal {

TVornDeviceBlueTooth::TVornDeviceBlueTooth(TVornDevice* AOwner, std::unique_ptr<IVornBluetooth> ABluetooth)
    : TVornDeviceClass(AOwner), fsBluetooth(ABluetooth ? std::move(ABluetooth) : CriarBluetoothSistema()) {}

// Closes without a log line: every device is destroyed, most never used Bluetooth.
TVornDeviceBlueTooth::~TVornDeviceBlueTooth() { FecharSocket(); }

void TVornDeviceBlueTooth::SetBlueTooth(std::unique_ptr<IVornBluetooth> ABluetooth) {
    if (!ABluetooth) return;
    FecharSocket();
    fsBluetooth = std::move(ABluetooth);
}

int TVornDeviceBlueTooth::PausaAposEnvio(std::size_t bytes) noexcept {
    const long long ms = (static_cast<long long>(std::min<std::size_t>(bytes, INT32_MAX)) * 1000 + 4800) / 9600;
    return static_cast<int>(std::max(ms, 100LL));
}

bool TVornDeviceBlueTooth::IsPrinterDevice(const TVornBluetoothDevice& ABluetoothDevice) noexcept {
    return (ABluetoothDevice.ClassDevice & 0x600U) == 0x600U;
}

void TVornDeviceBlueTooth::SemPermissao(const EVornBluetoothNegado& e) {
    DoException(Exception(std::string("Sem Permissão para acesso a Dispositivos BlueTooth: ") + e.what()));
}

void TVornDeviceBlueTooth::PrepararBluetooth(bool ligar) {
    try {
        fsBluetooth->VerificarPermissao();
        if (ligar && !fsBluetooth->Enabled()) fsBluetooth->SetEnabled(true);
    } catch (const EVornBluetoothNegado& e) {
        SemPermissao(e);
    }
}

std::vector<TVornBluetoothDevice> TVornDeviceBlueTooth::Pareados() {
    try {
        return fsBluetooth->PairedDevices();
    } catch (const EVornBluetoothNegado& e) {
        SemPermissao(e);
    }
}

// One line of valid text, as the port listings print names. Printed again
// through the same rule it stays the same, so the name shown is the name
// that finds the device.
std::string TVornDeviceBlueTooth::NomeListado(const TVornBluetoothDevice& ABluetoothDevice) {
    const std::string nome = Aparar(ABluetoothDevice.DeviceName);
    return TextoDeUmaLinha(nome.empty() ? ABluetoothDevice.Address : nome);
}

std::optional<TVornBluetoothDevice> TVornDeviceBlueTooth::GetBluetoothDevice(const std::string& AName) {
    const std::string procurado = MaiusculasAscii(AName);
    // The name as listed finds the device as well as its own name does.
    for (auto& d : Pareados())
        if (MaiusculasAscii(d.DeviceName).starts_with(procurado) || MaiusculasAscii(NomeListado(d)).starts_with(procurado))
            return std::move(d);
    return std::nullopt;
}

void TVornDeviceBlueTooth::AcharPortasBlueTooth(std::vector<std::string>& AStringList, bool TodasPortas) {
    GravaLog("AcharPortasBlueTooth");
    // Only looks: listing must not switch the adapter on.
    PrepararBluetooth(false);
    for (const auto& d : Pareados())
        if (TodasPortas || IsPrinterDevice(d)) AStringList.push_back("BTH:" + NomeListado(d));
}

// The time-out is ours to keep: reading or writing it switches nothing on.
int TVornDeviceBlueTooth::GetTimeOutMilissegundos() {
    PrepararBluetooth(false);
    return fsBluetooth->SocketTimeout();
}

void TVornDeviceBlueTooth::SetTimeOutMilissegundos(int Value) {
    PrepararBluetooth(false);
    fsBluetooth->SetSocketTimeout(Value);
}

void TVornDeviceBlueTooth::Conectar(const std::string& APorta, int ATimeOutMilissegundos) {
    TVornDeviceClass::Conectar(APorta, ATimeOutMilissegundos);
    // A connection asked for: the adapter is switched on if it is off.
    PrepararBluetooth(true);
    std::string nome = fpPorta;
    if (MaiusculasAscii(nome.substr(0, 4)) == "BTH:") nome.erase(0, 4);
    fsBlueToothDevice = GetBluetoothDevice(Aparar(nome));
    if (!fsBlueToothDevice) DoException(Exception("Dispositivo [" + APorta + "] não encontrado ou não pareado"));
    SetTimeOutMilissegundos(ATimeOutMilissegundos);
    AbrirSocket();
}

void TVornDeviceBlueTooth::AbrirSocket() {
    if (!fsBlueToothDevice) return;
    FecharSocket();
    // Paging a device and asking it for its serial service takes seconds:
    // a scale's short reading time-out does not bound the connection.
    const int prazo = std::max(fsBluetooth->SocketTimeout(), TimeOutPadraoMs);
    try {
        auto canal = std::make_unique<TVornRfcommSocket>();
        canal->Attach(fsBluetooth->AbrirSerial(*fsBlueToothDevice, prazo), NomeListado(*fsBlueToothDevice));
        fsBlueToothSocket = std::move(canal);
    } catch (const EVornPortError& e) {
        RegistrarExcecao(e);  // why it failed: not found, refused, no serial service...
        DoException(Exception("Erro ao conectar com Dispositivo [" + NomeListado(*fsBlueToothDevice) + "]"));
    }
}

void TVornDeviceBlueTooth::FecharSocket() noexcept { fsBlueToothSocket.reset(); }

void TVornDeviceBlueTooth::Desconectar(bool IgnorarErros) {
    TVornDeviceClass::Desconectar(IgnorarErros);
    FecharSocket();
}

void TVornDeviceBlueTooth::EnviaString(const std::string& AString) {
    GravaLog("  TVornDeviceBlueTooth.EnviaString");
    if (!fsBlueToothSocket) return;
    // A link found dropped (the scale was switched off and on, or walked out
    // of range) before any byte of this string left is reconnected and the
    // string sent again. After a partial write or a write time-out the scale
    // may hold part or all of it: sending again could deliver a price twice
    // or cut, so that error propagates as it is, like the last failure.
    for (int reconexoes = 0;; ++reconexoes) {
        TVornRfcommSocket& canal = *fsBlueToothSocket;
        canal.ZerarEnviados();
        try {
            canal.SendString(AString);
            break;
        } catch (const EVornPortError& e) {
            RegistrarExcecao(e);
            const bool naoSaiu = canal.Enviados() == 0 && e.ErrorCode() == ErroPorta::ConexaoEncerrada;
            if (!naoSaiu || reconexoes >= MaxReconexoes) throw;
        }
        FecharSocket();
        Pausar(PausaReconexaoMs);
        AbrirSocket();
    }
    Pausar(PausaAposEnvio(AString.size()));
}

void TVornDeviceBlueTooth::Guardar(const std::string& bytes) {
    fsInternalBuffer += bytes;
    // Keep the newest bytes: the reply being waited for is at the end.
    if (fsInternalBuffer.size() > TVornBlockChannel::MaxBuffer)
        fsInternalBuffer.erase(0, fsInternalBuffer.size() - TVornBlockChannel::MaxBuffer);
}

// One look at the stream: false when no stream is open or nothing came
// before the deadline; a dropped link raises.
bool TVornDeviceBlueTooth::LerPacote(long long prazoMs) {
    if (!fsBlueToothSocket) return false;
    const long long restante = prazoMs - AgoraMs();
    if (restante < 0) return false;
    TVornRfcommSocket& canal = *fsBlueToothSocket;
    std::string lido;
    {
        const TVornRaiseGuard guarda(canal, true);
        lido = canal.RecvPacket(static_cast<int>(std::min<long long>(restante, INT32_MAX)));
    }
    if (canal.LastError() != ErroPorta::Nenhum && canal.LastError() != ErroPorta::TempoEsgotado)
        DoException(EVornPortError(canal.LastError(), canal.LastErrorDesc()));
    if (lido.empty()) return false;
    Guardar(lido);
    return true;
}

std::string TVornDeviceBlueTooth::LeString(int ATimeOutMilissegundos, int NumBytes, const std::string& Terminador) {
    const int timeOut = ATimeOutMilissegundos > 0 ? ATimeOutMilissegundos : TimeOutPadraoMs;
    const long long prazo = AgoraMs() + timeOut;
    if (NumBytes > 0) {
        const auto n = static_cast<std::size_t>(NumBytes);
        while (fsInternalBuffer.size() < n && LerPacote(prazo)) {
        }
        std::string resultado = fsInternalBuffer.substr(0, n);
        fsInternalBuffer.erase(0, resultado.size());
        return resultado;
    }
    if (!Terminador.empty()) {
        std::size_t em = std::string::npos;
        while ((em = fsInternalBuffer.find(Terminador)) == std::string::npos && LerPacote(prazo)) {
        }
        if (em == std::string::npos) return {};
        std::string resultado = fsInternalBuffer.substr(0, em);
        fsInternalBuffer.erase(0, em + Terminador.size());
        return resultado;
    }
    // A packet. Bytes kept by an earlier count or terminator read came
    // first and go out first, with what is waiting now.
    LerPacote(fsInternalBuffer.empty() ? prazo : AgoraMs());
    return std::exchange(fsInternalBuffer, std::string());
}

void TVornDeviceBlueTooth::Limpar() {
    fsInternalBuffer.clear();
    // A dropped link is not an error here: the next send reconnects.
    try {
        TVornDeviceClass::Limpar();
    } catch (const EVornPortError&) {
    }
}

}  // namespace vornbal
