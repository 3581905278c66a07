/*
 * Keeps one USB device's ids and reported names, and builds the name it is shown by. Kind, vendor,
 * model and protocol come from the owner's id database on first use and are then cached; changing
 * an id drops the cache. The helpers at the end find the port inside a friendly name and mask it,
 * so that names can be compared whatever port was assigned.
 */
#include "device/usb/VornUSBDeviceRecord.h"

#include "device/usb/VornUSBDeviceList.h"
#include "util/VornUtil.h"

namespace vornbal {

namespace {

// To join A and B: B only when it has more than blanks, after ", " when A has text.
std::string Juntar(const std::string& a, const std::string& b) {
    if (Aparar(b).empty()) return a;
    return a.empty() ? b : a + ", " + b;
}

// "1234, abcd": the name of a device the database does not know.
bool FormaDeReserva(const std::string& nome) {
    // The length test comes first because it keeps nome[4] and the four characters from position 6
    // within the string.
    return nome.size() >= 10 && EhHexadecimal(nome.substr(0, 4)) && nome[4] == ',' &&
           EhHexadecimal(nome.substr(6, 4));
}

std::size_t AcharSemCaixa(const std::string& texto, const std::string& sub) {
    return MaiusculasAscii(texto).find(MaiusculasAscii(sub));
}

}  // namespace

// ---------------------------------------------------------------------------
// TVornUSBWinDevice

TVornUSBWinDevice::TVornUSBWinDevice(TVornUSBWinDeviceList* AOwner) : FOwner(AOwner) { Clear(); }

void TVornUSBWinDevice::Clear() {
    FVornProtocol = 0;
    FClassGUID.clear();
    FDeviceKind = TVornUSBHardwareType::htUnknown;
    FFrendlyName.clear();
    FGUID.clear();
    FHardwareID.clear();
    FManufacturer.clear();
    FDeviceInterface.clear();
    FProductID.clear();
    FProductModel.clear();
    FUSBPort.clear();
    FVendorID.clear();
    FVendorName.clear();
    FDescriptionsLoaded = false;
}

std::string TVornUSBWinDevice::MinusculasGUID(const std::string& Value) { return MinusculasAscii(Value); }

void TVornUSBWinDevice::CarregarDescricoes() {
    if (FDescriptionsLoaded) return;
    FVendorName.clear();
    FProductModel.clear();
    FDeviceKind = TVornUSBHardwareType::htUnknown;
    // Without an owner there is no database, so the names stay empty and the kind unknown.
    if (FOwner != nullptr)
        FOwner->Database().FindDeviceByID(FVendorID, FProductID, FVendorName, FProductModel, FVornProtocol,
                                          FDeviceKind);
    // Reached only if the lookup did not raise; after an exception the next getter tries again.
    FDescriptionsLoaded = true;
}

TVornUSBHardwareType TVornUSBWinDevice::DeviceKind() {
    CarregarDescricoes();
    return FDeviceKind;
}

const std::string& TVornUSBWinDevice::VendorName() {
    CarregarDescricoes();
    return FVendorName;
}

const std::string& TVornUSBWinDevice::ProductModel() {
    CarregarDescricoes();
    return FProductModel;
}

int TVornUSBWinDevice::VornProtocol() {
    CarregarDescricoes();
    return FVornProtocol;
}

std::string TVornUSBWinDevice::DeviceVornName() {
    std::string nome;
    // A comma means the model text already carries its brand. "X1" from vendor "Acme" becomes
    // "Acme, X1", while "Brand, X1" is left as it is.
    if (ProductModel().find(',') == std::string::npos) nome = Juntar(nome, VendorName());
    nome = Juntar(nome, ProductModel());
    // Neither name is known: ids 1234 and abcd give "1234, abcd", the form FormaDeReserva
    // recognises.
    if (nome.empty()) nome = FVendorID + ", " + FProductID;
    return nome;
}

std::string TVornUSBWinDevice::DeviceName() {
    std::string nome = DeviceVornName();
    // Unknown to the database: the name the device gives itself says more.
    if (!FFrendlyName.empty() && FormaDeReserva(nome)) return FFrendlyName;
    return nome;
}

void TVornUSBWinDevice::SetVendorID(const std::string& Value) {
    if (Value == FVendorID) return;
    ValidarIDUSB("VendorID", Value);
    // Stored in lower case, the form in which the built-in table writes its ids.
    FVendorID = MinusculasAscii(Value);
    FDescriptionsLoaded = false;
}

void TVornUSBWinDevice::SetProductID(const std::string& Value) {
    if (Value == FProductID) return;
    ValidarIDUSB("ProductID", Value);
    FProductID = MinusculasAscii(Value);
    FDescriptionsLoaded = false;
}

// ---------------------------------------------------------------------------
// Names

std::string ExtractCOMPort(const std::string& Texto) {
    std::size_t abre = Texto.find("(COM");
    // The position found in the upper-case copy is used on Texto itself, so the conversion must
    // keep the length unchanged.
    if (abre == std::string::npos) abre = AcharSemCaixa(Texto, "(/dev/tty");
    if (abre == std::string::npos) return {};
    const std::size_t fecha = Texto.find(')', abre);
    if (fecha == std::string::npos) return {};
    // In "Adapter (COM3)" the parentheses are at 8 and 13, so 4 characters are taken from 9:
    // "COM3".
    return Texto.substr(abre + 1, fecha - abre - 1);
}

std::string ReplaceCOMByVCOM(const std::string& Texto) {
    const std::string porta = ExtractCOMPort(Texto);
    return porta.empty() ? Texto : SubstituirTodos(Texto, porta, "VCOM");
}

}  // namespace vornbal
