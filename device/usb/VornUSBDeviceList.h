#pragma once
// The list of USB devices found, with the id database that names them.

#include <memory>
#include <string>
#include <vector>

#include "device/usb/VornUSBDeviceRecord.h"
#include "device/usb/VornUSBIDDataBase.h"

namespace vornbal {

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

}  // namespace vornbal
