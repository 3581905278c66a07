#pragma once
// TVornDeviceBlueTooth: a scale paired with the computer, reached through
// "BTH:" + its name (or the first characters of it, case ignored) over the
// Serial Port Profile.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/bluetooth/VornBluetooth.h"
#include "device/VornDeviceClass.h"
#include "device/bluetooth/VornRfcommSocket.h"

namespace vornbal {

class TVornDeviceBlueTooth : public TVornDeviceClass {
public:
    // Without a Bluetooth stack given, the system's is used.
    explicit TVornDeviceBlueTooth(TVornDevice* AOwner, std::unique_ptr<IVornBluetooth> ABluetooth = nullptr);
    ~TVornDeviceBlueTooth() override;
    const char* ClassName() const noexcept override { return "TVornDeviceBlueTooth"; }

    IVornBluetooth& BlueTooth() noexcept { return *fsBluetooth; }
    // Replaces the Bluetooth stack (closes an open stream first).
    void SetBlueTooth(std::unique_ptr<IVornBluetooth> ABluetooth);
    // The open stream, or null.
    TVornRfcommSocket* BlueToothSocket() noexcept { return fsBlueToothSocket.get(); }
    // The device chosen at the last Conectar, if any.
    const std::optional<TVornBluetoothDevice>& BlueToothDevice() const noexcept { return fsBlueToothDevice; }

    int GetTimeOutMilissegundos() override;
    void SetTimeOutMilissegundos(int Value) override;
    void Conectar(const std::string& APorta, int ATimeOutMilissegundos) override;
    void Desconectar(bool IgnorarErros) override;
    void EnviaString(const std::string& AString) override;
    std::string LeString(int ATimeOutMilissegundos, int NumBytes, const std::string& Terminador) override;
    void Limpar() override;

    // Appends "BTH:" + name for the paired devices: all of them, or only
    // the printers. Only looks: the adapter is left as it is.
    void AcharPortasBlueTooth(std::vector<std::string>& AStringList, bool TodasPortas);
    // The name a device is listed under: its name trimmed, else its address;
    // control characters in the log's notation, so one name is one line.
    static std::string NomeListado(const TVornBluetoothDevice& ABluetoothDevice);
    // Bits 9 and 10 of the class of device: imaging equipment (printers).
    static bool IsPrinterDevice(const TVornBluetoothDevice& ABluetoothDevice) noexcept;
    // The first paired device whose name, or name as listed, begins with
    // AName, case ignored.
    std::optional<TVornBluetoothDevice> GetBluetoothDevice(const std::string& AName);

    // Reconnects after a send found the link dropped, and their pause.
    static constexpr int MaxReconexoes = 5;
    static constexpr int PausaReconexaoMs = 100;
    // Read time-out when none is given.
    static constexpr int TimeOutPadraoMs = 5000;
    // Pause after a send: the time the bytes need at 9600 characters per
    // second, at least 100 ms.
    static int PausaAposEnvio(std::size_t bytes) noexcept;

private:
    // Asks whether Bluetooth may be used and, for a connection (ligar),
    // switches the adapter on.
    void PrepararBluetooth(bool ligar);
    [[noreturn]] void SemPermissao(const EVornBluetoothNegado& e);
    std::vector<TVornBluetoothDevice> Pareados();
    void AbrirSocket();
    void FecharSocket() noexcept;
    // Appends one packet to the internal buffer, waiting until the deadline.
    // False when nothing came.
    bool LerPacote(long long prazoMs);
    // Adds bytes to the internal buffer, keeping the newest under the cap.
    void Guardar(const std::string& bytes);

    std::unique_ptr<IVornBluetooth> fsBluetooth;
    std::unique_ptr<TVornRfcommSocket> fsBlueToothSocket;
    std::optional<TVornBluetoothDevice> fsBlueToothDevice;
    std::string fsInternalBuffer;
};

}  // namespace vornbal
