/*
 * Declares a device that owns its socket and forwards the device operations to it. The host and
 * port taken from the last port name are kept beside the socket. The socket can also be reached
 * directly, and such calls skip the error reporting and logging done by the device's own methods.
 */
#pragma once
// TVornDeviceTCP: network scales and serial-to-network converters behind
// "TCP:host[:port]" names.

#include <memory>
#include <string>

#include "device/tcp/VornTCPSocket.h"
#include "device/VornDeviceClass.h"

namespace vornbal {

class TVornDeviceTCP : public TVornDeviceClass {
public:
    explicit TVornDeviceTCP(TVornDevice* AOwner);
    const char* ClassName() const noexcept override { return "TVornDeviceTCP"; }

    TVornTCPSocket& Socket() noexcept { return *fsSocket; }
    const std::string& IP() const noexcept { return fsIP; }
    const std::string& PortaTCP() const noexcept { return fsPorta; }

    int GetMaxSendBandwidth() override;
    int GetTimeOutMilissegundos() override;
    void SetMaxSendBandwidth(int Value) override;
    void SetTimeOutMilissegundos(int Value) override;
    void Conectar(const std::string& APorta, int ATimeOutMilissegundos) override;
    void Desconectar(bool IgnorarErros) override;
    int BytesParaLer() override;
    void EnviaString(const std::string& AString) override;
    void EnviaByte(std::uint8_t AByte) override;
    std::string LeString(int ATimeOutMilissegundos, int NumBytes, const std::string& Terminador) override;
    std::uint8_t LeByte(int ATimeOutMilissegundos) override;
    void Limpar() override;
    // The caller borrows this pointer: the device keeps ownership, so it must not be deleted or
    // used after the device is gone.
    TVornBlockChannel* CanalDeBytes() noexcept override { return fsSocket.get(); }

    // Splits "TCP:host[:port]" into host and port ("9100" when none).
    static void SepararEndereco(const std::string& APorta, std::string& host, std::string& porta);

private:
    std::unique_ptr<TVornTCPSocket> fsSocket;
    // Empty until the first Conectar; it holds the host as written, a name or an address, and is
    // kept after disconnecting.
    std::string fsIP;
    std::string fsPorta;
};

}  // namespace vornbal
