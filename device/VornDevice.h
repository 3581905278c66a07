#pragma once
// TVornDevice: the one object through which the scale component and its
// drivers reach a device. It deduces the device type from the port name,
// owns one transport of each kind, delegates to the active one and writes
// every call to the device log.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/VornBlockChannel.h"
#include "device/VornCaptura.h"
#include "device/serial/VornSerialPort.h"
#include "device/tcp/VornTCPSocket.h"
#include "device/VornDeviceClass.h"
#include "device/usb/VornWinUSBDevice.h"

namespace vornbal {

class TVornDeviceSerial;
class TVornDeviceTCP;
class TVornDeviceHook;
class TVornDeviceLPT;
class TVornDeviceRaw;
class TVornDeviceWinUSB;
class TVornDeviceBlueTooth;
class TVornDeviceHID;
class IVornBluetooth;

struct TVornPoint {
    int X = 0;  // line
    int Y = 0;  // column
};

class TVornDevice {
public:
    TVornDevice();
    TVornDevice(const TVornDevice&) = delete;
    TVornDevice& operator=(const TVornDevice&) = delete;
    ~TVornDevice();

    static const char* ClassName() noexcept { return "TVornDevice"; }
    const std::string& Name() const noexcept { return fsName; }
    void SetName(const std::string& v) { fsName = v; }

    // --- activation
    void Ativar();
    void Desativar();
    bool Ativo() const noexcept { return fsAtivo; }
    void SetAtivo(bool v) { v ? Ativar() : Desativar(); }
    void SetDefaultValues();

    // --- port and type
    const std::string& Porta() const noexcept { return fsPorta; }
    void SetPorta(const std::string& Value);
    TVornDeviceType DeviceType() const noexcept { return fsDeviceType; }
    void SetDeviceType(TVornDeviceType Value);
    // Asks the print spooler for a plain name ("XYZ"): a queue's name is a
    // printer, within its 2 s.
    TVornDeviceType DeduzirTipoPorta(const std::string& APorta);
    // The type a name's form gives, the spooler not asked; nothing for a
    // plain name, which only the spooler can tell. A serial, TCP or USB
    // port is always known by its form.
    static std::optional<TVornDeviceType> TipoPelaForma(const std::string& APorta);
    bool IsSerialPort() const noexcept { return fsDeviceType == TVornDeviceType::dtSerial; }
    bool IsParallelPort() const noexcept { return fsDeviceType == TVornDeviceType::dtParallel; }
    bool IsTXTFilePort() const noexcept { return fsDeviceType == TVornDeviceType::dtFile; }
    bool IsDLLPort() const noexcept { return fsDeviceType == TVornDeviceType::dtHook; }
    bool IsUSBPort() const noexcept { return fsDeviceType == TVornDeviceType::dtUSB; }
    bool IsTCPPort() const noexcept { return fsDeviceType == TVornDeviceType::dtTCP; }
    bool IsRawPort() const noexcept { return fsDeviceType == TVornDeviceType::dtRawPrinter; }

    // --- time-outs
    int TimeOut() const noexcept;  // seconds, at least 1
    void SetTimeOut(int Value);
    int TimeOutMilissegundos() const noexcept { return fsTimeOutMilissegundos; }
    void SetTimeOutMilissegundos(int Value);

    // --- serial settings (held by the serial transport)
    int Baud() const;
    void SetBaud(int v);
    int Data() const;
    void SetData(int v);
    TVornSerialParity Parity() const;
    void SetParity(TVornSerialParity v);
    TVornSerialStop Stop() const;
    void SetStop(TVornSerialStop v);
    TVornHandShake HandShake() const;
    void SetHandShake(TVornHandShake v);
    bool SoftFlow() const;
    void SetSoftFlow(bool v);
    bool HardFlow() const;
    void SetHardFlow(bool v);
    std::string ParamsString();
    void SetParamsString(const std::string& v);
    std::string DeviceToString(bool OnlyException);
    THookSerialStatus OnStatus() const;
    void SetOnStatus(THookSerialStatus v);

    // --- sending parameters
    int MaxBandwidth();
    void SetMaxBandwidth(int v);
    int SendBytesCount() const noexcept { return fsSendBytesCount; }
    void SetSendBytesCount(int v) noexcept { fsSendBytesCount = v; }
    int SendBytesInterval() const noexcept { return fsSendBytesInterval; }
    void SetSendBytesInterval(int v) noexcept { fsSendBytesInterval = v; }
    bool ProcessMessages() const noexcept { return fProcessMessages; }
    void SetProcessMessages(bool v) noexcept { fProcessMessages = v; }
    const std::string& NomeDocumento();
    void SetNomeDocumento(const std::string& v);

    // --- hooks of the "DLL" port
    const TVornDeviceHookAtivar& HookAtivar() const;
    void SetHookAtivar(TVornDeviceHookAtivar v);
    const TVornDeviceHookDesativar& HookDesativar() const;
    void SetHookDesativar(TVornDeviceHookDesativar v);
    const TVornDeviceHookEnviaString& HookEnviaString() const;
    void SetHookEnviaString(TVornDeviceHookEnviaString v);
    const TVornDeviceHookLeString& HookLeString() const;
    void SetHookLeString(TVornDeviceHookLeString v);

