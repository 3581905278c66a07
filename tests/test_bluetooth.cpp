// The Bluetooth transport against a fake Bluetooth stack whose streams are
// socket pairs, and the BlueZ layer against a private dbus-daemon with a
// fake org.bluez on it. No Bluetooth hardware anywhere.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ScaleFixtures.h"
#include "TestSupport.h"
#include "device/bluetooth/VornBluetooth.h"
#include "device/VornDevice.h"
#include "device/bluetooth/VornDeviceBlueTooth.h"
#include "device/bluetooth/VornRfcommSocket.h"
#include "scale/VornBAL.h"

using namespace vornbal;
using namespace vornbal::test;

namespace {

// The fixed part of the permission error. The transport appends ": " and the text of the exception
// that refused, so the tests below compare against this constant plus ": negado pelo teste".
constexpr const char* kSemPermissao = "Sem Permissão para acesso a Dispositivos BlueTooth";

// A Bluetooth stack in memory. Each stream it opens is one end of a socket
// pair; the test holds the other end (the scale's).
class BluetoothFalso : public IVornBluetooth {
public:
    // Held through a shared_ptr because the fake itself moves into the device: the test keeps its
    // own reference and can still change the stack's behaviour and read what was done to it.
    struct Estado {
        bool permitido = true;
        bool ligado = false;
        int escritas = 0;                  // SetEnabled calls: changes to the device
        std::vector<TVornBluetoothDevice> pareados;
        std::vector<std::string> abertos;  // the device of each stream opened
        // Counts down by one for each stream made here. With 2, the next two streams come up dead
        // and the third is live.
        int mortos = 0;                    // so many next streams arrive already dropped
        bool recusar = false;              // the device refuses the connection
        // Taken before mortos is looked at. Whoever queues a stream keeps its far end, so ponta is
        // not set for these.
        std::deque<TVornFd> entregar;      // streams to hand out first
        // Resetting it closes the scale's end, which is how a test drops the link. A dead stream
        // leaves it untouched.
        TVornFd ponta;                     // the scale's end of the last live stream
    };

    std::shared_ptr<Estado> e = std::make_shared<Estado>();

    void VerificarPermissao() override {
        if (!e->permitido) throw EVornBluetoothNegado("negado pelo teste");
    }
    bool Enabled() override { return e->ligado; }
    // Counts the call even when the value does not change, so a needless switch-on shows up in
    // escritas.
    void SetEnabled(bool Value) override {
        ++e->escritas;
        e->ligado = Value;
    }
    std::vector<TVornBluetoothDevice> PairedDevices() override { return e->pareados; }
    // The name is recorded before any refusal, so abertos counts attempts, not successes. After
    // that come the refusal, the queued streams, and only then a fresh socket pair.
    TVornFd AbrirSerial(const TVornBluetoothDevice& d, int) override {
        e->abertos.push_back(d.DeviceName);
        if (e->recusar) throw EVornPortError(ErroPorta::ConexaoRecusada, "Conexão recusada por " + d.Address);
        if (!e->entregar.empty()) {
            TVornFd fd = std::move(e->entregar.front());
            e->entregar.pop_front();
            return fd;
        }
        // A stream socket keeps no message boundaries, so the reader must cope with bytes that
        // arrive joined or split.
        int par[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, par) != 0) throw std::runtime_error("socketpair");
        // Both ends get an owner at once. Whichever one is not moved onward is closed on return,
        // and the dead link below relies on that.
        TVornFd nosso(par[0]), deles(par[1]);
        if (e->mortos > 0)
            --e->mortos;  // deles closes here: the link is already gone
        else
            e->ponta = std::move(deles);
        return nosso;
    }
};

// The class comes before the address here, but the struct takes the address before the class.
TVornBluetoothDevice Dispositivo(const char* nome, std::uint32_t classe = 0x1F00, const char* endereco = "00:11:22:33:44:55") {
    return {nome, endereco, classe};
}

