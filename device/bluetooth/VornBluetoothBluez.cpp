// The system's Bluetooth through BlueZ: its objects on D-Bus (sd-bus) for
// the paired devices and the adapter, an RFCOMM socket for the stream.

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device/VornBibliotecaDinamica.h"
#include "device/bluetooth/VornBluetooth.h"
#include "device/bluetooth/VornRfcommSocket.h"
#include "device/VornSystemError.h"

namespace vornbal {

namespace {

// The part of libsystemd's sd-bus used here, opened at the first use: a
// program that never looks for Bluetooth does not load it.
struct TSdBus {
    // Each pointer takes its type from the sd-bus header, so a call through it is checked like a
    // direct one; the trailing underscore in new_ is there because new is a keyword.
    decltype(&::sd_bus_call_method) call_method;
    decltype(&::sd_bus_close) close;
    decltype(&::sd_bus_error_free) error_free;
    decltype(&::sd_bus_is_ready) is_ready;
    decltype(&::sd_bus_message_enter_container) message_enter_container;
    decltype(&::sd_bus_message_exit_container) message_exit_container;
    decltype(&::sd_bus_message_peek_type) message_peek_type;
    decltype(&::sd_bus_message_read) message_read;
    decltype(&::sd_bus_message_skip) message_skip;
    decltype(&::sd_bus_message_unref) message_unref;
    decltype(&::sd_bus_new) new_;
    decltype(&::sd_bus_process) process;
    decltype(&::sd_bus_set_address) set_address;
    decltype(&::sd_bus_set_bus_client) set_bus_client;
    decltype(&::sd_bus_set_method_call_timeout) set_method_call_timeout;
    decltype(&::sd_bus_set_property) set_property;
    decltype(&::sd_bus_start) start;
    decltype(&::sd_bus_unref) unref;
    decltype(&::sd_bus_wait) wait;
    TVornBibliotecaDinamica Biblioteca{"libsystemd.so.0"};

