#pragma once
// A USB device as listed: its ids, node and port, and the names it is
// shown and looked up by.

#include <string>

#include "device/usb/VornUSBIDDataBase.h"

namespace vornbal {

class TVornUSBWinDeviceList;

class TVornUSBWinDevice {
public:
    explicit TVornUSBWinDevice(TVornUSBWinDeviceList* AOwner);
    void Clear();

    TVornUSBHardwareType DeviceKind();
    const std::string& VendorName();
    const std::string& ProductModel();
    std::string DeviceVornName();
    std::string DeviceName();

    const std::string& VendorID() const noexcept { return FVendorID; }
    void SetVendorID(const std::string& Value);
    const std::string& ProductID() const noexcept { return FProductID; }
    void SetProductID(const std::string& Value);
    const std::string& ClassGUID() const noexcept { return FClassGUID; }
    void SetClassGUID(const std::string& Value) { FClassGUID = MinusculasGUID(Value); }
    const std::string& GUID() const noexcept { return FGUID; }
    void SetGUID(const std::string& Value) { FGUID = MinusculasGUID(Value); }
    const std::string& DeviceInterface() const noexcept { return FDeviceInterface; }
    void SetDeviceInterface(const std::string& Value) { FDeviceInterface = Value; }
    const std::string& USBPort() const noexcept { return FUSBPort; }
    void SetUSBPort(const std::string& Value) { FUSBPort = Value; }
    const std::string& FrendlyName() const noexcept { return FFrendlyName; }
    void SetFrendlyName(const std::string& Value) { FFrendlyName = Value; }
    // The maker's name the device reports (USB manufacturer string).
    const std::string& Manufacturer() const noexcept { return FManufacturer; }
    void SetManufacturer(const std::string& Value) { FManufacturer = Value; }
    const std::string& HardwareID() const noexcept { return FHardwareID; }
    void SetHardwareID(const std::string& Value) { FHardwareID = Value; }
    int VornProtocol();
    void SetVornProtocol(int Value) noexcept { FVornProtocol = Value; }

private:
    static std::string MinusculasGUID(const std::string& Value);
    void CarregarDescricoes();

    int FVornProtocol = 0;
    std::string FClassGUID;
    TVornUSBHardwareType FDeviceKind = TVornUSBHardwareType::htUnknown;
    std::string FFrendlyName;
    std::string FGUID;
    std::string FHardwareID;
    std::string FManufacturer;
    TVornUSBWinDeviceList* FOwner;
    std::string FDeviceInterface;
    std::string FProductID;
    std::string FProductModel;
    std::string FUSBPort;
    std::string FVendorID;
    std::string FVendorName;
    bool FDescriptionsLoaded = false;
};

// The port in a friendly name: "COM3" from "... (COM3)", "/dev/ttyUSB0" from
// "... (/dev/ttyUSB0)" (in any case); empty when there is none.
std::string ExtractCOMPort(const std::string& Texto);
// Texto with that port replaced by "VCOM", so names compare whatever
// number the system gave the adapter.
std::string ReplaceCOMByVCOM(const std::string& Texto);

}  // namespace vornbal
