#pragma once
// TVornDeviceWinUSB: USB devices behind "USB", "USB:<name>", "USB:/dev/..."
// and "/dev/usb/..." names, through the USB channel's node; a serial
// adapter's tty goes to the serial transport.

#include <memory>
#include <string>
#include <vector>

#include "device/VornDeviceClass.h"
#include "device/usb/VornWinUSBDevice.h"

namespace vornbal {

class TVornDeviceWinUSB : public TVornDeviceClass {
public:
    explicit TVornDeviceWinUSB(TVornDevice* AOwner);
    const char* ClassName() const noexcept override { return "TVornDeviceWinUSB"; }

    TVornUSBWinDeviceAPI& WinUSB() noexcept { return *fsWinUSB; }

    int GetTimeOutMilissegundos() override;
    void SetTimeOutMilissegundos(int Value) override;
    void Conectar(const std::string& APorta, int ATimeOutMilissegundos) override;
    void Desconectar(bool IgnorarErros) override;
    void EnviaString(const std::string& AString) override;
    std::string LeString(int ATimeOutMilissegundos, int NumBytes, const std::string& Terminador) override;
    void Limpar() override;
    bool EmLinha(int ATimeOutMilissegundos) override;
    int BytesParaLer() override;
    int GetMaxSendBandwidth() override;
    void SetMaxSendBandwidth(int Value) override;

    // Appends "USB:" + the name of every device found.
    void AcharPortasUSB(std::vector<std::string>& AStringList);
    // Kind and protocol of the device a serial or USB port names; both are
    // left alone when no device matches. A USB port whose device is a serial
    // adapter moves the facade to that tty.
    void DetectarTipoEProtocoloDispositivoUSB(const std::string& APorta, TVornUSBHardwareType& TipoHardware,
                                              int& ProtocoloVorn);

    // A serial adapter reached by its USB name: its tty is run by the
    // serial transport, with the device's line settings.
    bool PelaSerial() const noexcept;
    // A HID scale: its reports are read by the HID transport.
    bool PeloHID() const noexcept;

private:
    TVornDeviceClass& Serial() const;
    TVornDeviceClass& HID() const;

    std::unique_ptr<TVornUSBWinDeviceAPI> fsWinUSB;
    // The transport the open node belongs to, when it is not the USB
    // channel's: the facade's serial or HID transport.
    TVornDeviceClass* fsDelegado = nullptr;
};

}  // namespace vornbal
