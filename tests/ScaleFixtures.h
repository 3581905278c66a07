#pragma once
// Scales on real local channels for end-to-end tests: a pseudo-terminal
// (the component opens its terminal side like a serial port) and a TCP
// listener on 127.0.0.1. A thread plays the scale: it answers each request
// with the reply it was given, whole, in pieces or a byte at a time, and
// sends on its own what a test tells it to.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "util/VornFd.h"

namespace vornbal::test {

// A TCP socket bound to 127.0.0.1 on a port the system picks; listening
// with the backlog given, or, without one, only bound (connections to it
// are refused and nobody else takes the port meanwhile).
inline TVornFd LoopbackSocket(std::string& port, int backlog = -1) {
    TVornFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!socket || ::bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (backlog >= 0 && ::listen(socket.Get(), backlog) != 0) ||
        ::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("loopback socket");
    port = std::to_string(ntohs(address.sin_port));
    return socket;
}

// How a test's pseudo-terminal starts: raw, or with the modes the kernel
// gives a fresh terminal (cooked input, echo, ^C as an interrupt), as a
// freshly plugged serial adapter has them.
enum class PtyModes { Raw, KernelDefaults };

// A pseudo-terminal pair (both sides share one set of line modes); the path
// is the terminal side a transport opens like a serial port.
inline void OpenPty(TVornFd& master, TVornFd& slave, std::string& path, PtyModes modes) {
    int m = -1, s = -1;
    char name[128] = {};
    if (::openpty(&m, &s, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    master.Reset(m);
    slave.Reset(s);
    if (modes == PtyModes::Raw) {
        termios raw{};
        ::tcgetattr(m, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(m, TCSANOW, &raw);
    }
    path = name;
}

inline void OpenRawPty(TVornFd& master, TVornFd& slave, std::string& path) {
    OpenPty(master, slave, path, PtyModes::Raw);
}

// What a scale says, in the pieces a line delivers: each piece's bytes, then
// a pause before whatever the scale says next.
struct Piece {
    std::string bytes;
    int pauseMs = 0;
};
using Script = std::vector<Piece>;

inline Script Whole(std::string bytes) { return {{std::move(bytes), 0}}; }
// In two pieces `pauseMs` apart (and as long before whatever comes next).
inline Script Split(const std::string& bytes, std::size_t cut, int pauseMs) {
    return {{bytes.substr(0, cut), pauseMs}, {bytes.substr(cut), pauseMs}};
}
// A byte every `everyMs`.
inline Script ByteByByte(const std::string& bytes, int everyMs) {
    Script script;
    for (const char b : bytes) script.push_back({std::string(1, b), everyMs});
    return script;
}

// A scale on the far end of a line, played by one thread: it answers each
// request with the next of its replies, and sends on its own what the test
// gives it. A script is paced from its first byte, so a late wake-up on a
// busy machine delays one piece, not every piece after it. Nothing is lost
// to a full line: the scale waits until the reader makes room.
class RespondingScale {
public:
    using Clock = std::chrono::steady_clock;

    RespondingScale(const RespondingScale&) = delete;
    RespondingScale& operator=(const RespondingScale&) = delete;
    virtual ~RespondingScale() { Stop(); }

    // What the scale must receive before it answers (ENQ unless told);
    // empty: it never answers.
    void SetRequest(std::string request) {
        std::lock_guard lock(fs_mutex);
        fs_request = std::move(request);
        fs_heard.clear();
    }
    // Each request gets the next reply, the last one again once all were said.
    void SetReplies(std::vector<Script> replies) {
        std::lock_guard lock(fs_mutex);
        fs_replies = std::move(replies);
        fs_answered = 0;
    }
    void SetReply(std::string reply) { SetReplies({Whole(std::move(reply))}); }
    // Instead of answering, the scale drops the line when asked (a cable
    // pulled in the middle of a read). A TCP scale then takes the next client.
    void SetHangUpOnRequest(bool hangUp) { fs_hangUpOnRequest = hangUp; }
    int Requests() const { return fs_requests.load(); }

    // The scale sends `once` on its own, then `repeated` over and over until
    // it is gone, answering requests between two rounds. What is sent before
    // a client is connected waits for one; what a dropped client had not yet
    // received is dropped with it.
    void Send(Script once, Script repeated = {}) {
        {
            std::lock_guard lock(fs_mutex);
            if (!once.empty()) fs_queue.emplace_back(std::move(once), true);
            fs_repeated = std::move(repeated);
        }
        (void)!::write(fs_wakeWrite.Get(), "w", 1);
    }
    void Push(std::string bytes) { Send(Whole(std::move(bytes))); }
    // Waits, at most `ms`, until what Send gave it to send once has gone
    // out, its last pause included.
    bool WaitSent(int ms = 10000) {
        pollfd sent{fs_sentRead.Get(), POLLIN, 0};
        char byte = 0;
        return ::poll(&sent, 1, ms) == 1 && ::read(fs_sentRead.Get(), &byte, 1) == 1;
    }
    // The scale goes away: its end of the line closes.
    void HangUp() { Stop(); }

protected:
    RespondingScale() {
        Pipe(fs_stopRead, fs_stopWrite);
        Pipe(fs_wakeRead, fs_wakeWrite);
        Pipe(fs_sentRead, fs_sentWrite);
    }
    void Start() { fs_thread = std::thread([this] { Serve(); }); }
    void Stop() {
        if (!fs_thread.joinable()) return;
        (void)!::write(fs_stopWrite.Get(), "x", 1);
        fs_thread.join();
    }
    // Waits for the next peer (TCP: accepts a client); invalid when stopped
    // first or when no peer can come.
    virtual TVornFd NextPeer(int stopFd) = 0;

private:
    // A script being said, paced from the moment its first byte went out.
    struct Saying {
        explicit Saying(Script said, bool sentOnce = false) : script(std::move(said)), once(sentOnce) {}
        Script script;
        bool once;  // Send's: WaitSent hears when it is out
        std::size_t next = 0;  // the piece to send next
        int offsetMs = 0;  // when that piece is due, from the first byte
        std::optional<Clock::time_point> start;
    };

    static void Pipe(TVornFd& readEnd, TVornFd& writeEnd) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
        readEnd.Reset(fds[0]);
        writeEnd.Reset(fds[1]);
    }

    void Serve() {
        for (;;) {
            fs_peer = NextPeer(fs_stopRead.Get());
            if (!fs_peer) return;
            const bool stopped = !ServePeer();
            fs_peer.Reset();
            fs_saying.reset();
            fs_out.clear();
            std::lock_guard lock(fs_mutex);
            fs_queue.clear();
            fs_heard.clear();
            if (stopped) return;
        }
    }

    // Moves the next piece due into fs_out; the poll time-out until one is
    // due (-1: nothing to say, 0: bytes to write).
    int Advance() {
        for (;;) {
            if (!fs_saying) {
                std::lock_guard lock(fs_mutex);
                if (!fs_queue.empty()) {
                    fs_saying = std::move(fs_queue.front());
                    fs_queue.pop_front();
                } else if (!fs_repeated.empty()) {
                    fs_saying.emplace(fs_repeated);
                } else {
                    return -1;
                }
            }
            Saying& s = *fs_saying;
            const auto now = Clock::now();
            if (s.start) {
                const auto due = *s.start + std::chrono::milliseconds(s.offsetMs);
                if (due > now) return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
            }
            if (s.next == s.script.size()) {
                // Said, its last pause over.
                if (s.once) (void)!::write(fs_sentWrite.Get(), "s", 1);
                fs_saying.reset();
                continue;
            }
            const Piece& piece = s.script[s.next++];
            s.offsetMs += piece.pauseMs;
            if (!s.start && piece.bytes.empty()) s.start = now;
            fs_out = piece.bytes;
            if (!fs_out.empty()) return 0;
        }
    }

    // False when stopped; true when the line was dropped.
    bool ServePeer() {
        const int fd = fs_peer.Get();
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        struct stat status{};
        const bool socket = ::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
        for (;;) {
            const int timeoutMs = fs_out.empty() ? Advance() : 0;
            pollfd fds[3] = {{fd, static_cast<short>(POLLIN | (fs_out.empty() ? 0 : POLLOUT)), 0},
                             {fs_stopRead.Get(), POLLIN, 0},
                             {fs_wakeRead.Get(), POLLIN, 0}};
            if (::poll(fds, 3, fs_out.empty() ? timeoutMs : -1) < 0) {
                if (errno == EINTR) continue;
                return true;
            }
            if (fds[1].revents != 0) return false;
            if (fds[2].revents != 0) {
                char drain[64];
                while (::read(fs_wakeRead.Get(), drain, sizeof drain) > 0) {
                }
            }
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !Hear(fd)) return true;
            if ((fds[0].revents & POLLOUT) != 0 && !fs_out.empty()) {
                // A socket whose client left says so, without a SIGPIPE.
                const ssize_t n = socket ? ::send(fd, fs_out.data(), fs_out.size(), MSG_NOSIGNAL)
                                         : ::write(fd, fs_out.data(), fs_out.size());
                if (n < 0 && errno != EAGAIN && errno != EINTR) return true;
                if (n > 0) {
                    if (!fs_saying->start) fs_saying->start = Clock::now();
                    fs_out.erase(0, static_cast<std::size_t>(n));
                }
            }
        }
    }

    // Reads what the client wrote and queues a reply to each request; false
    // when the line is gone or the scale drops it.
    bool Hear(int fd) {
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        if (n <= 0) return false;
        std::lock_guard lock(fs_mutex);
        for (ssize_t i = 0; i < n; ++i) {
            if (fs_request.empty()) break;
            fs_heard.push_back(buffer[i]);
            if (fs_heard.size() > fs_request.size()) fs_heard.erase(0, fs_heard.size() - fs_request.size());
            if (fs_heard != fs_request) continue;
            fs_heard.clear();
            ++fs_requests;
            if (fs_hangUpOnRequest) return false;
            if (!fs_replies.empty()) fs_queue.emplace_back(fs_replies[std::min(fs_answered++, fs_replies.size() - 1)]);
        }
        return true;
    }

    std::mutex fs_mutex;
    std::string fs_request{'\x05'};
    std::string fs_heard;  // the newest bytes received, as long as a request
    std::vector<Script> fs_replies;
    std::size_t fs_answered = 0;
    std::deque<Saying> fs_queue;  // said in turn
    Script fs_repeated;
    std::atomic<int> fs_requests{0};
    std::atomic<bool> fs_hangUpOnRequest{false};
    TVornFd fs_stopRead, fs_stopWrite, fs_wakeRead, fs_wakeWrite, fs_sentRead, fs_sentWrite;
    // The thread's own; its end of the line closes when it stops.
    TVornFd fs_peer;
    std::optional<Saying> fs_saying;
    std::string fs_out;  // what is due and not yet written
    std::thread fs_thread;
};

class PtyScale : public RespondingScale {
public:
    explicit PtyScale(PtyModes modes = PtyModes::Raw) {
        OpenPty(fs_master, fs_slave, fs_path, modes);
        Start();
    }
    ~PtyScale() override { Stop(); }
    const std::string& Path() const { return fs_path; }
    // The line's modes as the application side left them.
    termios Modes() const {
        termios modes{};
        ::tcgetattr(fs_slave.Get(), &modes);
        return modes;
    }

protected:
    // The master is the one peer; once closed the terminal cannot come back.
    TVornFd NextPeer(int) override { return std::move(fs_master); }

private:
    TVornFd fs_master;
    TVornFd fs_slave;  // kept open so the terminal side outlives each open/close
    std::string fs_path;
};

class TcpScale : public RespondingScale {
public:
    TcpScale() {
        fs_listener = LoopbackSocket(fs_port, 4);
        Start();
    }
    ~TcpScale() override { Stop(); }
    std::string PortName() const { return "TCP:127.0.0.1:" + fs_port; }

protected:
    TVornFd NextPeer(int stopFd) override {
        pollfd fds[2] = {{fs_listener.Get(), POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0 || fds[1].revents != 0) return TVornFd();
        return TVornFd(::accept4(fs_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    }

private:
    TVornFd fs_listener;
    std::string fs_port;
};

}  // namespace vornbal::test
