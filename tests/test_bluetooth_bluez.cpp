// The BlueZ layer over a private dbus-daemon started by the test, with a
// fake org.bluez service registered on it by the test itself. The system
// bus is never touched.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ProcessFixtures.h"
#include "TestSupport.h"
#include "device/bluetooth/VornBluetooth.h"
#include "device/VornDevice.h"
#include "device/bluetooth/VornDeviceBlueTooth.h"

extern char** environ;

using namespace vornbal;
using namespace vornbal::test;

namespace {

constexpr const char* kSemPermissao = "Sem Permissão para acesso a Dispositivos BlueTooth";

// Reads what a child writes to the pipe until it closes it (fim) or the
// deadline.
std::string LerAte(int fd, long long prazoMs, bool umaLinha, bool* fim = nullptr) {
    std::string lido;
    for (;;) {
        // One read may bring more than a line, so the text returned can run past the newline.
        if (umaLinha && lido.find('\n') != std::string::npos) break;
        // The time left is worked out again on every pass, so a child that writes in small pieces
        // cannot stretch the deadline.
        const long long resta = prazoMs - AgoraMs();
        if (resta <= 0) break;
        pollfd p{fd, POLLIN, 0};
        // A timeout (0) and a poll error (negative) both end the read with fim untouched, so the
        // caller can tell them from a closed pipe.
        if (::poll(&p, 1, static_cast<int>(resta)) <= 0) break;
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // Zero is end of file. A read error is reported through fim in the same way.
        if (n <= 0) {
            if (fim != nullptr) *fim = true;
            break;
        }
        lido.append(buffer, static_cast<std::size_t>(n));
    }
    return lido;
}

// A started program with its stdout on a pipe; killed and reaped at the end.
class Processo {
public:
    // Takes the arguments by value because posix_spawnp wants writable char pointers, and these
    // strings must live until it returns.
    explicit Processo(std::vector<std::string> argumentos) {
        int saida[2];
        // Close-on-exec keeps both original pipe ends out of the child, which is left with just
        // the copy made on its stdout.
        if (::pipe2(saida, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
        fs_saida.Reset(saida[0]);
        // The parent's write end closes when the constructor returns. Were it kept open, LerAte
        // would not see end of file after the child exits.
        const TVornFd escrita(saida[1]);
        posix_spawn_file_actions_t acoes;
        posix_spawn_file_actions_init(&acoes);
        posix_spawn_file_actions_addopen(&acoes, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // The duplicate does not inherit close-on-exec, so stdout survives the exec.
        posix_spawn_file_actions_adddup2(&acoes, escrita.Get(), STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&acoes, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv;
        for (auto& a : argumentos) argv.push_back(a.data());
        argv.push_back(nullptr);
        // A name without a slash is looked up in PATH. Failure comes back as the return value, not
        // in errno. The child gets the current environ, including what a test has changed in it.
        const int rc = ::posix_spawnp(&fs_pid, argv[0], &acoes, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&acoes);
        if (rc != 0) throw std::runtime_error("posix_spawnp " + argumentos[0]);
    }
    Processo(const Processo&) = delete;
    Processo& operator=(const Processo&) = delete;
    ~Processo() {
        // Zero means not started or already reaped by Terminar. Going on would be wrong: kill with
        // pid 0 signals the whole process group of the test.
        if (fs_pid <= 0) return;
        ::kill(fs_pid, SIGTERM);
        int status = 0;
        ::waitpid(fs_pid, &status, 0);
    }
    // Returns what has arrived, perhaps without a newline or empty, when the time runs out or the
    // child closes its stdout first.
    std::string Linha(int timeoutMs) { return LerAte(fs_saida.Get(), AgoraMs() + timeoutMs, true); }
    // All of stdout, then the exit status (-1 when it did not end in time).
    int Terminar(std::string& saida, int timeoutMs) {
        bool fim = false;
        saida = LerAte(fs_saida.Get(), AgoraMs() + timeoutMs, false, &fim);
        if (!fim) return -1;  // still running: the destructor ends it
        int status = 0;  // stdout closed: it is exiting
        if (::waitpid(fs_pid, &status, 0) != fs_pid) return -1;
        // The pid is reaped and the system may give it to another process, so the destructor must
        // not signal it.
        fs_pid = 0;
        // A child ended by a signal has no exit status and gives -1, the same as a timeout.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t fs_pid = 0;
    TVornFd fs_saida;
};

// A session bus of our own.
class BarramentoPrivado {
public:
    // The daemon prints its address on stdout, where Linha can read it. Without --nofork it could
    // move to another process, and the destructor would signal the wrong pid.
    BarramentoPrivado() : fs_daemon({"dbus-daemon", "--session", "--print-address", "--nofork"}) {
        // Waiting for the address also waits for the daemon to start. The line ending is then
        // stripped, since it would otherwise become part of the address given to clients.
        fs_endereco = fs_daemon.Linha(10000);
        while (!fs_endereco.empty() && (fs_endereco.back() == '\n' || fs_endereco.back() == '\r')) fs_endereco.pop_back();
        if (fs_endereco.empty()) throw std::runtime_error("dbus-daemon printed no address");
    }
    const std::string& Endereco() const { return fs_endereco; }

private:
    // Owning the process ties the bus to this object: destroying it ends the daemon.
    Processo fs_daemon;
    std::string fs_endereco;
};

// One device as the fake service publishes it. Its address in memory is the user data of its
// vtable, so it must stay in place while registered.
struct DispositivoFalso {
    std::string caminho;
    // Empty for a device without a name; BluezFalso then registers it with the table that has no
    // Name property.
    std::optional<std::string> nome;
    std::string alias;
    std::string endereco;
    std::uint32_t classe;
    bool pareado;
};

// Sends what is still queued, closes the connection and drops the reference, in one call.
struct TBusDono {
    void operator()(sd_bus* b) const noexcept { ::sd_bus_flush_close_unref(b); }
};
struct TSlotDono {
    void operator()(sd_bus_slot* s) const noexcept { ::sd_bus_slot_unref(s); }
};

// One getter serves every Device1 property and chooses by the property name. The tables use offset
// 0, so dados arrives as the very DispositivoFalso pointer given at registration.
int PropriedadeDispositivo(sd_bus*, const char*, const char*, const char* propriedade, sd_bus_message* resposta,
                           void* dados, sd_bus_error*) {
    const auto& d = *static_cast<const DispositivoFalso*>(dados);
    const std::string p = propriedade;
    // The optional is read unchecked: only kDevice1 offers Name, and the constructor picks that
    // table only when nome has a value.
    if (p == "Name") return ::sd_bus_message_append(resposta, "s", d.nome->c_str());
    if (p == "Alias") return ::sd_bus_message_append(resposta, "s", d.alias.c_str());
    if (p == "Address") return ::sd_bus_message_append(resposta, "s", d.endereco.c_str());
    if (p == "Class") return ::sd_bus_message_append(resposta, "u", d.classe);
    // sd-bus reads a D-Bus boolean from the variable arguments as an int, hence the cast.
    if (p == "Paired") return ::sd_bus_message_append(resposta, "b", static_cast<int>(d.pareado));
    // An array of strings is passed as its count followed by the elements, here one.
    if (p == "UUIDs") return ::sd_bus_message_append(resposta, "as", 1, "00001101-0000-1000-8000-00805f9b34fb");
    return -EINVAL;
}

// Shared by both tables so that they differ in Name alone. It ends without a comma; the place of
// use adds it.
#define VORNBAL_DEVICE1_COMUM                                                                   \
    SD_BUS_PROPERTY("Address", "s", PropriedadeDispositivo, 0, SD_BUS_VTABLE_PROPERTY_CONST),   \
        SD_BUS_PROPERTY("Alias", "s", PropriedadeDispositivo, 0, SD_BUS_VTABLE_PROPERTY_CONST), \
        SD_BUS_PROPERTY("Class", "u", PropriedadeDispositivo, 0, SD_BUS_VTABLE_PROPERTY_CONST), \
        SD_BUS_PROPERTY("UUIDs", "as", PropriedadeDispositivo, 0, SD_BUS_VTABLE_PROPERTY_CONST), \
        SD_BUS_PROPERTY("Paired", "b", PropriedadeDispositivo, 0, SD_BUS_VTABLE_PROPERTY_CONST)

const sd_bus_vtable kDevice1[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Name", "s", PropriedadeDispositivo, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    VORNBAL_DEVICE1_COMUM,
    SD_BUS_VTABLE_END};
// A device that never told its name: BlueZ then has only the alias.
const sd_bus_vtable kDevice1SemNome[] = {SD_BUS_VTABLE_START(0), VORNBAL_DEVICE1_COMUM, SD_BUS_VTABLE_END};

// How the fake org.bluez behaves.
enum class TModoBluez {
    Normal,
    Calado,      // owns the name and never answers
    Malformado,  // answers GetManagedObjects with a string
};

// org.bluez on a bus: an adapter and devices, served by a thread.
class BluezFalso {
public:
    // Publishes the objects first and asks for the name last, so a client that finds org.bluez on
    // the bus also finds its objects. Any failing step throws.
    BluezFalso(const std::string& endereco, std::vector<DispositivoFalso> dispositivos,
               TModoBluez modo = TModoBluez::Normal)
        : fs_dispositivos(std::move(dispositivos)) {
        // The raw pointer goes to fs_bus before the next check, so a later throw still releases
        // the connection.
        sd_bus* bus = nullptr;
        Checar(::sd_bus_new(&bus));
        fs_bus.reset(bus);
        Checar(::sd_bus_set_address(bus, endereco.c_str()));
        // Makes sd-bus send the Hello call that a bus daemon requires before it accepts other
        // traffic from a connection.
        Checar(::sd_bus_set_bus_client(bus, 1));
        Checar(::sd_bus_start(bus));
        // In the malformed mode a plain handler sits on the root path in place of the object
        // manager, so it is the one that receives GetManagedObjects.
        if (modo == TModoBluez::Malformado)
            Registrar(::sd_bus_add_object(bus, Slot(), "/", ResponderMalformado, nullptr));
        else
            Registrar(::sd_bus_add_object_manager(bus, Slot(), "/"));
        Registrar(::sd_bus_add_object_vtable(bus, Slot(), "/org/bluez/hci0", "org.bluez.Adapter1", kAdapter1, this));
        // The loop must go by reference: the pointer stored with each vtable has to be the element
        // of fs_dispositivos, not a loop copy.
        for (auto& d : fs_dispositivos)
            Registrar(::sd_bus_add_object_vtable(bus, Slot(), d.caminho.c_str(), "org.bluez.Device1",
                                                 d.nome ? kDevice1 : kDevice1SemNome, &d));
        Checar(::sd_bus_request_name(bus, "org.bluez", 0));
        // No thread is started, so the destructor has nothing to join, while the connection stays
        // open and keeps the name.
        if (modo == TModoBluez::Calado) return;  // nothing ever reads what comes
        int fds[2];
        Checar(::pipe2(fds, O_CLOEXEC) == 0 ? 0 : -errno);
        fs_pararLeitura.Reset(fds[0]);
        fs_pararEscrita.Reset(fds[1]);
        // Started last, when everything Servir uses is ready. From here on the thread alone works
        // with the bus until it is joined.
        fs_thread = std::thread([this] { Servir(); });
    }
    BluezFalso(const BluezFalso&) = delete;
    BluezFalso& operator=(const BluezFalso&) = delete;
    // The byte in the pipe wakes the poll in Servir, which returns. The join must come before the
    // members are destroyed, because the thread uses the bus and the devices.
    ~BluezFalso() {
        if (!fs_thread.joinable()) return;
        (void)!::write(fs_pararEscrita.Get(), "x", 1);
        fs_thread.join();
    }
    // Called from the test's thread while the service thread may be writing the value, hence the
    // atomic.
    bool Ligado() const { return fs_ligado.load(); }

private:
    static void Checar(int r) {
        if (r < 0) throw std::runtime_error("fake org.bluez: " + std::string(std::strerror(-r)));
    }
    // Lends fs_slotNovo to an sd_bus_add_* call. Registrar must follow each use: it moves the slot
    // into fs_slots and clears the pointer for the next one.
    sd_bus_slot** Slot() { return &fs_slotNovo; }
    void Registrar(int r) {
        Checar(r);
        fs_slots.emplace_back(fs_slotNovo);
        fs_slotNovo = nullptr;
    }

    static int ResponderMalformado(sd_bus_message* m, void*, sd_bus_error*) {
        // Returning 0 leaves other messages unhandled here, so sd-bus goes on looking for another
        // handler.
        if (!::sd_bus_message_is_method_call(m, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects")) return 0;
        // A well-formed reply whose type is wrong: GetManagedObjects is defined to return a
        // dictionary of objects, not a string.
        return ::sd_bus_reply_method_return(m, "s", "nada de objetos");
    }

    static int Powered(sd_bus*, const char*, const char*, const char*, sd_bus_message* resposta, void* dados,
                       sd_bus_error*) {
        return ::sd_bus_message_append(resposta, "b", static_cast<int>(static_cast<BluezFalso*>(dados)->Ligado()));
    }
    static int SetPowered(sd_bus*, const char*, const char*, const char*, sd_bus_message* valor, void* dados,
                          sd_bus_error*) {
        int ligado = 0;
        const int r = ::sd_bus_message_read(valor, "b", &ligado);
        // A negative result goes back to sd-bus, which answers the caller with an error, and the
        // state stays as it was.
        if (r < 0) return r;
        static_cast<BluezFalso*>(dados)->fs_ligado = ligado != 0;
        return 1;
    }
    static constexpr sd_bus_vtable kAdapter1[] = {
        SD_BUS_VTABLE_START(0), SD_BUS_WRITABLE_PROPERTY("Powered", "b", Powered, SetPowered, 0, 0),
        SD_BUS_VTABLE_END};

    void Servir() {
        sd_bus* bus = fs_bus.get();
        for (;;) {
            int r = 0;
            // Processes until nothing is left. Messages already read into sd-bus's own queue do
            // not make the descriptor readable, so polling earlier could sleep on pending work.
            while ((r = ::sd_bus_process(bus, nullptr)) > 0) {
            }
            if (r < 0) return;
            std::uint64_t ate = 0;
            int espera = -1;
            // sd-bus gives an absolute time in microseconds on the monotonic clock; UINT64_MAX
            // means no deadline, and espera stays -1 to wait without limit.
            if (::sd_bus_get_timeout(bus, &ate) > 0 && ate != UINT64_MAX) {
                timespec agora{};
                ::clock_gettime(CLOCK_MONOTONIC, &agora);
                const std::uint64_t agoraUs = static_cast<std::uint64_t>(agora.tv_sec) * 1000000 + agora.tv_nsec / 1000;
                // Rounds up to milliseconds: 1500 us left gives (1500 + 999) / 1000 = 2. Rounding
                // down would turn the last fraction into 0 and spin. A deadline already past gives
                // 0.
                espera = ate > agoraUs ? static_cast<int>(std::min<std::uint64_t>((ate - agoraUs + 999) / 1000, INT_MAX)) : 0;
            }
            // The events are asked for on each pass because sd-bus also wants to know about
            // writability while it has output queued.
            pollfd fds[2] = {{::sd_bus_get_fd(bus), static_cast<short>(::sd_bus_get_events(bus)), 0},
                             {fs_pararLeitura.Get(), POLLIN, 0}};
            // An interrupted poll goes on: revents were set to 0 above, so the stop check below
            // does not fire by mistake.
            if (::poll(fds, 2, espera) < 0 && errno != EINTR) return;
            if (fds[1].revents != 0) return;
        }
    }

    std::vector<DispositivoFalso> fs_dispositivos;  // the vtables point into it: never resized
    // Members are destroyed in reverse order, so the slots go before the bus, and the devices they
    // point into go last.
    std::unique_ptr<sd_bus, TBusDono> fs_bus;
    sd_bus_slot* fs_slotNovo = nullptr;
    std::vector<std::unique_ptr<sd_bus_slot, TSlotDono>> fs_slots;
    std::atomic<bool> fs_ligado{false};
    TVornFd fs_pararLeitura, fs_pararEscrita;
    std::thread fs_thread;
};

std::vector<DispositivoFalso> Dispositivos() {
    // Registered out of path order, one unpaired, one known by its alias only.
    return {
        {"/org/bluez/hci0/dev_00_00_00_00_00_03", "Nao Pareado", "Nao Pareado", "00:00:00:00:00:03", 0x1F00, false},
        {"/org/bluez/hci0/dev_00_00_00_00_00_02", "MPT-III", "Minha MPT", "00:00:00:00:00:02", 0x040680, true},
        {"/org/bluez/hci0/dev_00_00_00_00_00_04", std::nullopt, "Balanca Alias", "00:00:00:00:00:04", 0, true},
        {"/org/bluez/hci0/dev_00_00_00_00_00_01", "MPT-II", "MPT-II", "00:00:00:00:00:01", 0x1F00, true},
    };
}

// The bus is declared first and so destroyed last, after the device that talks to it. GoogleTest
// builds a new fixture for each test, so no name or adapter state carries over.
struct BluezTest : ::testing::Test {
    BarramentoPrivado barramento;
    TempDir dir;
    TVornDevice device;

    BluezTest() {
        device.DeviceBlueTooth().SetBlueTooth(CriarBluetoothSistema(barramento.Endereco()));
        device.SetArqLOG(dir.File("dev.log"));
    }
    std::vector<std::string> Log() { return DeviceLogTexts(dir.File("dev.log")); }
    // The permission message followed by the reason, which begins with motivo.
    void EsperarSemPermissao(const std::function<void()>& acao, const std::string& motivo) {
        try {
            acao();
            ADD_FAILURE() << "no error without org.bluez";
        } catch (const Exception& e) {
            // Compares only the beginning, so motivo may stop where the text that follows is not
            // fixed.
            EXPECT_TRUE(std::string(e.what()).starts_with(std::string(kSemPermissao) + ": " + motivo)) << e.what();
        }
    }
};

}  // namespace

TEST_F(BluezTest, PairedDevicesComeInPathOrderWithNameAddressAndClass) {
    BluezFalso bluez(barramento.Endereco(), Dispositivos());
    const auto pareados = device.BlueTooth().PairedDevices();
    // Stops the test on a wrong count, since the loop below indexes the three expected entries by
    // the same i.
    ASSERT_EQ(pareados.size(), 3U);
    // Device 02 has the alias "Minha MPT" but is expected as "MPT-III": the name wins, and the
    // alias serves only when there is none, as with device 04.
    const TVornBluetoothDevice esperados[] = {{"MPT-II", "00:00:00:00:00:01", 0x1F00},
                                              {"MPT-III", "00:00:00:00:00:02", 0x040680},
                                              {"Balanca Alias", "00:00:00:00:00:04", 0}};
    for (std::size_t i = 0; i < pareados.size(); ++i) {
        EXPECT_EQ(pareados[i].DeviceName, esperados[i].DeviceName) << i;
        EXPECT_EQ(pareados[i].Address, esperados[i].Address) << i;
        EXPECT_EQ(pareados[i].ClassDevice, esperados[i].ClassDevice) << i;
    }
}

TEST_F(BluezTest, ListingFiltersPrintersAndLeavesTheAdapterOffAConnectionSwitchesItOn) {
    BluezFalso bluez(barramento.Endereco(), Dispositivos());
    EXPECT_FALSE(device.BlueTooth().Enabled());
    std::vector<std::string> impressoras, todas;
    device.AcharPortasBlueTooth(impressoras, false);
    device.AcharPortasBlueTooth(todas, true);
    // 0x040680 has bits 7, 9, 10 and 18 set, so it shares bits 9 and 10 with 0x1F00. The device of
    // class 0 has neither and shows up only in the full list.
    EXPECT_EQ(impressoras, (std::vector<std::string>{"BTH:MPT-II", "BTH:MPT-III"}));  // 0x1F00 has bits 9 and 10 too
    EXPECT_EQ(todas, (std::vector<std::string>{"BTH:MPT-II", "BTH:MPT-III", "BTH:Balanca Alias"}));
    // Checked in the fake service itself and then through the device, so a wrong reading on one
    // side cannot hide the change.
    EXPECT_FALSE(bluez.Ligado());
    EXPECT_FALSE(device.BlueTooth().Enabled());

    // A connection asked for switches it on, whether or not a radio answers.
    device.SetPorta("BTH:MPT-II");
    // Either outcome is accepted, because it depends on the machine's radio; only the adapter
    // state afterwards is tested.
    try {
        device.Ativar();
        device.Desativar();
    } catch (const Exception&) {
    }
    EXPECT_TRUE(bluez.Ligado());
}

TEST_F(BluezTest, ConnectFindsThePairedDeviceAndFailsCleanlyWithoutARadio) {
    BluezFalso bluez(barramento.Endereco(), Dispositivos());
    device.SetPorta("BTH:nao");
    EXPECT_THROW(device.Ativar(), Exception);  // unpaired devices are not offered
    const auto log = Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "Exception: Dispositivo [BTH:nao] não encontrado ou não pareado"),
              log.end());
    // No Bluetooth hardware here: the stream cannot open, and says so.
    device.SetPorta("BTH:mpt-iii");
    try {
        device.Ativar();
        device.Desativar();
    } catch (const Exception& e) {
        // The message carries the device's own name, not the lower-case text of the port, which
        // shows that the lookup ignored case.
        EXPECT_STREQ(e.what(), "Erro ao conectar com Dispositivo [MPT-III]");
    }
    // Holds whether or not the connection opened: the device found stays selected after a failure.
    EXPECT_EQ(device.DeviceBlueTooth().BlueToothDevice()->Address, "00:00:00:00:00:02");
}

TEST_F(BluezTest, WithoutTheBluetoothServiceEveryEntryGivesThePermissionMessageWithTheReason) {
    std::vector<std::string> portas;
    // No BluezFalso exists yet, so the daemon itself answers that the name is unknown. The text
    // stops inside the parenthesis, leaving the rest of the error open.
    const std::string motivo = "o BlueZ não está em execução (org.freedesktop.DBus.Error.ServiceUnknown";
    EsperarSemPermissao([&] { device.AcharPortasBlueTooth(portas, true); }, motivo);
    device.SetPorta("BTH:MPT");
    EsperarSemPermissao([&] { device.Ativar(); }, motivo);
    EXPECT_FALSE(device.Ativo());
    const auto log = Log();
    // Two calls failed, the listing and the activation, and each must have logged its error
    // exactly once.
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [&](const std::string& l) {
                  return l.starts_with(std::string("Exception: ") + kSemPermissao + ": " + motivo);
              }),
              2);

    // The service comes up later: the same device finds it.
    BluezFalso bluez(barramento.Endereco(), Dispositivos());
    device.AcharPortasBlueTooth(portas, true);
    EXPECT_EQ(portas.size(), 3U);
}

TEST_F(BluezTest, NoBusAtAllGivesThePermissionMessageWithTheReason) {
    // Nothing creates this path in the temporary directory, so connecting fails at once, before
    // any D-Bus traffic.
    const std::string endereco = "unix:path=" + dir.File("sem-barramento");
    device.DeviceBlueTooth().SetBlueTooth(CriarBluetoothSistema(endereco));
    std::vector<std::string> portas;
    EsperarSemPermissao([&] { device.AcharPortasBlueTooth(portas, true); },
                        "o barramento D-Bus " + endereco + " não está disponível");
    EXPECT_THROW((void)device.BlueTooth().PairedDevices(), EVornBluetoothNegado);
}

// A BlueZ that never answers, or answers nonsense: each call ends in time
// with what went wrong.
TEST_F(BluezTest, BluezSilentOrMalformedEndsInTimeWithTheReason) {
    const std::pair<TModoBluez, const char*> casos[] = {
        {TModoBluez::Calado, "o BlueZ não respondeu em 2 s"},
        {TModoBluez::Malformado, "resposta inválida do BlueZ"},
    };
    for (const auto& [modo, motivo] : casos) {
        // Lives for one pass only. The next case asks for the same name, and sd_bus_request_name
        // would fail if it were still owned.
        BluezFalso bluez(barramento.Endereco(), Dispositivos(), modo);
        TVornDevice outro;
        outro.DeviceBlueTooth().SetBlueTooth(CriarBluetoothSistema(barramento.Endereco()));
        std::vector<std::string> portas;
        const long long antes = AgoraMs();
        try {
            outro.AcharPortasBlueTooth(portas, true);
            ADD_FAILURE() << motivo << ": listed";
        } catch (const Exception& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with(std::string(kSemPermissao) + ": " + motivo)) << e.what();
        }
        // A wide ceiling over the 2 s named in the message: it catches a hang without failing on a
        // slow machine.
        EXPECT_LT(AgoraMs() - antes, 15000) << motivo;
        EXPECT_TRUE(portas.empty());
    }
}

// Peers on a unix socket where the system bus should be: one that accepts
// and never speaks, one that closes at once, one that sends garbage.
class BarramentoQuebrado {
public:
    enum class TModo { Calado, Fecha, Lixo };

