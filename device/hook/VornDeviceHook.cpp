#include "device/hook/VornDeviceHook.h"

#include "device/VornDevice.h"
#include "util/VornUtil.h"

namespace vornbal {

void TVornDeviceHook::Conectar(const std::string& APorta, int ATimeOutMilissegundos) {
    TVornDeviceClass::Conectar(APorta, ATimeOutMilissegundos);
    if (fsHookAtivar) fsHookAtivar(APorta, fpOwner->DeviceToString(false));
}

void TVornDeviceHook::Desconectar(bool IgnorarErros) {
    TVornDeviceClass::Desconectar(IgnorarErros);
    if (fsHookDesativar) fsHookDesativar(fpPorta);
}

void TVornDeviceHook::EnviaString(const std::string& AString) {
    if (!fsHookEnviaString) return;
    GravaLog("  TVornDeviceHook.EnviaString");
    fsHookEnviaString(AString);
}

// The hook does the waiting: each call gets the whole time-out, and the loop
// asks again until enough bytes came, a piece ended in the terminator, or
// the deadline passed. A hook that answers nothing at once is asked again
// after a millisecond, not in a tight loop: the application's channel has
// no event to wait on.
std::string TVornDeviceHook::LeString(int ATimeOutMilissegundos, int NumBytes, const std::string& Terminador) {
    std::string resultado;
    if (!fsHookLeString) return resultado;
    std::size_t desejado = NumBytes > 1 ? static_cast<std::size_t>(NumBytes) : 1;
    const long long fim = AgoraMs() + ATimeOutMilissegundos;
    do {
        std::string pedaco;
        fsHookLeString(static_cast<int>(desejado), ATimeOutMilissegundos, pedaco);
        if (!Terminador.empty() && pedaco.ends_with(Terminador)) {
            pedaco.resize(pedaco.size() - Terminador.size());
            desejado = 0;
        }
        resultado += pedaco;
        if (pedaco.empty() && resultado.size() < desejado && AgoraMs() < fim) Pausar(kPausaVazioMs);
    } while (resultado.size() < desejado && AgoraMs() < fim);
    return resultado;
}

void TVornDeviceHook::Limpar() {
    if (!fsHookLeString) return;
    TVornDeviceClass::Limpar();
}

}  // namespace vornbal