    // Every pointer declared above needs its own Ligar line here: a pointer added without one
    // would be left uninitialised, as none has a default value.
    TSdBus() {
        Biblioteca.Ligar(call_method, "sd_bus_call_method");
        Biblioteca.Ligar(close, "sd_bus_close");
        Biblioteca.Ligar(error_free, "sd_bus_error_free");
        Biblioteca.Ligar(is_ready, "sd_bus_is_ready");
        Biblioteca.Ligar(message_enter_container, "sd_bus_message_enter_container");
        Biblioteca.Ligar(message_exit_container, "sd_bus_message_exit_container");
        Biblioteca.Ligar(message_peek_type, "sd_bus_message_peek_type");
        Biblioteca.Ligar(message_read, "sd_bus_message_read");
        Biblioteca.Ligar(message_skip, "sd_bus_message_skip");
        Biblioteca.Ligar(message_unref, "sd_bus_message_unref");
        Biblioteca.Ligar(new_, "sd_bus_new");
        Biblioteca.Ligar(process, "sd_bus_process");
        Biblioteca.Ligar(set_address, "sd_bus_set_address");
        Biblioteca.Ligar(set_bus_client, "sd_bus_set_bus_client");
        Biblioteca.Ligar(set_method_call_timeout, "sd_bus_set_method_call_timeout");
        Biblioteca.Ligar(set_property, "sd_bus_set_property");
        Biblioteca.Ligar(start, "sd_bus_start");
        Biblioteca.Ligar(unref, "sd_bus_unref");
        Biblioteca.Ligar(wait, "sd_bus_wait");
    }
};

// The function-local static opens the library once, on the first call. Conectar tests
// Biblioteca.Carregada() before it makes any sd-bus call, and the other operations get their bus
// through it, so none of them reaches an unbound pointer.
const TSdBus& SdBus() {
    static const TSdBus sdBus;
    return sdBus;
}

constexpr const char* kServico = "org.bluez";
constexpr const char* kDevice1 = "org.bluez.Device1";
constexpr const char* kAdapter1 = "org.bluez.Adapter1";
constexpr const char* kBarramentoPadrao = "unix:path=/run/dbus/system_bus_socket";
// Each exchange with the bus (connecting, authenticating and the calls of
// one operation together) ends within this: a bus or a BlueZ that accepts
// and never answers must not hold a listing or a connection.
constexpr int kPrazoBusMs = 2000;
// Quoted in the timeout messages; it must be changed together with kPrazoBusMs.
const std::string kPrazoTexto = "2 s";

// Closed without flushing: sd-bus's flush waits, without a deadline of its
// own, for a connection that never became ready and for a peer that stopped
// reading. Our calls are synchronous: nothing of ours is left unsent.
struct TBusDeleter {
    void operator()(sd_bus* b) const noexcept {
        SdBus().close(b);
        SdBus().unref(b);
    }
};
using TBus = std::unique_ptr<sd_bus, TBusDeleter>;

// Strings read from a message point into its memory, so whatever must outlive the TMensagem has to
// be copied first.
struct TMensagemDeleter {
    void operator()(sd_bus_message* m) const noexcept { SdBus().message_unref(m); }
};
using TMensagem = std::unique_ptr<sd_bus_message, TMensagemDeleter>;

// Owns the name and text that sd-bus stores in an error. Copying is forbidden because two copies
// would release the same strings. The overloaded & lets an object be passed straight to a call
// that expects an sd_bus_error*.
class TErroBus {
public:
    TErroBus() = default;
    TErroBus(const TErroBus&) = delete;
    TErroBus& operator=(const TErroBus&) = delete;
    ~TErroBus() { SdBus().error_free(&fs_erro); }
    sd_bus_error* operator&() noexcept { return &fs_erro; }
    // A null name means that no bus error was recorded; the match is then false and the caller has
    // to judge by the return code.
    bool Nome(const char* nome) const noexcept { return fs_erro.name != nullptr && std::strcmp(fs_erro.name, nome) == 0; }
    // The bus's error name and text, else the system's text for r.
    std::string Texto(int r) const {
        // With a name and a message the result reads "name: message", with a name alone just the
        // name. Otherwise r is a negative errno, negated for the system's text.
        if (fs_erro.name != nullptr)
            return std::string(fs_erro.name) + (fs_erro.message ? std::string(": ") + fs_erro.message : "");
        return SystemErrorText(-r);
    }

private:
    sd_bus_error fs_erro{nullptr, nullptr, 0};  // SD_BUS_ERROR_NULL, without its C compound literal
};

[[noreturn]] void Negar(const std::string& motivo) { throw EVornBluetoothNegado(motivo); }

// For the results of reading a reply. Zero and positive values pass, since enter_container answers
// 0 at the end of an array and the callers test for that themselves. Unlike Falhou, it leaves the
// connection open.
void Checar(int r) {
    if (r < 0) Negar("resposta inválida do BlueZ (" + SystemErrorText(-r) + ")");
}

// r is a negative errno, as sd-bus returns it. These codes mean that an established connection
// went away, as opposed to one that was refused or timed out.
bool ConexaoPerdida(int r) noexcept {
    switch (-r) {
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
    case ENOTCONN:
    case ESHUTDOWN:
        return true;
    default:
        return false;
    }
}

// Reads a variant when it holds the one type wanted, else skips it.
template <class T>
bool LerVariante(sd_bus_message* m, char tipo, T* valor) {
    // Peeking does not move the read position, so the variant can still be read or skipped whole.
    // Either way exactly one variant is consumed, and valor keeps its earlier value when the type
    // differs. T must match tipo as sd-bus expects: int for 'b', const char* for 's', a 32-bit
    // unsigned for 'u'.
    char t = 0;
    const char* conteudo = nullptr;
    Checar(SdBus().message_peek_type(m, &t, &conteudo));
    if (t == 'v' && conteudo != nullptr && conteudo[0] == tipo && conteudo[1] == '\0') {
        const char assinatura[2] = {tipo, '\0'};
        Checar(SdBus().message_read(m, "v", assinatura, valor));
        return true;
    }
    Checar(SdBus().message_skip(m, "v"));
    return false;
}

struct TDispositivo {
    std::string caminho;
    TVornBluetoothDevice device;
    // Stays false when the object reports no Paired property, which keeps the device out of
    // PairedDevices.
    bool pareado = false;
    // Records that Name was present, so that the Alias is used only in its absence and not merely
    // because the name is an empty string.
    bool temNome = false;
    std::string alias;
};

struct TAdaptador {
    std::string caminho;
    bool ligado = false;
};

struct TObjetos {
    std::vector<TDispositivo> dispositivos;
    std::vector<TAdaptador> adaptadores;
};

// Walks the a{sv} of one interface, handing each property name to ler.
template <class F>
void LerPropriedades(sd_bus_message* m, F&& ler) {
    Checar(SdBus().message_enter_container(m, 'a', "{sv}"));
    for (;;) {
        // Returns 0 once the array has no more entries, which ends the loop; a negative value
        // raises first.
        const int r = SdBus().message_enter_container(m, 'e', "sv");
        Checar(r);
        if (r == 0) break;
        const char* nome = nullptr;
        Checar(SdBus().message_read(m, "s", &nome));
        // ler answers true when it has consumed the value and false when it left it alone. The
        // value must be gone by then, because sd-bus refuses to leave a container that still has
        // unread content.
        if (!ler(std::string(nome))) Checar(SdBus().message_skip(m, "v"));
        Checar(SdBus().message_exit_container(m));
    }
    Checar(SdBus().message_exit_container(m));
}

// Turns the GetManagedObjects reply into plain structures. The nesting is object path, then
// interface name, then properties: /org/bluez/hci0 carrying org.bluez.Adapter1 becomes one
// TAdaptador. All text is copied into std::string, so the result does not depend on the message
// afterwards.
TObjetos LerObjetos(sd_bus_message* m) {
    TObjetos objetos;
    Checar(SdBus().message_enter_container(m, 'a', "{oa{sa{sv}}}"));
    for (;;) {
        int r = SdBus().message_enter_container(m, 'e', "oa{sa{sv}}");
        Checar(r);
        if (r == 0) break;
        const char* caminho = nullptr;
        Checar(SdBus().message_read(m, "o", &caminho));
        Checar(SdBus().message_enter_container(m, 'a', "{sa{sv}}"));
        for (;;) {
            // r is shared with the outer loop; its 0 here ends only this object's interfaces, and
            // the outer loop assigns it again before testing it.
            r = SdBus().message_enter_container(m, 'e', "sa{sv}");
            Checar(r);
            if (r == 0) break;
            const char* interface = nullptr;
            Checar(SdBus().message_read(m, "s", &interface));
            const std::string nomeInterface = interface;
            if (nomeInterface == kDevice1) {
                TDispositivo d;
                d.caminho = caminho;
                LerPropriedades(m, [&](const std::string& p) {
                    const char* texto = nullptr;
                    int logico = 0;
                    if (p == "Paired" && LerVariante(m, 'b', &logico)) d.pareado = logico != 0;
                    else if (p == "Name" && LerVariante(m, 's', &texto)) {
                        d.device.DeviceName = texto;
                        d.temNome = true;
                    } else if (p == "Alias" && LerVariante(m, 's', &texto)) d.alias = texto;
                    else if (p == "Address" && LerVariante(m, 's', &texto)) d.device.Address = texto;
                    else if (p == "Class") LerVariante(m, 'u', &d.device.ClassDevice);
                    else return false;
                    return true;
                });
                // Decided after all properties are read, because Name and Alias may come in either
                // order. With neither present the name stays empty.
                if (!d.temNome) d.device.DeviceName = d.alias;
                objetos.dispositivos.push_back(std::move(d));
            } else if (nomeInterface == kAdapter1) {
                TAdaptador a;
                a.caminho = caminho;
                LerPropriedades(m, [&](const std::string& p) {
                    int logico = 0;
                    if (p != "Powered") return false;
                    // LerVariante consumes the variant whether or not it is a boolean, so the
                    // answer is true in both cases; with another type the adapter counts as
                    // switched off.
                    if (LerVariante(m, 'b', &logico)) a.ligado = logico != 0;
                    return true;
                });
                objetos.adaptadores.push_back(std::move(a));
            } else {
                // Other interfaces still have to be consumed whole, or leaving the entry below
                // would fail.
                Checar(SdBus().message_skip(m, "a{sv}"));
            }
            Checar(SdBus().message_exit_container(m));
        }
        // Containers are left in the reverse order of entry: first this object's array of
        // interfaces, then the object's own entry. The outer array is left after the loop.
        Checar(SdBus().message_exit_container(m));
        Checar(SdBus().message_exit_container(m));
    }
    Checar(SdBus().message_exit_container(m));
    // Sorting gives PairedDevices its stable order and makes front() pick the same adapter on
    // every call. Paths compare as text, so hci10 comes before hci2.
    auto porCaminho = [](const auto& a, const auto& b) { return a.caminho < b.caminho; };
    std::sort(objetos.dispositivos.begin(), objetos.dispositivos.end(), porCaminho);
    std::sort(objetos.adaptadores.begin(), objetos.adaptadores.end(), porCaminho);
    return objetos;
}

// Keeps one bus connection, opened by the first operation that needs it and reused until an
// exchange fails. Adapter and device state is not cached: each query fetches the whole object tree
// again. No lock guards fsBus, so an instance is to be used by one thread at a time.
class TVornBluez : public IVornBluetooth {
public:
    explicit TVornBluez(std::string endereco) : fsEndereco(std::move(endereco)) {}

