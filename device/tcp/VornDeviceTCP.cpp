/*
 * Drives a device over a single TCP socket that is created with the object and reused for each
 * connection. Conectar splits the port name, closes the previous connection, connects and then
 * discards leftover input. Reads, writes, connects and closes run inside Relatar, while Limpar
 * calls the socket directly with its errors muted. Sending can be cut into pieces with pauses, as
 * the owner's settings ask.
 */
#include "device/tcp/VornDeviceTCP.h"

#include "device/VornDevice.h"
#include "util/VornUtil.h"

namespace vornbal {

TVornDeviceTCP::TVornDeviceTCP(TVornDevice* AOwner)
    : TVornDeviceClass(AOwner), fsSocket(std::make_unique<TVornTCPSocket>()) {
    fsSocket->RaiseExcept = true;
}

int TVornDeviceTCP::GetMaxSendBandwidth() { return fsSocket->MaxSendBandwidth; }
int TVornDeviceTCP::GetTimeOutMilissegundos() { return fsSocket->ConnectionTimeout; }
void TVornDeviceTCP::SetMaxSendBandwidth(int Value) { fsSocket->MaxSendBandwidth = Value; }
void TVornDeviceTCP::SetTimeOutMilissegundos(int Value) { fsSocket->ConnectionTimeout = Value; }

// Drops the first four characters without comparing them, then splits at the first colon.
// "TCP:scale:4001" leaves "scale:4001", so host is "scale" and porta "4001"; "TCP:scale" has no
// colon and gets "9100". At most five characters of the port are kept.
void TVornDeviceTCP::SepararEndereco(const std::string& APorta, std::string& host, std::string& porta) {
    const std::string resto = APorta.size() > 4 ? APorta.substr(4, 255) : std::string();
    const auto doisPontos = resto.find(':');
    host = resto.substr(0, doisPontos);
    porta = doisPontos == std::string::npos ? std::string() : resto.substr(doisPontos + 1, 5);
    if (porta.empty()) porta = "9100";
}

void TVornDeviceTCP::Conectar(const std::string& APorta, int ATimeOutMilissegundos) {
    TVornDeviceClass::Conectar(APorta, ATimeOutMilissegundos);
    SepararEndereco(APorta, fsIP, fsPorta);
    // Errors from closing the previous connection are ignored, so a broken old link cannot stop
    // the new one.
    Desconectar(true);
    GravaLog("  IP:" + fsIP + ", Porta:" + fsPorta + ")");
    // Replaces any value set through SetTimeOutMilissegundos. Zero or less makes the socket
    // connect without a deadline.
    fsSocket->ConnectionTimeout = ATimeOutMilissegundos;
    Relatar([&] { fsSocket->Connect(fsIP, fsPorta); });
    Limpar();
}

void TVornDeviceTCP::Desconectar(bool IgnorarErros) {
    TVornDeviceClass::Desconectar(IgnorarErros);
    const TVornRaiseGuard guarda(*fsSocket, IgnorarErros);
    Relatar([&] { fsSocket->CloseSocket(); });
}

int TVornDeviceTCP::BytesParaLer() {
    return Relatar([&] { return fsSocket->WaitingDataEx(); });
}

void TVornDeviceTCP::EnviaString(const std::string& AString) {
    GravaLog("  TVornDeviceTCP.EnviaString");
    if (AString.empty()) return;
    // A negative count from a parameter string is taken as "no chunking".
    const std::size_t bloco =
        fpOwner->SendBytesCount() > 0 ? static_cast<std::size_t>(fpOwner->SendBytesCount()) : AString.size();
    // With 10 bytes and a count of 4, the pieces are 4, 4 and 2 bytes. The pause follows each
    // piece, the last one included.
    for (std::size_t posicao = 0; posicao < AString.size(); posicao += bloco) {
        GravaLog("  BytesToSend:" + std::to_string(bloco));
        Relatar([&] { fsSocket->SendString(AString.substr(posicao, bloco)); });
        if (fpOwner->SendBytesInterval() > 0) {
            GravaLog("  Sleep(" + std::to_string(fpOwner->SendBytesInterval()) + ")");
            Pausar(fpOwner->SendBytesInterval());
        }
    }
}

void TVornDeviceTCP::EnviaByte(std::uint8_t AByte) {
    Relatar([&] { fsSocket->SendByte(AByte); });
}

std::string TVornDeviceTCP::LeString(int ATimeOutMilissegundos, int NumBytes, const std::string& Terminador) {
    return Relatar([&] {
        // A positive NumBytes wins over Terminador; with neither, whatever packet arrives is
        // returned.
        if (NumBytes > 0) return fsSocket->RecvBufferStr(NumBytes, ATimeOutMilissegundos);
        if (!Terminador.empty()) return fsSocket->RecvTerminated(ATimeOutMilissegundos, Terminador);
        return fsSocket->RecvPacket(ATimeOutMilissegundos);
    });
}

std::uint8_t TVornDeviceTCP::LeByte(int ATimeOutMilissegundos) {
    return Relatar([&] { return fsSocket->RecvByte(ATimeOutMilissegundos); });
}

void TVornDeviceTCP::Limpar() {
    // Discarding input ignores errors: a closed peer shows up on the next read.
    const TVornRaiseGuard guarda(*fsSocket, true);
    fsSocket->Purge();
}

}  // namespace vornbal
