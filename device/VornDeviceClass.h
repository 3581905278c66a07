#pragma once
// The device-layer types and the abstract transport. A plain
// TVornDeviceClass is also the null transport: it sends nowhere and reads
// nothing.

#include <cstdint>
#include <functional>
#include <string>

#include "device/VornBlockChannel.h"
#include "util/VornException.h"

namespace vornbal {

enum class TVornDeviceType : std::uint8_t {
    dtNenhum,
    dtFile,
    dtSerial,
    dtParallel,
    dtTCP,
    dtRawPrinter,
    dtHook,
    dtUSB,
    dtBlueTooth
};
const char* ToString(TVornDeviceType value) noexcept;

enum class TVornSerialParity : std::uint8_t { pNone, pOdd, pEven, pMark, pSpace };
const char* ToString(TVornSerialParity value) noexcept;

enum class TVornSerialStop : std::uint8_t { s1, s1eMeio, s2 };
const char* ToString(TVornSerialStop value) noexcept;  // "" outside the enumeration

enum class TVornHandShake : std::uint8_t { hsNenhum, hsXON_XOFF, hsRTS_CTS, hsDTR_DSR };
const char* ToString(TVornHandShake value) noexcept;

// Hooks of the "DLL" port: an application's own channel. Empty = unassigned.
using TVornDeviceHookAtivar = std::function<void(const std::string& APort, const std::string& Params)>;
using TVornDeviceHookDesativar = std::function<void(const std::string& APort)>;
using TVornDeviceHookEnviaString = std::function<void(const std::string& cmd)>;
using TVornDeviceHookLeString = std::function<void(int NumBytes, int ATimeOut, std::string& Retorno)>;

class TVornDevice;

class TVornDeviceClass {
public:
    // Raises "Dono de TVornDeviceClass deve ser TVornDevice" without an owner.
    explicit TVornDeviceClass(TVornDevice* AOwner);
    TVornDeviceClass(const TVornDeviceClass&) = delete;
    TVornDeviceClass& operator=(const TVornDeviceClass&) = delete;
    virtual ~TVornDeviceClass() = default;

    virtual const char* ClassName() const noexcept { return "TVornDeviceClass"; }

    virtual int GetMaxSendBandwidth() { return 0; }
    virtual int GetTimeOutMilissegundos() { return 100; }
    virtual void SetMaxSendBandwidth(int /*Value*/) {}
    virtual void SetTimeOutMilissegundos(int /*Value*/) {}
    virtual void Conectar(const std::string& APorta, int ATimeOutMilissegundos);
    virtual void Desconectar(bool IgnorarErros);
    virtual bool EmLinha(int /*ATimeOutMilissegundos*/) { return true; }
    virtual int BytesParaLer() { return 0; }
    virtual void EnviaString(const std::string& /*AString*/) {}
    virtual void EnviaByte(std::uint8_t AByte);
    virtual std::string LeString(int ATimeOutMilissegundos, int NumBytes, const std::string& Terminador);
    virtual std::uint8_t LeByte(int ATimeOutMilissegundos);
    virtual void Limpar();

    // The port's byte channel, for a transport that reads through one;
    // else null (its reads are known only as LeString's results).
    virtual TVornBlockChannel* CanalDeBytes() noexcept { return nullptr; }

    int TimeOutMilissegundos() { return GetTimeOutMilissegundos(); }
    int MaxSendBandwidth() { return GetMaxSendBandwidth(); }
    const std::string& Porta() const noexcept { return fpPorta; }

    void GravaLog(const std::string& AString, bool Traduz = false);
    // Logs "<class name>: <message>" in the device log, then raises E.
    template <class E>
    [[noreturn]] void DoException(const E& e) {
        RegistrarExcecao(e);
        throw e;
    }

protected:
    void RegistrarExcecao(const Exception& e);
    // Runs a port-layer operation; its errors are written to the device log
    // before they propagate unchanged.
    template <class F>
    auto Relatar(F&& operacao) -> decltype(operacao());

    TVornDevice* fpOwner;
    std::string fpPorta;
};

template <class F>
auto TVornDeviceClass::Relatar(F&& operacao) -> decltype(operacao()) {
    try {
        return operacao();
    } catch (const EVornPortError& e) {
        DoException(e);
    }
}

}  // namespace vornbal
