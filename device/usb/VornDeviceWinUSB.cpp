/*
 * Runs the transport for USB port names. On connecting, the USB channel resolves the port name to
 * a node and its kind: a plain USB node stays on the channel, while a tty or HID node is opened by
 * the facade's serial or HID transport, which is then kept in fsDelegado. From then on timeouts,
 * reads, writes and status calls go to fsDelegado when it is set, and otherwise to the channel or
 * the base class, until Desconectar clears it. The class also lists the devices found as port
 * names and looks up the kind and protocol of the device behind a port.
 */
#include "device/usb/VornDeviceWinUSB.h"

#include <algorithm>
#include <utility>

#include "device/VornDevice.h"
#include "device/hid/VornDeviceHID.h"
#include "device/serial/VornDeviceSerial.h"
#include "util/VornUtil.h"

namespace vornbal {

TVornDeviceWinUSB::TVornDeviceWinUSB(TVornDevice* AOwner)
    : TVornDeviceClass(AOwner), fsWinUSB(std::make_unique<TVornUSBWinDeviceAPI>()) {
    fsWinUSB->SetLogFile(AOwner->ArqLOG());
}

TVornDeviceClass& TVornDeviceWinUSB::Serial() const { return fpOwner->DeviceSerial(); }
TVornDeviceClass& TVornDeviceWinUSB::HID() const { return fpOwner->DeviceHID(); }

// Compares addresses, so the answer depends on the owner handing out the same transport object
// that Conectar stored.
bool TVornDeviceWinUSB::PelaSerial() const noexcept { return fsDelegado != nullptr && fsDelegado == &Serial(); }
bool TVornDeviceWinUSB::PeloHID() const noexcept { return fsDelegado != nullptr && fsDelegado == &HID(); }

int TVornDeviceWinUSB::GetTimeOutMilissegundos() {
    return fsDelegado != nullptr ? fsDelegado->GetTimeOutMilissegundos() : fsWinUSB->TimeOut();
}

void TVornDeviceWinUSB::SetTimeOutMilissegundos(int Value) {
    // The channel gets the value even while a delegate is in use, so it is still there once the
    // delegate is dropped.
    fsWinUSB->SetTimeOut(Value);
    if (fsDelegado != nullptr) fsDelegado->SetTimeOutMilissegundos(Value);
}

void TVornDeviceWinUSB::Conectar(const std::string& APorta, int ATimeOutMilissegundos) {
    TVornDeviceClass::Conectar(APorta, ATimeOutMilissegundos);
    // Without this, a new port that resolves to a plain USB node would be opened on the channel
    // while reads and writes still went to the old delegate.
    if (fsDelegado != nullptr) Desconectar(true);
    TVornTipoNo tipo = TVornTipoNo::USB;
    const std::string no = fsWinUSB->ResolverNo(APorta, tipo);
    if (tipo != TVornTipoNo::USB) {
        // Whatever is neither USB nor Terminal goes to the HID transport, so a new node kind needs
        // its own case here.
        TVornDeviceClass& transporte = tipo == TVornTipoNo::Terminal ? Serial() : HID();
        GravaLog("  " + APorta + " -> " + no + (tipo == TVornTipoNo::Terminal ? ": porta serial" : ": dispositivo HID"));
        transporte.Conectar(no, ATimeOutMilissegundos);
        // Set after Conectar returns: if it raises, fsDelegado stays null and no call is forwarded
        // to a transport that failed to open.
        fsDelegado = &transporte;
        return;
    }
    fsWinUSB->Connect(APorta);
    fsWinUSB->SetTimeOut(ATimeOutMilissegundos);
}

void TVornDeviceWinUSB::Desconectar(bool IgnorarErros) {
    TVornDeviceClass::Desconectar(IgnorarErros);
    // The pointer is cleared before the call, so the delegate is forgotten even if its Desconectar
    // raises.
    if (TVornDeviceClass* delegado = std::exchange(fsDelegado, nullptr)) {
        delegado->Desconectar(IgnorarErros);
        return;
    }
    fsWinUSB->Close();  // a failure to close is reported even when errors are ignored
}

void TVornDeviceWinUSB::EnviaString(const std::string& AString) {
    if (fsDelegado != nullptr) return fsDelegado->EnviaString(AString);
    GravaLog("  TVornDeviceWinUSB.EnviaString");
    // A negative count from a parameter string is taken as "no chunking".
    const int contagem = fpOwner->SendBytesCount();
    // With a count of 4, 10 bytes go out as 4, 4 and 2. Without chunking the block is the whole
    // string; for an empty string it is 0, but the loop body never runs, so the zero step does no
    // harm.
    const std::size_t bloco = contagem > 0 ? static_cast<std::size_t>(contagem) : AString.size();
    for (std::size_t posicao = 0; posicao < AString.size(); posicao += bloco) {
        GravaLog("  BytesToSend:" + std::to_string(bloco));
        fsWinUSB->SendData(AString.substr(posicao, bloco), 0);
        if (fpOwner->SendBytesInterval() > 0) {
            GravaLog("  Sleep(" + std::to_string(fpOwner->SendBytesInterval()) + ")");
            Pausar(fpOwner->SendBytesInterval());
        }
    }
}

std::string TVornDeviceWinUSB::LeString(int ATimeOutMilissegundos, int NumBytes, const std::string& Terminador) {
    if (fsDelegado != nullptr) return fsDelegado->LeString(ATimeOutMilissegundos, NumBytes, Terminador);
    // A byte count takes precedence over a terminator; with neither, one packet is read.
    if (NumBytes > 0) return fsWinUSB->ReceiveNumBytes(NumBytes, ATimeOutMilissegundos);
    if (!Terminador.empty()) return fsWinUSB->ReceiveTerminated(Terminador, ATimeOutMilissegundos);
    return fsWinUSB->ReceivePacket(ATimeOutMilissegundos);
}

void TVornDeviceWinUSB::Limpar() {
    if (fsDelegado != nullptr) return fsDelegado->Limpar();
    fsWinUSB->Purge();
}

bool TVornDeviceWinUSB::EmLinha(int ATimeOutMilissegundos) {
    return fsDelegado != nullptr ? fsDelegado->EmLinha(ATimeOutMilissegundos)
                                 : TVornDeviceClass::EmLinha(ATimeOutMilissegundos);
}

int TVornDeviceWinUSB::BytesParaLer() {
    return fsDelegado != nullptr ? fsDelegado->BytesParaLer() : TVornDeviceClass::BytesParaLer();
}

int TVornDeviceWinUSB::GetMaxSendBandwidth() {
    return fsDelegado != nullptr ? fsDelegado->GetMaxSendBandwidth() : TVornDeviceClass::GetMaxSendBandwidth();
}

void TVornDeviceWinUSB::SetMaxSendBandwidth(int Value) {
    if (fsDelegado != nullptr) fsDelegado->SetMaxSendBandwidth(Value);
}

void TVornDeviceWinUSB::AcharPortasUSB(std::vector<std::string>& AStringList) {
    GravaLog("AcharPortasUSB");
    fsWinUSB->FindUSBPrinters();
    TVornUSBWinDeviceList& lista = fsWinUSB->DeviceList();
    for (int i = 0; i < lista.Count(); ++i) AStringList.push_back("USB:" + lista.Items(i).DeviceName());
}

void TVornDeviceWinUSB::DetectarTipoEProtocoloDispositivoUSB(const std::string& APorta,
                                                               TVornUSBHardwareType& TipoHardware,
                                                               int& ProtocoloVorn) {
    TVornUSBWinDeviceList& lista = fsWinUSB->DeviceList();
    fsWinUSB->FindUSBPrinters();  // what is plugged now
    if (lista.Count() == 0) return;

    const std::string p = MaiusculasAscii(APorta);
    // Drops the four characters of "USB:". A bare "USB" leaves an empty rest, which matches the
    // first device in the list.
    const std::string resto = ReplaceCOMByVCOM(p.size() > 4 ? p.substr(4) : std::string());
    // The parentheses in the first test keep COM3 from matching a device on COM31. It must come
    // before the "/DEV/" test, which would otherwise take the ttys and compare them with the
    // device interface.
    const auto casa = [&](TVornUSBWinDevice& d) {
        // A serial port, "COM3" or "/dev/ttyUSB0", by the node its friendly name shows.
        if (p.starts_with("COM") || p.starts_with("/DEV/TTY"))
            return MaiusculasAscii(d.FrendlyName()).find("(" + p + ")") != std::string::npos;
        if (p.starts_with("/DEV/")) return MaiusculasAscii(d.DeviceInterface()).substr(0, p.size()) == p;
        // The port is masked on both sides: "USB:Adapter (COM3)" gives "ADAPTER (VCOM)", which
        // also matches a device now named "Adapter (COM7)".
        if (p.starts_with("USB"))
            return MaiusculasAscii(ReplaceCOMByVCOM(d.DeviceName())).substr(0, resto.size()) == resto;
        return false;
    };
    for (int i = 0; i < lista.Count(); ++i) {
        TVornUSBWinDevice& d = lista.Items(i);
        if (!casa(d)) continue;
        TipoHardware = d.DeviceKind();
        ProtocoloVorn = d.VornProtocol();
        // The database names a known adapter without its node; the friendly
        // name always carries it.
        const std::string serial = ExtractCOMPort(d.FrendlyName());
        // The port is rewritten only while the owner's type is dtUSB; for other types just the
        // kind and protocol are returned.
        if (fpOwner->DeviceType() == TVornDeviceType::dtUSB && !serial.empty()) fpOwner->SetPorta(serial);
        return;
    }
}

}  // namespace vornbal
