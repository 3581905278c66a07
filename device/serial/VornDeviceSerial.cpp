/*
 * Drives a serial port for a device: keeps the line settings, turns them to and from a parameter
 * string, and moves bytes. The setters store a value and call ConfigurarSerial, which does nothing
 * until the port is open, so settings made early wait in the fields until Conectar opens the port
 * and applies them. Most port calls run inside Relatar. Block size, pause and bandwidth for
 * sending belong to the owner device, so the parameter string mixes this object's fields with the
 * owner's.
 */
#include "device/serial/VornDeviceSerial.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "device/VornDevice.h"
#include "util/VornUtil.h"

namespace vornbal {

namespace {

// The limits in this text are the ones SetBaud tests and TVornSerialPort::Config tests again, so a
// new range has to change in all three places.
constexpr const char* kMensagemBaud =
    "Valor deve estar na faixa de 50 a 4000000.\nNormalmente os equipamentos Seriais utilizam: 9600";
// Has to agree with the test in SetData and with the 5 to 8 check in TVornSerialPort::Config.
constexpr const char* kMensagemData =
    "Valor deve estar na faixa de 5 a 8.\nNormalmente os equipamentos Seriais utilizam: 7 ou 8";

const char* Booleano(bool v) noexcept { return v ? "True" : "False"; }

// __cxa_demangle returns a malloc'ed buffer, hence the unique_ptr with std::free. The result is
// copied into the returned string before that buffer is released; if demangling fails, the raw
// type name is used.
std::string NomeDoTipo(const std::exception& e) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> nome(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && nome ? nome.get() : typeid(e).name();
}

// Parses into 64 bits first so that a number too large for an int is refused instead of wrapping:
// 3000000000 is above INT32_MAX and gives false. On failure valor is left untouched.
bool LerInteiro(const std::string& texto, int& valor) {
    std::int64_t v = 0;
    if (!ConverterInteiro(texto, v) || v < INT32_MIN || v > INT32_MAX) return false;
    valor = static_cast<int>(v);
    return true;
}

}  // namespace

TVornDeviceSerial::TVornDeviceSerial(TVornDevice* AOwner)
    : TVornDeviceClass(AOwner), fsSerial(std::make_unique<TVornSerialPort>()) {
    // Conectar depends on port failures arriving as exceptions: it catches EVornPortError to
    // choose its message.
    fsSerial->RaiseExcept = true;
}

// ---------------------------------------------------------------------------
// Settings

void TVornDeviceSerial::ValoresPadroes() noexcept {
    // Only the fields change here; an open port keeps its current line settings until the next
    // ConfigurarSerial.
    fsHardFlow = false;
    fsSoftFlow = false;
    fsHandShake = TVornHandShake::hsNenhum;
    fsParity = 'N';
    fsData = 8;
    fsBaud = 9600;
    fsStop = 0;
}

// The setting is stored as the letter that Config expects, and this maps it back to the
// enumeration. A letter not listed reads as no parity.
TVornSerialParity TVornDeviceSerial::Parity() const noexcept {
    switch (fsParity) {
        case 'E': return TVornSerialParity::pEven;
        case 'M': return TVornSerialParity::pMark;
        case 'O': return TVornSerialParity::pOdd;
        case 'S': return TVornSerialParity::pSpace;
        default: return TVornSerialParity::pNone;
    }
}

TVornSerialStop TVornDeviceSerial::Stop() const noexcept {
    switch (fsStop) {
        case 1: return TVornSerialStop::s1eMeio;
        case 2: return TVornSerialStop::s2;
        default: return TVornSerialStop::s1;
    }
}

void TVornDeviceSerial::SetBaud(int Value) {
    // Setting the current value again is neither logged nor sent to the port.
    if (Value == fsBaud) return;
    GravaLog("SetBaud(" + std::to_string(Value) + ")");
    // Both ends are accepted. A rate with no termios constant, such as 250000, also passes here,
    // and the port sets it by its custom rate path.
    if (Value < 50 || Value > 4000000) DoException(Exception(kMensagemBaud));
    fsBaud = Value;
    ConfigurarSerial();
}

void TVornDeviceSerial::SetData(int Value) {
    if (Value == fsData) return;
    GravaLog("SetData(" + std::to_string(Value) + ")");
    if (Value < 5 || Value > 8) DoException(Exception(kMensagemData));
    fsData = Value;
    ConfigurarSerial();
}

void TVornDeviceSerial::SetParity(TVornSerialParity Value) {
    if (Value == Parity()) return;
    GravaLog(std::string("SetParity(") + ToString(Value) + ")");
    // Indexed by the enumeration's ordinal, so the letters must stay in the order of
    // TVornSerialParity. An ordinal of 5 or more falls back to 'N'.
    static constexpr char kLetras[] = {'N', 'O', 'E', 'M', 'S'};
    const auto indice = static_cast<std::size_t>(Value);
    fsParity = indice < sizeof kLetras ? kLetras[indice] : 'N';
    ConfigurarSerial();
}

void TVornDeviceSerial::SetStop(TVornSerialStop Value) {
    if (Value == Stop()) return;
    // A value outside the enumeration (the empty fourth entry of a stop-bits
    // list) logs its ordinal and means one stop bit.
    const char* nome = ToString(Value);
    GravaLog("SetStop(" + (*nome != '\0' ? std::string(nome) : std::to_string(static_cast<int>(Value))) + ")");
    switch (Value) {
        // The stored codes are 0 for one stop bit, 1 for one and a half and 2 for two;
        // ParametrosSerial and the port's Config read the same codes.
        case TVornSerialStop::s1eMeio: fsStop = 1; break;
        case TVornSerialStop::s2: fsStop = 2; break;
        default: fsStop = 0; break;
    }
    ConfigurarSerial();
}

// The one place, apart from the defaults, that writes the two flow flags and the handshake, which
// keeps them in step: at most one flag is true, and DTR/DSR leaves both false. There is no early
// return, so repeating a value configures the port again.
void TVornDeviceSerial::SetHandShake(TVornHandShake Value) {
    GravaLog(std::string("SetHandShake(") + ToString(Value) + ")");
    fsHardFlow = Value == TVornHandShake::hsRTS_CTS;
    fsSoftFlow = Value == TVornHandShake::hsXON_XOFF;
    fsHandShake = Value;
    ConfigurarSerial();
}

void TVornDeviceSerial::SetHardFlow(bool Value) {
    GravaLog(std::string("SetHardFlow(") + Booleano(Value) + ")");
    // Turning the flag off clears the handshake only if it is RTS/CTS. With XON/XOFF or DTR/DSR
    // active, a false changes nothing.
    if (Value)
        SetHandShake(TVornHandShake::hsRTS_CTS);
    else if (fsHandShake == TVornHandShake::hsRTS_CTS)
        SetHandShake(TVornHandShake::hsNenhum);
}

void TVornDeviceSerial::SetSoftFlow(bool Value) {
    GravaLog(std::string("SetSoftFlow(") + Booleano(Value) + ")");
    if (Value)
        SetHandShake(TVornHandShake::hsXON_XOFF);
    else if (fsHandShake == TVornHandShake::hsXON_XOFF)
        SetHandShake(TVornHandShake::hsNenhum);
}

void TVornDeviceSerial::ConfigurarSerial() {
    // With the port closed the fields simply keep the values; Conectar calls this again once the
    // port is open.
    if (!fsSerial->InstanceActive()) return;
    GravaLog("  ConfigurarSerial");
    Relatar([&] { fsSerial->Config(fsBaud, fsData, fsParity, fsStop, fsSoftFlow, fsHardFlow); });
    // The line is raised after Config has set up the port. XON/XOFF and no handshake need no modem
    // line.
    if (fsHandShake == TVornHandShake::hsRTS_CTS) {
        GravaLog("  Serial.RTS");
        Relatar([&] { fsSerial->SetRTS(true); });
    } else if (fsHandShake == TVornHandShake::hsDTR_DSR) {
        GravaLog("  Serial.DTR");
        Relatar([&] { fsSerial->SetDTR(true); });
    }
}

// With ApenasExcecoes, only values that differ from the defaults are written: 115200 baud, 7 bits
// and even parity, the rest at default, give "BAUD=115200 DATA=7 PARITY=E". SetParamsString reads
// the result back, so keys and spellings such as "1,5" must match on both sides.
std::string TVornDeviceSerial::ParametrosSerial(bool ApenasExcecoes) {
    std::string texto;
    if (!ApenasExcecoes || fsBaud != 9600) texto += " BAUD=" + std::to_string(fsBaud);
    if (!ApenasExcecoes || fsData != 8) texto += " DATA=" + std::to_string(fsData);
    if (!ApenasExcecoes || fsParity != 'N') texto += std::string(" PARITY=") + fsParity;
    if (!ApenasExcecoes || fsStop != 0) texto += std::string(" STOP=") + (fsStop == 1 ? "1,5" : fsStop == 2 ? "2" : "1");
    if (!ApenasExcecoes || fsHandShake != TVornHandShake::hsNenhum) {
        texto += " HANDSHAKE=";
        switch (fsHandShake) {
            case TVornHandShake::hsXON_XOFF: texto += "XON/XOFF"; break;
            case TVornHandShake::hsRTS_CTS: texto += "RTS/CTS"; break;
            case TVornHandShake::hsDTR_DSR: texto += "DTR/DSR"; break;
            case TVornHandShake::hsNenhum: break;
        }
    }
    if (fsHardFlow) texto += " HARDFLOW";
    if (fsSoftFlow) texto += " SOFTFLOW";
    const int banda = fpOwner->MaxBandwidth();
    if (!ApenasExcecoes || banda > 0) texto += " MAXBANDWIDTH=" + std::to_string(banda);
    if (!ApenasExcecoes || fpOwner->SendBytesCount() > 0)
        texto += " SENDBYTESCOUNT=" + std::to_string(fpOwner->SendBytesCount());
    if (!ApenasExcecoes || fpOwner->SendBytesInterval() > 0)
        texto += " SENDBYTESINTERVAL=" + std::to_string(fpOwner->SendBytesInterval());
    texto = Aparar(texto);
    GravaLog("  DeviceToString: " + texto);
    return texto;
}

// Line settings missing from the string go back to their defaults, because ValoresPadroes runs
// first. The owner's bandwidth, block size and interval keep their current values when missing.
void TVornDeviceSerial::SetParamsString(const std::string& Value) {
    GravaLog("SetParamsString(" + Value + ")");
    ValoresPadroes();
    const std::string s = MaiusculasAscii(Aparar(Value));

    // Takes the word after the first occurrence of the key, with or without '=' and spaces around
    // it. For "BAUD=9600 DATA=7" and key BAUD, the rest is "=9600 DATA=7", then "9600 DATA=7", cut
    // at the space to "9600". A missing key gives an empty string. Since this is a plain substring
    // search, a new key must not occur inside another one.
    auto lerParametro = [&s](const std::string& chave) -> std::string {
        const auto pos = s.find(chave);
        if (pos == std::string::npos) return {};
        std::string resto = Aparar(s.substr(pos + chave.size(), 200));
        if (!resto.empty() && resto[0] == '=') resto = Aparar(resto.substr(1));
        return Aparar(resto.substr(0, resto.find(' ')));
    };
    // Missing or unreadable numbers keep the value passed in, so the setter that follows sees no
    // change.
    auto inteiroOu = [&](const std::string& chave, int atual) {
        int valor = atual;
        return LerInteiro(lerParametro(chave), valor) ? valor : atual;
    };

    SetBaud(inteiroOu("BAUD", fsBaud));
    const std::string paridade = lerParametro("PARITY");
    if (!paridade.empty() && std::string_view("EMNOS").find(paridade[0]) != std::string_view::npos)
        fsParity = paridade[0];
    SetData(inteiroOu("DATA", fsData));
    const std::string stop = lerParametro("STOP");
    if (stop == "1")
        SetStop(TVornSerialStop::s1);
    else if (stop == "1,5")
        SetStop(TVornSerialStop::s1eMeio);
    else if (stop == "2")
        SetStop(TVornSerialStop::s2);
    // Order decides here: SOFTFLOW overrides HARDFLOW if both appear, and a recognised HANDSHAKE
    // value overrides both.
    SetHardFlow(s.find("HARDFLOW") != std::string::npos);
    SetSoftFlow(s.find("SOFTFLOW") != std::string::npos);
    const std::string handshake = lerParametro("HANDSHAKE");
    if (handshake == "XON/XOFF")
        SetHandShake(TVornHandShake::hsXON_XOFF);
    else if (handshake == "DTR/DSR")
        SetHandShake(TVornHandShake::hsDTR_DSR);
    else if (handshake == "RTS/CTS")
        SetHandShake(TVornHandShake::hsRTS_CTS);
    fpOwner->SetMaxBandwidth(inteiroOu("MAXBANDWIDTH", fpOwner->MaxBandwidth()));
    fpOwner->SetSendBytesCount(inteiroOu("SENDBYTESCOUNT", fpOwner->SendBytesCount()));
    fpOwner->SetSendBytesInterval(inteiroOu("SENDBYTESINTERVAL", fpOwner->SendBytesInterval()));
}

// ---------------------------------------------------------------------------
// Data path

int TVornDeviceSerial::GetMaxSendBandwidth() { return fsSerial->MaxSendBandwidth; }
// The port itself holds the timeout; no copy is kept here. Conectar overwrites it with its own
// argument.
int TVornDeviceSerial::GetTimeOutMilissegundos() { return fsSerial->DeadlockTimeout; }
void TVornDeviceSerial::SetMaxSendBandwidth(int Value) { fsSerial->MaxSendBandwidth = Value; }
void TVornDeviceSerial::SetTimeOutMilissegundos(int Value) { fsSerial->DeadlockTimeout = Value; }

void TVornDeviceSerial::Conectar(const std::string& APorta, int ATimeOutMilissegundos) {
    TVornDeviceClass::Conectar(APorta, ATimeOutMilissegundos);
    try {
        // Drops a connection left open before, ignoring errors from closing it.
        Desconectar(true);
        fsSerial->DeadlockTimeout = ATimeOutMilissegundos;
        fsSerial->Connect(APorta);
        // Connect only puts the line in raw mode; the stored baud, data bits, parity, stop bits
        // and flow control reach it here. Limpar then discards input that was already waiting.
        ConfigurarSerial();
        Limpar();
    } catch (const EVornPortError& e) {
        const std::string mensagem =
            e.ErrorCode() == ErroPorta::PortaInexistente ? "Porta " + APorta + " não encontrada" : e.what();
        // Errors from this close are ignored so that they cannot replace the failure being
        // reported.
        Desconectar(true);
        DoException(Exception(mensagem));
    } catch (const Exception&) {
        // Passed on unchanged; otherwise the handler below could wrap it again with its type name
        // in front.
        throw;
    } catch (const std::exception& e) {
        DoException(Exception(NomeDoTipo(e) + ": " + e.what()));
    }
}

void TVornDeviceSerial::Desconectar(bool IgnorarErros) {
    TVornDeviceClass::Desconectar(IgnorarErros);
    // Must be declared before CloseSocket and stay in scope until it returns, since it carries
    // IgnorarErros to the port for that call.
    const TVornRaiseGuard guarda(*fsSerial, IgnorarErros);
    if (fsSerial->InstanceActive()) Relatar([&] { fsSerial->CloseSocket(); });
}

// Polls CTS or DSR according to the handshake until the line is up or time runs out. Other
// handshakes count as ready on the first pass. A closed port, or a timeout of zero or less, gives
// false.
bool TVornDeviceSerial::EmLinha(int ATimeOutMilissegundos) {
    if (!fsSerial->InstanceActive()) return false;
    const long long fim = AgoraMs() + ATimeOutMilissegundos;
    bool pronto = false;
    while (AgoraMs() < fim) {
        switch (fsHandShake) {
            case TVornHandShake::hsRTS_CTS: pronto = Relatar([&] { return fsSerial->CTS(); }); break;
            case TVornHandShake::hsDTR_DSR: pronto = Relatar([&] { return fsSerial->DSR(); }); break;
            default: pronto = true; break;
        }
        if (pronto) break;
        Pausar(10);  // modem lines have no event to wait on
    }
    return pronto;
}

int TVornDeviceSerial::BytesParaLer() {
    return Relatar([&] { return fsSerial->WaitingDataEx(); });
}

void TVornDeviceSerial::EnviaString(const std::string& AString) {
    GravaLog("  TVornDeviceSerial.EnviaString");
    const auto tamanho = AString.size();
    std::size_t posicao = 0;
    int falhas = 0;
    while (posicao < tamanho && falhas < 10) {
        // A count of zero means the whole string at once. With a count of 1000, 2500 bytes go out
        // as 1000, 1000 and 500, provided each write takes its full block.
        const int bloco = fpOwner->SendBytesCount() > 0 ? fpOwner->SendBytesCount() : static_cast<int>(tamanho);
        GravaLog("  BytesToSend:" + std::to_string(bloco));
        const int quantidade = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(bloco), tamanho - posicao));
        const int escritos = Relatar([&] { return fsSerial->SendBuffer(AString.data() + posicao, quantidade); });
        if (escritos > 0) {
            // Only failures in a row count towards the limit of ten; any progress starts the count
            // again.
            falhas = 0;
        } else {
            ++falhas;
            GravaLog("  FailCount:" + std::to_string(falhas));
        }
        if (fpOwner->SendBytesInterval() > 0) {
            GravaLog("  Sleep(" + std::to_string(fpOwner->SendBytesInterval()) + ")");
            Pausar(fpOwner->SendBytesInterval());
        }
        // Advances by what was really written, so a partial write resumes at the first unsent
        // byte. The max keeps a negative result from wrapping when cast to size_t.
        posicao += static_cast<std::size_t>(std::max(escritos, 0));
    }
    if (falhas >= 10) DoException(Exception("Erro ao enviar dados para a porta: " + fpPorta));
}