    // The test is a real query: if the object tree can be fetched and read, access is granted. It
    // also passes when there is no adapter.
    void VerificarPermissao() override { (void)Objetos(Prazo()); }

    bool Enabled() override {
        const TObjetos objetos = Objetos(Prazo());
        // One powered adapter is enough; without adapters the answer is false.
        return std::any_of(objetos.adaptadores.begin(), objetos.adaptadores.end(),
                           [](const TAdaptador& a) { return a.ligado; });
    }

    void SetEnabled(bool Value) override {
        // One deadline covers both the query and the write: if the query takes 1500 ms, about 500
        // ms are left for switching the adapter.
        const long long prazo = Prazo();
        const TObjetos objetos = Objetos(prazo);
        if (objetos.adaptadores.empty()) return;  // nothing to switch; no device will be found
        // Asked for again although the connection is already open, because this also shortens the
        // call timeout to what remains of prazo.
        sd_bus* bus = Barramento(prazo);
        TErroBus erro;
        // Switches only the first adapter in path order. The value goes through variable
        // arguments, where sd-bus reads a "b" as an int.
        const int r = SdBus().set_property(bus, kServico, objetos.adaptadores.front().caminho.c_str(), kAdapter1,
                                            "Powered", &erro, "b", static_cast<int>(Value));
        if (r < 0) Falhou(r, erro);
    }

