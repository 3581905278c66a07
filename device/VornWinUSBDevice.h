#pragma once
// USB devices: the id database (vendor and product names, kind and
// protocol per id pair), the device record with its display names, the
// device list, and the USB channel that finds the devices and talks to the
// node of one of them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device/VornUSBNode.h"
#include "util/VornIni.h"

namespace vornbal {

enum class TVornUSBHardwareType : std::uint8_t { htUnknown, htPOSPrinter, htLabelPrinter, htFiscal };
const char* ToString(TVornUSBHardwareType value) noexcept;

// A log line on its way to the file; the handler sets Tratado when it has
// dealt with it, and the file is then skipped.
using TVornGravarLog = std::function<void(const std::string& ALogLine, bool& Tratado)>;

class TVornUSBIDDataBase {
public:
    // Nothing is read yet: the contents load on the first lookup.
    explicit TVornUSBIDDataBase(const std::string& ADataBaseFileName = {}, const std::string& AResourceName = {});

    void Clear();
    // The file when it exists, else the built-in table. Raises for a file
    // that cannot be read or is malformed.
    bool Load();
    bool FindDeviceByID(const std::string& AVendorID, const std::string& AProductID, std::string& AVendorName,
                        std::string& AProductModel, int& AVornProtocol, TVornUSBHardwareType& ADeviceKind);

    const std::string& FileName() const noexcept { return FFileName; }
    void SetFileName(const std::string& Value);
    const std::string& ResourceName() const noexcept { return FResourceName; }
    bool Loaded() const noexcept { return FLoaded; }

    static const char* BuiltIn() noexcept;  // the built-in table, as INI text

private:
    TVornIniDocument FIni;
    std::string FFileName;
    std::string FResourceName;
    bool FLoaded = false;
};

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
    TVornUSBWinDeviceList* FOwner;
    std::string FDeviceInterface;
    std::string FProductID;
    std::string FProductModel;
    std::string FUSBPort;
    std::string FVendorID;
    std::string FVendorName;
    bool FDescriptionsLoaded = false;
};

class TVornUSBWinDeviceList {
public:
    explicit TVornUSBWinDeviceList(const std::string& ADataBaseFileName = {});
    TVornUSBWinDeviceList(const TVornUSBWinDeviceList&) = delete;
    TVornUSBWinDeviceList& operator=(const TVornUSBWinDeviceList&) = delete;

    // Appends a device with these ids; raises (adding nothing) for an invalid id.
    TVornUSBWinDevice& New(const std::string& AVendorID, const std::string& AProductID);
    int FindDeviceByGUID(const std::string& AGUID) const;
    int FindDeviceByDescription(const std::string& ADeviceName);

    int Count() const noexcept { return static_cast<int>(fs_itens.size()); }
    TVornUSBWinDevice& Items(int Index) { return *fs_itens.at(static_cast<std::size_t>(Index)); }
    TVornUSBWinDevice& GetItem(int Index) { return Items(Index); }
    void Delete(int Index);
    void Clear() noexcept { fs_itens.clear(); }
    TVornUSBIDDataBase& Database() noexcept { return *FDataBase; }

private:
    std::vector<std::unique_ptr<TVornUSBWinDevice>> fs_itens;
    std::unique_ptr<TVornUSBIDDataBase> FDataBase;
};

// The port in a friendly name: "COM3" from "... (COM3)", "/dev/ttyUSB0" from
// "... (/dev/ttyUSB0)" (in any case); empty when there is none.
std::string ExtractCOMPort(const std::string& Texto);
// Texto with that port replaced by "VCOM", so names compare whatever
// number the system gave the adapter.
std::string ReplaceCOMByVCOM(const std::string& Texto);

class TVornUSBWinDeviceAPI {
public:
    TVornUSBWinDeviceAPI();
    ~TVornUSBWinDeviceAPI();
    TVornUSBWinDeviceAPI(const TVornUSBWinDeviceAPI&) = delete;
    TVornUSBWinDeviceAPI& operator=(const TVornUSBWinDeviceAPI&) = delete;

    // --- discovery (sysfs). A null list means the channel's own.
    void LoadAPI() noexcept { FLoaded = true; }
    void UnLoadAPI() noexcept { FLoaded = false; }
    int FindUSBPrinters(TVornUSBWinDeviceList* ADeviceList = nullptr);
    int FindUSBKnownDevices(TVornUSBWinDeviceList* ADeviceList = nullptr);

    // --- the channel
    void Connect(const std::string& AInterfaceName);
    void Close();
    void Purge();
    int SendData(const std::string& AData, int ATimeout);
    std::string ReceivePacket(int ATimeOut);
    std::string ReceiveNumBytes(int BytesToRead, int ATimeout);
    std::string ReceiveTerminated(const std::string& ATerminator, int ATimeOut);
    void DoLog(const std::string& AMessage, bool Translate, bool AddTimeStamp);

    bool Loaded() const noexcept { return FLoaded; }
    TVornUSBWinDeviceList& DeviceList() noexcept { return *FDeviceList; }
    TVornUSBIDDataBase& DataBase() noexcept { return FDeviceList->Database(); }
    int DeviceIndex() const noexcept { return FDeviceIndex; }
    void SetDeviceIndex(int Value);
    TVornUSBHardwareType HardwareType() const noexcept { return FHardwareType; }
    void SetHardwareType(TVornUSBHardwareType Value) noexcept { FHardwareType = Value; }
    int USBHandle() const noexcept { return FNode.Handle(); }
    const std::string& InterfaceName() const noexcept { return FInterfaceName; }
    bool Active() const noexcept { return FNode.InstanceActive(); }
    int TimeOut() const noexcept { return FTimeOut; }
    void SetTimeOut(int Value) noexcept { FTimeOut = Value; }
    const TVornGravarLog& OnLog() const noexcept { return FOnLog; }
    void SetOnLog(TVornGravarLog Value) { FOnLog = std::move(Value); }
    const std::string& LogFile() const noexcept { return FLogFile; }
    void SetLogFile(const std::string& Value) { FLogFile = Value; }
    // Bytes received and not handed out yet.
    const std::string& InternalBuffer() const noexcept { return FInternalBuffer; }

    static constexpr int kPedaco = 1024;  // bytes one read asks for

private:
    int TempoEfetivo(int ATimeOut) const noexcept { return ATimeOut == 0 ? FTimeOut : ATimeOut; }
    void ExigirAberto();
    void GuardarNoBuffer(const std::string& bytes);

    bool FLoaded = false;
    std::unique_ptr<TVornUSBWinDeviceList> FDeviceList;
    TVornUSBNode FNode;
    std::string FInterfaceName;
    int FDeviceIndex = -1;
    int FTimeOut = 1000;
    std::string FInternalBuffer;
    std::string FLogFile;
    TVornGravarLog FOnLog;
    TVornUSBHardwareType FHardwareType = TVornUSBHardwareType::htUnknown;
};

}  // namespace vornbal