void TVornDeviceSerial::EnviaByte(std::uint8_t AByte) {
    Relatar([&] { fsSerial->SendByte(AByte); });
}

std::string TVornDeviceSerial::LeString(int ATimeOutMilissegundos, int NumBytes, const std::string& Terminador) {
    return Relatar([&] {
        // A positive NumBytes wins over the terminator; with neither, whatever packet arrives is
        // returned.
        if (NumBytes > 0) return fsSerial->RecvBufferStr(NumBytes, ATimeOutMilissegundos);
        if (!Terminador.empty()) return fsSerial->RecvTerminated(ATimeOutMilissegundos, Terminador);
        return fsSerial->RecvPacket(ATimeOutMilissegundos);
    });
}

std::uint8_t TVornDeviceSerial::LeByte(int ATimeOutMilissegundos) {
    return Relatar([&] { return fsSerial->RecvByte(ATimeOutMilissegundos); });
}

void TVornDeviceSerial::Limpar() {
    // Purge discards received bytes only; output still queued is sent.
    Relatar([&] { fsSerial->Purge(); });
}

void TVornDeviceSerial::AcharPortasSeriais(std::vector<TVornPortaListada>& portas, int UltimaPorta) {
    GravaLog("AcharPortasSeriais(" + std::to_string(UltimaPorta) + ")");
    int listadas = 0;
    for (auto& porta : TVornSerialPort::ListarPortasComNomes()) {
        // UltimaPorta limits how many ports are listed and is not a port number; zero lists none.
        // Ports that fail the probe do not use up the limit.
        if (listadas >= UltimaPorta) break;
        // Listing must not touch a port: no open, no settings, no byte.
        const int erro = TVornSerialPort::Sondar(porta.No);
        // Leaves out nodes that are missing or have no UART, ports locked by a program or without
        // access rights, and nodes that are not character devices.
        if (erro != ErroPorta::PortaInexistente && erro != ErroPorta::AcessoNegado && erro != ErroPorta::DadosInvalidos) {
            portas.push_back(std::move(porta));
            ++listadas;
        }
    }
}

void TVornDeviceSerial::AcharPortasSeriais(std::vector<std::string>& AStringList, int UltimaPorta) {
    // The limit counts ports, not strings: one port with a by-id and a by-path link adds three
    // entries. The list is appended to, not cleared.
    std::vector<TVornPortaListada> portas;
    AcharPortasSeriais(portas, UltimaPorta);
    // The nodes first, as the port lists always began; their stable names after.
    for (const auto& porta : portas) AStringList.push_back(porta.No);
    for (const auto& porta : portas) AStringList.insert(AStringList.end(), porta.PorId.begin(), porta.PorId.end());
    for (const auto& porta : portas)
        AStringList.insert(AStringList.end(), porta.PorCaminho.begin(), porta.PorCaminho.end());
}

}  // namespace vornbal