    // Binds and listens before starting the thread, so a client that connects right after
    // construction is queued rather than refused.
    BarramentoQuebrado(const std::string& caminho, TModo modo) : fs_modo(modo) {
        fs_escuta.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un endereco{};
        endereco.sun_family = AF_UNIX;
        // The path must leave room for its final zero, which the copy below includes. With the 108
        // bytes Linux has here, 107 characters fit and 108 throw.
        if (!fs_escuta || caminho.size() >= sizeof endereco.sun_path) throw std::runtime_error("socket");
        std::memcpy(endereco.sun_path, caminho.c_str(), caminho.size() + 1);
        if (::bind(fs_escuta.Get(), reinterpret_cast<const sockaddr*>(&endereco), sizeof endereco) != 0 ||
            ::listen(fs_escuta.Get(), 8) != 0)
            throw std::runtime_error("bind/listen " + caminho);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
        fs_pararLeitura.Reset(fds[0]);
        fs_pararEscrita.Reset(fds[1]);
        fs_thread = std::thread([this] { Servir(); });
    }
    BarramentoQuebrado(const BarramentoQuebrado&) = delete;
    BarramentoQuebrado& operator=(const BarramentoQuebrado&) = delete;
    // The same stop as in BluezFalso: a byte in the pipe ends the poll, and the join keeps the
    // thread from outliving the descriptors it uses.
    ~BarramentoQuebrado() {
        (void)!::write(fs_pararEscrita.Get(), "x", 1);
        fs_thread.join();
    }
    int Aceitas() const { return fs_aceitas.load(); }

private:
    void Servir() {
        std::vector<TVornFd> abertas;  // held open, unanswered, to the end
        for (;;) {
            pollfd fds[2] = {{fs_escuta.Get(), POLLIN, 0}, {fs_pararLeitura.Get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents != 0) return;
            if ((fds[0].revents & POLLIN) == 0) continue;
            TVornFd conexao(::accept4(fs_escuta.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            // A failed accept, for instance when the client has already gone, just returns to the
            // poll and is not counted.
            if (!conexao) continue;
            // Counted before the modes part, so connections closed at once are included.
            ++fs_aceitas;
            if (fs_modo == TModo::Fecha) continue;  // closed here
            // The size leaves out the literal's final zero, and MSG_NOSIGNAL keeps a client that
            // has left from raising SIGPIPE. The connection then stays open, so the client meets
            // the garbage rather than just a close.
            if (fs_modo == TModo::Lixo) {
                // Another service on the socket: whole lines, none of them D-Bus.
                const char lixo[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"
                                    "Connection: close\r\n\r\n\x01\x02\xff\xfe";
                (void)!::send(conexao.Get(), lixo, sizeof lixo - 1, MSG_NOSIGNAL);
            }
            abertas.push_back(std::move(conexao));
        }
    }

    TModo fs_modo;
    TVornFd fs_escuta, fs_pararLeitura, fs_pararEscrita;
    std::atomic<int> fs_aceitas{0};
    // Declared last, so every member that Servir reads is already initialized when the thread
    // starts.
    std::thread fs_thread;
};

TEST(BluezBarramentoDoSistema, ABusThatDoesNotSpeakEndsTheListingInTimeWithTheReason) {
    const TempDir dir;
    // Keeps an address set by the developer's own environment from replacing the system bus that
    // this test redirects.
    const Ambiente semOutro("VORNBAL_DBUS_ADDRESS", std::nullopt);
    const std::pair<BarramentoQuebrado::TModo, const char*> casos[] = {
        {BarramentoQuebrado::TModo::Calado, "o barramento D-Bus do sistema não respondeu em 2 s"},
        {BarramentoQuebrado::TModo::Fecha, "o barramento D-Bus do sistema encerrou a conexão"},
        {BarramentoQuebrado::TModo::Lixo, "o barramento D-Bus do sistema respondeu de forma inválida"},
    };
    int n = 0;
    for (const auto& [modo, motivo] : casos) {
        // A new path for each case, because closing a unix socket leaves its file behind and a
        // second bind to it would fail.
        const std::string caminho = dir.File("barramento" + std::to_string(++n));
        BarramentoQuebrado barramento(caminho, modo);
        const Ambiente sistema("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + caminho);
        TVornDevice device;  // the system's Bluetooth
        std::vector<std::string> portas;
        const long long antes = AgoraMs();
        try {
            device.AcharPortasBlueTooth(portas, true);
            ADD_FAILURE() << motivo << ": listed";
        } catch (const Exception& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with(std::string(kSemPermissao) + ": " + motivo))
                << motivo << " / " << e.what();
        }
        EXPECT_LT(AgoraMs() - antes, 15000) << motivo;
        EXPECT_GE(barramento.Aceitas(), 1) << motivo;  // it was this socket that was asked
    }
}

TEST(BluezBarramentoDoSistema, PortsEndsInTimeAgainstASilentBusAndSaysWhy) {
    const TempDir dir;
    const std::string caminho = dir.File("barramento");
    BarramentoQuebrado barramento(caminho, BarramentoQuebrado::TModo::Calado);
    const Ambiente semOutro("VORNBAL_DBUS_ADDRESS", std::nullopt);
    const Ambiente sistema("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + caminho);
    // Runs the program as a separate process, which picks up the redirected bus address from the
    // environment set above.
    const auto r = Vornbal({"ports"}, 20000);
    // A Bluetooth failure does not fail the command: the reason goes to the error output and the
    // exit status stays 0.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(std::string(kSemPermissao) + ": o barramento D-Bus do sistema não respondeu em 2 s\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("BTH:"), std::string::npos) << r.out;
    EXPECT_GE(barramento.Aceitas(), 1);
}

TEST_F(BluezTest, TheBusAddressComesFromTheEnvironment) {
    BluezFalso bluez(barramento.Endereco(), Dispositivos());
    // Must stay in scope for the whole test: both the device below and the child process take the
    // bus address from it.
    const Ambiente ambiente("VORNBAL_DBUS_ADDRESS", barramento.Endereco());
    TVornDevice padrao;  // the system's Bluetooth, pointed at our bus
    std::vector<std::string> portas;
    padrao.AcharPortasBlueTooth(portas, true);
    EXPECT_EQ(portas, (std::vector<std::string>{"BTH:MPT-II", "BTH:MPT-III", "BTH:Balanca Alias"}));

    Processo cli({std::string(VORNBAL_BIN_DIR) + "/vornbal", "ports"});
    std::string saida;
    // Also fails if the program keeps its stdout open for 15 s, since Terminar then gives -1.
    EXPECT_EQ(cli.Terminar(saida, 15000), 0);
    // Looks for the three lines as one block, which checks their order while allowing other ports
    // before or after them.
    EXPECT_NE(saida.find("BTH:MPT-II\nBTH:MPT-III\nBTH:Balanca Alias\n"), std::string::npos) << saida;
}
