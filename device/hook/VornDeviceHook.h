/*
 * Routes the transport calls to four callables that the application sets, each of them optional.
 * Conectar and Desconectar run the base class first and then their hook, so HookAtivar has to be
 * set before Conectar to see the opening. With no hook set, a send does nothing and a read returns
 * an empty string.
 */
#pragma once
// TVornDeviceHook: hands every open, close, send and read of the "DLL"
// port to the application's own hooks.

#include <string>
#include <utility>

#include "device/VornDeviceClass.h"

namespace vornbal {

class TVornDeviceHook : public TVornDeviceClass {
public:
    explicit TVornDeviceHook(TVornDevice* AOwner) : TVornDeviceClass(AOwner) {}
    const char* ClassName() const noexcept override { return "TVornDeviceHook"; }

    void Conectar(const std::string& APorta, int ATimeOutMilissegundos) override;
    void Desconectar(bool IgnorarErros) override;
    void EnviaString(const std::string& AString) override;
    // Calls the hook at least once, even with a zero time-out, and asks for one byte when NumBytes
    // is below 2. A terminator ending a piece is removed: "12.5;" with ";" gives "12.5".
    std::string LeString(int ATimeOutMilissegundos, int NumBytes, const std::string& Terminador) override;
    // Does nothing unless a read hook is set.
    void Limpar() override;

    static constexpr int kPausaVazioMs = 1;  // between calls of a hook that had nothing

    const TVornDeviceHookAtivar& HookAtivar() const noexcept { return fsHookAtivar; }
    void SetHookAtivar(TVornDeviceHookAtivar v) { fsHookAtivar = std::move(v); }
    const TVornDeviceHookDesativar& HookDesativar() const noexcept { return fsHookDesativar; }
    void SetHookDesativar(TVornDeviceHookDesativar v) { fsHookDesativar = std::move(v); }
    const TVornDeviceHookEnviaString& HookEnviaString() const noexcept { return fsHookEnviaString; }
    void SetHookEnviaString(TVornDeviceHookEnviaString v) { fsHookEnviaString = std::move(v); }
    const TVornDeviceHookLeString& HookLeString() const noexcept { return fsHookLeString; }
    void SetHookLeString(TVornDeviceHookLeString v) { fsHookLeString = std::move(v); }

private:
    TVornDeviceHookAtivar fsHookAtivar;
    TVornDeviceHookDesativar fsHookDesativar;
    TVornDeviceHookEnviaString fsHookEnviaString;
    TVornDeviceHookLeString fsHookLeString;
};

}  // namespace vornbal