    std::vector<TVornBluetoothDevice> PairedDevices() override {
        std::vector<TVornBluetoothDevice> pareados;
        // The range is a member of a temporary, whose lifetime the loop extends to its end, so
        // moving the device out of it is valid.
        for (auto& d : Objetos(Prazo()).dispositivos)
            if (d.pareado) pareados.push_back(std::move(d.device));
        return pareados;
    }

    TVornFd AbrirSerial(const TVornBluetoothDevice& ADevice, int timeoutMs) override {
        // Does not touch the bus, so the 2 s limit does not apply here, only timeoutMs. Release
        // passes the descriptor on to the caller, who then owns it.
        TVornRfcommSocket canal;
        canal.ConnectSerialPort(ADevice.Address, timeoutMs);
        return canal.Release();
    }

private:
    // An absolute time in milliseconds, not a duration: taken at 10000 it gives 12000, and every
    // later step subtracts the current time from it.
    static long long Prazo() { return canal::NowMs() + kPrazoBusMs; }

    // The address given, else VORNBAL_DBUS_ADDRESS, else the system bus's
    // (DBUS_SYSTEM_BUS_ADDRESS or its usual socket).
    struct TEndereco {
        std::string endereco;
        // Affects only the wording of messages: the system bus is named as such, any other bus by
        // its address.
        bool doSistema = false;
    };
    TEndereco Endereco() const {
        if (!fsEndereco.empty()) return {fsEndereco, false};
        // A variable that is set but empty counts as unset. The environment is read at each use,
        // so a change takes effect with the next connection.
        if (const char* env = std::getenv("VORNBAL_DBUS_ADDRESS"); env != nullptr && *env != '\0') return {env, false};
        if (const char* env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"); env != nullptr && *env != '\0') return {env, true};
        return {kBarramentoPadrao, true};
    }
    std::string NomeBarramento() const {
        const TEndereco e = Endereco();
        return e.doSistema ? "o barramento D-Bus do sistema" : "o barramento D-Bus " + e.endereco;
    }

    // A failed exchange: drops the connection, so the next call starts
    // afresh, and raises with what did not answer or went wrong.
    [[noreturn]] void Falhou(int r, const TErroBus& erro) {
        // Must come first, since every path below raises. It also invalidates the raw bus pointer
        // that the caller got from Barramento, which is why this function never returns.
        fsBus.reset();
        // A timeout may show as a local return code or as a named bus error, so both are tested.
        // The order goes from specific causes to the general refusal at the end.
        if (r == -ETIMEDOUT || erro.Nome("org.freedesktop.DBus.Error.NoReply") ||
            erro.Nome("org.freedesktop.DBus.Error.Timeout"))
            Negar("o BlueZ não respondeu em " + kPrazoTexto);
        if (erro.Nome("org.freedesktop.DBus.Error.ServiceUnknown") ||
            erro.Nome("org.freedesktop.DBus.Error.NameHasNoOwner"))
            Negar("o BlueZ não está em execução (" + erro.Texto(r) + ")");
        if (erro.Nome("org.freedesktop.DBus.Error.AccessDenied") || r == -EACCES || r == -EPERM)
            Negar("acesso negado ao BlueZ (" + erro.Texto(r) + ")");
        if (ConexaoPerdida(r)) Negar(NomeBarramento() + " encerrou a conexão (" + SystemErrorText(-r) + ")");
        Negar("o BlueZ recusou o pedido (" + erro.Texto(r) + ")");
    }

    // Has no connection to drop: fsBus is assigned only after Conectar succeeds, and the half-open
    // one is closed by its TBus as the exception passes.
    [[noreturn]] void FalhouConexao(int r) {
        if (r == -ETIMEDOUT) Negar(NomeBarramento() + " não respondeu em " + kPrazoTexto);
        const std::string texto = " (" + SystemErrorText(-r) + ")";
        if (r == -ENOENT || r == -ECONNREFUSED) Negar(NomeBarramento() + " não está disponível" + texto);
        if (r == -EACCES) Negar("acesso negado a " + NomeBarramento() + texto);
        if (ConexaoPerdida(r)) Negar(NomeBarramento() + " encerrou a conexão" + texto);
        Negar(NomeBarramento() + " respondeu de forma inválida" + texto);
    }

    // The connection, ready (authenticated and greeted) before the deadline,
    // with calls bounded by what remains of it.
    sd_bus* Barramento(long long prazo) {
        if (!fsBus) fsBus = Conectar(prazo);
        // At least 1 ms, because sd-bus takes 0 as a request for its default timeout and a
        // negative remainder would become a huge unsigned value. With 1700 ms left, the timeout
        // set is 1700000 microseconds.
        const long long restante = std::max(prazo - canal::NowMs(), 1LL);
        SdBus().set_method_call_timeout(fsBus.get(), static_cast<std::uint64_t>(restante) * 1000);
        return fsBus.get();
    }

    TBus Conectar(long long prazo) {
        // Comes before any sd-bus call, since without the library the function pointers cannot be
        // used.
        if (!SdBus().Biblioteca.Carregada()) Negar("libsystemd indisponível (" + SdBus().Biblioteca.Erro() + ")");
        const TEndereco endereco = Endereco();
        sd_bus* novo = nullptr;
        if (const int r = SdBus().new_(&novo); r < 0) FalhouConexao(r);
        // Owned from here on, so each failure below closes the bus.
        TBus bus(novo);
        if (SdBus().set_address(novo, endereco.endereco.c_str()) < 0)
            Negar("endereço do barramento D-Bus inválido: " + endereco.endereco);
        // Makes sd-bus send the Hello greeting that a bus daemon expects before other traffic.
        // Each later step runs only if the previous ones succeeded, so r keeps the first error.
        int r = SdBus().set_bus_client(novo, 1);
        if (r >= 0) r = SdBus().set_method_call_timeout(novo, static_cast<std::uint64_t>(kPrazoBusMs) * 1000);
        if (r >= 0) r = SdBus().start(novo);
        // sd_bus_start only begins: the authentication and the greeting are
        // driven here, each wait bounded by what remains.
        while (r >= 0) {
            // Positive means ready and negative means failed; both end the loop, and the test
            // after it tells them apart.
            if ((r = SdBus().is_ready(novo)) != 0) break;
            // Processing comes before waiting because work may already be queued; the wait is done
            // only when process reports 0, nothing left to do. A wait that runs out also gives 0,
            // and the next round then finds no time remaining and sets ETIMEDOUT.
            if ((r = SdBus().process(novo, nullptr)) < 0) break;
            const long long restante = prazo - canal::NowMs();
            if (restante <= 0) {
                r = -ETIMEDOUT;
                break;
            }
            if (r == 0) r = SdBus().wait(novo, static_cast<std::uint64_t>(restante) * 1000);
            if (r > 0) r = 0;
        }
        if (r < 0) FalhouConexao(r);
        return bus;
    }

    TObjetos Objetos(long long prazo) {
        sd_bus* bus = Barramento(prazo);
        TErroBus erro;
        sd_bus_message* resposta = nullptr;
        const int r = SdBus().call_method(bus, kServico, "/", "org.freedesktop.DBus.ObjectManager",
                                           "GetManagedObjects", &erro, &resposta, "");
        // Takes ownership before the result is tested, so the reply is released on every path,
        // including when LerObjetos raises. On failure resposta may still be null, which the
        // unique_ptr accepts.
        TMensagem dona(resposta);
        if (r < 0) Falhou(r, erro);
        return LerObjetos(resposta);
    }

    // May be empty; Endereco then chooses the bus from the environment.
    std::string fsEndereco;
    TBus fsBus;
};

}  // namespace

// Only stores the address; an unusable one is reported by the first operation that connects.
std::unique_ptr<IVornBluetooth> CriarBluetoothSistema(const std::string& busAddress) {
    return std::make_unique<TVornBluez>(busAddress);
}

}  // namespace vornbal
