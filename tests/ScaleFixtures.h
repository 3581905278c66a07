#pragma once
// Scales on real local channels for end-to-end tests: a pseudo-terminal
// (the component opens its terminal side like a serial port) and a TCP
// listener on 127.0.0.1. A thread plays the scale: it answers each request
// byte with the configured reply.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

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

class RespondingScale {
public:
    RespondingScale(const RespondingScale&) = delete;
    RespondingScale& operator=(const RespondingScale&) = delete;
    virtual ~RespondingScale() { Stop(); }

    void SetReply(std::string reply) {
        std::lock_guard lock(fs_mutex);
        fs_reply = std::move(reply);
    }
    void SetRequestByte(char request) { fs_request = request; }
    // Instead of answering, the scale drops the line when asked (a cable
    // pulled in the middle of a read). A TCP scale then takes the next client.
    void SetHangUpOnRequest(bool hangUp) { fs_hangUpOnRequest = hangUp; }
    int Requests() const { return fs_requests.load(); }
    // Sends bytes on the scale's own initiative.
    // Waits (bounded) until a client is connected, so nothing is lost.
    void Push(const std::string& bytes) {
        std::unique_lock lock(fs_mutex);
        fs_connected.wait_for(lock, std::chrono::seconds(5), [this] { return fs_peer.Valid(); });
        WriteAll(bytes);
    }
    // The scale goes away: its end of the line closes.
    void HangUp() {
        Stop();
        std::lock_guard lock(fs_mutex);
        fs_peer.Reset();
    }

protected:
    RespondingScale() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        fs_stopRead.Reset(fds[0]);
        fs_stopWrite.Reset(fds[1]);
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

    TVornFd fs_peer;

private:
    void WriteAll(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fs_peer.Get(), bytes.data() + done, bytes.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    void Serve() {
        for (;;) {
            TVornFd peer = NextPeer(fs_stopRead.Get());
            if (!peer) return;
            {
                std::lock_guard lock(fs_mutex);
                fs_peer = std::move(peer);
            }
            fs_connected.notify_all();
            if (!ServePeer()) return;
            std::lock_guard lock(fs_mutex);
            fs_peer.Reset();
        }
    }
    // False when stopped; true when the line was dropped.
    bool ServePeer() {
        for (;;) {
            pollfd fds[2] = {{fs_peer.Get(), POLLIN, 0}, {fs_stopRead.Get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents != 0) return false;
            char buffer[256];
            const ssize_t n = ::read(fs_peer.Get(), buffer, sizeof buffer);
            if (n <= 0) return true;
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] != fs_request) continue;
                ++fs_requests;
                if (fs_hangUpOnRequest) return true;
                std::lock_guard lock(fs_mutex);
                WriteAll(fs_reply);
            }
        }
    }

    std::mutex fs_mutex;
    std::condition_variable fs_connected;
    std::string fs_reply;
    std::atomic<char> fs_request{'\x05'};
    std::atomic<int> fs_requests{0};
    std::atomic<bool> fs_hangUpOnRequest{false};
    TVornFd fs_stopRead, fs_stopWrite;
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