    // --- traffic
    void EnviaString(const std::string& AString);
    void EnviaByte(std::uint8_t AByte);
    std::string LeString(int ATimeOutMilissegundos, int NumBytes, const std::string& Terminador);
    std::uint8_t LeByte(int ATimeOutMilissegundos);
    void Limpar();
    // The pause a protocol prescribes between a request and its read. While
    // a capture records a port, the bytes that come meanwhile are taken
    // into the port's buffer as they come, so the capture has their times;
    // the read that follows hands them out as ever.
    void PausaDoProtocolo(int milissegundos);
    int BytesParaLer();
    bool EmLinha(int ATimeOutSegundos);
    void ImprimePos(int Linha, int Coluna, const std::string& AString);
    void Eject();
    TVornPoint PosImp() const noexcept { return fsPosImp; }

    // --- discovery
    void AcharPortasSeriais(std::vector<std::string>& AStringList, int UltimaPorta = 64);
    // Each serial port with the names that survive a replug (/dev/serial/by-id, by-path).
    void AcharPortasSeriais(std::vector<TVornPortaListada>& portas, int UltimaPorta = 64);
    // "RAW:<name>" per installed printer; nothing without a spooler service.
    void AcharPortasRAW(std::vector<std::string>& AStringList);
    void AcharPortasUSB(std::vector<std::string>& AStringList);
    // ProtocoloVorn becomes 0; for a serial or USB port both are filled from
    // the USB device the port names (TipoHardware is left alone otherwise).
    void DetectarTipoEProtocoloDispositivoUSB(TVornUSBHardwareType& TipoHardware, int& ProtocoloVorn);
    // "BTH:" + name of the paired devices: all, or only the printers.
    void AcharPortasBlueTooth(std::vector<std::string>& AStringList, bool TodasPortas);

    // --- log
    const std::string& ArqLOG() const noexcept { return fsArqLOG; }
    void SetArqLOG(const std::string& v);
    bool TemArqLog() const noexcept { return !fsArqLOG.empty(); }
    void GravaLog(const std::string& AString, bool Traduz = false);
    // --- capture: every chunk read and written, timed (see VornCaptura.h);
    // empty: none. Raises Exception when the file cannot be opened.
    const std::string& ArqCaptura() const noexcept;
    void SetArqCaptura(const std::string& caminho);
    TVornCaptura* Captura() noexcept { return fsCaptura.get(); }
    // Logs "<class name>: <message>", then raises e.
    template <class E>
    [[noreturn]] void DoException(const E& e) {
        RegistrarExcecao(e);
        throw e;
    }
    void RegistrarExcecao(const Exception& e);

    void Assign(TVornDevice& Source);

    // The transports' port objects.
    TVornSerialPort& Serial();
    TVornTCPSocket& Socket();
    TVornUSBWinDeviceAPI& WinUSB();
    TVornDeviceClass& DeviceAtivo() noexcept { return *fsDeviceAtivo; }
    TVornDeviceSerial& DeviceSerial() noexcept { return *fsDeviceSerial; }
    TVornDeviceHook& DeviceHook() noexcept { return *fsDeviceHook; }
    TVornDeviceLPT& DeviceLPT() noexcept { return *fsDeviceLPT; }
    TVornDeviceRaw& DeviceRaw() noexcept { return *fsDeviceRaw; }
    TVornDeviceBlueTooth& DeviceBlueTooth() noexcept { return *fsDeviceBlueTooth; }
    // HID scales' reports, reached through USB port names.
    TVornDeviceHID& DeviceHID() const noexcept { return *fsDeviceHID; }
    IVornBluetooth& BlueTooth();

private:
    TVornDeviceClass* TransporteDo(TVornDeviceType tipo) noexcept;
    bool TipoPermitido(TVornDeviceType tipo);
    // The type set; checked against the port's name unless it was deduced
    // from it just now.
    void MudarTipo(TVornDeviceType Value, bool conferir);

    std::string fsName;
    TVornDeviceClass* fsDeviceAtivo = nullptr;
    std::unique_ptr<TVornDeviceClass> fsDeviceNenhum;
    std::unique_ptr<TVornDeviceSerial> fsDeviceSerial;
    std::unique_ptr<TVornDeviceTCP> fsDeviceTCP;
    std::unique_ptr<TVornDeviceLPT> fsDeviceLPT;
    std::unique_ptr<TVornDeviceHook> fsDeviceHook;
    std::unique_ptr<TVornDeviceRaw> fsDeviceRaw;
    std::unique_ptr<TVornDeviceWinUSB> fsDeviceWinUSB;
    std::unique_ptr<TVornDeviceBlueTooth> fsDeviceBlueTooth;
    std::unique_ptr<TVornDeviceHID> fsDeviceHID;
    TVornPoint fsPosImp;
    std::string fsPorta;
    std::string fsNomeDocumento;
    TVornDeviceType fsDeviceType = TVornDeviceType::dtNenhum;
    int fsTimeOutMilissegundos = 3000;
    bool fsAtivo = false;
    int fsSendBytesCount = 0;
    int fsSendBytesInterval = 0;
    bool fProcessMessages = true;
    std::string fsArqLOG;
    std::unique_ptr<TVornCaptura> fsCaptura;
};

}  // namespace vornbal
