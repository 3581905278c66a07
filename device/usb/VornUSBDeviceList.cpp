/*
 * Holds the USB devices found and searches them by GUID or by name. Each device is created with a
 * pointer back to the list, through which it reaches the shared id database when its names are
 * first asked for.
 */
#include "device/usb/VornUSBDeviceList.h"

#include "util/VornUtil.h"

namespace vornbal {

// ---------------------------------------------------------------------------
// TVornUSBWinDeviceList

TVornUSBWinDeviceList::TVornUSBWinDeviceList(const std::string& ADataBaseFileName)
    : FDataBase(std::make_unique<TVornUSBIDDataBase>(ADataBaseFileName)) {}

TVornUSBWinDevice& TVornUSBWinDeviceList::New(const std::string& AVendorID, const std::string& AProductID) {
    auto device = std::make_unique<TVornUSBWinDevice>(this);
    // The ids are set before the device joins the list, so an exception from a setter leaves the
    // list unchanged.
    device->SetVendorID(AVendorID);
    device->SetProductID(AProductID);
    fs_itens.push_back(std::move(device));
    return *fs_itens.back();
}

void TVornUSBWinDeviceList::Delete(int Index) {
    // Index must be from 0 to Count() - 1. The device is destroyed, so references obtained from
    // New or Items become invalid.
    fs_itens.erase(fs_itens.begin() + Index);
}

int TVornUSBWinDeviceList::FindDeviceByGUID(const std::string& AGUID) const {
    if (fs_itens.empty() || Aparar(AGUID).empty()) return -1;
    // SetGUID stores lower case, so the searched value is lowered to match.
    const std::string guid = MinusculasAscii(AGUID);
    for (std::size_t i = 0; i < fs_itens.size(); ++i)
        if (fs_itens[i]->GUID() == guid) return static_cast<int>(i);
    return -1;
}

int TVornUSBWinDeviceList::FindDeviceByDescription(const std::string& ADeviceName) {
    if (fs_itens.empty()) return -1;
    // No name asked for means the first device.
    if (ADeviceName.empty()) return 0;
    const std::size_t tamanho = ADeviceName.size();
    const std::string procurado = MaiusculasAscii(ReplaceCOMByVCOM(ADeviceName));
    for (std::size_t i = 0; i < fs_itens.size(); ++i)
        if (MaiusculasAscii(ReplaceCOMByVCOM(fs_itens[i]->DeviceName())).substr(0, tamanho) == procurado)
            return static_cast<int>(i);
    // No name starts so: the maker's, as the database or the device gives
    // it ("USB:Dymo" for a scale listed by its product name).
    for (std::size_t i = 0; i < fs_itens.size(); ++i)
        for (const std::string* fabricante : {&fs_itens[i]->VendorName(), &fs_itens[i]->Manufacturer()})
            if (!fabricante->empty() && MaiusculasAscii(*fabricante).substr(0, tamanho) == procurado)
                return static_cast<int>(i);
    return -1;
}

}  // namespace vornbal
