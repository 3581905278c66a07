/*
 * Supplies the text names of the device-layer enumerations and the default behaviour of the
 * transport base class. Connecting here merely logs and remembers the port, and reading returns
 * nothing, so a subclass overrides the calls that really move bytes. The byte-wise calls and
 * Limpar are built on the virtual EnviaString and LeString, so overriding those two is enough for
 * them to work. Logging and error recording go through the owning TVornDevice.
 */
#include "device/VornDeviceClass.h"

#include "device/VornDevice.h"
#include "util/VornUtil.h"

namespace vornbal {

// The switch has no default, so a value cast from outside the enumeration falls through to the
// empty string rather than to a null pointer.
const char* ToString(TVornDeviceType value) noexcept {
    switch (value) {
        case TVornDeviceType::dtNenhum: return "dtNenhum";
        case TVornDeviceType::dtFile: return "dtFile";
        case TVornDeviceType::dtSerial: return "dtSerial";
        case TVornDeviceType::dtParallel: return "dtParallel";
        case TVornDeviceType::dtTCP: return "dtTCP";
        case TVornDeviceType::dtRawPrinter: return "dtRawPrinter";
        case TVornDeviceType::dtHook: return "dtHook";
        case TVornDeviceType::dtUSB: return "dtUSB";
        case TVornDeviceType::dtBlueTooth: return "dtBlueTooth";
    }
    return "";
}

const char* ToString(TVornSerialParity value) noexcept {
    switch (value) {
        case TVornSerialParity::pNone: return "pNone";
        case TVornSerialParity::pOdd: return "pOdd";
        case TVornSerialParity::pEven: return "pEven";
        case TVornSerialParity::pMark: return "pMark";
        case TVornSerialParity::pSpace: return "pSpace";
    }
    return "";
}

const char* ToString(TVornSerialStop value) noexcept {
    switch (value) {
        case TVornSerialStop::s1: return "s1";
        case TVornSerialStop::s1eMeio: return "s1eMeio";
        case TVornSerialStop::s2: return "s2";
    }
    return "";
}

const char* ToString(TVornHandShake value) noexcept {
    switch (value) {
        case TVornHandShake::hsNenhum: return "hsNenhum";
        case TVornHandShake::hsXON_XOFF: return "hsXON_XOFF";
        case TVornHandShake::hsRTS_CTS: return "hsRTS_CTS";
        case TVornHandShake::hsDTR_DSR: return "hsDTR_DSR";
    }
    return "";
}

TVornDeviceClass::TVornDeviceClass(TVornDevice* AOwner) : fpOwner(AOwner) {
    // GravaLog and RegistrarExcecao dereference fpOwner without a check, so a null owner has to be
    // refused here.
    if (AOwner == nullptr) throw Exception("Dono de TVornDeviceClass deve ser TVornDevice");
}

void TVornDeviceClass::Conectar(const std::string& APorta, int ATimeOutMilissegundos) {
    // ClassName is virtual, so a subclass that calls this base method gets its own name in the log
    // line.
    GravaLog(std::string("   ") + ClassName() + ".Conectar(" + APorta + ", " + std::to_string(ATimeOutMilissegundos) +
             ")");
    fpPorta = APorta;
}

void TVornDeviceClass::Desconectar(bool IgnorarErros) {
    GravaLog(std::string("   ") + ClassName() + ".Desconectar(" + (IgnorarErros ? "True" : "False") + ")");
}

// The one-character string is built with an explicit length, so a zero byte is still sent as one
// byte instead of ending the text.
void TVornDeviceClass::EnviaByte(std::uint8_t AByte) { EnviaString(std::string(1, static_cast<char>(AByte))); }

std::string TVornDeviceClass::LeString(int, int, const std::string&) { return {}; }

std::uint8_t TVornDeviceClass::LeByte(int ATimeOutMilissegundos) {
    const std::string lido = LeString(ATimeOutMilissegundos, 1, {});
    // A result of 0 means either that nothing arrived or that a real zero byte was read; a caller
    // that must tell them apart needs LeString.
    return lido.empty() ? 0 : static_cast<std::uint8_t>(lido[0]);
}

void TVornDeviceClass::Limpar() {
    // Drains by reading until a read comes back empty. A source that never
    // stops talking (a scale in continuous mode behind a hook) is drained
    // for a bounded time, so clearing cannot hang the caller.
    constexpr int kLimiteMs = 2000;
    const long long fim = AgoraMs() + kLimiteMs;
    // The read comes before the clock test, so at least one read is made even if the deadline has
    // passed. With the base LeString the first read is empty and the loop ends at once.
    while (!LeString(100, 0, {}).empty() && AgoraMs() < fim) {
    }
}

void TVornDeviceClass::GravaLog(const std::string& AString, bool Traduz) { fpOwner->GravaLog(AString, Traduz); }

void TVornDeviceClass::RegistrarExcecao(const Exception& e) { fpOwner->RegistrarExcecao(e); }

}  // namespace vornbal
