#pragma once
// The USB channel: finds the devices and talks to the node of one of them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device/usb/VornUSBNode.h"
#include "device/usb/VornUSBDeviceList.h"

namespace vornbal {

// A log line on its way to the file; the handler sets Tratado when it has
// dealt with it, and the file is then skipped.
using TVornGravarLog = std::function<void(const std::string& ALogLine, bool& Tratado)>;

// What a USB port name leads to: a node of the USB channel, a serial
// adapter's tty (the serial transport's), or a HID device's reports.
enum class TVornTipoNo { USB, Terminal, HID };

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
    // The node a name leads to, with the device list looked at afresh, and
    // its kind: a serial adapter's tty is opened by the serial transport
    // with its line settings, a HID scale's node (or "HID:" and a path) by
    // the HID transport. Raises as Connect does.
    std::string ResolverNo(const std::string& AInterfaceName, TVornTipoNo& Tipo);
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
