/*
 * Maps a vendor and product id pair to names, device kind and protocol. The table is INI text,
 * read from a file when there is one and otherwise taken from the text compiled in below. Loading
 * waits for the first lookup, and FLoaded records that it succeeded. A lookup reads the vendor's
 * name from [Vendors] and the product's line from the section named after the vendor id, then
 * splits that line into its fields.
 */
#include "device/usb/VornUSBIDDataBase.h"

#include <climits>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "util/VornUtil.h"

namespace vornbal {

namespace {

// A database file is a few kilobytes; one far larger is not one.
constexpr std::size_t kMaxArquivoIni = 1024 * 1024;

bool ArquivoExiste(const std::string& nome) {
    // The error_code overload turns a failed check into false instead of an exception.
    std::error_code ec;
    return std::filesystem::is_regular_file(nome, ec);
}

// A whole number with 0 for bad text (blanks before it are allowed).
int InteiroOuZero(const std::string& texto) {
    // Parsed in 64 bits so that the range is checked before narrowing: "3000000000" gives 0 rather
    // than a wrapped number.
    std::int64_t valor = 0;
    if (!ConverterInteiro(texto, valor) || valor < INT_MIN || valor > INT_MAX) return 0;
    return static_cast<int>(valor);
}

}  // namespace

void ValidarIDUSB(const char* nome, const std::string& valor) {
    if (!EhHexadecimal(valor)) throw Exception(std::string(nome) + " inválido [" + valor + "]");
}

const char* ToString(TVornUSBHardwareType value) noexcept {
    switch (value) {
        case TVornUSBHardwareType::htUnknown: return "htUnknown";
        case TVornUSBHardwareType::htPOSPrinter: return "htPOSPrinter";
        case TVornUSBHardwareType::htLabelPrinter: return "htLabelPrinter";
        case TVornUSBHardwareType::htFiscal: return "htFiscal";
    }
    // Reached for a value outside the enumeration, which a cast can produce.
    return "";
}

// ---------------------------------------------------------------------------
// TVornUSBIDDataBase

const char* TVornUSBIDDataBase::BuiltIn() noexcept {
    // Trailing fields may be left out: product 0b00 of vendor 1753 has a description alone, so its
    // kind stays htUnknown and its protocol 0.
    return R"INI(; USB id database of vornbal.
; [Vendors]: vendor id = vendor name.
; [vendor id]: product id = description;kind;protocol
;   kind: 0 various, 1 POS printer, 2 label printer, 3 fiscal device.
;   A description with "," is shown without the vendor name (brand,model).
; Protocols of the POS printers: 0 EscBematech, 1 EscPosEpson, 2 EscDaruma,
;   3 EscVox, 4 EscDiebold, 5 EscEpsonP2, 6 CustomPos, 7 EscPosStar,
;   8 EscZJiang, 9 GPrinter, 10 EscPosTanca, 11 EscBematechNew, 12 EscSunmi.
; Protocols of the label printers: 0 ZPL, 1 EPL, 2 PPLA, 3 PPLB, 4 ESCLabel.
; Protocols of the fiscal devices: 0 none, 1 ECF, 2 SAT, 3 MFe.

[Vendors]
0483=STMicroelectronics
04b8=Epson
0525=PLX Technology
067b=Prolific
0a5f=Zebra
0b1b=Bematech
0dd4=Custom
0fe6=Sospita
154f=Shandong New
1753=Gertec
1cbe=Texas Instruments
1c8a=Shin Heung
20d1=Dascom
23b8=Daruma
2d84=Zhuhai J-Speed
3036=Control iD
324f=Sunmi

[0483]
5742=Tec Toy,Q4;1;10
5743=Tanca,TP-550;1;10

[04b8]
0202=USB Controller;0;1
0e03=TM-T20;1;1
0e27=TM-T20X;1;1

[0525]
a4a7=Tanca, TS-1000;3;2

[067b]
2303=USB-to-Serial Comm Port;0

[0a5f]
00d3=GC420t;2;0

[0b1b]
0003=MP-4200 TH;1;0
0006=MP-5100 TH;1;2
0007=MP-2800 TH;1;1

[0dd4]
018e=Q3X;1;7
818e=Q3X;1;7

[0fe6]
811e=Tanca, TP-650;1;10

[154f]
1000=Elgin, L42;2;0
1300=Sunmi, NT210;1;0

[1cbe]
0002=Dimep, D-Print 250;1;1

[1c8a]
3001=Sweda, SI-300S;1;1
3002=Sweda, SI-300S;1;1

[1753]
0b00=G250

[20d1]
0700=Elgin, L42 PRO;2;0
7007=Elgin, I7;1;1
7008=Elgin, I9;1;1

[2d84]
7589=Elgin, L42DT;2;0
71a9=Tanca, TLP-300;2;0

[23b8]
0005=DR800;1;3

[3036]
0001=Print iD;1;1

[324f]
00d2=NT312;1;12
)INI";
}

