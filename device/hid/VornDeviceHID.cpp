/*
 * Puts the report channel behind the common transport interface: connecting opens it, reads and
 * clearing pass through, and sends raise an error.
 */
#include "device/hid/VornDeviceHID.h"

#include "device/VornBlockChannel.h"
#include "device/VornSystemError.h"

namespace vornbal {

TVornDeviceHID::TVornDeviceHID(TVornDevice* AOwner) : TVornDeviceClass(AOwner) {}

void TVornDeviceHID::Conectar(const std::string& APorta, int ATimeOutMilissegundos) {
    TVornDeviceClass::Conectar(APorta, ATimeOutMilissegundos);
    // Kept as the fallback for LeString.
    fsTimeOut = ATimeOutMilissegundos;
    Relatar([&] { fsCanal.Abrir(APorta); });
}

void TVornDeviceHID::Desconectar(bool IgnorarErros) {
    TVornDeviceClass::Desconectar(IgnorarErros);
    fsCanal.Fechar();
}

bool TVornDeviceHID::EmLinha(int) { return fsCanal.Aberto(); }

int TVornDeviceHID::BytesParaLer() {
    // Esperando takes the report off the descriptor to find out, and holds it for the next
    // LeString.
    return Relatar([&] { return fsCanal.Esperando() ? 1 : 0; });
}

void TVornDeviceHID::EnviaString(const std::string& AString) {
    if (AString.empty()) return;
    const TVornPortFailure falha =
        InvalidSettingFailure(fsCanal.Caminho(), "uma balança HID só envia relatórios, não recebe bytes");
    DoException(EVornPortError(falha.Code, falha.Message));
}

std::string TVornDeviceHID::LeString(int ATimeOutMilissegundos, int, const std::string&) {
    // Zero or less means the stored time-out: after Conectar with 500, LeString(0, ...) waits up
    // to 500 ms.
    const int tempo = ATimeOutMilissegundos > 0 ? ATimeOutMilissegundos : fsTimeOut;
    return Relatar([&] { return fsCanal.Ler(tempo); });
}

void TVornDeviceHID::Limpar() {
    GravaLog("  TVornDeviceHID.Limpar");
    Relatar([&] { fsCanal.Descartar(); });
}

}  // namespace vornbal