// The scale's end: writes all, reads what is there within a time.
void Escrever(const TVornFd& fd, const std::string& bytes) {
    ASSERT_EQ(::send(fd.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// An empty result stands for a timeout, a closed peer or an error alike. One call returns at most
// 256 bytes, so longer data needs a loop.
std::string Ler(const TVornFd& fd, int timeoutMs = 1000) {
    pollfd p{fd.Get(), POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return {};
    char buffer[256];
    // MSG_DONTWAIT keeps the call from blocking past the time already spent in poll.
    const ssize_t n = ::recv(fd.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Matches whole log lines, so the leading spaces in an expected text count.
bool Contem(const std::vector<std::string>& linhas, const std::string& texto) {
    return std::find(linhas.begin(), linhas.end(), texto) != linhas.end();
}

long long Contar(const std::vector<std::string>& linhas, const std::string& texto) {
    return std::count(linhas.begin(), linhas.end(), texto);
}

struct BluetoothTest : ::testing::Test {
    TempDir dir;
    TVornDevice device;
    std::shared_ptr<BluetoothFalso::Estado> bt;

    BluetoothTest() {
        // The state is copied out before the move, since falso is empty once the device owns the
        // stack.
        auto falso = std::make_unique<BluetoothFalso>();
        bt = falso->e;
        device.DeviceBlueTooth().SetBlueTooth(std::move(falso));
        device.SetArqLOG(dir.File("dev.log"));
        // The order matters, as the first matching name wins. MPT-II has to precede MPT-III, or
        // "BTH:MPT-II" would pick the wrong one.
        bt->pareados = {Dispositivo("MPT-II", 0x0680, "00:00:00:00:00:02"),
                        Dispositivo("MPT-III", 0x1F00, "00:00:00:00:00:03"),
                        Dispositivo("Balanca Toledo", 0x1F00, "00:00:00:00:00:01")};
    }
    std::vector<std::string> Log() { return DeviceLogTexts(dir.File("dev.log")); }
    TVornDeviceBlueTooth& Transporte() { return device.DeviceBlueTooth(); }
    // Goes through the public port and activation calls, then checks that the fake kept a live
    // scale's end. The default port picks the first entry of pareados.
    void Conectar(const std::string& porta = "BTH:MPT-II") {
        device.SetPorta(porta);
        device.Ativar();
        ASSERT_TRUE(bt->ponta);
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Choosing the device

struct CasoNome {
    const char* porta;
    std::vector<const char*> pareados;
    const char* escolhido;
};

TEST_F(BluetoothTest, PortNameSelectsTheFirstPairedDeviceWhoseNameBeginsWithIt) {
    // "MPT-II" is itself the beginning of "MPT-III", so in the second case the longer name wins
    // merely by being paired first. Letter case is ignored, and so are blanks around the name: "
    // balanca " finds "Balanca Toledo".
    const CasoNome casos[] = {
        {"BTH:", {"MPT-III", "MPT-II"}, "MPT-III"},  // an empty name begins every name
        {"BTH:MPT-II", {"MPT-III", "MPT-II"}, "MPT-III"},
        {"BTH:MPT-II", {"MPT-II", "MPT-III"}, "MPT-II"},
        {"bth:mpt-ii", {"MPT-II", "MPT-III"}, "MPT-II"},
        {"BTH:mpt", {"Balanca", "MPT-II"}, "MPT-II"},
        {"BTH:  balanca ", {"MPT-II", "Balanca Toledo"}, "Balanca Toledo"},
        {"BTH:MPT-III", {"MPT-II", "MPT-III"}, "MPT-III"},
    };
    for (const auto& c : casos) {
        bt->pareados.clear();
        for (const char* nome : c.pareados) bt->pareados.push_back(Dispositivo(nome));
        bt->abertos.clear();
        device.SetPorta(c.porta);
        EXPECT_EQ(device.DeviceType(), TVornDeviceType::dtBlueTooth) << c.porta;
        ASSERT_NO_THROW(device.Ativar()) << c.porta;
        // Comparing the whole list also proves that a single stream was opened, with no trial
        // connections to other devices.
        ASSERT_EQ(bt->abertos, std::vector<std::string>{c.escolhido}) << c.porta;
        EXPECT_EQ(Transporte().BlueToothDevice()->DeviceName, c.escolhido) << c.porta;
        device.Desativar();
        // Moves off the Bluetooth port, so that the next case selects it anew.
        device.SetPorta("NULL");
    }
}

TEST_F(BluetoothTest, UnknownOrUnpairedNameFailsWithThePortNameAndIsLogged) {
    device.SetPorta("BTH:Prix");
    try {
        device.Ativar();
        FAIL() << "connected to a device that is not paired";
    } catch (const Exception& e) {
        // A failed lookup quotes the port as it was set, with its "BTH:" prefix. A failed
        // connection quotes the device's name without it.
        EXPECT_STREQ(e.what(), "Dispositivo [BTH:Prix] não encontrado ou não pareado");
    }
    EXPECT_FALSE(device.Ativo());
    // The lookup fails before any stream is requested.
    EXPECT_TRUE(bt->abertos.empty());
    EXPECT_TRUE(Contem(Log(), "Exception: Dispositivo [BTH:Prix] não encontrado ou não pareado"));

    bt->pareados.clear();  // nothing paired: not even "BTH:" alone finds one
    device.SetPorta("BTH:");
    EXPECT_THROW(device.Ativar(), Exception);
}

TEST_F(BluetoothTest, ConnectingSwitchesBluetoothOnAndSetsTheSocketTimeOut) {
    // Set before the port is chosen: the value has to be remembered by the device and reach the
    // transport when it connects, as the logged 1500 shows.
    device.SetTimeOutMilissegundos(1500);
    Conectar();
    EXPECT_TRUE(bt->ligado);
    EXPECT_EQ(Transporte().GetTimeOutMilissegundos(), 1500);
    EXPECT_TRUE(Contem(Log(), "   TVornDeviceBlueTooth.Conectar(BTH:MPT-II, 1500)"));
}

TEST_F(BluetoothTest, RefusedConnectionGivesTheConnectMessageAndTheReasonInTheLog) {
    bt->recusar = true;
    device.SetPorta("BTH:MPT-II");
    try {
        device.Ativar();
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Erro ao conectar com Dispositivo [MPT-II]");
    }
    EXPECT_FALSE(device.Ativo());
    const auto log = Log();
    // The log holds two errors for one failure: the low-level one with the address and the cause,
    // then the general one the caller receives.
    EXPECT_TRUE(Contem(log, "EVornPortError: Conexão recusada por 00:00:00:00:00:02"));
    EXPECT_TRUE(Contem(log, "Exception: Erro ao conectar com Dispositivo [MPT-II]"));
}

TEST_F(BluetoothTest, WithoutPermissionEveryEntryRaisesTheMessageWithTheReason) {
    bt->permitido = false;
    device.SetPorta("BTH:MPT-II");
    std::vector<std::string> portas;
    // Each lambda enters the transport by a different route. SetPorta above stands outside the try
    // block, so choosing the port must work without permission.
    const std::function<void()> entradas[] = {
        [&] { device.Ativar(); },
        [&] { device.AcharPortasBlueTooth(portas, true); },
        [&] { device.SetTimeOutMilissegundos(4321); },  // reaches the active transport
        [&] { (void)Transporte().GetTimeOutMilissegundos(); },
    };
    for (const auto& entrada : entradas) {
        try {
            entrada();
            ADD_FAILURE() << "no error without permission";
        } catch (const Exception& e) {
            EXPECT_EQ(e.what(), std::string(kSemPermissao) + ": negado pelo teste");  // the reason, on screen too
        }
    }
    EXPECT_FALSE(device.Ativo());
    EXPECT_TRUE(portas.empty());
    EXPECT_FALSE(bt->ligado);
    // Exactly four, one for each entry: an error passing through nested calls must not be logged
    // twice.
    EXPECT_EQ(Contar(Log(), std::string("Exception: ") + kSemPermissao + ": negado pelo teste"), 4);
}

// The major class sits in bits 8 to 12, and imaging is 0x0600 there, which is bits 9 and 10
// together. 0x040680 & 0x1F00 gives 0x0600 and stays. The phone gives 0x0200 and the audio device
// 0x0400, so a filter that only asked whether some bit of 0x0600 was set would let both in.
TEST_F(BluetoothTest, ListingKeepsThePrinterClassUnlessAllAreAsked) {
    bt->pareados = {Dispositivo("Impressora", 0x0680),     // imaging: printer
                    Dispositivo("Telefone", 0x5A020C),     // phone: bit 9 only
                    Dispositivo("Fone", 0x240404),         // audio: bit 10 only
                    Dispositivo("Etiquetas", 0x040680),    // imaging with service bits
                    Dispositivo("Balanca", 0x0000)};
    // todas starts with an entry to show that listing appends to the caller's vector instead of
    // clearing it.
    std::vector<std::string> impressoras, todas{"COM1"};
    device.AcharPortasBlueTooth(impressoras, false);
    device.AcharPortasBlueTooth(todas, true);
    EXPECT_EQ(impressoras, (std::vector<std::string>{"BTH:Impressora", "BTH:Etiquetas"}));
    EXPECT_EQ(todas, (std::vector<std::string>{"COM1", "BTH:Impressora", "BTH:Telefone", "BTH:Fone",
                                                "BTH:Etiquetas", "BTH:Balanca"}));
    EXPECT_TRUE(Contem(Log(), "AcharPortasBlueTooth"));
}

TEST_F(BluetoothTest, ListingAndTheTimeOutLeaveTheAdapterOffOnlyAConnectionSwitchesItOn) {
    std::vector<std::string> portas;
    device.AcharPortasBlueTooth(portas, true);
    device.SetPorta("BTH:MPT-II");
    device.SetTimeOutMilissegundos(2500);  // reaches the transport
    EXPECT_EQ(Transporte().GetTimeOutMilissegundos(), 2500);
    EXPECT_EQ(portas.size(), 3U);
    EXPECT_FALSE(bt->ligado);
    // ligado alone would miss an adapter switched on and then off again; the count of calls
    // catches that.
    EXPECT_EQ(bt->escritas, 0);
    device.Ativar();
    EXPECT_TRUE(bt->ligado);
    // One write for one connection, where the adapter was off beforehand.
    EXPECT_EQ(bt->escritas, 1);
}

// Each case: the names paired, and the listing they give. Every listed name
// connects to its own device.
TEST_F(BluetoothTest, NamesWithoutTextOrWithControlCharactersListAsOneLineThatStillConnects) {
    struct Caso {
        std::string nome, endereco, listado;
    };
    // A blank name falls back to the address. Control characters become marks such as [LF], or
    // their number in brackets: C2 9B is U+009B, hence [155]. The final \r of "Limpa" is trimmed,
    // not marked. E7 and E3 give one replacement character each, while the cut sequence E2 82
    // gives one for both bytes. Some literals are split because a hex escape would otherwise
    // swallow the letters or digits after it.
    const Caso casos[] = {
        {"", "00:11:22:33:44:55", "BTH:00:11:22:33:44:55"},
        {"   \t ", "00:11:22:33:44:66", "BTH:00:11:22:33:44:66"},
        {"Balanca\nBTH:Falsa", "00:00:00:00:00:07", "BTH:Balanca[LF]BTH:Falsa"},
        {"Limpa\x1B[2J\r", "00:00:00:00:00:08", "BTH:Limpa[ESC][2J"},
        {"C1 \xC2\x9B" "31m", "00:00:00:00:00:09", "BTH:C1 [155]31m"},
        {"Latin1 \xE7\xE3o", "00:00:00:00:00:0C", "BTH:Latin1 \xEF\xBF\xBD\xEF\xBF\xBDo"},  // not UTF-8
        {"Cortado \xE2\x82", "00:00:00:00:00:0D", "BTH:Cortado \xEF\xBF\xBD"},
        {"Balan\xC3\xA7" "a \xE2\x82\xAC \xF0\x9F\x90\x84", "00:00:00:00:00:0E",
         "BTH:Balan\xC3\xA7" "a \xE2\x82\xAC \xF0\x9F\x90\x84"},
        {" Balança Prix ", "00:00:00:00:00:0A", "BTH:Balança Prix"},
        {"Sem\x7F" "Del", "00:00:00:00:00:0B", "BTH:Sem[127]Del"},
    };
    bt->pareados.clear();
    // Class 0 is no printer, so the listing below must ask for all devices.
    for (const auto& c : casos) bt->pareados.push_back({c.nome, c.endereco, 0});
    std::vector<std::string> portas;
    device.AcharPortasBlueTooth(portas, true);
    // Must stop the test on a mismatch, because the loop indexes casos by the position in portas.
    ASSERT_EQ(portas.size(), std::size(casos));
    for (std::size_t i = 0; i < portas.size(); ++i) {
        const Caso& c = casos[i];
        EXPECT_EQ(portas[i], c.listado) << i;
        // Where char is signed, the bytes of UTF-8 text are negative; without b >= 0 they would be
        // counted as control characters.
        EXPECT_EQ(std::count_if(portas[i].begin(), portas[i].end(), [](char b) { return b >= 0 && b < 32; }), 0) << i;
        device.SetPorta(portas[i]);
        ASSERT_NO_THROW(device.Ativar()) << c.listado;
        // Compared by address, since the listed text can differ from the device's own name.
        EXPECT_EQ(Transporte().BlueToothDevice()->Address, c.endereco) << c.listado;
        device.Desativar();
        device.SetPorta("NULL");
    }
    // A device's own name finds it as before.
    device.SetPorta("BTH:Balanca");
    device.Ativar();
    // The raw name "Balanca\nBTH:Falsa" begins with "Balanca", so the prefix rule still applies to
    // names that are listed in altered form.
    EXPECT_EQ(Transporte().BlueToothDevice()->Address, "00:00:00:00:00:07");
}

// ---------------------------------------------------------------------------
// Sending

TEST_F(BluetoothTest, SendingWhileClosedOnlyLogs) {
    device.SetPorta("BTH:MPT-II");
    // A send does not open a connection on its own. The call is logged by the device and then by
    // the transport, and nothing else happens.
    ASSERT_NO_THROW(device.EnviaString("P"));
    EXPECT_TRUE(bt->abertos.empty());
    const auto log = Log();
    ASSERT_GE(log.size(), 2U);
    EXPECT_EQ(log[log.size() - 2], "EnviaString(P)");
    EXPECT_EQ(log.back(), "  TVornDeviceBlueTooth.EnviaString");
}

// The pause is the byte count at 9600 bytes a second, with a floor of 100 ms: 1200 * 1000 / 9600 =
// 125, while 960 bytes come to exactly 100.
TEST_F(BluetoothTest, SendPausesForTheTimeTheBytesNeedAtLeastAHundredMilliseconds) {
    EXPECT_EQ(TVornDeviceBlueTooth::PausaAposEnvio(0), 100);
    EXPECT_EQ(TVornDeviceBlueTooth::PausaAposEnvio(10), 100);
    EXPECT_EQ(TVornDeviceBlueTooth::PausaAposEnvio(960), 100);
    EXPECT_EQ(TVornDeviceBlueTooth::PausaAposEnvio(1200), 125);
    EXPECT_EQ(TVornDeviceBlueTooth::PausaAposEnvio(4800), 500);
}

TEST_F(BluetoothTest, DroppedLinkOnSendReconnectsAndSendsAgain) {
    Conectar();
    bt->ponta.Reset();  // the scale was switched off and on
    // Traced: the send on the first link fails, reconnects one and two take mortos from 2 to 0 and
    // fail as well, and the third gets a live stream. That makes four streams opened and three
    // errors logged.
    bt->mortos = 2;     // two reconnects find the link still down
    const auto antes = std::chrono::steady_clock::now();
    ASSERT_NO_THROW(device.EnviaString(ENQ));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - antes);
    EXPECT_EQ(bt->abertos.size(), 4U);  // the first and three reconnects
    // ponta is now the end of the third reconnect's stream, so ENQ arrived on the new link.
    EXPECT_EQ(Ler(bt->ponta), ENQ);
    // A lower bound only: three pauses before reconnecting plus the one after the successful send
    // make 400 ms.
    EXPECT_GE(ms.count(), 3 * 100 + 100);  // a pause before each reconnect and after the send
    EXPECT_EQ(Contar(Log(), "EVornPortError: Conexão com MPT-II encerrada"), 3);
}

TEST_F(BluetoothTest, SixthFailureOnSendPropagatesUnchanged) {
    Conectar();
    bt->ponta.Reset();
    // More dead streams than the retries can use up, so no attempt succeeds.
    bt->mortos = 100;
    try {
        device.EnviaString(ENQ);
        FAIL() << "the send succeeded on a dead link";
    } catch (const EVornPortError& e) {
        EXPECT_EQ(e.ErrorCode(), ErroPorta::ConexaoEncerrada);
        EXPECT_STREQ(e.what(), "Conexão com MPT-II encerrada");
    }
    EXPECT_EQ(bt->abertos.size(), 1U + TVornDeviceBlueTooth::MaxReconexoes);
    // One failure on the first link and one on each reconnect.
    EXPECT_EQ(Contar(Log(), "EVornPortError: Conexão com MPT-II encerrada"), 6);
}

// A string that left in part (the scale stopped reading, or the link
// dropped halfway) is not sent again on a new link: the scale gets its bytes
// at most once, and the caller the error.
TEST_F(BluetoothTest, StringCutShortIsNotSentAgain) {
    struct Caso {
        const char* nome;
        // How many bytes the scale takes before it closes its end. The count may run over, as it
        // reads in blocks of up to 1024.
        std::size_t lerAntesDeFechar;  // 0: the scale never reads again
        int erro;
    };
    const Caso casos[] = {
        {"the scale stops reading", 0, ErroPorta::TempoEsgotado},
        {"the link drops halfway", 4096, ErroPorta::ConexaoEncerrada},
    };
    // Far more than the socket buffers hold: it cannot leave in one go.
    std::string preco(2 * 1024 * 1024, '\0');
    // A running alphabet instead of one repeated letter, so that a gap or a restart in the
    // received bytes shows in the comparison at the end.
    for (std::size_t i = 0; i < preco.size(); ++i) preco[i] = static_cast<char>('a' + i % 26);
    for (const auto& c : casos) {
        // The fixture is shared by both cases, so the count of opened streams has to start again
        // from zero.
        bt->abertos.clear();
        Conectar();
        const int pequeno = 4096;
        // A small send buffer makes the transfer stall early. It can only be set after Conectar,
        // when there is a socket to set it on.
        ASSERT_EQ(::setsockopt(Transporte().BlueToothSocket()->Handle(), SOL_SOCKET, SO_SNDBUF, &pequeno, sizeof pequeno), 0);
        // Moving the end out leaves bt->ponta empty. If a reconnect made another live stream, the
        // fake would fill it again, and the check below would see that.
        TVornFd balanca = std::move(bt->ponta);
        std::string recebido;
        std::thread leitor;
        if (c.lerAntesDeFechar > 0) {
            // The send blocks this thread, so the scale has to read on another one. It closes its
            // end once it has enough, which breaks the link in the middle of the string.
            leitor = std::thread([&] {
                char buffer[1024];
                while (recebido.size() < c.lerAntesDeFechar) {
                    const ssize_t n = ::recv(balanca.Get(), buffer, sizeof buffer, 0);
                    if (n <= 0) break;
                    recebido.append(buffer, static_cast<std::size_t>(n));
                }
                balanca.Reset();
            });
        }
        try {
            device.EnviaString(preco);
            ADD_FAILURE() << c.nome << ": the whole string went out";
        } catch (const EVornPortError& e) {
            EXPECT_EQ(e.ErrorCode(), c.erro) << c.nome << ": " << e.what();
        }
        // The thread writes to recebido and resets balanca, so both may be touched here only after
        // the join.
        if (leitor.joinable()) leitor.join();
        // What the first link held, read to its end; nothing on any other.
        if (balanca) {
            // Runs only where the scale stayed open. It collects blocks of up to 256 bytes until
            // 200 ms pass with nothing new.
            for (std::string lido; !(lido = Ler(balanca, 200)).empty();) recebido += lido;
        }
        EXPECT_EQ(bt->abertos.size(), 1U) << c.nome << ": a second link was opened";
        EXPECT_FALSE(bt->ponta) << c.nome;
        EXPECT_GT(recebido.size(), 0U) << c.nome;
        EXPECT_LT(recebido.size(), preco.size()) << c.nome;
        // With the two size checks above, this shows that a true beginning of the string arrived,
        // once and in order.
        EXPECT_EQ(recebido, preco.substr(0, recebido.size())) << c.nome;
        device.Desativar();
    }
}

TEST_F(BluetoothTest, ReconnectThatCannotConnectRaisesTheConnectMessage) {
    Conectar();
    bt->ponta.Reset();
    // Unlike mortos, where a stream opens and then proves dead, here no stream opens at all. That
    // ends the retries with the connect error.
    bt->recusar = true;
    try {
        device.EnviaString(ENQ);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Erro ao conectar com Dispositivo [MPT-II]");
    }
    // The failed reconnect leaves no socket behind, though the chosen device is kept.
    EXPECT_EQ(Transporte().BlueToothSocket(), nullptr);
    EXPECT_EQ(Transporte().BlueToothDevice()->DeviceName, "MPT-II");  // the choice stays
}

// ---------------------------------------------------------------------------
// Reading

TEST_F(BluetoothTest, CountReadKeepsTheRestForTheNextReadEvenAcrossDisconnect) {
    Conectar();
    Escrever(bt->ponta, "abc");
    Escrever(bt->ponta, "def");
    // Four of the six bytes are returned and "ef" stays with the transport, not with the socket,
    // which is why it outlives Desativar.
    EXPECT_EQ(device.LeString(1000, 4, ""), "abcd");
    device.Desativar();
    EXPECT_EQ(Transporte().BlueToothSocket(), nullptr);
    EXPECT_EQ(device.LeString(1000, 4, ""), "ef");  // all there is, once the stream is closed
}

TEST_F(BluetoothTest, TerminatorReadStopsAtItAndKeepsWhatFollows) {
    Conectar();
    Escrever(bt->ponta, "12.5\r\n9");
    // The terminator is consumed but not returned. The "9" behind it is kept and joins the next
    // "9\r\n" to give "99".
    EXPECT_EQ(device.LeString(1000, 0, "\r\n"), "12.5");
    Escrever(bt->ponta, "9\r\n");
    EXPECT_EQ(device.LeString(1000, 0, "\r\n"), "99");
    // A terminator that never comes: nothing, and the bytes stay.
    Escrever(bt->ponta, "abc");
    // A terminator read that times out returns nothing but does not lose the bytes, so the count
    // read after it still finds all three.
    EXPECT_EQ(device.LeString(150, 0, "\r"), "");
    EXPECT_EQ(device.LeString(150, 3, ""), "abc");
}

TEST_F(BluetoothTest, PacketReadHandsOutKeptBytesFirstInOrder) {
    Conectar();
    Escrever(bt->ponta, "abcdef");
    EXPECT_EQ(device.LeString(1000, 4, ""), "abcd");
    Escrever(bt->ponta, "gh");
    // With neither a count nor a terminator, the read returns what is available: first the kept
    // "ef", perhaps with the new bytes behind it.
    std::string pacote = device.LeString(1000, 0, "");
    if (pacote == "ef") pacote += device.LeString(1000, 0, "");  // "gh" may come a moment later
    EXPECT_EQ(pacote, "efgh");
}

TEST_F(BluetoothTest, ReadThatTimesOutReturnsNothing) {
    Conectar();
    EXPECT_EQ(device.LeString(100, 0, ""), "");
    EXPECT_EQ(device.LeString(100, 2, ""), "");
    // A count read that times out hands over the part it has, whereas a terminator read keeps it
    // back.
    Escrever(bt->ponta, "x");
    EXPECT_EQ(device.LeString(100, 2, ""), "x");  // what arrived
}

TEST_F(BluetoothTest, LimparDiscardsKeptAndWaitingBytes) {
    Conectar();
    Escrever(bt->ponta, "abcdef");
    // Leaves "cdef" unread. Limpar has to drop it wherever it waits, in the transport or in the
    // socket, or the next read would not begin with "1".
    EXPECT_EQ(device.LeString(1000, 2, ""), "ab");
    device.Limpar();
    Escrever(bt->ponta, "1");
    EXPECT_EQ(device.LeString(1000, 0, ""), "1");
}

TEST_F(BluetoothTest, DroppedLinkOnReadIsReportedButNotByLimpar) {
    Conectar();
    bt->ponta.Reset();
    // Limpar must swallow the closed link, while the read below has to raise it: an empty result
    // there would look like a scale that merely did not answer.
    ASSERT_NO_THROW(device.Limpar());  // the next send reconnects
    try {
        device.LeString(500, 0, "");
        FAIL() << "a dropped link read as silence";
    } catch (const EVornPortError& e) {
        EXPECT_EQ(e.ErrorCode(), ErroPorta::ConexaoEncerrada);
    }
}

// A Toledo scale answering on the far end of the stream.
class SocketPairScale : public RespondingScale {
public:
    // Start comes after fs_lado is set, because NextPeer hands that member out. Stop is called in
    // this class's own destructor, while the member and the override still exist.
    explicit SocketPairScale(TVornFd lado) : fs_lado(std::move(lado)) { Start(); }
    ~SocketPairScale() override { Stop(); }

protected:
    // Gives the stream away, so there is one peer only; a second call would return an empty
    // descriptor.
    TVornFd NextPeer(int) override { return std::move(fs_lado); }

private:
    TVornFd fs_lado;
};

TEST(BluetoothScale, ToledoReadsItsWeightOverBluetooth) {
    SeparatorGuard separadores;
    SeparatorGuard::Use('.');
    TempDir dir;
    auto bal = Balanca(TVornBALModelo::balToledo);
    auto falso = std::make_unique<BluetoothFalso>();
    auto bt = falso->e;
    // "BTH:toledo" skips the first name and matches the second regardless of letter case.
    bt->pareados = {Dispositivo("Prix 4 Uno"), Dispositivo("TOLEDO-BT 9094")};
    int par[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, par), 0);
    // Queued in advance because the responder needs the far end of the very stream the transport
    // will open.
    bt->entregar.emplace_back(par[0]);
    SocketPairScale balanca{TVornFd(par[1])};
    balanca.SetReply(STX + "001250" + ETX);
    bal->Device().DeviceBlueTooth().SetBlueTooth(std::move(falso));
    bal->Device().SetArqLOG(dir.File("dev.log"));
    bal->SetPorta("BTH:toledo");

    // The six digits between STX and ETX count thousandths: 001250 reads as 1.25.
    EXPECT_DOUBLE_EQ(bal->LePeso(2000), 1.25);
    EXPECT_EQ(bal->UltimaResposta(), STX + "001250" + ETX);
    // One weighing sends one request; a repeated send would raise this count.
    EXPECT_EQ(balanca.Requests(), 1);
    EXPECT_EQ(bt->abertos, std::vector<std::string>{"TOLEDO-BT 9094"});
    const auto log = DeviceLogTexts(dir.File("dev.log"));
    EXPECT_TRUE(Contem(log, "  TVornDeviceBlueTooth.EnviaString"));
    EXPECT_TRUE(Contem(log, "  [STX]001250[ETX]"));
}

// ---------------------------------------------------------------------------
// The RFCOMM channel itself

TEST(RfcommSocket, WrapsAStreamAndHandsItBack) {
    int par[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, par), 0);
    const TVornFd balanca(par[1]);
    TVornRfcommSocket canal;
    canal.Attach(TVornFd(par[0]), "MPT-II");
    ASSERT_TRUE(canal.InstanceActive());
    canal.SendString("P");
    EXPECT_EQ(Ler(balanca), "P");
    Escrever(balanca, "01.250\r");
    EXPECT_EQ(canal.RecvTerminated(1000, "\r"), "01.250");
    const TVornFd devolvido = canal.Release();
    // The same descriptor comes back, not a duplicate, and the channel no longer holds it.
    EXPECT_EQ(devolvido.Get(), par[0]);
    EXPECT_FALSE(canal.InstanceActive());
}

TEST(RfcommSocket, BadAddressOrUnreachableDeviceRaises) {
    TVornRfcommSocket canal;
    // Empty, too short, and not hexadecimal: each is rejected as invalid data, not as a failed
    // connection.
    for (const char* endereco : {"", "00:11:22", "zz:11:22:33:44:55"}) {
        try {
            canal.Connect(endereco, 1, 300);
            ADD_FAILURE() << "connected to [" << endereco << "]";
        } catch (const EVornPortError& e) {
            EXPECT_EQ(e.ErrorCode(), ErroPorta::DadosInvalidos) << endereco;
        }
    }
    EXPECT_THROW(canal.Connect("00:00:00:00:00:01", 0, 300), EVornPortError);  // channels are 1..30
    // No radio here (or no such device): an error, never a hang.
    EXPECT_THROW(canal.Connect("00:00:00:00:00:01", 1, 300), EVornPortError);
    EXPECT_THROW(canal.ConnectSerialPort("00:00:00:00:00:01", 300), EVornPortError);
    // No failed attempt leaves the channel looking open.
    EXPECT_FALSE(canal.InstanceActive());
}