TVornUSBIDDataBase::TVornUSBIDDataBase(const std::string& ADataBaseFileName, const std::string& AResourceName)
    : FFileName(ADataBaseFileName.empty() ? PastaDoPrograma() + "VornUSBID.ini" : ADataBaseFileName),
      FResourceName(AResourceName.empty() ? std::string("VornUSBID") : AResourceName) {
    Clear();
}

void TVornUSBIDDataBase::Clear() {
    FLoaded = false;
    FIni.Limpar();
}

bool TVornUSBIDDataBase::Load() {
    // Old contents go first, so if reading or parsing raises, FLoaded stays false and the next
    // lookup loads again.
    Clear();
    // A missing file, or a path that is not a regular file, selects the built-in table; a file
    // that exists but cannot be read raises instead.
    if (!FFileName.empty() && ArquivoExiste(FFileName)) {
        std::string texto;
        const TLeituraArquivo leitura = LerArquivoLimitado(FFileName, kMaxArquivoIni, texto);
        if (leitura != TLeituraArquivo::Lido)
            throw Exception("Arquivo: " + FFileName +
                            (leitura == TLeituraArquivo::GrandeDemais ? " grande demais" : " não pode ser lido"));
        FIni.Carregar(texto, FFileName);
    } else {
        FIni.Carregar(BuiltIn(), FResourceName);
    }
    FLoaded = true;
    return FLoaded;
}

void TVornUSBIDDataBase::SetFileName(const std::string& Value) {
    if (Value == FFileName) return;
    // Checked before anything changes, so a wrong name leaves the current file and contents in
    // place. An empty name passes and selects the built-in table.
    if (!Value.empty() && !ArquivoExiste(Value)) throw Exception("Arquivo: " + Value + " não encontrado");
    FFileName = Value;
    Load();
}

bool TVornUSBIDDataBase::FindDeviceByID(const std::string& AVendorID, const std::string& AProductID,
                                        std::string& AVendorName, std::string& AProductModel, int& AVornProtocol,
                                        TVornUSBHardwareType& ADeviceKind) {
    // The outputs are reset before the ids are checked, so they hold no values from an earlier
    // device even when the check raises.
    AVendorName.clear();
    AProductModel.clear();
    AVornProtocol = 0;
    ADeviceKind = TVornUSBHardwareType::htUnknown;
    ValidarIDUSB("VendorID", AVendorID);
    ValidarIDUSB("ProductID", AProductID);
    if (!FLoaded) Load();

    AVendorName = FIni.Valor("Vendors", AVendorID);
    const std::string valor = FIni.Valor(AVendorID, AProductID);
    // Fields split at ";" with no quoting: description;kind;protocol.
    std::vector<std::string> campos;
    std::size_t inicio = 0;
    // "Model;1;5" gives "Model", "1" and "5", hence htPOSPrinter with protocol 5. Text after a
    // third ";" is ignored, and an empty value yields no fields.
    for (std::size_t fim; !valor.empty() && campos.size() < 3; inicio = fim + 1) {
        fim = valor.find(';', inicio);
        campos.push_back(valor.substr(inicio, fim == std::string::npos ? std::string::npos : fim - inicio));
        if (fim == std::string::npos) break;
    }
    if (!campos.empty()) AProductModel = campos[0];
    if (campos.size() > 1) {
        // A kind outside the enumeration is "various".
        const int tipo = InteiroOuZero(campos[1]);
        // The numbers in the table are the enumerators' own values, so a new enumerator needs this
        // limit raised. Text that is not a number has already become 0, htUnknown.
        if (tipo >= 0 && tipo <= 3) ADeviceKind = static_cast<TVornUSBHardwareType>(tipo);
    }
    if (campos.size() > 2) AVornProtocol = InteiroOuZero(campos[2]);
    // One name is enough: a known vendor with an unlisted product still counts as found.
    return !AVendorName.empty() || !AProductModel.empty();
}

}  // namespace vornbal
