// Serial and TCP channels against real peers: a pseudo-terminal plays the
// serial scale (the test holds the master side), a loopback listener plays
// the network scale.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ScaleFixtures.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "device/VornBlockChannel.h"
#include "device/serial/VornSerialPort.h"
#include "device/tcp/VornTCPSocket.h"
#include "device/serial/VornTermios2.h"

namespace vornbal {
namespace {

using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

constexpr int kPeerLimitMs = 3000;  // bound on every wait for the peer side
// What a loaded machine may add to a wait: only that the wait ends is
// checked here, not how soon.
constexpr long long kSlackMs = 3000;
// A time-out that a read with nothing to wait for must end far short of.
constexpr int kLongMs = 10000;

// The steady clock cannot jump when the system time is set. The cast drops the fraction of a
// millisecond, so a wait of 299.9 ms reads as 299; the lower bounds checked further down leave 5
// ms of room for that.
long long ElapsedMs(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Writes all of data to the peer side, waiting for room within a bound.
void WriteAll(int fd, const std::string& data) {
    // Empty data skips the loop and writes nothing, which the read cases with no input rely on.
    std::size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; without it SIGPIPE
        // would end the test process.
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        // The peer may also be the master side of a pseudo-terminal, which is no socket: send then
        // fails with ENOTSOCK and the same bytes go out through write.
        if (n < 0 && errno == ENOTSOCK) n = ::write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // EAGAIN and EINTR fall through to the poll and the piece is tried again. After any other
        // error waiting would not help.
        if (n < 0 && errno != EAGAIN && errno != EINTR) throw std::runtime_error("peer write failed");
        // The bound starts anew on each wait, so it limits how long the peer may stall, not how
        // long the whole transfer takes.
        pollfd entry{fd, POLLOUT, 0};
        if (::poll(&entry, 1, kPeerLimitMs) <= 0) throw std::runtime_error("peer write stalled");
    }
}

// Waits until fd has at least `bytes` ready (FIONREAD) or the bound passes.
bool WaitReadable(int fd, std::size_t bytes) {
    // Nothing is consumed here: the bytes are only counted in the system's queue. That lets a test
    // wait on the channel's own descriptor and still leave the whole input for the channel to
    // read.
    const auto start = Clock::now();
    for (;;) {
        int waiting = 0;
        if (::ioctl(fd, FIONREAD, &waiting) != 0) return false;
        // Asking for 0 bytes succeeds on the first pass, so cases without input need no special
        // treatment.
        if (static_cast<std::size_t>(waiting) >= bytes) return true;
        // The time left is worked out again on each pass from one common start, so many short
        // waits together still end near kPeerLimitMs.
        const long long left = kPeerLimitMs - ElapsedMs(start);
        if (left <= 0) return false;
        // Pty input lands asynchronously; POLLIN says it has started to.
        // With part of it already there poll returns at once, so wait on the
        // arrival of more in small steps instead.
        pollfd entry{fd, POLLIN, 0};
        ::poll(&entry, 1, waiting > 0 ? 1 : static_cast<int>(left));
    }
}

// Reads exactly n bytes on the peer side within the bound.
std::string ReadExactly(int fd, std::size_t n) {
    // A time-out, a closed line or a read error ends the loop early and returns what came so far.
    // The caller's comparison then fails on the short string instead of the test hanging.
    std::string result;
    const auto start = Clock::now();
    while (result.size() < n) {
        const long long left = kPeerLimitMs - ElapsedMs(start);
        pollfd entry{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) break;
        char buffer[4096];
        // The request is capped at what is still missing, so bytes beyond n stay queued for a
        // later read. With n = 5000 the first read asks for at most 4096 and, if it gets them, the
        // next for 904.
        const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, n - result.size()));
        if (got <= 0) break;
        result.append(buffer, static_cast<std::size_t>(got));
    }
    return result;
}

// The directory iterator holds a descriptor of its own and counts it too. That adds the same one
// to each call, so two results can be compared with each other but neither is the exact number.
int CountOpenFds() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// Runs action and returns the port error code it raised, 0 if none.
int ErrorCodeOf(const std::function<void()>& action, std::string* message = nullptr) {
    // Only EVornPortError is turned into a code. An exception of another type passes through and
    // fails the test, so it cannot be mistaken for a port error. The message is left untouched
    // when nothing was raised.
    try {
        action();
    } catch (const EVornPortError& error) {
        if (message != nullptr) *message = error.what();
        return error.ErrorCode();
    }
    return 0;
}

// A pseudo-terminal standing in for a serial scale. The slave end opened by
// openpty stays open so the pty lives on while the channel opens and closes it.
class TPtyScale {
public:
    TPtyScale() {
        // The call fills both descriptors and the path that a channel will open. The master is
        // then made non-blocking, so that WriteAll gets EAGAIN on a full line and can wait with a
        // bound instead of blocking in write.
        test::OpenRawPty(fs_master, fs_slave, fs_path);
        ::fcntl(fs_master.Get(), F_SETFL, ::fcntl(fs_master.Get(), F_GETFL) | O_NONBLOCK);
    }
    int Master() const { return fs_master.Get(); }
    int Slave() const { return fs_slave.Get(); }
    const std::string& Path() const { return fs_path; }
    // Closing the master is how the scale disappears: the channel's side sees a hang-up although
    // fs_slave is still open. Master() gives no usable descriptor afterwards.
    void CloseMaster() { fs_master.Reset(); }

private:
    TVornFd fs_master, fs_slave;
    std::string fs_path;
};

