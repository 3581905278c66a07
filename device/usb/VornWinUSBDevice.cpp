/*
 * Finds USB devices through sysfs and exchanges bytes with the node of the one a port name leads
 * to. Connect closes an open node, has ResolverNo turn the name into a path, and opens that path
 * in FNode. For a name that is not a path, ResolverNo rescans into the channel's own list and
 * picks an entry; FDeviceIndex is a position in that list, so it is reset to -1 before the rescan.
 * SendData and ReceivePacket need an open node and raise without one. ReceiveNumBytes and
 * ReceiveTerminated loop over ReceivePacket and keep surplus bytes in FInternalBuffer for the next
 * call.
 */
#include "device/usb/VornWinUSBDevice.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>

#include "device/VornSystemError.h"
#include "device/hid/VornHIDSysfs.h"
#include "device/usb/VornUSBSysfs.h"
#include "util/VornUtil.h"

namespace vornbal {

namespace {

// Interface classes the devices are filed under; stored settings carry them.
constexpr const char* kGUIDImpressoras = "{28D78FAD-5A12-11D1-AE5B-0000F803A8C2}";
// ResolverNo compares this and kGUIDHID, lowered, with a listed device's ClassGUID() to tell a
// serial adapter or a HID scale from a plain USB node. Filing a device under another class
// therefore changes the transport its name leads to.
constexpr const char* kGUIDPortas = "{4D36E978-E325-11CE-BFC1-08002BE10318}";
constexpr const char* kGUIDDispositivos = "{A5DCBF10-6530-11D2-901F-00C04FB951ED}";
constexpr const char* kGUIDHID = "{4D1E55B2-F16F-11CF-88CB-001111000030}";

}  // namespace

// ---------------------------------------------------------------------------
// TVornUSBWinDeviceAPI: discovery

TVornUSBWinDeviceAPI::TVornUSBWinDeviceAPI() : FDeviceList(std::make_unique<TVornUSBWinDeviceList>()) {
    FNode.RaiseExcept = true;
}

// The node closes with the channel; a close failure then has no one to tell.
TVornUSBWinDeviceAPI::~TVornUSBWinDeviceAPI() { UnLoadAPI(); }

namespace {

// One device with a malformed id is left out of the list, not the others.
int Acrescentar(TVornUSBWinDeviceList& lista, const std::vector<TVornUSBSysfsDevice>& achados, const char* guidClasse,
                const std::function<void(const std::string&)>& registrar) {
    int acrescentados = 0;
    for (const auto& achado : achados) {
        // Declared outside the try so that just New is covered: a rejected id skips one device,
        // while an exception from the setters below still reaches the caller.
        TVornUSBWinDevice* novo = nullptr;
        try {
            novo = &lista.New(achado.VendorID, achado.ProductID);
        } catch (const Exception& e) {
            registrar("  " + achado.DevicePath + " ignorado: " + e.what());
            continue;
        }
        TVornUSBWinDevice& d = *novo;
        d.SetClassGUID(guidClasse);
        d.SetDeviceInterface(achado.Node);
        d.SetUSBPort(achado.USBPort);
        // The resolved sysfs folder serves as the identity by which FindUSBKnownDevices recognises
        // a device that is already listed.
        d.SetGUID(achado.DevicePath);
        d.SetHardwareID(achado.Modalias);
        d.SetManufacturer(achado.Manufacturer);
        // A product string of nothing but blanks counts as missing. With a node the name ends in
        // it, as in "Printer X (/dev/usb/lp0)"; a device known from the bus alone keeps the bare
        // name.
        const std::string nome = Aparar(achado.Product).empty() ? d.DeviceVornName() : achado.Product;
        d.SetFrendlyName(achado.Node.empty() ? nome : nome + " (" + achado.Node + ")");
        ++acrescentados;
    }
    return acrescentados;
}

}  // namespace

// Rebuilds the list from nothing, so earlier positions and references into it no longer hold. The
// hardware type filter applies just to the bus devices added last; scales, printers and serial
// adapters are listed whatever FHardwareType says. The result counts the entries kept from all
// four sources.
int TVornUSBWinDeviceAPI::FindUSBPrinters(TVornUSBWinDeviceList* ADeviceList) {
    LoadAPI();
    TVornUSBWinDeviceList& lista = ADeviceList != nullptr ? *ADeviceList : *FDeviceList;
    lista.Clear();
    const std::string raiz = SysfsRoot();
    const auto registrar = [this](const std::string& linha) { DoLog(linha, false, true); };
    // Scales first: a bare "USB" is, for a scale library, the scale.
    int total = Acrescentar(lista, ListarBalancasHID(raiz), kGUIDHID, registrar);
    total += Acrescentar(lista, ListarImpressorasUSB(raiz), kGUIDImpressoras, registrar);
    total += Acrescentar(lista, ListarSeriaisUSB(raiz), kGUIDPortas, registrar);
    return total + FindUSBKnownDevices(&lista);
}

// Appends to the list without clearing it and returns how many of its own additions stayed. All
// bus devices are added first and then sifted: one stays if it fits FHardwareType, has a known
// vendor name and is not listed earlier. Entries before inicio are not touched.
int TVornUSBWinDeviceAPI::FindUSBKnownDevices(TVornUSBWinDeviceList* ADeviceList) {
    LoadAPI();
    TVornUSBWinDeviceList& lista = ADeviceList != nullptr ? *ADeviceList : *FDeviceList;
    const int inicio = lista.Count();
    const auto registrar = [this](const std::string& linha) { DoLog(linha, false, true); };
    Acrescentar(lista, ListarDispositivosUSB(SysfsRoot()), kGUIDDispositivos, registrar);
    int mantidos = 0;
    // The header has no increment: after a Delete the next entry moves into position i and must be
    // examined too. Example: a printer at 0 and its bus entry at 3 share one sysfs folder, so the
    // lookup gives 0, not 3, and entry 3 goes.
    for (int i = inicio; i < lista.Count();) {
        TVornUSBWinDevice& d = lista.Items(i);
        const bool doTipo = FHardwareType == TVornUSBHardwareType::htUnknown || FHardwareType == d.DeviceKind();
        // The same device already listed through its printer or serial node.
        if (doTipo && !d.VendorName().empty() && lista.FindDeviceByGUID(d.GUID()) == i) {
            ++mantidos;
            ++i;
        } else {
            lista.Delete(i);
        }
    }
    return mantidos;
}

// ---------------------------------------------------------------------------
// TVornUSBWinDeviceAPI: the channel

void TVornUSBWinDeviceAPI::SetDeviceIndex(int Value) {
    // Choosing the current index again leaves an open node open; a real change closes it. Any
    // negative value passes the range check, and -1 stands for no listed device. The index is
    // stored after Close, so it keeps its old value if Close raises.
    if (Value == FDeviceIndex) return;
    if (Value >= FDeviceList->Count())
        throw Exception("Dispositivo USB num: " + std::to_string(Value) + " não existe");
    Close();
    FDeviceIndex = Value;
}

// Accepts "HID:" and a path, a path under /dev, or a device description, the last two with or
// without a "USB" prefix. Calling it on a connected channel can close the node, because it changes
// the device index.
std::string TVornUSBWinDeviceAPI::ResolverNo(const std::string& AInterfaceName, TVornTipoNo& Tipo) {
    Tipo = TVornTipoNo::USB;
    std::string s = Aparar(AInterfaceName);
    // "HID:" and a path: a node or a socket of reports, wherever it is.
    if (MaiusculasAscii(s.substr(0, 4)) == "HID:") {
        SetDeviceIndex(-1);
        Tipo = TVornTipoNo::HID;
        const std::string caminho = Aparar(s.substr(4));
        if (caminho.empty()) throw Exception("Porta " + AInterfaceName + ": falta o caminho do dispositivo HID");
        return caminho;
    }
    // Drops "USB" and the one character after it, whatever that is: "USB:/dev/usb/lp0" becomes
    // "/dev/usb/lp0". "USB" and "USB:" both become empty, which selects the first device listed.
    if (MaiusculasAscii(s.substr(0, 3)) == "USB") s = Aparar(s.size() > 4 ? s.substr(4) : std::string());
    if (!s.empty() && s.starts_with("/dev/")) {
        SetDeviceIndex(-1);
    } else {
        // Devices come and go while a program runs, and an adapter may come
        // back under another number: every connection looks again.
        SetDeviceIndex(-1);
        FindUSBPrinters();
        if (s.empty()) {
            if (FDeviceList->Count() == 0) throw Exception("Nenhum dispositivo USB encontrado");
            SetDeviceIndex(0);
        } else {
            const int indice = FDeviceList->FindDeviceByDescription(s);
            if (indice < 0) throw Exception("Erro, dispositivo [" + AInterfaceName + "] não encontrado");
            SetDeviceIndex(indice);
        }
        TVornUSBWinDevice& d = FDeviceList->Items(FDeviceIndex);
        s = d.DeviceInterface();
        // Listed from the bus alone: no kernel driver gives it a node, and
        // the library does not take devices away from drivers.
        if (s.empty())
            throw Exception("Dispositivo USB [" + d.DeviceName() + "] não tem um nó de dispositivo no sistema (" +
                            d.VendorID() + ":" + d.ProductID() + ", porta " + d.USBPort() + ")");
        if (d.ClassGUID() == MinusculasAscii(kGUIDPortas)) Tipo = TVornTipoNo::Terminal;
        if (d.ClassGUID() == MinusculasAscii(kGUIDHID)) Tipo = TVornTipoNo::HID;
    }
    // A given path must name something under /dev, whatever dots it holds.
    const std::string caminho = std::filesystem::path(s).lexically_normal().string();
    // The dots are resolved on the text alone, so "/dev/./usb/lp0" passes as "/dev/usb/lp0", while
    // "/dev/../tmp/x" becomes "/tmp/x" and is refused.
    if (!caminho.starts_with("/dev/"))
        throw Exception("Erro " + ErroSistemaHexa(static_cast<std::uint32_t>(ENODEV)) + " ao abrir o Porta USB " +
                        AInterfaceName + ": " + caminho + " não é um dispositivo");
    // A path given by the caller has no list entry to take a class from, so its kind is judged
    // from the node itself.
    if (FDeviceIndex < 0) {
        if (NoDeTerminal(caminho)) Tipo = TVornTipoNo::Terminal;
        if (NoHidraw(caminho)) Tipo = TVornTipoNo::HID;
    }
    return caminho;
}

void TVornUSBWinDeviceAPI::Connect(const std::string& AInterfaceName) {
    if (Active()) Close();
    TVornTipoNo tipo = TVornTipoNo::USB;
    const std::string caminho = ResolverNo(AInterfaceName, tipo);
    const int erro = FNode.Open(caminho);
    if (erro != 0)
        throw Exception("Erro " + ErroSistemaHexa(static_cast<std::uint32_t>(erro)) + " ao abrir o Porta USB " +
                        AInterfaceName + ": " +
                        ClassifyErrno(erro, TVornPortOperation::Abrir, caminho).Message);
    // Stored after the open has succeeded, so a failed Connect leaves no interface name behind.
    FInterfaceName = AInterfaceName;
}

void TVornUSBWinDeviceAPI::Close() {
    if (!Active()) return;
    const int erro = FNode.Close();
    // The name is taken out before the error check, so it is cleared even when closing fails, and
    // the message can still quote it.
    const std::string nome = std::exchange(FInterfaceName, std::string());
    if (erro != 0)
        throw Exception("Erro " + ErroSistemaHexa(static_cast<std::uint32_t>(erro)) + " ao fechar a Porta USB " +
                        nome);
}

void TVornUSBWinDeviceAPI::Purge() {
    DoLog("Purge", false, true);
    // Bytes taken in before are an earlier reading's: a purge drops them too.
    FInternalBuffer.clear();
    if (!Active()) return;
    DoLog("  RX", false, true);
    FNode.AbortInput();
    DoLog("  TX", false, true);
    FNode.AbortOutput();
}

void TVornUSBWinDeviceAPI::ExigirAberto() {
    if (!Active()) throw Exception("Dispositivo USB não está aberto");
}

// Either all bytes are written and their count returned, or it raises; a partial write is never
// reported as a count. A timeout of 0 means FTimeOut.
int TVornUSBWinDeviceAPI::SendData(const std::string& AData, int ATimeout) {
    ExigirAberto();
    if (AData.empty()) return 0;
    const std::string quantos = std::to_string(AData.size());
    if (AData.size() > static_cast<std::size_t>(INT_MAX))
        throw Exception("Erro " + ErroSistemaHexa(EFBIG) + ", ao enviar " + quantos + " bytes para USB");
    FNode.WriteTimeout = TempoEfetivo(ATimeout);
    int escritos = 0;
    {
        const TVornRaiseGuard guarda(FNode, true);
        escritos = FNode.SendBuffer(AData.data(), static_cast<int>(AData.size()));
    }
    if (FNode.LastError() != ErroPorta::Nenhum) {
        // An error recorded without a system code is reported as EIO, so the message does not show
        // code 0.
        const int erro = FNode.LastSystemError() != 0 ? FNode.LastSystemError() : EIO;
        throw Exception("Erro " + ErroSistemaHexa(static_cast<std::uint32_t>(erro)) + ", ao enviar " + quantos +
                        " bytes para USB");
    }
    if (escritos < static_cast<int>(AData.size())) {
        FNode.AbortOutput();
        throw Exception("Erro TimeOut, ao enviar " + quantos + " bytes para USB");
    }
    return escritos;
}

// Returns the first bytes that arrive, at most kPedaco of them, and an empty string on timeout. It
// reads the node directly and ignores FInternalBuffer, so bytes left there by the other two
// readers are older than what this returns.
std::string TVornUSBWinDeviceAPI::ReceivePacket(int ATimeOut) {
    ExigirAberto();
    const int tempo = TempoEfetivo(ATimeOut);
    DoLog("ReceivePacket: TimeOut: " + std::to_string(tempo), false, true);
    std::string resultado;
    const long long prazo = canal::DeadlineAfter(tempo);
    char pedaco[kPedaco];
    for (;;) {
        int erro = 0;
        // Reading comes before waiting, so bytes already there are returned without a wait.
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
        // A failed read's negative count must become 0 before the unsigned conversion, which would
        // otherwise turn -1 into a huge length.
        const std::size_t n = static_cast<std::size_t>(std::max<ssize_t>(lidos, 0));
        DoLog("  Err: " + std::to_string(erro == EAGAIN ? 0 : erro) + ", BytesReaded: " + std::to_string(n), false,
              true);
        if (n > 0) {
            resultado.assign(pedaco, n);
            DoLog("  Buffer Lido: " + resultado, true, true);
            break;
        }
        // A node can report readable and still yield nothing; the loop then tries again, and this
        // check ends it at the deadline.
        if (canal::NowMs() >= prazo) break;
    }
    return resultado;
}

void TVornUSBWinDeviceAPI::GuardarNoBuffer(const std::string& bytes) {
    FInternalBuffer += bytes;
    // The same cap as every channel: the newest bytes are the ones awaited.
    if (FInternalBuffer.size() > TVornBlockChannel::MaxBuffer)
        FInternalBuffer.erase(0, FInternalBuffer.size() - TVornBlockChannel::MaxBuffer);
}

namespace {

// What is left of a read's time, at least 1 ms (0 would mean the default).
int Restante(long long prazo) {
    return static_cast<int>(std::clamp<long long>(prazo - canal::NowMs(), 1, INT_MAX));
}

}  // namespace

// On timeout it returns what there is, possibly fewer bytes than asked, and removes them from the
// buffer. Example: 3 bytes buffered, 5 wanted and a packet of 4 gives 7; 5 are returned and 2
// stay. When the buffer already holds enough, the node is not read at all.
std::string TVornUSBWinDeviceAPI::ReceiveNumBytes(int BytesToRead, int ATimeout) {
    if (BytesToRead <= 0) return {};
    const int tempo = TempoEfetivo(ATimeout);
    DoLog("ReceiveNumBytes: BytesToRead: " + std::to_string(BytesToRead) + ", TimeOut: " + std::to_string(tempo),
          false, true);
    const auto n = static_cast<std::size_t>(BytesToRead);
    const long long prazo = canal::DeadlineAfter(tempo);
    while (FInternalBuffer.size() < n && canal::NowMs() < prazo) GuardarNoBuffer(ReceivePacket(Restante(prazo)));
    std::string resultado = FInternalBuffer.substr(0, n);
    FInternalBuffer.erase(0, resultado.size());
    return resultado;
}

// Returns the text before the terminator and discards the terminator: "AB;CD" with ";" gives "AB"
// and leaves "CD". Unlike ReceiveNumBytes, a timeout returns nothing and keeps the partial text
// for the next call. An empty result can also mean that the terminator came first.
std::string TVornUSBWinDeviceAPI::ReceiveTerminated(const std::string& ATerminator, int ATimeOut) {
    if (ATerminator.empty()) return {};
    const int tempo = TempoEfetivo(ATimeOut);
    DoLog("ReceiveTerminated: Terminator: " + ATerminator + ", TimeOut: " + std::to_string(tempo), true, true);
    const long long prazo = canal::DeadlineAfter(tempo);
    std::size_t posicao = FInternalBuffer.find(ATerminator);
    while (posicao == std::string::npos && canal::NowMs() < prazo) {
        GuardarNoBuffer(ReceivePacket(Restante(prazo)));
        // The whole buffer is searched again, since a terminator may be split between two packets
        // and the cap may have shifted the positions.
        posicao = FInternalBuffer.find(ATerminator);
    }
    if (posicao == std::string::npos) return {};
    std::string resultado = FInternalBuffer.substr(0, posicao);
    FInternalBuffer.erase(0, posicao + ATerminator.size());
    return resultado;
}

void TVornUSBWinDeviceAPI::DoLog(const std::string& AMessage, bool Translate, bool AddTimeStamp) {
    std::string linha = Translate ? VisualizarBytes(AMessage) : AMessage;
    bool tratado = false;
    // The handler gets the line without the time stamp, which is added just for the file.
    if (FOnLog) FOnLog(linha, tratado);
    if (tratado || FLogFile.empty()) return;
    if (AddTimeStamp) linha = "-- " + DataHoraDevice() + " - " + linha;
    GravarLinhaLog(FLogFile, linha, false);
}

}  // namespace vornbal
