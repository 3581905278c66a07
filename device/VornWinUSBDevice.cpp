/*
 * Finds USB printers, serial adapters and other known devices, and exchanges bytes with one of
 * them through its device node. Discovery fills a list whose entries look up maker, model, kind
 * and protocol on first use, in an INI database read from a file or from the built-in text.
 * Connect picks an entry by description, or takes a path under /dev/, and opens the node that
 * SendData and ReceivePacket then use. ReceiveNumBytes and ReceiveTerminated gather packets in
 * FInternalBuffer, which they share, so bytes left over by one call serve the next.
 */
#include "device/VornWinUSBDevice.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>

#include "device/VornUSBSysfs.h"
#include "util/VornUtil.h"

namespace vornbal {

namespace {

// Interface classes the devices are filed under; stored settings carry them.
constexpr const char* kGUIDImpressoras = "{28D78FAD-5A12-11D1-AE5B-0000F803A8C2}";
constexpr const char* kGUIDPortas = "{4D36E978-E325-11CE-BFC1-08002BE10318}";
constexpr const char* kGUIDDispositivos = "{A5DCBF10-6530-11D2-901F-00C04FB951ED}";

// A database file is a few kilobytes; one far larger is not one.
constexpr std::size_t kMaxArquivoIni = 1024 * 1024;

bool ArquivoExiste(const std::string& nome) {
    // With an error_code the query does not throw on a file system error; a missing path, a
    // directory or a failed query gives false.
    std::error_code ec;
    return std::filesystem::is_regular_file(nome, ec);
}

// A whole number with 0 for bad text (blanks before it are allowed).
int InteiroOuZero(const std::string& texto) {
    std::int64_t valor = 0;
    // The conversion yields 64 bits, so a number beyond int, such as 3000000000, must become 0
    // here before the narrowing cast.
    if (!ConverterInteiro(texto, valor) || valor < INT_MIN || valor > INT_MAX) return 0;
    return static_cast<int>(valor);
}

// Throws with the field name and the offending value. The setters call it before storing an id, so
// a refused value leaves the old one in place.
void ValidarID(const char* nome, const std::string& valor) {
    if (!EhHexadecimal(valor)) throw Exception(std::string(nome) + " inválido [" + valor + "]");
}

// To join A and B: B only when it has more than blanks, after ", " when A has text.
std::string Juntar(const std::string& a, const std::string& b) {
    if (Aparar(b).empty()) return a;
    return a.empty() ? b : a + ", " + b;
}

// "1234, abcd": the name of a device the database does not know.
bool FormaDeReserva(const std::string& nome) {
    // Ten characters are needed before the fixed positions are read: digits at 0 to 3, the comma
    // at 4 and digits at 6 to 9. The character at 5 is not checked, and text after the tenth is
    // accepted.
    return nome.size() >= 10 && EhHexadecimal(nome.substr(0, 4)) && nome[4] == ',' &&
           EhHexadecimal(nome.substr(6, 4));
}

// The index is found in an upper-cased copy but ExtractCOMPort applies it to the original text, so
// the conversion must keep the length unchanged.
std::size_t AcharSemCaixa(const std::string& texto, const std::string& sub) {
    return MaiusculasAscii(texto).find(MaiusculasAscii(sub));
}

}  // namespace

const char* ToString(TVornUSBHardwareType value) noexcept {
    switch (value) {
        case TVornUSBHardwareType::htUnknown: return "htUnknown";
        case TVornUSBHardwareType::htPOSPrinter: return "htPOSPrinter";
        case TVornUSBHardwareType::htLabelPrinter: return "htLabelPrinter";
        case TVornUSBHardwareType::htFiscal: return "htFiscal";
    }
    return "";
}

// ---------------------------------------------------------------------------
// TVornUSBIDDataBase

const char* TVornUSBIDDataBase::BuiltIn() noexcept {
    // Load parses this text when there is no database file. Its ids are in lower case, the form
    // that SetVendorID and SetProductID store and then use as section and key.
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

// An empty argument selects the default name. No file is read here: Clear leaves FLoaded false,
// and the first FindDeviceByID loads the data.
TVornUSBIDDataBase::TVornUSBIDDataBase(const std::string& ADataBaseFileName, const std::string& AResourceName)
    : FFileName(ADataBaseFileName.empty() ? PastaDoPrograma() + "VornUSBID.ini" : ADataBaseFileName),
      FResourceName(AResourceName.empty() ? std::string("VornUSBID") : AResourceName) {
    Clear();
}

void TVornUSBIDDataBase::Clear() {
    // Dropping the flag together with the contents makes the next lookup load again instead of
    // searching an empty table.
    FLoaded = false;
    FIni.Limpar();
}

// A missing file falls back to the built-in text, but one that exists and is too large or
// unreadable throws, so a damaged database does not go unnoticed. The function returns true or
// throws.
bool TVornUSBIDDataBase::Load() {
    Clear();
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
    // Set after the parse, so a load that throws leaves the flag false and the next lookup tries
    // again.
    FLoaded = true;
    return FLoaded;
}

void TVornUSBIDDataBase::SetFileName(const std::string& Value) {
    if (Value == FFileName) return;
    // An empty name is accepted because Load then uses the built-in text; any other name must be
    // an existing regular file.
    if (!Value.empty() && !ArquivoExiste(Value)) throw Exception("Arquivo: " + Value + " não encontrado");
    FFileName = Value;
    Load();
}

bool TVornUSBIDDataBase::FindDeviceByID(const std::string& AVendorID, const std::string& AProductID,
                                        std::string& AVendorName, std::string& AProductModel, int& AVornProtocol,
                                        TVornUSBHardwareType& ADeviceKind) {
    // The outputs are reset before the ids are validated, so they hold neutral values even when
    // ValidarID throws.
    AVendorName.clear();
    AProductModel.clear();
    AVornProtocol = 0;
    ADeviceKind = TVornUSBHardwareType::htUnknown;
    ValidarID("VendorID", AVendorID);
    ValidarID("ProductID", AProductID);
    if (!FLoaded) Load();

    AVendorName = FIni.Valor("Vendors", AVendorID);
    const std::string valor = FIni.Valor(AVendorID, AProductID);
    // Fields split at ";" with no quoting: description;kind;protocol.
    std::vector<std::string> campos;
    std::size_t inicio = 0;
    // Takes at most three fields, so anything after a third ";" is ignored. "Tec Toy,Q4;1;10"
    // gives "Tec Toy,Q4", "1" and "10", while "G250" gives one field and leaves kind and protocol
    // at their defaults. An empty value skips the loop.
    for (std::size_t fim; !valor.empty() && campos.size() < 3; inicio = fim + 1) {
        fim = valor.find(';', inicio);
        campos.push_back(valor.substr(inicio, fim == std::string::npos ? std::string::npos : fim - inicio));
        if (fim == std::string::npos) break;
    }
    if (!campos.empty()) AProductModel = campos[0];
    if (campos.size() > 1) {
        // A kind outside the enumeration is "various".
        const int tipo = InteiroOuZero(campos[1]);
        if (tipo >= 0 && tipo <= 3) ADeviceKind = static_cast<TVornUSBHardwareType>(tipo);
    }
    if (campos.size() > 2) AVornProtocol = InteiroOuZero(campos[2]);
    // A known vendor is enough for success, so a true result may come with an empty product model.
    return !AVendorName.empty() || !AProductModel.empty();
}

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
    FDeviceInterface.clear();
    FProductID.clear();
    FProductModel.clear();
    FUSBPort.clear();
    FVendorID.clear();
    FVendorName.clear();
    FDescriptionsLoaded = false;
}

std::string TVornUSBWinDevice::MinusculasGUID(const std::string& Value) { return MinusculasAscii(Value); }

// Looks the device up once and caches the answer; changing either id clears the flag and forces a
// new lookup. The flag is set last, so a lookup that throws is repeated on the next access.
void TVornUSBWinDevice::CarregarDescricoes() {
    if (FDescriptionsLoaded) return;
    FVendorName.clear();
    FProductModel.clear();
    FDeviceKind = TVornUSBHardwareType::htUnknown;
    if (FOwner != nullptr)
        FOwner->Database().FindDeviceByID(FVendorID, FProductID, FVendorName, FProductModel, FVornProtocol,
                                          FDeviceKind);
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

// Builds "vendor, model" unless the model already contains a comma, which marks a description that
// carries its own brand. Product 0b00 of vendor 1753 gives "Gertec, G250", while "Tec Toy,Q4"
// stays as it is. With neither name known, the two ids are joined in the form FormaDeReserva
// recognises.
std::string TVornUSBWinDevice::DeviceVornName() {
    std::string nome;
    if (ProductModel().find(',') == std::string::npos) nome = Juntar(nome, VendorName());
    nome = Juntar(nome, ProductModel());
    if (nome.empty()) nome = FVendorID + ", " + FProductID;
    return nome;
}

// The database name wins over the device's own name, except when it is merely the pair of ids.
std::string TVornUSBWinDevice::DeviceName() {
    std::string nome = DeviceVornName();
    // Unknown to the database: the name the device gives itself says more.
    if (!FFrendlyName.empty() && FormaDeReserva(nome)) return FFrendlyName;
    return nome;
}

void TVornUSBWinDevice::SetVendorID(const std::string& Value) {
    if (Value == FVendorID) return;
    ValidarID("VendorID", Value);
    // Stored in lower case after validation. The cached descriptions belong to the old id, so the
    // flag is cleared with it.
    FVendorID = MinusculasAscii(Value);
    FDescriptionsLoaded = false;
}

void TVornUSBWinDevice::SetProductID(const std::string& Value) {
    if (Value == FProductID) return;
    ValidarID("ProductID", Value);
    FProductID = MinusculasAscii(Value);
    FDescriptionsLoaded = false;
}

// ---------------------------------------------------------------------------
// TVornUSBWinDeviceList

TVornUSBWinDeviceList::TVornUSBWinDeviceList(const std::string& ADataBaseFileName)
    : FDataBase(std::make_unique<TVornUSBIDDataBase>(ADataBaseFileName)) {}

// Both ids are validated before the entry is added, so a bad one throws and leaves the list as it
// was. The returned reference points to a separately allocated object: it survives growth of the
// list but not deletion of that entry.
TVornUSBWinDevice& TVornUSBWinDeviceList::New(const std::string& AVendorID, const std::string& AProductID) {
    auto device = std::make_unique<TVornUSBWinDevice>(this);
    device->SetVendorID(AVendorID);
    device->SetProductID(AProductID);
    fs_itens.push_back(std::move(device));
    return *fs_itens.back();
}

// Index must be an existing position, as it is not checked. Later entries move down by one, and
// references to the deleted entry become invalid.
void TVornUSBWinDeviceList::Delete(int Index) {
    fs_itens.erase(fs_itens.begin() + Index);
}

// Returns the first match, which FindUSBKnownDevices relies on to spot repeats, or -1 for a blank
// argument. Only the argument is lowered, so the stored value must already be in lower case to
// match.
int TVornUSBWinDeviceList::FindDeviceByGUID(const std::string& AGUID) const {
    if (fs_itens.empty() || Aparar(AGUID).empty()) return -1;
    const std::string guid = MinusculasAscii(AGUID);
    for (std::size_t i = 0; i < fs_itens.size(); ++i)
        if (fs_itens[i]->GUID() == guid) return static_cast<int>(i);
    return -1;
}

int TVornUSBWinDeviceList::FindDeviceByDescription(const std::string& ADeviceName) {
    // The empty list is tested first, so the 0 returned for an empty name refers to an existing
    // entry.
    if (fs_itens.empty()) return -1;
    if (ADeviceName.empty()) return 0;
    const std::size_t tamanho = ADeviceName.size();
    // Both sides have their port replaced by "VCOM" and are compared without regard to case, so a
    // changed port does not prevent a match. A searched name without a port in parentheses matches
    // as a prefix, and the first entry that fits wins.
    const std::string procurado = MaiusculasAscii(ReplaceCOMByVCOM(ADeviceName));
    for (std::size_t i = 0; i < fs_itens.size(); ++i)
        if (MaiusculasAscii(ReplaceCOMByVCOM(fs_itens[i]->DeviceName())).substr(0, tamanho) == procurado)
            return static_cast<int>(i);
    return -1;
}

// ---------------------------------------------------------------------------
// Names

std::string ExtractCOMPort(const std::string& Texto) {
    // The port is the text between the opening parenthesis and the next closing one: "Scale
    // (COM3)" gives "COM3" and "Scale (/dev/ttyUSB0)" gives "/dev/ttyUSB0". The COM form is tried
    // first and is case-sensitive. A missing marker or closing parenthesis gives an empty result.
    std::size_t abre = Texto.find("(COM");
    if (abre == std::string::npos) abre = AcharSemCaixa(Texto, "(/dev/tty");
    if (abre == std::string::npos) return {};
    const std::size_t fecha = Texto.find(')', abre);
    if (fecha == std::string::npos) return {};
    return Texto.substr(abre + 1, fecha - abre - 1);
}

// "Scale (COM3)" and "Scale (COM7)" both become "Scale (VCOM)", which lets FindDeviceByDescription
// compare them. Text without a port comes back unchanged.
std::string ReplaceCOMByVCOM(const std::string& Texto) {
    const std::string porta = ExtractCOMPort(Texto);
    return porta.empty() ? Texto : SubstituirTodos(Texto, porta, "VCOM");
}

// ---------------------------------------------------------------------------
// TVornUSBWinDeviceAPI: discovery

TVornUSBWinDeviceAPI::TVornUSBWinDeviceAPI() : FDeviceList(std::make_unique<TVornUSBWinDeviceList>()) {
    FNode.RaiseExcept = true;
}

// The node closes with the channel; a close failure then has no one to tell.
TVornUSBWinDeviceAPI::~TVornUSBWinDeviceAPI() { UnLoadAPI(); }

namespace {

// Appends one entry per device found, without looking for repeats, and returns how many were
// added. The class GUID is the same for the whole batch.
int Acrescentar(TVornUSBWinDeviceList& lista, const std::vector<TVornUSBSysfsDevice>& achados, const char* guidClasse) {
    for (const auto& achado : achados) {
        TVornUSBWinDevice& d = lista.New(achado.VendorID, achado.ProductID);
        d.SetClassGUID(guidClasse);
        d.SetDeviceInterface(achado.Node);
        d.SetUSBPort(achado.USBPort);
        d.SetGUID(achado.DevicePath);
        d.SetHardwareID(achado.Modalias);
        // A blank product text is replaced by the name from the database, which loads the database
        // if it has not been read yet.
        const std::string nome = Aparar(achado.Product).empty() ? d.DeviceVornName() : achado.Product;
        // The node goes in parentheses at the end, the form ExtractCOMPort reads back. A device
        // without a node gets the bare name.
        d.SetFrendlyName(achado.Node.empty() ? nome : nome + " (" + achado.Node + ")");
    }
    return static_cast<int>(achados.size());
}

}  // namespace

// Clears the list, then adds printers, serial ports and finally the remaining known devices. That
// order matters: FindUSBKnownDevices drops an entry whose GUID is already listed, so the entries
// that have a printer or serial node must come first. A null argument means the object's own list.
int TVornUSBWinDeviceAPI::FindUSBPrinters(TVornUSBWinDeviceList* ADeviceList) {
    LoadAPI();
    TVornUSBWinDeviceList& lista = ADeviceList != nullptr ? *ADeviceList : *FDeviceList;
    lista.Clear();
    const std::string raiz = SysfsRoot();
    int total = Acrescentar(lista, ListarImpressorasUSB(raiz), kGUIDImpressoras);
    total += Acrescentar(lista, ListarSeriaisUSB(raiz), kGUIDPortas);
    return total + FindUSBKnownDevices(&lista);
}

int TVornUSBWinDeviceAPI::FindUSBKnownDevices(TVornUSBWinDeviceList* ADeviceList) {
    LoadAPI();
    TVornUSBWinDeviceList& lista = ADeviceList != nullptr ? *ADeviceList : *FDeviceList;
    // Entries from before this call are kept and not filtered; only those added below are
    // examined. Unlike FindUSBPrinters, this method does not clear the list.
    const int inicio = lista.Count();
    Acrescentar(lista, ListarDispositivosUSB(SysfsRoot()), kGUIDDispositivos);
    int mantidos = 0;
    for (int i = inicio; i < lista.Count();) {
        TVornUSBWinDevice& d = lista.Items(i);
        // An FHardwareType of htUnknown accepts any kind; otherwise the database must give the
        // device the same kind.
        const bool doTipo = FHardwareType == TVornUSBHardwareType::htUnknown || FHardwareType == d.DeviceKind();
        // The same device already listed through its printer or serial node.
        if (doTipo && !d.VendorName().empty() && lista.FindDeviceByGUID(d.GUID()) == i) {
            ++mantidos;
            ++i;
        } else {
            // The index stays put because the next entry slides into the freed place: after
            // deleting entry 2, the former entry 3 is examined as 2. The reference d is no longer
            // valid from here.
            lista.Delete(i);
        }
    }
    return mantidos;
}

// ---------------------------------------------------------------------------
// TVornUSBWinDeviceAPI: the channel

void TVornUSBWinDeviceAPI::SetDeviceIndex(int Value) {
    if (Value == FDeviceIndex) return;
    // Only the upper limit is tested; a negative value is valid and means that no list entry is
    // selected, as for a path given directly.
    if (Value >= FDeviceList->Count())
        throw Exception("Dispositivo USB num: " + std::to_string(Value) + " não existe");
    // Closes first, so the open node and the selected entry do not disagree. If closing throws,
    // the old index remains.
    Close();
    FDeviceIndex = Value;
}

void TVornUSBWinDeviceAPI::Connect(const std::string& AInterfaceName) {
    if (Active()) Close();
    std::string s = Aparar(AInterfaceName);
    // Drops "USB" in any case together with the one character after it: "USB:TM-T20" becomes
    // "TM-T20". "USB" alone becomes empty, which selects the first device in the list.
    if (MaiusculasAscii(s.substr(0, 3)) == "USB") s = Aparar(s.size() > 4 ? s.substr(4) : std::string());
    // A list that already has entries is reused, so a device plugged in later is not seen until a
    // discovery method is called again.
    if (FDeviceList->Count() == 0) FindUSBPrinters();
    if (!s.empty()) {
        if (!s.starts_with("/dev/")) {
            const int indice = FDeviceList->FindDeviceByDescription(s);
            // Stored before the test, so a failed search leaves no entry selected instead of the
            // previous one.
            SetDeviceIndex(indice);
            if (indice < 0) throw Exception("Erro, dispositivo [" + AInterfaceName + "] não encontrado");
        } else {
            SetDeviceIndex(-1);
        }
    } else {
        if (FDeviceList->Count() == 0) throw Exception("Nenhum dispositivo USB encontrado");
        SetDeviceIndex(0);
    }
    // For a list entry the node's path replaces the description in s; a path given directly
    // arrives here with index -1 and is used as it is.
    if (FDeviceIndex >= 0) {
        TVornUSBWinDevice& d = FDeviceList->Items(FDeviceIndex);
        s = d.DeviceInterface();
        // Listed from the bus alone: no kernel driver gives it a node, and
        // the library does not take devices away from drivers.
        if (s.empty())
            throw Exception("Dispositivo USB [" + d.DeviceName() + "] não tem um nó de dispositivo no sistema (" +
                            d.VendorID() + ":" + d.ProductID() + ", porta " + d.USBPort() + ")");
    }
    // A given path must name something under /dev, whatever dots it holds.
    const std::string caminho = std::filesystem::path(s).lexically_normal().string();
    // "/dev/../tmp/x" normalizes to "/tmp/x", which fails the prefix test and is reported as
    // ENODEV without an attempt to open it.
    const int erro = caminho.starts_with("/dev/") ? FNode.Open(caminho) : ENODEV;
    if (erro != 0)
        throw Exception("Erro " + ErroSistemaHexa(static_cast<std::uint32_t>(erro)) + " ao abrir o Porta USB " +
                        AInterfaceName);
    // Kept only after a successful open, in the caller's own spelling, for the message Close may
    // raise.
    FInterfaceName = AInterfaceName;
}

void TVornUSBWinDeviceAPI::Close() {
    if (!Active()) return;
    const int erro = FNode.Close();
    // The name is moved out before the error is thrown, so a failed close does not leave the old
    // interface name behind.
    const std::string nome = std::exchange(FInterfaceName, std::string());
    if (erro != 0)
        throw Exception("Erro " + ErroSistemaHexa(static_cast<std::uint32_t>(erro)) + " ao fechar a Porta USB " +
                        nome);
}

void TVornUSBWinDeviceAPI::Purge() {
    DoLog("Purge", false, true);
    // Without an open device the call is harmless: it logs "Purge" and returns without raising an
    // error.
    if (!Active()) return;
    DoLog("  RX", false, true);
    FNode.AbortInput();
    DoLog("  TX", false, true);
    FNode.AbortOutput();
}

void TVornUSBWinDeviceAPI::ExigirAberto() {
    if (!Active()) throw Exception("Dispositivo USB não está aberto");
}

int TVornUSBWinDeviceAPI::SendData(const std::string& AData, int ATimeout) {
    ExigirAberto();
    if (AData.empty()) return 0;
    const std::string quantos = std::to_string(AData.size());
    // The size is passed on as an int below, so a larger one must be refused before the cast.
    if (AData.size() > static_cast<std::size_t>(INT_MAX))
        throw Exception("Erro " + ErroSistemaHexa(EFBIG) + ", ao enviar " + quantos + " bytes para USB");
    FNode.WriteTimeout = TempoEfetivo(ATimeout);
    int escritos = 0;
    {
        const TVornRaiseGuard guarda(FNode, true);
        escritos = FNode.SendBuffer(AData.data(), static_cast<int>(AData.size()));
    }
    if (FNode.LastError() != ErroPorta::Nenhum) {
        // A failure without a system error number is shown as EIO, so the message does not carry
        // the code for success.
        const int erro = FNode.LastSystemError() != 0 ? FNode.LastSystemError() : EIO;
        throw Exception("Erro " + ErroSistemaHexa(static_cast<std::uint32_t>(erro)) + ", ao enviar " + quantos +
                        " bytes para USB");
    }
    // Reached when no error was recorded, so a short count means that time ran out. Output is
    // aborted before the exception is raised, and a partial count is not returned.
    if (escritos < static_cast<int>(AData.size())) {
        FNode.AbortOutput();
        throw Exception("Erro TimeOut, ao enviar " + quantos + " bytes para USB");
    }
    return escritos;
}

// Returns the bytes of the first read that brings any, at most kPedaco, and does not wait for
// more. An empty result means that the time ran out. FInternalBuffer is neither read nor changed
// here; gathering several packets is left to the callers.
std::string TVornUSBWinDeviceAPI::ReceivePacket(int ATimeOut) {
    ExigirAberto();
    const int tempo = TempoEfetivo(ATimeOut);
    DoLog("ReceivePacket: TimeOut: " + std::to_string(tempo), false, true);
    std::string resultado;
    const long long prazo = canal::DeadlineAfter(tempo);
    char pedaco[kPedaco];
    for (;;) {
        int erro = 0;
        // Reads before waiting, so data that has already arrived is returned even when the
        // deadline is very short.
        ssize_t lidos = FNode.ReadNow(pedaco, sizeof pedaco, erro);
        DoLog("  ReadFile: Err: " + std::to_string(erro), false, true);
        if (lidos == 0) {  // nothing yet: wait for the device, no longer than the deadline
            if (!FNode.WaitReadable(prazo)) {
                DoLog("  ReadFile: TimeOut", false, true);
                break;
            }
            lidos = FNode.ReadNow(pedaco, sizeof pedaco, erro);
        }
        if (lidos < 0) FNode.FalharLeitura(erro);  // the device went away or failed
        // A negative result is an error marker and would become a huge size if cast directly, so
        // it counts as no bytes.
        const std::size_t n = static_cast<std::size_t>(std::max<ssize_t>(lidos, 0));
        DoLog("  Err: " + std::to_string(erro == EAGAIN ? 0 : erro) + ", BytesReaded: " + std::to_string(n), false,
              true);
        if (n > 0) {
            resultado.assign(pedaco, n);
            DoLog("  Buffer Lido: " + resultado, true, true);
            break;
        }
        // Reached when the node was reported readable but gave no bytes; the loop then tries again
        // until the deadline.
        if (canal::NowMs() >= prazo) break;
    }
    return resultado;
}

void TVornUSBWinDeviceAPI::GuardarNoBuffer(const std::string& bytes) {
    // With a cap of 10, for instance, 8 stored bytes and 5 new ones make 13, and the oldest 3 are
    // erased.
    FInternalBuffer += bytes;
    // The same cap as every channel: the newest bytes are the ones awaited.
    if (FInternalBuffer.size() > TVornBlockChannel::MaxBuffer)
        FInternalBuffer.erase(0, FInternalBuffer.size() - TVornBlockChannel::MaxBuffer);
}

namespace {

// What is left of a read's time, at least 1 ms (0 would mean the default).
int Restante(long long prazo) {
    // A deadline passed 5 ms ago gives -5, which is raised to 1.
    return static_cast<int>(std::clamp<long long>(prazo - canal::NowMs(), 1, INT_MAX));
}

}  // namespace

// Serves the request from FInternalBuffer first and reads packets only while it is short. If 4
// bytes are asked for and two packets of 3 arrive, 4 are returned and 2 stay for the next call.
std::string TVornUSBWinDeviceAPI::ReceiveNumBytes(int BytesToRead, int ATimeout) {
    if (BytesToRead <= 0) return {};
    const int tempo = TempoEfetivo(ATimeout);
    DoLog("ReceiveNumBytes: BytesToRead: " + std::to_string(BytesToRead) + ", TimeOut: " + std::to_string(tempo),
          false, true);
    const auto n = static_cast<std::size_t>(BytesToRead);
    const long long prazo = canal::DeadlineAfter(tempo);
    while (FInternalBuffer.size() < n && canal::NowMs() < prazo) GuardarNoBuffer(ReceivePacket(Restante(prazo)));
    // When time runs out this takes what there is, so the result may be shorter than requested,
    // and those bytes leave the buffer.
    std::string resultado = FInternalBuffer.substr(0, n);
    FInternalBuffer.erase(0, resultado.size());
    return resultado;
}

// Returns the text before the terminator and removes both from the buffer: with "\r\n", a buffer
// of "12.5\r\n7" returns "12.5" and keeps "7". An empty result can mean a time-out or a terminator
// right at the start.
std::string TVornUSBWinDeviceAPI::ReceiveTerminated(const std::string& ATerminator, int ATimeOut) {
    if (ATerminator.empty()) return {};
    const int tempo = TempoEfetivo(ATimeOut);
    DoLog("ReceiveTerminated: Terminator: " + ATerminator + ", TimeOut: " + std::to_string(tempo), true, true);
    const long long prazo = canal::DeadlineAfter(tempo);
    std::size_t posicao = FInternalBuffer.find(ATerminator);
    while (posicao == std::string::npos && canal::NowMs() < prazo) {
        GuardarNoBuffer(ReceivePacket(Restante(prazo)));
        // The whole buffer is searched again, because a terminator of several characters may
        // arrive split between two packets.
        posicao = FInternalBuffer.find(ATerminator);
    }
    // On a time-out the bytes received so far stay in the buffer, so a later call can complete the
    // line.
    if (posicao == std::string::npos) return {};
    std::string resultado = FInternalBuffer.substr(0, posicao);
    FInternalBuffer.erase(0, posicao + ATerminator.size());
    return resultado;
}

// The callback sees the line first, without the time stamp, and can mark it as handled to keep it
// out of the file. Translate passes the message through VisualizarBytes, which the callers request
// for raw device data and terminators.
void TVornUSBWinDeviceAPI::DoLog(const std::string& AMessage, bool Translate, bool AddTimeStamp) {
    std::string linha = Translate ? VisualizarBytes(AMessage) : AMessage;
    bool tratado = false;
    if (FOnLog) FOnLog(linha, tratado);
    if (tratado || FLogFile.empty()) return;
    if (AddTimeStamp) linha = "-- " + DataHoraDevice() + " - " + linha;
    GravarLinhaLog(FLogFile, linha, false);
}

}  // namespace vornbal