// Listener on 127.0.0.1 with a port the system picks.
class TLoopbackServer {
public:
    // LoopbackSocket writes the chosen port into fs_port while fs_listener is being initialised.
    // The backlog limits how many finished connections may wait for AcceptPeer.
    explicit TLoopbackServer(int backlog = 8) : fs_listener(test::LoopbackSocket(fs_port, backlog)) {}
    const std::string& Port() const { return fs_port; }
    // Polls first, so a connection that never comes ends in an exception after kPeerLimitMs rather
    // than in a blocked accept. The caller owns the returned descriptor, which is non-blocking as
    // WriteAll needs it.
    TVornFd AcceptPeer() {
        pollfd entry{fs_listener.Get(), POLLIN, 0};
        if (::poll(&entry, 1, kPeerLimitMs) <= 0) throw std::runtime_error("no connection to accept");
        TVornFd peer(::accept4(fs_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!peer) throw std::runtime_error("accept");
        return peer;
    }

private:
    // This must stay declared before fs_listener: members are built in declaration order, and the
    // listener's initialiser writes into this string.
    std::string fs_port;
    TVornFd fs_listener;
};

// A port on 127.0.0.1 that is bound but not listening: connects are refused
// and nobody else can take the port meanwhile.
class TRefusingPort {
public:
    // Without a backlog argument the helper only binds. Holding the socket for the object's
    // lifetime keeps the port number reserved.
    TRefusingPort() : fs_socket(test::LoopbackSocket(fs_port)) {}
    const std::string& Port() const { return fs_port; }

private:
    // Declared before fs_socket for the same reason as in TLoopbackServer: the string has to exist
    // when the socket's initialiser fills it.
    std::string fs_port;
    TVornFd fs_socket;
};

// A connected channel together with the scale's end of the line.
class TLink {
public:
    // MakeLink hands links out through a base pointer, so the derived members are released
    // properly only with a virtual destructor.
    virtual ~TLink() = default;
    virtual TVornBlockChannel& Channel() = 0;
    // The descriptor stays owned by the link. It must be asked for again or dropped after
    // ClosePeer, since the old number may by then belong to something else.
    virtual int Peer() = 0;
    virtual void ClosePeer() = 0;
};

class TSerialLink : public TLink {
public:
    // The pty member is already open at this point and supplies the path. If Connect raises, the
    // constructor fails and the test ends there.
    TSerialLink() { fs_port.Connect(fs_pty.Path()); }
    TVornBlockChannel& Channel() override { return fs_port; }
    int Peer() override { return fs_pty.Master(); }
    void ClosePeer() override { fs_pty.CloseMaster(); }
    TVornSerialPort& Port() { return fs_port; }
    TPtyScale& Pty() { return fs_pty; }

private:
    // Declared before the port so that it is built first and destroyed last: the port closes while
    // its device still exists.
    TPtyScale fs_pty;
    TVornSerialPort fs_port;
};

class TTcpLink : public TLink {
public:
    // One thread can do both steps in turn because the system finishes the handshake for a
    // listening socket on its own. Connect returns while the connection waits in the backlog, and
    // AcceptPeer then picks it up.
    TTcpLink() {
        fs_socket.Connect("127.0.0.1", fs_server.Port());
        fs_peer = fs_server.AcceptPeer();
    }
    TVornBlockChannel& Channel() override { return fs_socket; }
    int Peer() override { return fs_peer.Get(); }
    void ClosePeer() override { fs_peer.Reset(); }

private:
    TLoopbackServer fs_server;
    TVornTCPSocket fs_socket;
    TVornFd fs_peer;
};

enum class TKind { Serial, Tcp };

// Each call opens a new line with its own pty or its own listener and port, so tests share no
// bytes and no state.
std::unique_ptr<TLink> MakeLink(TKind kind) {
    if (kind == TKind::Serial) return std::make_unique<TSerialLink>();
    return std::make_unique<TTcpLink>();
}

// The result becomes part of generated test names, where GoogleTest accepts letters, digits and
// underscores.
std::string KindName(TKind kind) { return kind == TKind::Serial ? "Serial" : "Tcp"; }
// GoogleTest finds this overload by argument lookup and prints the kind by name in failure
// messages instead of as raw bytes.
void PrintTo(TKind kind, std::ostream* out) { *out << KindName(kind); }

// ---------------------------------------------------------------------------
// Read modes: the same table for both channels.

enum class TReadMode { Count, Terminator, Packet, Byte };

// RunRead uses count only in Count mode and terminator only in Terminator mode; the other rows
// carry 0 or an empty string there. The name also ends up in the test name, so it has to be unique
// and free of spaces.
struct TReadCase {
    const char* name;
    std::string input;  // all of it is waiting before the read starts
    TReadMode mode;
    int count;
    std::string terminator;
    int timeoutMs;
    std::string expected;  // when no error
    int expectedError;     // 0 or ErroPorta::TempoEsgotado
    std::string remainder;  // what the next read finds; empty: nothing
};

// In the first row the terminator is consumed but belongs neither to the result nor to the
// remainder: "12.345\r99" gives "12.345", then "99". A read that times out hands out nothing and
// loses nothing: asking for 5 of "ABC" fails, and the next read still finds "ABC". Inputs holding
// a 0 byte need the s suffix, as a plain literal would end there.
const TReadCase kReadCases[] = {
    {"TerminatorLeavesRemainder", "12.345\r99", TReadMode::Terminator, 0, "\r", kLongMs, "12.345", 0, "99"},
    {"TwoByteTerminator", "ST,GS,+001.250kg\r\nST", TReadMode::Terminator, 0, "\r\n", kLongMs,
     "ST,GS,+001.250kg", 0, "ST"},
    {"TerminatorFirst", "\rabc", TReadMode::Terminator, 0, "\r", kLongMs, "", 0, "abc"},
    {"TerminatorMissingTimesOut", "12.3", TReadMode::Terminator, 0, "\r", 250, "",
     ErroPorta::TempoEsgotado, "12.3"},
    {"CountTakesExactly", "ABCDEFG", TReadMode::Count, 5, "", kLongMs, "ABCDE", 0, "FG"},
    {"CountKeepsBinaryBytes", "\0\x01\xff\r\n"s, TReadMode::Count, 4, "", kLongMs, "\0\x01\xff\r"s, 0, "\n"},
    {"CountShortTimesOut", "ABC", TReadMode::Count, 5, "", 300, "", ErroPorta::TempoEsgotado, "ABC"},
    {"CountZeroTimeoutTakesWaiting", "AB", TReadMode::Count, 2, "", 0, "AB", 0, ""},
    {"CountZeroTimeoutShort", "AB", TReadMode::Count, 3, "", 0, "", ErroPorta::TempoEsgotado, "AB"},
    {"PacketReturnsWaitingAtOnce", "\x02 1.500\x03", TReadMode::Packet, 0, "", kLongMs, "\x02 1.500\x03", 0, ""},
    {"PacketNothingTimesOut", "", TReadMode::Packet, 0, "", 250, "", ErroPorta::TempoEsgotado, ""},
    {"PacketZeroTimeoutNothing", "", TReadMode::Packet, 0, "", 0, "", ErroPorta::TempoEsgotado, ""},
    {"ByteTakesOne", "\x06rest", TReadMode::Byte, 0, "", kLongMs, "\x06", 0, "rest"},
    {"ByteNothingTimesOut", "", TReadMode::Byte, 0, "", 200, "", ErroPorta::TempoEsgotado, ""},
};

// Without this GoogleTest would dump the bytes of the struct; the row's name is enough to find it
// in the table.
void PrintTo(const TReadCase& c, std::ostream* out) { *out << c.name; }

// Maps a table row to the matching read call. The calls take count, time-out and terminator in
// different orders, and this is the one place that has to know it for the table.
std::string RunRead(TVornBlockChannel& channel, const TReadCase& c) {
    switch (c.mode) {
    case TReadMode::Count: return channel.RecvBufferStr(c.count, c.timeoutMs);
    case TReadMode::Terminator: return channel.RecvTerminated(c.timeoutMs, c.terminator);
    case TReadMode::Packet: return channel.RecvPacket(c.timeoutMs);
    // The single byte is wrapped in a one-character string so it can be compared like the results
    // of the other modes.
    case TReadMode::Byte: return std::string(1, static_cast<char>(channel.RecvByte(c.timeoutMs)));
    }
    // Reached only if mode holds a value outside the enumerators.
    return {};
}

// Combined with the 14 rows of the table and two kinds of channel, this gives 28 tests.
class ReadModes : public ::testing::TestWithParam<std::tuple<TKind, TReadCase>> {};

TEST_P(ReadModes, ReturnsExpectedAndKeepsRemainder) {
    const auto& [kind, c] = GetParam();
    auto link = MakeLink(kind);
    TVornBlockChannel& channel = link->Channel();
    WriteAll(link->Peer(), c.input);
    // The whole input must have arrived before the clock starts. Otherwise the rows with a
    // time-out of 0 could run before the bytes are there and fail by chance.
    ASSERT_TRUE(WaitReadable(channel.Handle(), c.input.size()));

    const auto start = Clock::now();
    std::string result;
    std::string message;
    const int code = ErrorCodeOf([&] { result = RunRead(channel, c); }, &message);
    const long long elapsed = ElapsedMs(start);

    // Stops the test on a mismatch, because the checks below choose their branch by the expected
    // error and would compare the wrong things.
    ASSERT_EQ(code, c.expectedError) << message;
    if (c.expectedError == 0) {
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(channel.LastError(), ErroPorta::Nenhum);
        // Everything was waiting: the read must not sit out its time-out.
        if (c.timeoutMs == kLongMs) {
            EXPECT_LT(elapsed, kSlackMs);
        }
    } else {
        EXPECT_EQ(channel.LastError(), c.expectedError);
        EXPECT_NE(message.find("Tempo esgotado"), std::string::npos) << message;
        // The read may not give up early. For a time-out of 250 ms the measured time has to lie
        // from 245 to 3249 ms; for 0 the lower bound holds trivially.
        EXPECT_GE(elapsed, c.timeoutMs - 5);
        EXPECT_LT(elapsed, c.timeoutMs + kSlackMs);
    }

    // A packet read with time-out 0 takes what is there without waiting, so it shows exactly what
    // the first read left behind. An empty remainder means that this second read has to time out.
    if (c.remainder.empty()) {
        EXPECT_EQ(ErrorCodeOf([&] { channel.RecvPacket(0); }), ErroPorta::TempoEsgotado);
    } else {
        EXPECT_EQ(channel.RecvPacket(0), c.remainder);
    }
}

INSTANTIATE_TEST_SUITE_P(BothChannels, ReadModes,
                         ::testing::Combine(::testing::Values(TKind::Serial, TKind::Tcp),
                                            ::testing::ValuesIn(kReadCases)),
                         [](const auto& info) {
                             // Yields names such as Serial_TerminatorFirst or Tcp_ByteTakesOne,
                             // which can be picked with a test filter.
                             return KindName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

// ---------------------------------------------------------------------------
// Behaviour shared by both channels.

class ChannelBehaviour : public ::testing::TestWithParam<TKind> {};

TEST_P(ChannelBehaviour, PeerClosingMidReadRaisesClosedAtOnce) {
    auto link = MakeLink(GetParam());
    TVornBlockChannel& channel = link->Channel();
    // The peer hangs up as soon as the read has taken the first bytes, while
    // the read still waits for two more.
    bool closed = false;
    // The hook runs inside RecvBufferStr on the same thread, so the line can be cut in the middle
    // of a read without a second thread. The flag keeps a further report from closing the peer
    // again.
    channel.OnStatus = [&](TVornBlockChannel*, THookSerialReason reason, const std::string&) {
        if (reason == THookSerialReason::HR_ReadCount && !closed) {
            closed = true;
            link->ClosePeer();
        }
    };
    // Three of the five bytes asked for: the read makes progress and reports it, but cannot
    // finish.
    WriteAll(link->Peer(), "ABC");
    const auto start = Clock::now();
    std::string message;
    const int code = ErrorCodeOf([&] { channel.RecvBufferStr(5, kLongMs); }, &message);
    // Shows that the hang-up really came after a partial read; without it the error could have had
    // another cause.
    EXPECT_TRUE(closed);
    EXPECT_EQ(code, ErroPorta::ConexaoEncerrada) << message;
    EXPECT_NE(message.find("encerrada"), std::string::npos) << message;
    EXPECT_LT(ElapsedMs(start), kSlackMs);
}

TEST_P(ChannelBehaviour, PeerGoneBeforeReadRaisesClosedNotTimeout) {
    auto link = MakeLink(GetParam());
    link->ClosePeer();
    const auto start = Clock::now();
    // The second read goes to a channel that has already reported the hang-up and must report it
    // again. Both together share the one time limit below, well short of a single 10 s time-out.
    EXPECT_EQ(ErrorCodeOf([&] { link->Channel().RecvPacket(kLongMs); }), ErroPorta::ConexaoEncerrada);
    EXPECT_EQ(ErrorCodeOf([&] { link->Channel().RecvTerminated(kLongMs, "\r"); }), ErroPorta::ConexaoEncerrada);
    EXPECT_LT(ElapsedMs(start), kSlackMs);
}

TEST_P(ChannelBehaviour, BufferedBytesAreHandedOutBeforeTheHangUp) {
    auto link = MakeLink(GetParam());
    TVornBlockChannel& channel = link->Channel();
    WriteAll(link->Peer(), "7.5\r8");
    ASSERT_TRUE(WaitReadable(channel.Handle(), 5));
    // This read has to take the whole waiting "7.5\r8" into the channel and keep the "8" there. A
    // pseudo-terminal drops unread input when the master closes, so an "8" left in the system's
    // queue would be lost on the serial side.
    EXPECT_EQ(channel.RecvTerminated(3000, "\r"), "7.5");
    link->ClosePeer();
    // Held data comes before the error: the hang-up is reported only once the channel has nothing
    // left to give.
    EXPECT_EQ(channel.RecvPacket(3000), "8");
    EXPECT_EQ(ErrorCodeOf([&] { channel.RecvPacket(3000); }), ErroPorta::ConexaoEncerrada);
}

TEST_P(ChannelBehaviour, WaitingDataCountsOwnBufferFirst) {
    auto link = MakeLink(GetParam());
    TVornBlockChannel& channel = link->Channel();
    EXPECT_EQ(channel.WaitingDataEx(), 0);
    WriteAll(link->Peer(), "12.345\r99");
    ASSERT_TRUE(WaitReadable(channel.Handle(), 9));
    // Nothing has been read yet, so the count comes from the system's queue: six characters, the
    // CR and "99" make 9.
    EXPECT_EQ(channel.WaitingDataEx(), 9);
    EXPECT_EQ(channel.RecvTerminated(1000, "\r"), "12.345");
    WriteAll(link->Peer(), "WXYZ");
    ASSERT_TRUE(WaitReadable(channel.Handle(), 4));
    // The answer is 2, not 6: while the channel holds bytes of its own it reports those alone and
    // leaves out the four in the queue. A caller must therefore ask again after taking them.
    EXPECT_EQ(channel.WaitingDataEx(), 2);  // "99" held by the channel
    EXPECT_EQ(channel.RecvBufferStr(2, 1000), "99");
    EXPECT_EQ(channel.WaitingDataEx(), 4);  // now the system's queue
}

TEST_P(ChannelBehaviour, WaitingDataReportsAHungUpPeer) {
    // A monitor that only asks how many bytes wait must still learn that the
    // scale is gone, or it would wait for them forever.
    auto link = MakeLink(GetParam());
    TVornBlockChannel& channel = link->Channel();
    // A quiet but living line gives a plain 0, which has to remain distinct from the error after
    // the hang-up.
    EXPECT_EQ(channel.WaitingDataEx(), 0);
    link->ClosePeer();
    EXPECT_EQ(ErrorCodeOf([&] { channel.WaitingDataEx(); }), ErroPorta::ConexaoEncerrada);
}

TEST_P(ChannelBehaviour, PurgeDropsBufferedAndWaitingInput) {
    auto link = MakeLink(GetParam());
    TVornBlockChannel& channel = link->Channel();
    WriteAll(link->Peer(), "abc\rdef");
    ASSERT_TRUE(WaitReadable(channel.Handle(), 7));
    // Leaves "def" inside the channel, while the "ghij" written next stays in the system's queue.
    // Purge has to clear both places, and dropping just one would leave input for the checks that
    // follow.
    EXPECT_EQ(channel.RecvTerminated(1000, "\r"), "abc");
    WriteAll(link->Peer(), "ghij");
    ASSERT_TRUE(WaitReadable(channel.Handle(), 4));
    channel.Purge();
    EXPECT_EQ(channel.WaitingDataEx(), 0);
    EXPECT_EQ(ErrorCodeOf([&] { channel.RecvPacket(0); }), ErroPorta::TempoEsgotado);
    // Purge discards only what had arrived before it; the line stays open and later input is
    // received normally.
    WriteAll(link->Peer(), "k");
    EXPECT_EQ(channel.RecvPacket(3000), "k");
}

TEST_P(ChannelBehaviour, SentBytesReachThePeer) {
    auto link = MakeLink(GetParam());
    TVornBlockChannel& channel = link->Channel();
    // Control bytes at both ends and 12 characters between them make 14 bytes. The two single
    // bytes sent afterwards bring the peer's total to 16.
    const std::string request = "\x02" "PRECO 001234\x03"s;
    EXPECT_EQ(channel.SendBuffer(request.data(), static_cast<int>(request.size())),
              static_cast<int>(request.size()));
    channel.SendString("\x05");
    // A 0 byte must go out like any other. The expected text spells it with the s suffix, since a
    // plain "\0" would add nothing.
    channel.SendByte(0x00);
    EXPECT_EQ(ReadExactly(link->Peer(), request.size() + 2), request + "\x05"s + "\0"s);
}

TEST_P(ChannelBehaviour, AnswersARespondingScale) {
    auto link = MakeLink(GetParam());
    TVornBlockChannel& channel = link->Channel();
    const int peer = link->Peer();
    // The scale answers an ENQ; the read may start before or after the
    // answer is on its way.
    std::thread scale([peer] {
        // Writes the answer only after the request byte has really arrived, so the reply also
        // depends on SendByte having worked.
        if (ReadExactly(peer, 1) == "\x05") WriteAll(peer, "\x02" "+001.250\r");
    });
    channel.SendByte(0x05);
    std::string reply;
    // The error is caught as a code so that join is always reached after a port error. Destroying
    // a thread that is still joinable would end the whole process.
    const int code = ErrorCodeOf([&] { reply = channel.RecvTerminated(kPeerLimitMs, "\r"); });
    scale.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(reply, "\x02+001.250");
}

TEST_P(ChannelBehaviour, BandwidthCapKeepsEveryByteInOrder) {
    auto link = MakeLink(GetParam());
    TVornBlockChannel& channel = link->Channel();
    channel.MaxSendBandwidth = 4000;  // paced in pieces of 200 bytes
    std::string data;
    // Runs through 43 characters, from '0' to 'Z', and starts over. As 43 does not divide the
    // piece size of 200, a lost, repeated or swapped piece shifts the pattern and shows in the
    // comparison.
    for (int i = 0; i < 700; ++i) data.push_back(static_cast<char>('0' + i % 43));
    std::vector<std::string> writeCounts;
    channel.OnStatus = [&](TVornBlockChannel*, THookSerialReason reason, const std::string& value) {
        if (reason == THookSerialReason::HR_WriteCount) writeCounts.push_back(value);
    };
    channel.SendString(data);
    EXPECT_EQ(ReadExactly(link->Peer(), data.size()), data);
    // The 700 bytes leave in pieces of 200, 200, 200 and 100, yet the hook sees a single report
    // with the total. Listeners can take the value as the size of the whole send.
    EXPECT_EQ(writeCounts, std::vector<std::string>{"700"});
}

TEST_P(ChannelBehaviour, StatusHookReportsCountsAndClose) {
    auto link = MakeLink(GetParam());
    TVornBlockChannel& channel = link->Channel();
    std::vector<std::pair<THookSerialReason, std::string>> events;
    channel.OnStatus = [&](TVornBlockChannel* sender, THookSerialReason reason, const std::string& value) {
        EXPECT_EQ(sender, &channel);
        events.emplace_back(reason, value);
    };
    channel.SendString("hello");
    WriteAll(link->Peer(), "abc");
    ASSERT_TRUE(WaitReadable(channel.Handle(), 3));
    EXPECT_EQ(channel.RecvBufferStr(3, 1000), "abc");
    channel.CloseSocket();
    channel.CloseSocket();  // already closed: no second report
    // Send, read and close make three events. The report of the connection is missing because the
    // link was connected before the hook was set.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], std::make_pair(THookSerialReason::HR_WriteCount, "5"s));
    EXPECT_EQ(events[1], std::make_pair(THookSerialReason::HR_ReadCount, "3"s));
    // Only the reason is compared here; the text that goes with a close is left open.
    EXPECT_EQ(events[2].first, THookSerialReason::HR_SerialClose);
    EXPECT_FALSE(channel.InstanceActive());
}

TEST_P(ChannelBehaviour, RaiseExceptOffRecordsErrorAndSuccessResetsIt) {
    auto link = MakeLink(GetParam());
    TVornBlockChannel& channel = link->Channel();
    channel.RaiseExcept = false;
    // A value that no read here would return, so the empty result below proves that the failed
    // call did return an empty string.
    std::string result = "untouched";
    EXPECT_NO_THROW(result = channel.RecvPacket(50));
    EXPECT_EQ(result, "");
    EXPECT_EQ(channel.LastError(), ErroPorta::TempoEsgotado);
    EXPECT_NE(channel.LastErrorDesc().find("Tempo esgotado"), std::string::npos);

    // An empty terminator could never be found in a meaningful way, so it is refused as invalid
    // data and not reported as a time-out.
    EXPECT_NO_THROW(result = channel.RecvTerminated(50, ""));
    EXPECT_EQ(channel.LastError(), ErroPorta::DadosInvalidos);

    WriteAll(link->Peer(), "x");
    ASSERT_TRUE(WaitReadable(channel.Handle(), 1));
    EXPECT_EQ(channel.RecvPacket(0), "x");
    // Errors do not stick: a successful call clears both the code and the text, so they describe
    // the latest call.
    EXPECT_EQ(channel.LastError(), ErroPorta::Nenhum);
    EXPECT_EQ(channel.LastErrorDesc(), "");

    channel.CloseSocket();
    EXPECT_EQ(channel.SendBuffer("x", 1), 0);
    EXPECT_NE(channel.LastError(), ErroPorta::Nenhum);
    // With exceptions off, 0 can mean either an empty line or a failure. LastError tells the two
    // apart.
    EXPECT_EQ(channel.WaitingDataEx(), 0);
    EXPECT_NE(channel.LastError(), ErroPorta::Nenhum);
}

TEST_P(ChannelBehaviour, ClosedChannelRefusesWork) {
    auto link = MakeLink(GetParam());
    TVornBlockChannel& channel = link->Channel();
    channel.CloseSocket();
    EXPECT_FALSE(channel.InstanceActive());
    EXPECT_EQ(channel.Handle(), -1);
    const auto start = Clock::now();
    // poll ignores a negative descriptor and would simply sleep through the 10 s, so the channel
    // has to notice the closed state before it waits.
    EXPECT_NE(ErrorCodeOf([&] { channel.RecvPacket(kLongMs); }), 0);
    EXPECT_LT(ElapsedMs(start), kSlackMs);  // no waiting on a closed descriptor
    EXPECT_NE(ErrorCodeOf([&] { channel.SendString("x"); }), 0);
}

INSTANTIATE_TEST_SUITE_P(BothChannels, ChannelBehaviour, ::testing::Values(TKind::Serial, TKind::Tcp),
                         [](const auto& info) { return KindName(info.param); });

// ---------------------------------------------------------------------------
// Serial port.

TEST(SerialPort, DevicePathMapsComNames) {
    // COM names count from 1 and ttyS devices from 0, so COM12 becomes ttyS11. Upper and lower
    // case are treated alike.
    EXPECT_EQ(TVornSerialPort::DevicePath("COM1"), "/dev/ttyS0");
    EXPECT_EQ(TVornSerialPort::DevicePath("com3"), "/dev/ttyS2");
    EXPECT_EQ(TVornSerialPort::DevicePath("COM12"), "/dev/ttyS11");
    // A COM name without a valid number from 1 up gives an empty path instead of some nearby
    // device.
    EXPECT_EQ(TVornSerialPort::DevicePath("COM"), "");
    EXPECT_EQ(TVornSerialPort::DevicePath("COM0"), "");
    EXPECT_EQ(TVornSerialPort::DevicePath("COM-1"), "");
    EXPECT_EQ(TVornSerialPort::DevicePath("COM1x"), "");
    // Full paths pass unchanged, while a bare device name gets /dev/ in front.
    EXPECT_EQ(TVornSerialPort::DevicePath("/dev/ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(TVornSerialPort::DevicePath("ttyACM0"), "/dev/ttyACM0");
    EXPECT_EQ(TVornSerialPort::DevicePath(""), "");
}

TEST(SerialPort, MissingPortIsCodeTwoNamingIt) {
    // Covers both ways to be missing: a path with no device behind it, and COM names that map to
    // no path at all. The caller gets the same code for both.
    for (const std::string name : {"/dev/ttyVornbalMissing7", "COM", "COM0", "COMx"}) {
        TVornSerialPort port;
        std::string message;
        EXPECT_EQ(ErrorCodeOf([&] { port.Connect(name); }, &message), ErroPorta::PortaInexistente) << name;
        // The message carries the name as the caller wrote it, so COM0 shows up as COM0 and not as
        // an empty path.
        EXPECT_NE(message.find("Porta " + name), std::string::npos) << message;
        EXPECT_NE(message.find("não encontrada"), std::string::npos) << message;
        EXPECT_EQ(port.LastError(), ErroPorta::PortaInexistente);
        EXPECT_FALSE(port.InstanceActive());
    }
}

TEST(SerialPort, ComNameOfAbsentDeviceIsCodeTwo) {
    // COM99 stands for /dev/ttyS98, and on a machine that has this device the test would prove
    // nothing.
    if (std::filesystem::exists("/dev/ttyS98")) GTEST_SKIP() << "/dev/ttyS98 exists here";
    TVornSerialPort port;
    port.RaiseExcept = false;
    port.Connect("COM99");
    EXPECT_EQ(port.LastError(), ErroPorta::PortaInexistente);
    EXPECT_NE(port.LastErrorDesc().find("COM99"), std::string::npos) << port.LastErrorDesc();
    EXPECT_FALSE(port.InstanceActive());
}

TEST(SerialPort, SecondOpenOfHeldPortIsRefused) {
    TPtyScale pty;
    TVornSerialPort first, second;
    first.Connect(pty.Path());
    std::string message;
    // The refusal comes from the first port's hold on the device, not from file permissions: the
    // same path opens below once that port is closed.
    EXPECT_EQ(ErrorCodeOf([&] { second.Connect(pty.Path()); }, &message), ErroPorta::AcessoNegado);
    EXPECT_NE(message.find(pty.Path()), std::string::npos) << message;
    EXPECT_NE(message.find("em uso"), std::string::npos) << message;
    EXPECT_FALSE(second.InstanceActive());

    // The holder is unaffected, and once it lets go the port can be taken.
    WriteAll(pty.Master(), "ok\r");
    EXPECT_EQ(first.RecvTerminated(kPeerLimitMs, "\r"), "ok");
    first.CloseSocket();
    EXPECT_EQ(ErrorCodeOf([&] { second.Connect(pty.Path()); }), 0);
    EXPECT_TRUE(second.InstanceActive());
}

TEST(SerialPort, NonTerminalDeviceIsInvalidData) {
    TVornSerialPort port;
    std::string message;
    // The path exists and can be opened, so the failure comes from its not being a terminal. It
    // must be told apart from a missing port.
    EXPECT_EQ(ErrorCodeOf([&] { port.Connect("/dev/null"); }, &message), ErroPorta::DadosInvalidos);
    EXPECT_NE(message.find("/dev/null"), std::string::npos) << message;
    EXPECT_FALSE(port.InstanceActive());
}

TEST(SerialPort, ConnectReportsAndPutsLineInRawMode) {
    TPtyScale pty;
    TVornSerialPort port;
    std::vector<std::pair<THookSerialReason, std::string>> events;
    port.OnStatus = [&](TVornBlockChannel*, THookSerialReason reason, const std::string& value) {
        events.emplace_back(reason, value);
    };
    port.Connect(pty.Path());
    ASSERT_EQ(events.size(), 1u);
    // The value of the connect event is the device path, and it is reported once per successful
    // Connect.
    EXPECT_EQ(events[0], std::make_pair(THookSerialReason::HR_Connect, pty.Path()));
    EXPECT_EQ(port.Device(), pty.Path());

    // Non-blocking is a status flag of the open file (F_GETFL), close-on-exec a flag of the
    // descriptor (F_GETFD), hence the two different queries.
    const int flags = ::fcntl(port.Handle(), F_GETFL);
    EXPECT_TRUE(flags & O_NONBLOCK);
    EXPECT_TRUE(::fcntl(port.Handle(), F_GETFD) & FD_CLOEXEC);
    termios settings{};
    ASSERT_EQ(::tcgetattr(port.Handle(), &settings), 0);
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(settings.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(settings.c_oflag & OPOST, 0u);

    // Raw: a CR goes through untranslated and nothing is echoed back.
    WriteAll(pty.Master(), "1\r2\n");
    EXPECT_EQ(port.RecvBufferStr(4, kPeerLimitMs), "1\r2\n");
    // Had the input been echoed, the master would now read "1" first; had output processing been
    // on, the newline could have come out as CR LF. One byte, "\n", rules out both.
    port.SendString("\n");
    EXPECT_EQ(ReadExactly(pty.Master(), 1), "\n");
}

TEST(SerialPort, ConfigSetsStandardAndOtherRates) {
    TPtyScale pty;
    TVornSerialPort port;
    port.Connect(pty.Path());
    // 250000 and 31250 have no termios constant and go through termios2;
    // the pseudo-terminal keeps whatever rate it is given.
    for (const int baud : {50, 9600, 115200, 250000, 31250, 4000000}) {
        EXPECT_EQ(ErrorCodeOf([&] { port.Config(baud, 8, 'N', 0, false, false); }), 0) << baud;
        // Settings belong to the terminal and not to one descriptor, so the slave end held by the
        // test sees what the channel set through its own. 50 and 4000000 are the lowest and
        // highest rates that Config accepts.
        EXPECT_EQ(GetBaudRate(pty.Slave()), baud);
    }
    // Back to a standard rate after a custom one: the termios constant is in force again.
    port.Config(250000, 8, 'N', 0, false, false);
    port.Config(9600, 8, 'N', 0, false, false);
    termios settings{};
    ASSERT_EQ(::tcgetattr(pty.Slave(), &settings), 0);
    EXPECT_EQ(::cfgetospeed(&settings), static_cast<speed_t>(B9600));
    EXPECT_EQ(::cfgetispeed(&settings), static_cast<speed_t>(B9600));
}

TEST(SerialPort, ConfigOrdinarySettingsOnPseudoTerminal) {
    TPtyScale pty;
    TVornSerialPort port;
    port.Connect(pty.Path());
    // The fourth argument is a code for the stop bits, with 0 for one. The two flags after it
    // switch software (XON/XOFF) and hardware (RTS/CTS) flow control.
    EXPECT_EQ(ErrorCodeOf([&] { port.Config(9600, 8, 'N', 0, false, false); }), 0);
    termios settings{};
    ASSERT_EQ(::tcgetattr(pty.Slave(), &settings), 0);
    EXPECT_EQ(settings.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(settings.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF), 0u);
    // A byte with a bad parity arrives as a 0 byte: checked (INPCK) with a
    // parity, never dropped, marked or stripped.
    const tcflag_t erros = INPCK | IGNPAR | PARMRK | ISTRIP;
    EXPECT_EQ(settings.c_iflag & erros, 0u);

    // A pty forces 8 bits without parity; the rate, stop bits, the kind of
    // parity, the input and flow control settings stay and show the call
    // went through.
    EXPECT_EQ(ErrorCodeOf([&] { port.Config(19200, 7, 'E', 2, true, false); }), 0);
    ASSERT_EQ(::tcgetattr(pty.Slave(), &settings), 0);
    EXPECT_EQ(::cfgetospeed(&settings), static_cast<speed_t>(B19200));
    EXPECT_NE(settings.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
    EXPECT_EQ(settings.c_iflag & erros, static_cast<tcflag_t>(INPCK));
    // Even parity is the absence of both flags: PARODD alone means odd, and PARODD with CMSPAR
    // means mark.
    EXPECT_EQ(settings.c_cflag & (PARODD | CMSPAR), 0u);

    // Uses a lower-case letter on purpose of coverage: 'm' has to count as mark parity just like
    // 'M'. The flow control flags are swapped against the call before, so the software one must
    // also be switched off again.
    EXPECT_EQ(ErrorCodeOf([&] { port.Config(4800, 5, 'm', 1, false, true); }), 0);
    ASSERT_EQ(::tcgetattr(pty.Slave(), &settings), 0);
    EXPECT_NE(settings.c_cflag & CRTSCTS, 0u);
    EXPECT_NE(settings.c_cflag & CSTOPB, 0u);  // one and a half is set as two
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(settings.c_iflag & erros, static_cast<tcflag_t>(INPCK));
    EXPECT_EQ(settings.c_cflag & (PARODD | CMSPAR), static_cast<tcflag_t>(PARODD | CMSPAR));
    // Space parity is only checked for being accepted; the flags are looked at again after the
    // next call.
    EXPECT_EQ(ErrorCodeOf([&] { port.Config(4800, 6, 'S', 0, false, false); }), 0);
    EXPECT_EQ(ErrorCodeOf([&] { port.Config(4800, 8, 'O', 0, false, false); }), 0);
    ASSERT_EQ(::tcgetattr(pty.Slave(), &settings), 0);
    EXPECT_EQ(settings.c_iflag & erros, static_cast<tcflag_t>(INPCK));
    // Odd parity must leave CMSPAR off even though the calls just before selected mark and space
    // parity.
    EXPECT_EQ(settings.c_cflag & (PARODD | CMSPAR), static_cast<tcflag_t>(PARODD));
    // Back to no parity: nothing checked, even where another program had
    // left IGNPAR, PARMRK or ISTRIP on.
    settings.c_iflag |= erros;
    // Set through the slave descriptor, as a foreign program would do it behind the channel's
    // back. Config therefore has to clear these bits itself and cannot assume the state it left.
    ASSERT_EQ(::tcsetattr(pty.Slave(), TCSANOW, &settings), 0);
    EXPECT_EQ(ErrorCodeOf([&] { port.Config(4800, 8, 'N', 0, false, false); }), 0);
    ASSERT_EQ(::tcgetattr(pty.Slave(), &settings), 0);
    EXPECT_EQ(settings.c_iflag & erros, 0u);

    // Still a working raw line afterwards.
    WriteAll(pty.Master(), "\r\n\x11\x13");
    // 0x11 and 0x13 are XON and XOFF. With software flow control still on, the terminal would act
    // on them and they would never reach the reader.
    EXPECT_EQ(port.RecvBufferStr(4, kPeerLimitMs), "\r\n\x11\x13");
}

TEST(SerialPort, ConfigRejectsBadValuesAndKeepsTheLine) {
    TPtyScale pty;
    TVornSerialPort port;
    port.Connect(pty.Path());
    // Gives the line a known rate that differs from each rate in the table, so a rejected call
    // that had already changed something would show at the end.
    port.Config(19200, 8, 'N', 0, false, false);
    struct TBad {
        int baud, bits;
        char parity;
        int stop;
    };
    // Each row has exactly one bad value. The rates 49 and 4000001 lie one step outside the
    // accepted range.
    const TBad bad[] = {{9600, 4, 'N', 0}, {9600, 9, 'N', 0}, {49, 8, 'N', 0}, {4000001, 8, 'N', 0},
                        {9600, 8, 'X', 0}, {9600, 8, '\0', 0}, {9600, 8, 'N', 3}, {9600, 8, 'N', -1}};
    for (const TBad& b : bad) {
        std::string message;
        EXPECT_EQ(ErrorCodeOf([&] { port.Config(b.baud, b.bits, b.parity, b.stop, false, false); }, &message),
                  ErroPorta::DadosInvalidos)
            << b.baud << " " << b.bits << " " << b.parity << " " << b.stop;
        EXPECT_NE(message.find("Dados inválidos para a porta " + pty.Path()), std::string::npos) << message;
    }
    // Checks the device itself: a refused Config must leave the rate at 19200.
    EXPECT_EQ(GetBaudRate(pty.Slave()), 19200);
}

TEST(SerialPort, ModemLinesOfPseudoTerminalReadUp) {
    TPtyScale pty;
    TVornSerialPort port;
    port.Connect(pty.Path());
    // A pseudo-terminal has no modem lines. The port reports CTS and DSR as up there, and accepts
    // changes to RTS and DTR without an error.
    EXPECT_TRUE(port.CTS());
    EXPECT_TRUE(port.DSR());
    EXPECT_NO_THROW(port.SetRTS(true));
    EXPECT_NO_THROW(port.SetDTR(true));
    EXPECT_NO_THROW(port.SetRTS(false));
    EXPECT_NO_THROW(port.SetDTR(false));
    EXPECT_EQ(port.LastError(), ErroPorta::Nenhum);

    port.CloseSocket();
    // On a closed port the same calls do fail, so the leniency covers only an open device without
    // such lines.
    EXPECT_NE(ErrorCodeOf([&] { port.SetRTS(true); }), 0);
    EXPECT_NE(ErrorCodeOf([&] { port.CTS(); }), 0);
}

TEST(SerialPort, FullDeviceWritesNothingAndReportsZero) {
    TPtyScale pty;  // the master never reads, so the line fills up
    TVornSerialPort port;
    port.Connect(pty.Path());
    // Sets how long a send may go without progress, which keeps the two stalled writes below
    // short.
    port.DeadlockTimeout = 200;
    // 4 MiB is far more than a terminal queue holds, so the send has to stop partway.
    const std::string big(4 << 20, 'w');
    // A partial send returns the number of bytes taken instead of raising, and the caller must
    // compare it with the size.
    const int first = port.SendBuffer(big.data(), static_cast<int>(big.size()));
    EXPECT_GT(first, 0);
    EXPECT_LT(first, static_cast<int>(big.size()));

    const auto start = Clock::now();
    // The line is still full, so this send waits out the 200 ms and returns 0.
    EXPECT_EQ(port.SendBuffer("x", 1), 0);
    const long long elapsed = ElapsedMs(start);
    EXPECT_EQ(port.LastError(), ErroPorta::Nenhum);  // a stall is counted by the caller, not raised
    EXPECT_GE(elapsed, 195);
    EXPECT_LT(elapsed, 200 + kSlackMs);

    std::string message;
    // SendString returns no count the caller could check, so here the same stall has to be raised
    // as an error.
    EXPECT_EQ(ErrorCodeOf([&] { port.SendString("x"); }, &message), ErroPorta::TempoEsgotado);
    EXPECT_NE(message.find(pty.Path()), std::string::npos) << message;
}

TEST(SerialPort, WriteToVanishedDeviceRaisesClosed) {
    TPtyScale pty;
    TVornSerialPort port;
    port.Connect(pty.Path());
    pty.CloseMaster();
    // Writing to a pty whose master is gone fails with an I/O error, which the port has to present
    // as a closed connection.
    EXPECT_EQ(ErrorCodeOf([&] { port.SendString("x"); }), ErroPorta::ConexaoEncerrada);
}

TEST(SerialPort, PurgeOnClosedPortIsHarmless) {
    TVornSerialPort port;
    // The port was never connected. Unlike reading or sending, purging and closing must accept
    // that without an error.
    EXPECT_NO_THROW(port.Purge());
    EXPECT_NO_THROW(port.CloseSocket());
    EXPECT_EQ(port.LastError(), ErroPorta::Nenhum);
}

TEST(SerialPort, ListarPortasListsDeviceBackedTtysOnce) {
    const std::vector<std::string> ports = TVornSerialPort::ListarPortas();
    const std::set<std::string> unique(ports.begin(), ports.end());
    EXPECT_EQ(unique.size(), ports.size());

    // The expected list is built independently from the system's directories, so the test fits
    // whatever hardware the machine has, including none.
    std::set<std::string> expected;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/tty")) {
        std::error_code ec;
        // A tty backed by a device has a "device" link in its sysfs directory, while virtual ones
        // lack it. The link itself is examined, not what it points to.
        if (std::filesystem::exists(std::filesystem::symlink_status(entry.path() / "device", ec)))
            expected.insert("/dev/" + entry.path().filename().string());
    }
    // With the error code given, a missing by-id directory yields an empty range rather than an
    // exception; it exists only while such adapters are present.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/serial/by-id", ec))
        expected.insert(entry.path().string());
    // An adapter can appear twice, once by its /dev name and once by its by-id path. These are
    // different strings, so both belong in the list.
    EXPECT_EQ(unique, expected);
    // Pseudo-terminals and consoles are not serial ports.
    for (const auto& port : ports) EXPECT_NE(port.rfind("/dev/pts/", 0), 0u) << port;
    EXPECT_EQ(unique.count("/dev/tty"), 0u);
}

// ---------------------------------------------------------------------------
// TCP socket.

TEST(TcpSocket, RefusedConnectionNamesHostAndPort) {
    TRefusingPort refusing;
    TVornTCPSocket socket;
    std::string message;
    EXPECT_EQ(ErrorCodeOf([&] { socket.Connect("127.0.0.1", refusing.Port()); }, &message),
              ErroPorta::ConexaoRecusada);
    EXPECT_NE(message.find("recusada"), std::string::npos) << message;
    EXPECT_NE(message.find("127.0.0.1:" + refusing.Port()), std::string::npos) << message;
    EXPECT_FALSE(socket.InstanceActive());
}

TEST(TcpSocket, UnknownHostNamesIt) {
    TVornTCPSocket socket;
    socket.RaiseExcept = false;
    // The .invalid domain is reserved and never resolves, so the result does not depend on the
    // network the test runs in.
    socket.Connect("balanca.invalid", "4001");
    EXPECT_EQ(socket.LastError(), ErroPorta::HostDesconhecido);
    EXPECT_NE(socket.LastErrorDesc().find("Host desconhecido: balanca.invalid:4001"), std::string::npos)
        << socket.LastErrorDesc();
    EXPECT_FALSE(socket.InstanceActive());
}

TEST(TcpSocket, APortThatIsNoNumberIsSaidPlainly) {
    TVornTCPSocket socket;
    socket.RaiseExcept = false;
    socket.Connect("127.0.0.1", "notap");
    // The whole text is compared, so a change of wording in the channel has to be repeated here.
    EXPECT_EQ(socket.LastErrorDesc(), "Porta TCP inválida em 127.0.0.1:notap: use um número de 1 a 65535");
    EXPECT_FALSE(socket.InstanceActive());
}

TEST(TcpSocket, ConnectGivesUpAfterConnectionTimeout) {
    // With backlog 0 the listener takes one connection; further handshakes
    // are dropped, so the next connect can only run out of time.
    TLoopbackServer server(0);
    TVornTCPSocket first;
    // Never accepted, so this connection keeps the listener's queue full for the rest of the test.
    first.Connect("127.0.0.1", server.Port());
    TVornTCPSocket second;
    second.ConnectionTimeout = 300;
    std::string message;
    const auto start = Clock::now();
    const int code = ErrorCodeOf([&] { second.Connect("127.0.0.1", server.Port()); }, &message);
    const long long elapsed = ElapsedMs(start);
    EXPECT_EQ(code, ErroPorta::TempoEsgotado) << message;
    EXPECT_NE(message.find("Tempo esgotado ao conectar a 127.0.0.1:" + server.Port()), std::string::npos)
        << message;
    // The attempt must use up its time: with a limit of 300 ms the elapsed time has to lie from
    // 295 to 3299 ms.
    EXPECT_GE(elapsed, 295);
    EXPECT_LT(elapsed, 300 + kSlackMs);
    EXPECT_FALSE(second.InstanceActive());
}

TEST(TcpSocket, ConnectsByNameAndReportsIt) {
    TLoopbackServer server;
    TVornTCPSocket socket;
    std::vector<THookSerialReason> reasons;
    socket.OnStatus = [&](TVornBlockChannel*, THookSerialReason reason, const std::string&) {
        reasons.push_back(reason);
    };
    // "localhost" may list ::1 first, where nobody listens: the next address must be tried.
    socket.Connect("localhost", server.Port());
    TVornFd peer = server.AcceptPeer();
    // One report for the whole Connect, even if an address was tried in vain before the one that
    // answered.
    EXPECT_EQ(reasons, std::vector<THookSerialReason>{THookSerialReason::HR_Connect});
    int noDelay = 0;
    socklen_t length = sizeof noDelay;
    // TCP_NODELAY sends short commands at once instead of holding them back to be merged with
    // later data.
    ASSERT_EQ(::getsockopt(socket.Handle(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    EXPECT_NE(noDelay, 0);
    WriteAll(peer.Get(), "P");
    EXPECT_EQ(socket.RecvByte(kPeerLimitMs), 'P');
}

TEST(TcpSocket, ConnectClosesThePreviousConnection) {
    TLoopbackServer server;
    TVornTCPSocket socket;
    socket.Connect("127.0.0.1", server.Port());
    // Accepting before the second Connect settles which peer belongs to which connection.
    TVornFd firstPeer = server.AcceptPeer();
    socket.Connect("127.0.0.1", server.Port());
    TVornFd secondPeer = server.AcceptPeer();
    pollfd entry{firstPeer.Get(), POLLIN, 0};
    // A close by the other end makes the descriptor readable, so the wait ends as soon as the old
    // connection is shut.
    ASSERT_EQ(::poll(&entry, 1, kPeerLimitMs), 1);
    char byte = 0;
    EXPECT_EQ(::read(firstPeer.Get(), &byte, 1), 0);  // end of stream: the old connection is gone
    socket.SendString("2");
    EXPECT_EQ(ReadExactly(secondPeer.Get(), 1), "2");
}

TEST(TcpSocket, BytesSentBeforeThePeerClosedStillArrive) {
    // (A pseudo-terminal drops unread input when its master closes, so this
    // holds for the socket only.)
    TLoopbackServer server;
    TVornTCPSocket socket;
    socket.Connect("127.0.0.1", server.Port());
    TVornFd peer = server.AcceptPeer();
    WriteAll(peer.Get(), "7.5\r");
    // The close follows the data in the stream, so the socket delivers the four bytes first and
    // only then the end.
    peer.Reset();
    EXPECT_EQ(socket.RecvTerminated(kPeerLimitMs, "\r"), "7.5");
    EXPECT_EQ(ErrorCodeOf([&] { socket.RecvPacket(kPeerLimitMs); }), ErroPorta::ConexaoEncerrada);
}

TEST(TcpSocket, SendingToClosedPeerRaisesClosedWithoutSignal) {
    TLoopbackServer server;
    TVornTCPSocket socket;
    socket.Connect("127.0.0.1", server.Port());
    server.AcceptPeer().Reset();
    // The first write after the peer's close draws a reset; a later one fails.
    int code = 0;
    // How many sends succeed before the reset is noticed depends on timing, so the loop goes on
    // until one raises; ten attempts bound it.
    for (int attempt = 0; attempt < 10 && code == 0; ++attempt) {
        code = ErrorCodeOf([&] { socket.SendString("ping"); });
        pollfd entry{socket.Handle(), POLLIN, 0};
        ::poll(&entry, 1, kPeerLimitMs);
    }
    // Getting this far also shows that no SIGPIPE was raised, as its default action would have
    // ended the process.
    EXPECT_EQ(code, ErroPorta::ConexaoEncerrada);
}

// ---------------------------------------------------------------------------
// Descriptors.

TEST(Descriptors, RepeatedFailuresAndReopensLeakNothing) {
    TPtyScale pty;
    TVornSerialPort holder;
    // Keeps this pty occupied throughout, so that opening it in the loop is refused each time; the
    // spare one stays free.
    holder.Connect(pty.Path());
    TPtyScale spare;
    TRefusingPort refusing;
    // Counted once the long-lived fixtures are open, so any later difference comes from the loop.
    const int before = CountOpenFds();
    // Each round goes through three failed opens, a reopen and a refused connection. A descriptor
    // lost once per round would add 200 to the final count.
    for (int round = 0; round < 200; ++round) {
        TVornSerialPort port;
        port.RaiseExcept = false;
        port.Connect("/dev/ttyVornbalMissing7");
        ASSERT_EQ(port.LastError(), ErroPorta::PortaInexistente);
        port.Connect(pty.Path());
        ASSERT_EQ(port.LastError(), ErroPorta::AcessoNegado);
        port.Connect("/dev/null");
        ASSERT_EQ(port.LastError(), ErroPorta::DadosInvalidos);
        port.Connect(spare.Path());
        ASSERT_TRUE(port.InstanceActive());
        port.Connect(spare.Path());  // reopening closes the previous descriptor
        ASSERT_TRUE(port.InstanceActive());
        port.CloseSocket();

        TVornTCPSocket socket;
        socket.RaiseExcept = false;
        socket.Connect("127.0.0.1", refusing.Port());
        ASSERT_EQ(socket.LastError(), ErroPorta::ConexaoRecusada);
    }
    // The port and socket of each round are destroyed with it, so the number has to match exactly.
    EXPECT_EQ(CountOpenFds(), before);
}

TEST(Naming, ReasonsHaveTheirNames) {
    // Compares the characters, not the pointers, of the C strings that ToString returns.
    EXPECT_STREQ(ToString(THookSerialReason::HR_SerialClose), "HR_SerialClose");
    EXPECT_STREQ(ToString(THookSerialReason::HR_Connect), "HR_Connect");
    EXPECT_STREQ(ToString(THookSerialReason::HR_CanRead), "HR_CanRead");
    EXPECT_STREQ(ToString(THookSerialReason::HR_CanWrite), "HR_CanWrite");
    EXPECT_STREQ(ToString(THookSerialReason::HR_ReadCount), "HR_ReadCount");
    EXPECT_STREQ(ToString(THookSerialReason::HR_WriteCount), "HR_WriteCount");
    EXPECT_STREQ(ToString(THookSerialReason::HR_Wait), "HR_Wait");
}

}  // namespace
}  // namespace vornbal
