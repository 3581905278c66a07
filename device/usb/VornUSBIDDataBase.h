#pragma once
// The USB id database: vendor and product names, kind and protocol per id
// pair, from VornUSBID.ini or the built-in table.

#include <cstdint>
#include <string>

#include "util/VornIni.h"

namespace vornbal {

enum class TVornUSBHardwareType : std::uint8_t { htUnknown, htPOSPrinter, htLabelPrinter, htFiscal };
const char* ToString(TVornUSBHardwareType value) noexcept;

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

// Raises "<nome> inválido [valor]" unless valor is a hexadecimal id.
void ValidarIDUSB(const char* nome, const std::string& valor);

}  // namespace vornbal
