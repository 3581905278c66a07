/*
 * Reaches a device through whichever transport suits its port name, and passes activation, traffic
 * and time-outs to that one. SetPorta deduces a type from the name, MudarTipo points fsDeviceAtivo
 * at the matching transport, and Ativar connects it; port and type cannot change again until
 * Desativar. The serial settings and the hooks go straight to their own transports whichever one
 * is active, so they can be set before the port. Sends, reads and clears are written to the log
 * and, when a capture is set, to the capture. What a port's channel receives reaches the capture
 * through a callback wired in the constructor.
 */
#include "device/VornDevice.h"

#include <climits>

#include "device/bluetooth/VornDeviceBlueTooth.h"
#include "device/hid/VornDeviceHID.h"
#include "device/hook/VornDeviceHook.h"
#include "device/printer/VornDeviceLPT.h"
#include "device/printer/VornDeviceRaw.h"
#include "device/serial/VornDeviceSerial.h"
#include "device/tcp/VornDeviceTCP.h"
#include "device/usb/VornDeviceWinUSB.h"
#include "util/VornUtil.h"

namespace vornbal {

namespace {

bool ComecaCom(std::string_view texto, std::string_view prefixo) noexcept { return texto.starts_with(prefixo); }

// The product is taken in 64 bits and then clamped, so a large count cannot overflow: 2147484 s
// would be 2147484000 ms, past INT_MAX, and gives INT_MAX. Zero and negative counts give 1000 ms.
int MilissegundosDeSegundos(int segundos) noexcept {
    const long long ms = 1000LL * (segundos < 2 ? 1 : segundos);
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

// Creates every transport up front and starts on the "none" one, so fsDeviceAtivo can be called
// through before a port is set. SetDefaultValues comes last because it uses the serial transport.
TVornDevice::TVornDevice() {
    fsDeviceNenhum = std::make_unique<TVornDeviceClass>(this);
    fsDeviceSerial = std::make_unique<TVornDeviceSerial>(this);
    fsDeviceTCP = std::make_unique<TVornDeviceTCP>(this);
    fsDeviceLPT = std::make_unique<TVornDeviceLPT>(this);
    fsDeviceHook = std::make_unique<TVornDeviceHook>(this);
    fsDeviceRaw = std::make_unique<TVornDeviceRaw>(this);
    fsDeviceWinUSB = std::make_unique<TVornDeviceWinUSB>(this);
    fsDeviceBlueTooth = std::make_unique<TVornDeviceBlueTooth>(this);
    fsDeviceHID = std::make_unique<TVornDeviceHID>(this);
    fsDeviceAtivo = fsDeviceNenhum.get();
    // A capture takes a port's bytes as each read takes them from the line,
    // with the time they came.
    TVornDeviceClass* const comCanal[] = {fsDeviceSerial.get(), fsDeviceTCP.get()};
    // The callback tests fsCaptura at each chunk, so a capture can be set or dropped later without
    // wiring it again. LeString and LeByte leave the recording to the channel whenever a transport
    // has one, so another transport that returns a channel must join this list or its reads go
    // unrecorded. The callback holds this, which stays valid because the class cannot be copied.
    for (TVornDeviceClass* transporte : comCanal)
        if (TVornBlockChannel* canal = transporte->CanalDeBytes())
            canal->AoReceber = [this](std::string_view bytes) {
                if (fsCaptura) fsCaptura->Recebido(std::string(bytes));
            };
    SetDefaultValues();
}

// The transports are released here rather than left to member destruction, which runs in reverse
// order of declaration and would destroy fsCaptura and fsArqLOG first. This way both still exist
// while a transport closes.
TVornDevice::~TVornDevice() {
    GravaLog("Destroy");
    fsDeviceAtivo = nullptr;
    fsDeviceNenhum.reset();
    fsDeviceSerial.reset();
    fsDeviceTCP.reset();
    fsDeviceLPT.reset();
    fsDeviceHook.reset();
    fsDeviceRaw.reset();
    fsDeviceWinUSB.reset();
    fsDeviceBlueTooth.reset();
    fsDeviceHID.reset();
}

// Never returns null. Files and parallel ports share the LPT transport. No type leads to
// fsDeviceHID: HID names are deduced as dtUSB, which gives the WinUSB transport.
TVornDeviceClass* TVornDevice::TransporteDo(TVornDeviceType tipo) noexcept {
    switch (tipo) {
        case TVornDeviceType::dtNenhum: return fsDeviceNenhum.get();
        case TVornDeviceType::dtFile: return fsDeviceLPT.get();
        case TVornDeviceType::dtSerial: return fsDeviceSerial.get();
        case TVornDeviceType::dtParallel: return fsDeviceLPT.get();
        case TVornDeviceType::dtTCP: return fsDeviceTCP.get();
        case TVornDeviceType::dtRawPrinter: return fsDeviceRaw.get();
        case TVornDeviceType::dtHook: return fsDeviceHook.get();
        case TVornDeviceType::dtUSB: return fsDeviceWinUSB.get();
        case TVornDeviceType::dtBlueTooth: return fsDeviceBlueTooth.get();
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return fsDeviceNenhum.get();
}

// ---------------------------------------------------------------------------
// Activation

void TVornDevice::Ativar() {
    // Activating twice is harmless: the second call neither connects nor logs.
    if (fsAtivo) return;
    // The + 2 steps over the first two characters of the type's name, the "dt" of the enumerators.
    GravaLog(std::string("Ativar - Porta ") + (ToString(fsDeviceType) + 2) + ": " + fsPorta);
    if (fsPorta.empty()) DoException(Exception("Porta não definida"));
    // A name that neither its form nor the spooler could place is accepted by SetPorta as dtNenhum
    // and refused only here. A name starting with "NULL", in either case, is the way to ask for no
    // device.
    if (fsDeviceType == TVornDeviceType::dtNenhum && !ComecaCom(MaiusculasAscii(fsPorta), "NULL"))
        DoException(Exception("Porta não definida"));
    // The flag is set only after Conectar returns, so a failed connection leaves the object
    // inactive and its port free to change. The time-out goes along because the transport may not
    // have been the active one when it was set.
    fsDeviceAtivo->Conectar(fsPorta, fsTimeOutMilissegundos);
    fsAtivo = true;
}

void TVornDevice::Desativar() {
    if (!fsAtivo) return;
    GravaLog("Desativar");
    // Cleared before disconnecting, so an exception from the transport does not leave the object
    // marked active.
    fsAtivo = false;
    fsDeviceAtivo->Desconectar(true);
}

// Resets the serial settings and the print position only; port, type, time-out, hooks and log stay
// as they are.
void TVornDevice::SetDefaultValues() {
    GravaLog("SetDefaultValues");
    fsDeviceSerial->ValoresPadroes();
    fsPosImp = {};
}

// ---------------------------------------------------------------------------
// Port and type

std::optional<TVornDeviceType> TVornDevice::TipoPelaForma(const std::string& APorta) {
    // The first match wins, so the order of the tests is part of the rule. Keywords are compared
    // in upper case and match in either case, while /dev paths are compared as written.
    const std::string u = MaiusculasAscii(APorta);
    // Another folder of device nodes (VORNBAL_DEV_ROOT) holds serial ports only.
    const std::string raizDev = TVornSerialPort::RaizDev();
    if (APorta == "*") return TVornDeviceType::dtRawPrinter;
    if (ComecaCom(u, "NULL")) return TVornDeviceType::dtNenhum;
    if (ComecaCom(u, "TCP:")) return TVornDeviceType::dtTCP;
    if (ComecaCom(u, "RAW:")) return TVornDeviceType::dtRawPrinter;
    if (ComecaCom(u, "BTH:")) return TVornDeviceType::dtBlueTooth;
    // A HID scale's reports, whatever the node's name.
    if (ComecaCom(u, "HID:") || ComecaCom(APorta, "/dev/hidraw")) return TVornDeviceType::dtUSB;
    // Tested before the port prefixes, so "COM1.TXT" is a file and not a serial port.
    if (u.ends_with(".TXT") || ComecaCom(u, "FILE:")) return TVornDeviceType::dtFile;
    // Must precede the serial test, whose general "/dev/" would otherwise claim /dev/lp0 and
    // /dev/parport0.
    if (ComecaCom(u, "LPT") || ComecaCom(APorta, "/dev/lp") || ComecaCom(APorta, "/dev/parport"))
        return TVornDeviceType::dtParallel;
    // Only the beginning counts, so a printer queue named "Compras" is taken as serial unless
    // written "RAW:Compras". /dev/usb/ is left out here so that /dev/usb/lp0 reaches the USB test
    // below.
    if (ComecaCom(u, "COM") || ComecaCom(APorta, "\\\\.\\") ||
        (ComecaCom(APorta, "/dev/") && !ComecaCom(APorta, "/dev/usb/")) ||
        (raizDev != "/dev" && ComecaCom(APorta, raizDev + "/")))
        return TVornDeviceType::dtSerial;
    if (ComecaCom(u, "DLL")) return TVornDeviceType::dtHook;
    // Seven characters is the length of the \\?\USB prefix of a Windows device path; a shorter
    // name is simply compared whole.
    if (ComecaCom(u, "USB") || ComecaCom(MaiusculasAscii(APorta.substr(0, 7)), "\\\\?\\USB") ||
        ComecaCom(APorta, "/dev/usb/"))
        return TVornDeviceType::dtUSB;
    // No known form: DeduzirTipoPorta goes on to ask the spooler.
    return std::nullopt;
}

TVornDeviceType TVornDevice::DeduzirTipoPorta(const std::string& APorta) {
    GravaLog("DeduzirTipoPorta(" + APorta + ")");
    auto deduzir = [&]() -> TVornDeviceType {
        // The form is tried first, so the spooler is not queried for names that already tell their
        // type.
        if (const auto tipo = TipoPelaForma(APorta)) return *tipo;
        if (fsDeviceRaw->GetLabelPrinterIndex(APorta) >= 0) return TVornDeviceType::dtRawPrinter;
        // Comes after the spooler, so a shared queue whose name holds a backslash is still found
        // as a printer. A path left over, such as "/tmp/saida", is a file.
        if (APorta.find('\\') != std::string::npos || APorta.find('/') != std::string::npos)
            return TVornDeviceType::dtFile;
        return TVornDeviceType::dtNenhum;
    };
    const TVornDeviceType tipo = deduzir();
    if (TemArqLog()) GravaLog(std::string("  ") + ToString(tipo));
    return tipo;
}

void TVornDevice::SetPorta(const std::string& Value) {
    // Setting the current port again is accepted even while active, since this returns before the
    // check below.
    if (Value == fsPorta) return;
    GravaLog("SetPorta(" + Value + ")");
    if (fsAtivo) DoException(Exception("Não é possível mudar a Porta com o Dispositivo Ativo"));
    std::string porta = Aparar(Value);
    const std::string maiusculas = MaiusculasAscii(porta);
    // Only these names are put in upper case (" com3" becomes "COM3"); paths keep their case,
    // which matters on Linux.
    if (ComecaCom(maiusculas, "LPT") || ComecaCom(maiusculas, "COM")) porta = maiusculas;
    // One deduction: the spooler is asked about a name once.
    const TVornDeviceType tipo = DeduzirTipoPorta(porta);
    // Stored only after the deduction, so an exception there leaves the former port and type
    // together. MudarTipo then skips the check, which would deduce the same name again.
    fsPorta = porta;
    MudarTipo(tipo, false);
}

// Tells whether a type chosen by hand fits the port. None and parallel go with whatever name is
// set. File and serial are interchangeable, so a path deduced as a file, say a link to a serial
// node in another folder, can be opened as serial. The rest must equal the deduced type, and for a
// plain name that asks the spooler again.
bool TVornDevice::TipoPermitido(TVornDeviceType tipo) {
    switch (tipo) {
        case TVornDeviceType::dtNenhum:
        case TVornDeviceType::dtParallel: return true;
        case TVornDeviceType::dtFile:
        case TVornDeviceType::dtSerial: {
            const TVornDeviceType deduzido = DeduzirTipoPorta(fsPorta);
            return deduzido == TVornDeviceType::dtFile || deduzido == TVornDeviceType::dtSerial;
        }
        default: return DeduzirTipoPorta(fsPorta) == tipo;
    }
}

void TVornDevice::SetDeviceType(TVornDeviceType Value) { MudarTipo(Value, true); }

void TVornDevice::MudarTipo(TVornDeviceType Value, bool conferir) {
    // Asking for the current type returns before the checks, so it is accepted even while active.
    if (Value == fsDeviceType) return;
    if (TemArqLog()) GravaLog(std::string("SetDeviceType(") + ToString(Value) + ")");
    // Switching transports under an open one would leave it open and unreachable.
    if (fsAtivo) DoException(Exception("Não é possível mudar o Tipo de dispositivo com o Dispositivo Ativo"));
    if (conferir && !TipoPermitido(Value))
        DoException(Exception("Tipo de dispositivo informado não condiz com o valor da Porta"));
    // Type and active transport change together; the rest of the class relies on the two agreeing.
    fsDeviceType = Value;
    fsDeviceAtivo = TransporteDo(Value);
}

// ---------------------------------------------------------------------------
// Time-outs and sending parameters

int TVornDevice::TimeOut() const noexcept {
    // Whole seconds, rounded down: 3500 ms reads as 3, and 500 ms as 1 because of the floor.
    const int segundos = fsTimeOutMilissegundos / 1000;
    return segundos < 1 ? 1 : segundos;
}

void TVornDevice::SetTimeOut(int Value) {
    const int ms = MilissegundosDeSegundos(Value);
    // Compared in milliseconds, so after 3500 ms were set, SetTimeOut(3) is a change and drops the
    // half second, although TimeOut already read 3.
    if (ms == fsTimeOutMilissegundos) return;
    GravaLog("SetTimeOut(" + std::to_string(Value) + ")");
    fsTimeOutMilissegundos = ms;
    // Only the active transport is told; another one gets the value through Conectar when it is
    // activated.
    fsDeviceAtivo->SetTimeOutMilissegundos(ms);
}

void TVornDevice::SetTimeOutMilissegundos(int Value) {
    if (Value == fsTimeOutMilissegundos) return;
    GravaLog("SetTimeOutMilissegundos(" + std::to_string(Value) + ")");
    fsTimeOutMilissegundos = Value;
    fsDeviceAtivo->SetTimeOutMilissegundos(Value);
}

// The limit belongs to the active transport. MudarTipo does not carry it over, so set it after the
// port or type.
int TVornDevice::MaxBandwidth() { return fsDeviceAtivo->GetMaxSendBandwidth(); }

void TVornDevice::SetMaxBandwidth(int v) {
    GravaLog("SetMaxBandwidth(" + std::to_string(v) + ")");
    fsDeviceAtivo->SetMaxSendBandwidth(v);
}

const std::string& TVornDevice::NomeDocumento() {
    // An empty name falls back to the class name at the next query, so setting a blank name
    // restores the default.
    if (fsNomeDocumento.empty()) fsNomeDocumento = ClassName();
    return fsNomeDocumento;
}

void TVornDevice::SetNomeDocumento(const std::string& v) {
    GravaLog("SetNomeDocumento(" + v + ")");
    fsNomeDocumento = Aparar(v);
}

// ---------------------------------------------------------------------------
// Serial settings

int TVornDevice::Baud() const { return fsDeviceSerial->Baud(); }
void TVornDevice::SetBaud(int v) { fsDeviceSerial->SetBaud(v); }
int TVornDevice::Data() const { return fsDeviceSerial->Data(); }
void TVornDevice::SetData(int v) { fsDeviceSerial->SetData(v); }
TVornSerialParity TVornDevice::Parity() const { return fsDeviceSerial->Parity(); }
void TVornDevice::SetParity(TVornSerialParity v) { fsDeviceSerial->SetParity(v); }
TVornSerialStop TVornDevice::Stop() const { return fsDeviceSerial->Stop(); }
void TVornDevice::SetStop(TVornSerialStop v) { fsDeviceSerial->SetStop(v); }
TVornHandShake TVornDevice::HandShake() const { return fsDeviceSerial->HandShake(); }
void TVornDevice::SetHandShake(TVornHandShake v) { fsDeviceSerial->SetHandShake(v); }
bool TVornDevice::SoftFlow() const { return fsDeviceSerial->SoftFlow(); }
void TVornDevice::SetSoftFlow(bool v) { fsDeviceSerial->SetSoftFlow(v); }
bool TVornDevice::HardFlow() const { return fsDeviceSerial->HardFlow(); }
void TVornDevice::SetHardFlow(bool v) { fsDeviceSerial->SetHardFlow(v); }
std::string TVornDevice::ParamsString() { return fsDeviceSerial->ParamsString(); }
void TVornDevice::SetParamsString(const std::string& v) { fsDeviceSerial->SetParamsString(v); }
THookSerialStatus TVornDevice::OnStatus() const { return fsDeviceSerial->Serial().OnStatus; }
void TVornDevice::SetOnStatus(THookSerialStatus v) { fsDeviceSerial->Serial().OnStatus = std::move(v); }

std::string TVornDevice::DeviceToString(bool OnlyException) {
    std::string texto = fsDeviceSerial->ParametrosSerial(OnlyException);
    GravaLog("  DeviceToString: " + texto);
    return texto;
}

TVornSerialPort& TVornDevice::Serial() { return fsDeviceSerial->Serial(); }
TVornTCPSocket& TVornDevice::Socket() { return fsDeviceTCP->Socket(); }
TVornUSBWinDeviceAPI& TVornDevice::WinUSB() { return fsDeviceWinUSB->WinUSB(); }
IVornBluetooth& TVornDevice::BlueTooth() { return fsDeviceBlueTooth->BlueTooth(); }

// ---------------------------------------------------------------------------
// Hooks

const TVornDeviceHookAtivar& TVornDevice::HookAtivar() const { return fsDeviceHook->HookAtivar(); }
void TVornDevice::SetHookAtivar(TVornDeviceHookAtivar v) { fsDeviceHook->SetHookAtivar(std::move(v)); }
const TVornDeviceHookDesativar& TVornDevice::HookDesativar() const { return fsDeviceHook->HookDesativar(); }
void TVornDevice::SetHookDesativar(TVornDeviceHookDesativar v) { fsDeviceHook->SetHookDesativar(std::move(v)); }
const TVornDeviceHookEnviaString& TVornDevice::HookEnviaString() const { return fsDeviceHook->HookEnviaString(); }
void TVornDevice::SetHookEnviaString(TVornDeviceHookEnviaString v) { fsDeviceHook->SetHookEnviaString(std::move(v)); }
const TVornDeviceHookLeString& TVornDevice::HookLeString() const { return fsDeviceHook->HookLeString(); }
void TVornDevice::SetHookLeString(TVornDeviceHookLeString v) { fsDeviceHook->SetHookLeString(std::move(v)); }

// ---------------------------------------------------------------------------
// Traffic

const std::string& TVornDevice::ArqCaptura() const noexcept {
    // The result is a reference, so the empty answer needs a string that outlives the call.
    static const std::string kNenhum;
    return fsCaptura ? fsCaptura->Caminho() : kNenhum;
}

void TVornDevice::SetArqCaptura(const std::string& caminho) {
    if (caminho == ArqCaptura()) return;
    // The new capture is built before the old one is replaced, so a file that cannot be opened
    // leaves the former capture running. No session is begun here: that is Iniciar's job, reached
    // through Captura().
    fsCaptura = caminho.empty() ? nullptr : std::make_unique<TVornCaptura>(caminho);
}

void TVornDevice::EnviaString(const std::string& AString) {
    GravaLog("EnviaString(" + AString + ")", true);
    // Logged before and captured after, so a send that throws shows in the log but not in the
    // capture, which keeps only what the transport accepted.
    fsDeviceAtivo->EnviaString(AString);
    if (fsCaptura) fsCaptura->Enviado(AString);
}

void TVornDevice::EnviaByte(std::uint8_t AByte) {
    GravaLog("EnviaByte(" + std::to_string(AByte) + ")");
    fsDeviceAtivo->EnviaByte(AByte);
    if (fsCaptura) fsCaptura->Enviado(std::string(1, static_cast<char>(AByte)));
}

std::string TVornDevice::LeString(int ATimeOutMilissegundos, int NumBytes, const std::string& Terminador) {
    // Zero or a negative time-out means the device's own.
    if (ATimeOutMilissegundos <= 0) ATimeOutMilissegundos = fsTimeOutMilissegundos;
    GravaLog("LeString(" + std::to_string(ATimeOutMilissegundos) + ", " + std::to_string(NumBytes) + ", " +
                 Terminador + ")",
             true);
    // If the transport throws, the result is neither logged nor captured here, but chunks its
    // channel already reported stay in the capture.
    std::string recebido = fsDeviceAtivo->LeString(ATimeOutMilissegundos, NumBytes, Terminador);
    GravaLog("  " + recebido, true);
    // Through a port's channel the bytes were captured as they came.
    if (fsCaptura && !fsDeviceAtivo->CanalDeBytes()) fsCaptura->Recebido(recebido);
    return recebido;
}

std::uint8_t TVornDevice::LeByte(int ATimeOutMilissegundos) {
    if (ATimeOutMilissegundos < 1) ATimeOutMilissegundos = fsTimeOutMilissegundos;
    GravaLog("LeByte(" + std::to_string(ATimeOutMilissegundos) + ")");
    const std::uint8_t b = fsDeviceAtivo->LeByte(ATimeOutMilissegundos);
    GravaLog("  " + std::to_string(b));
    // Without the channel test, a byte read from a serial port would be recorded twice, once by
    // the callback and once here.
    if (fsCaptura && !fsDeviceAtivo->CanalDeBytes()) fsCaptura->Recebido(std::string(1, static_cast<char>(b)));
    return b;
}

void TVornDevice::Limpar() {
    GravaLog("Limpar");
    fsDeviceAtivo->Limpar();
    if (fsCaptura) fsCaptura->Limpo();
}

void TVornDevice::PausaDoProtocolo(int milissegundos) {
    // A plain pause is enough without a capture, without a channel or with the channel closed.
    // Otherwise the channel collects during the pause; if it merely slept, a byte arriving 10 ms
    // into a 200 ms pause would be taken, and timed, only by the read after it.
    TVornBlockChannel* canal = fsCaptura ? fsDeviceAtivo->CanalDeBytes() : nullptr;
    if (canal == nullptr || !canal->InstanceActive()) return Pausar(milissegundos);
    canal->Accumulate(milissegundos);
}

int TVornDevice::BytesParaLer() {
    const int n = fsDeviceAtivo->BytesParaLer();
    GravaLog("BytesParaLer: " + std::to_string(n));
    return n;
}

bool TVornDevice::EmLinha(int ATimeOutSegundos) {
    GravaLog("EmLinha(" + std::to_string(ATimeOutSegundos) + ")");
    // Takes seconds, unlike the read calls, and 0 becomes one second rather than the device's
    // time-out.
    const bool pronto = fsDeviceAtivo->EmLinha(MilissegundosDeSegundos(ATimeOutSegundos));
    GravaLog(std::string("  ") + (pronto ? "True" : "False"));
    return pronto;
}

void TVornDevice::ImprimePos(int Linha, int Coluna, const std::string& AString) {
    if (AString.empty() || Linha < 0 || Coluna < 0) return;
    std::string prefixo;
    if (Linha < fsPosImp.X) Eject();
    if (Linha > fsPosImp.X) {
        prefixo.append(static_cast<std::size_t>(Linha - fsPosImp.X), Byte::LF);
        fsPosImp.X = Linha;
    }
    if (Coluna < fsPosImp.Y) {
        prefixo.push_back(Byte::CR);
        fsPosImp.Y = 0;
    }
    if (Coluna > fsPosImp.Y) {
        prefixo.append(static_cast<std::size_t>(Coluna - fsPosImp.Y), ' ');
        fsPosImp.Y = Coluna;
    }
    EnviaString(prefixo + AString);
    // Each byte counts as one column, and a line break inside the text does not advance the line.
    fsPosImp.Y += static_cast<int>(AString.size());
}

void TVornDevice::Eject() {
    EnviaString(std::string(1, Byte::FF));
    // The column is kept, so the next ImprimePos still sends a CR when it needs a smaller one.
    fsPosImp.X = 0;
}

void TVornDevice::AcharPortasSeriais(std::vector<std::string>& AStringList, int UltimaPorta) {
    fsDeviceSerial->AcharPortasSeriais(AStringList, UltimaPorta);
}

void TVornDevice::AcharPortasSeriais(std::vector<TVornPortaListada>& portas, int UltimaPorta) {
    fsDeviceSerial->AcharPortasSeriais(portas, UltimaPorta);
}

void TVornDevice::AcharPortasRAW(std::vector<std::string>& AStringList) { fsDeviceRaw->AcharPortasRAW(AStringList); }

void TVornDevice::AcharPortasUSB(std::vector<std::string>& AStringList) { fsDeviceWinUSB->AcharPortasUSB(AStringList); }

void TVornDevice::DetectarTipoEProtocoloDispositivoUSB(TVornUSBHardwareType& TipoHardware, int& ProtocoloVorn) {
    ProtocoloVorn = 0;
    if (fsDeviceType == TVornDeviceType::dtSerial || fsDeviceType == TVornDeviceType::dtUSB)
        fsDeviceWinUSB->DetectarTipoEProtocoloDispositivoUSB(std::string(fsPorta), TipoHardware, ProtocoloVorn);
}

void TVornDevice::AcharPortasBlueTooth(std::vector<std::string>& AStringList, bool TodasPortas) {
    fsDeviceBlueTooth->AcharPortasBlueTooth(AStringList, TodasPortas);
}

// ---------------------------------------------------------------------------
// Log

void TVornDevice::SetArqLOG(const std::string& v) {
    if (v == fsArqLOG) return;
    fsArqLOG = v;
    // The USB object keeps its own copy of the log setting, so it has to be told of each change,
    // including the empty name.
    fsDeviceWinUSB->WinUSB().SetLogFile(v);
}

void TVornDevice::GravaLog(const std::string& AString, bool Traduz) {
    // With no log file the call does nothing, but its argument has been built already; that is why
    // some callers ask TemArqLog first.
    if (fsArqLOG.empty()) return;
    GravarLinhaLog(fsArqLOG, "-- " + DataHoraDevice() + " " + (Traduz ? VisualizarBytes(AString) : AString), false);
}

void TVornDevice::RegistrarExcecao(const Exception& e) { GravaLog(std::string(e.ClassName()) + ": " + e.what()); }

// Copies the serial settings, sending parameters and hooks, but not port, type, time-out, document
// name, log or capture. The bandwidth goes from the active transport of Source to the active one
// here, whatever their types. The hook setters take their argument by value, so Source keeps its
// own hooks.
void TVornDevice::Assign(TVornDevice& Source) {
    if (&Source == this) return;
    SetBaud(Source.Baud());
    SetData(Source.Data());
    SetParity(Source.Parity());
    SetStop(Source.Stop());
    SetMaxBandwidth(Source.MaxBandwidth());
    fsSendBytesCount = Source.fsSendBytesCount;
    fsSendBytesInterval = Source.fsSendBytesInterval;
    SetHandShake(Source.HandShake());
    SetSoftFlow(Source.SoftFlow());
    SetHardFlow(Source.HardFlow());
    fProcessMessages = Source.fProcessMessages;
    SetOnStatus(Source.OnStatus());
    SetHookEnviaString(Source.HookEnviaString());
    SetHookLeString(Source.HookLeString());
    SetHookAtivar(Source.HookAtivar());
    SetHookDesativar(Source.HookDesativar());
}

}  // namespace vornbal
