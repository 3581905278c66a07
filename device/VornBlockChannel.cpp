#include "device/VornBlockChannel.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>

#include "device/VornTermios2.h"

namespace vornbal {

namespace {

constexpr long long kNoDeadline = LLONG_MAX;
constexpr std::size_t kReadChunk = 4096;

long long NowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

long long NowMs() { return NowUs() / 1000; }

long long DeadlineAfter(int timeoutMs) { return NowMs() + std::max(timeoutMs, 0); }

// poll() on one descriptor until the deadline, resuming after signals with
// the time that remains. Returns poll's result; revents is filled on > 0.
int PollUntil(int fd, short events, long long deadlineMs, short& revents) {
    for (;;) {
        int waitMs = -1;
        if (deadlineMs != kNoDeadline) {
            const long long remaining = std::max(deadlineMs - NowMs(), 0LL);
            waitMs = static_cast<int>(std::min<long long>(remaining, INT_MAX));
        }
        pollfd entry{fd, events, 0};
        const int rc = ::poll(&entry, 1, waitMs);
        if (rc < 0 && errno == EINTR) continue;
        revents = entry.revents;
        return rc;
    }
}

bool IsNoModemLines(int err) { return err == ENOTTY || err == EINVAL; }

}  // namespace

const char* ToString(THookSerialReason reason) noexcept {
    switch (reason) {
    case THookSerialReason::HR_SerialClose: return "HR_SerialClose";
    case THookSerialReason::HR_Connect: return "HR_Connect";
    case THookSerialReason::HR_CanRead: return "HR_CanRead";
    case THookSerialReason::HR_CanWrite: return "HR_CanWrite";
    case THookSerialReason::HR_ReadCount: return "HR_ReadCount";
    case THookSerialReason::HR_WriteCount: return "HR_WriteCount";
    case THookSerialReason::HR_Wait: return "HR_Wait";
    }
    return "?";
}

// ---------------------------------------------------------------------------
// TVornBlockChannel

void TVornBlockChannel::Fail(int code, const std::string& message) {
    fs_lastError = code;
    fs_lastErrorDesc = message;
    if (RaiseExcept) throw EVornPortError(code, message);
}

void TVornBlockChannel::Fail(const TVornPortFailure& failure) { Fail(failure.Code, failure.Message); }

void TVornBlockChannel::FailErrno(int err) { FailErrno(err, TVornPortOperation::Outra); }

void TVornBlockChannel::FailErrno(int err, TVornPortOperation operation) {
    Fail(ClassifyErrno(err, operation, Describe()));
}

void TVornBlockChannel::ClearError() noexcept {
    fs_lastError = ErroPorta::Nenhum;
    fs_lastErrorDesc.clear();
}

void TVornBlockChannel::Status(THookSerialReason reason, const std::string& value) {
    if (OnStatus) OnStatus(this, reason, value);
}

bool TVornBlockChannel::RequireOpen() {
    if (fs_fd.Valid()) return true;
    Fail(NotOpenFailure(Describe()));
    return false;
}

void TVornBlockChannel::CloseSocket() {
    const bool wasOpen = fs_fd.Valid();
    fs_fd.Reset();
    fs_buffer.clear();
    ClearError();
    if (wasOpen) Status(THookSerialReason::HR_SerialClose, Describe());
}

ssize_t TVornBlockChannel::WriteSome(const char* data, std::size_t count) {
    return ::write(fs_fd.Get(), data, count);
}

bool TVornBlockChannel::WaitSendSlot() {
    if (MaxSendBandwidth <= 0) return false;
    const long long waitUs = fs_paceNextUs - NowUs();
    if (waitUs <= 0) return false;
    // Sleeping is the point of the cap: the device must not get bytes faster.
    std::this_thread::sleep_for(std::chrono::microseconds(waitUs));
    return true;
}

void TVornBlockChannel::Pace(int bytes) {
    if (MaxSendBandwidth <= 0 || bytes <= 0) return;
    const long long costUs = static_cast<long long>(bytes) * 1000000LL / MaxSendBandwidth;
    fs_paceNextUs = std::max(fs_paceNextUs, NowUs()) + costUs;
}

int TVornBlockChannel::SendBuffer(const char* data, int count) {
    ClearError();
    if (!RequireOpen()) return 0;
    if (data == nullptr || count <= 0) return 0;

    const int timeoutMs = WriteTimeoutMs();
    // Under a cap, write in pieces of about 1/20 s of traffic so the pacing
    // is even rather than one burst followed by a long pause.
    const int chunkLimit = MaxSendBandwidth > 0 ? std::max(1, MaxSendBandwidth / 20) : count;
    int written = 0;
    long long deadline = DeadlineAfter(timeoutMs);
    bool hungUp = false;
    while (written < count) {
        if (WaitSendSlot()) deadline = DeadlineAfter(timeoutMs);  // our pause is no stall
        const int chunk = std::min(count - written, chunkLimit);
        const ssize_t n = WriteSome(data + written, static_cast<std::size_t>(chunk));
        if (n > 0) {
            written += static_cast<int>(n);
            Pace(static_cast<int>(n));
            deadline = DeadlineAfter(timeoutMs);  // the limit is on a stall, not the whole call
            hungUp = false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            // Hung up yet still "would block": no write can ever succeed.
            if (hungUp) {
                Fail(ConnectionClosedFailure(Describe()));
                return 0;
            }
            short revents = 0;
            const int rc = PollUntil(fs_fd.Get(), POLLOUT, deadline, revents);
            if (rc == 0) break;  // nothing more accepted in time: report what went out
            if (rc < 0) {
                FailErrno(errno, TVornPortOperation::Escrever);
                return 0;
            }
            if (revents & POLLNVAL) {
                FailErrno(EBADF, TVornPortOperation::Escrever);
                return 0;
            }
            hungUp = (revents & (POLLHUP | POLLERR)) != 0 && (revents & POLLOUT) == 0;
            continue;  // the next write reports any error the poll flagged
        }
        FailErrno(errno, TVornPortOperation::Escrever);
        return 0;
    }
    if (written > 0) Status(THookSerialReason::HR_WriteCount, std::to_string(written));
    return written;
}

void TVornBlockChannel::SendString(const std::string& data) {
    if (data.size() > static_cast<std::size_t>(INT_MAX)) {
        ClearError();
        Fail(InvalidSettingFailure(Describe(), "dados grandes demais"));
        return;
    }
    const int count = static_cast<int>(data.size());
    const int written = SendBuffer(data.data(), count);
    if (LastError() != ErroPorta::Nenhum) return;  // recorded, raised when RaiseExcept
    if (written < count) Fail(WriteTimeoutFailure(Describe(), WriteTimeoutMs()));
}

void TVornBlockChannel::SendByte(std::uint8_t value) {
    SendString(std::string(1, static_cast<char>(value)));
}

TVornBlockChannel::TReadOutcome TVornBlockChannel::ReadNow(int& err) {
    // At most one buffer's worth per call, so a peer that never pauses hands
    // control back to the caller, who checks its deadline.
    std::size_t appended = 0;
    TReadOutcome outcome = TReadOutcome::Nothing;
    while (appended < MaxBuffer) {
        const std::size_t old = fs_buffer.size();
        fs_buffer.resize(old + kReadChunk);
        const ssize_t n = ::read(fs_fd.Get(), fs_buffer.data() + old, kReadChunk);
        fs_buffer.resize(old + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n > 0) {
            appended += static_cast<std::size_t>(n);
            if (static_cast<std::size_t>(n) < kReadChunk) break;  // drained
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // End of stream (socket peer closed, tty hung up) or a read error.
        // Bytes already taken are handed out first; the next read meets it again.
        if (appended == 0) {
            err = n == 0 ? 0 : errno;
            outcome = n == 0 ? TReadOutcome::Closed : TReadOutcome::Error;
        }
        break;
    }
    if (fs_buffer.size() > MaxBuffer) {
        // Keep the newest bytes: the reply being waited for is at the end.
        const std::size_t excess = fs_buffer.size() - MaxBuffer;
        fs_buffer.erase(0, excess);
        fs_discarded += excess;
    }
    if (appended > 0) {
        Status(THookSerialReason::HR_ReadCount, std::to_string(appended));
        return TReadOutcome::Data;
    }
    return outcome;
}

bool TVornBlockChannel::FillBuffer(long long deadlineMs) {
    bool hungUp = false;
    for (;;) {
        short revents = 0;
        const int rc = PollUntil(fs_fd.Get(), POLLIN, deadlineMs, revents);
        if (rc == 0) return false;
        if (rc < 0) {
            FailErrno(errno, TVornPortOperation::Ler);
            return false;
        }
        if (revents & POLLNVAL) {
            FailErrno(EBADF, TVornPortOperation::Ler);
            return false;
        }
        int err = 0;
        switch (ReadNow(err)) {
        case TReadOutcome::Data:
            return true;
        case TReadOutcome::Closed:
            Fail(ConnectionClosedFailure(Describe()));
            return false;
        case TReadOutcome::Error:
            FailErrno(err, TVornPortOperation::Ler);
            return false;
        case TReadOutcome::Nothing:
            // Readiness without data (another reader took it): the deadline
            // still holds. A hang-up that reads as "would block" would spin.
            if (NowMs() >= deadlineMs) return false;
            if (hungUp) {
                Fail(ConnectionClosedFailure(Describe()));
                return false;
            }
            hungUp = (revents & (POLLHUP | POLLERR)) != 0;
            break;
        }
    }
}

bool TVornBlockChannel::FillBeforeDeadline(long long deadlineMs, int timeoutMs, bool firstPass) {
    // A peer that keeps talking makes every poll ready at once: the deadline
    // is checked here too, after the first look.
    if (firstPass || NowMs() < deadlineMs) {
        if (FillBuffer(deadlineMs)) return true;
        if (LastError() != ErroPorta::Nenhum) return false;
    }
    Fail(ReadTimeoutFailure(Describe(), timeoutMs));
    return false;
}

std::string TVornBlockChannel::RecvBufferStr(int count, int timeoutMs) {
    ClearError();
    if (!RequireOpen() || count <= 0) return {};
    const auto wanted = static_cast<std::size_t>(count);
    if (wanted > MaxBuffer) {
        Fail(InvalidSettingFailure(Describe(), "leitura de " + std::to_string(count) + " bytes"));
        return {};
    }
    const long long deadline = DeadlineAfter(timeoutMs);
    for (bool first = true; fs_buffer.size() < wanted; first = false)
        if (!FillBeforeDeadline(deadline, timeoutMs, first)) return {};
    std::string result = fs_buffer.substr(0, wanted);
    fs_buffer.erase(0, wanted);
    return result;
}

std::string TVornBlockChannel::RecvTerminated(int timeoutMs, const std::string& terminator) {
    ClearError();
    if (!RequireOpen()) return {};
    if (terminator.empty()) {
        Fail(InvalidSettingFailure(Describe(), "terminador vazio"));
        return {};
    }
    const long long deadline = DeadlineAfter(timeoutMs);
    std::size_t searchFrom = 0;
    for (bool first = true;; first = false) {
        const std::size_t at = fs_buffer.find(terminator, searchFrom);
        if (at != std::string::npos) {
            std::string result = fs_buffer.substr(0, at);
            fs_buffer.erase(0, at + terminator.size());
            return result;
        }
        // A terminator split across reads starts in the last size-1 bytes.
        if (fs_buffer.size() >= terminator.size()) searchFrom = fs_buffer.size() - terminator.size() + 1;
        const std::size_t discardedBefore = fs_discarded;
        if (!FillBeforeDeadline(deadline, timeoutMs, first)) return {};
        // Bytes dropped from the front under the cap move the search back.
        searchFrom -= std::min(searchFrom, fs_discarded - discardedBefore);
    }
}

std::string TVornBlockChannel::RecvPacket(int timeoutMs) {
    ClearError();
    if (!RequireOpen()) return {};
    if (fs_buffer.empty()) {
        if (!FillBuffer(DeadlineAfter(timeoutMs))) {
            if (LastError() == ErroPorta::Nenhum) Fail(ReadTimeoutFailure(Describe(), timeoutMs));
            return {};
        }
    } else {
        // Add what is already waiting; a close or error found here is left
        // for the next read, since these bytes are good.
        int ignored = 0;
        ReadNow(ignored);
    }
    return std::exchange(fs_buffer, std::string());
}

std::uint8_t TVornBlockChannel::RecvByte(int timeoutMs) {
    const std::string one = RecvBufferStr(1, timeoutMs);
    return one.empty() ? 0 : static_cast<std::uint8_t>(one[0]);
}

int TVornBlockChannel::WaitingDataEx() {
    ClearError();
    if (!RequireOpen()) return 0;
    if (!fs_buffer.empty()) return static_cast<int>(std::min<std::size_t>(fs_buffer.size(), INT_MAX));
    int waiting = 0;
    if (::ioctl(fs_fd.Get(), FIONREAD, &waiting) != 0) {
        FailErrno(errno, TVornPortOperation::Ler);
        return 0;
    }
    if (waiting > 0) return waiting;
    // Nothing queued. A peer that hung up shows only as readiness without
    // data, which a monitor asking for this count would otherwise never see:
    // a look without waiting reports it (and keeps any bytes that raced in).
    if (FillBuffer(NowMs())) return static_cast<int>(std::min<std::size_t>(fs_buffer.size(), INT_MAX));
    return 0;
}

void TVornBlockChannel::Purge() {
    fs_buffer.clear();
    if (fs_fd.Valid()) {
        // Read and drop what is waiting; a stream that never pauses must not
        // hold us here, hence the bound.
        char scratch[kReadChunk];
        for (int round = 0; round < 256; ++round) {
            const ssize_t n = ::read(fs_fd.Get(), scratch, sizeof scratch);
            if (n < 0 && errno == EINTR) continue;
            if (n < static_cast<ssize_t>(sizeof scratch)) break;
        }
    }
    ClearError();
}

// ---------------------------------------------------------------------------
// TVornSerialPort

namespace {

speed_t StandardSpeed(int baud) {
    switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    case 2500000: return B2500000;
    case 3000000: return B3000000;
    case 3500000: return B3500000;
    case 4000000: return B4000000;
    default: return B0;  // not a termios constant: goes through termios2
    }
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    std::size_t i = 0;
    for (; prefix[i] != '\0'; ++i) {
        if (i >= text.size()) return false;
        if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// "ttyS2" before "ttyS10": digit runs compare by value.
bool NaturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digitA = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
        const bool digitB = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
        if (digitA && digitB) {
            std::size_t endA = i, endB = j;
            while (endA < a.size() && a[endA] == '0') ++endA;
            while (endB < b.size() && b[endB] == '0') ++endB;
            std::size_t startA = endA, startB = endB;
            while (endA < a.size() && std::isdigit(static_cast<unsigned char>(a[endA]))) ++endA;
            while (endB < b.size() && std::isdigit(static_cast<unsigned char>(b[endB]))) ++endB;
            const std::size_t lenA = endA - startA, lenB = endB - startB;
            if (lenA != lenB) return lenA < lenB;
            const int cmp = a.compare(startA, lenA, b, startB, lenB);
            if (cmp != 0) return cmp < 0;
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j];
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

}  // namespace

TVornSerialPort::~TVornSerialPort() {
    // Let others open the port again even if someone else still holds it.
    if (fs_fd.Valid()) ::ioctl(fs_fd.Get(), TIOCNXCL);
}

std::string TVornSerialPort::Describe() const {
    if (fs_name.empty()) return fs_device.empty() ? std::string("\"\"") : fs_device;
    if (fs_device.empty() || fs_device == fs_name) return fs_name;
    return fs_name + " (" + fs_device + ")";
}

std::string TVornSerialPort::DevicePath(const std::string& name) {
    if (StartsWithNoCase(name, "COM")) {
        const char* first = name.data() + 3;
        const char* last = name.data() + name.size();
        long number = 0;
        const auto [end, ec] = std::from_chars(first, last, number);
        if (first == last || ec != std::errc() || end != last || number < 1) return {};
        return "/dev/ttyS" + std::to_string(number - 1);
    }
    if (name.empty()) return {};
    if (name.find('/') == std::string::npos) return "/dev/" + name;  // "ttyUSB0"
    return name;
}

void TVornSerialPort::Connect(const std::string& name) {
    CloseSocket();
    fs_name = name;
    fs_device = DevicePath(name);
    ClearError();
    if (fs_device.empty()) {
        Fail(ClassifyErrno(ENOENT, TVornPortOperation::Abrir, Describe()));
        return;
    }

    TVornFd fd(::open(fs_device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        FailErrno(errno, TVornPortOperation::Abrir);
        return;
    }
    termios settings{};
    if (::tcgetattr(fd.Get(), &settings) != 0) {  // ENOTTY: not a serial device
        FailErrno(errno, TVornPortOperation::Abrir);
        return;
    }
    // TIOCEXCL does not stop a privileged opener; the lock does, among
    // programs that take it.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        FailErrno(errno, TVornPortOperation::Abrir);
        return;
    }
    if (::ioctl(fd.Get(), TIOCEXCL) != 0) {
        FailErrno(errno, TVornPortOperation::Abrir);
        return;
    }
    ::cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    // VMIN 1: a read that returns 0 then always means hang-up, never "no data".
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (::tcsetattr(fd.Get(), TCSANOW, &settings) != 0) {
        const int err = errno;
        ::ioctl(fd.Get(), TIOCNXCL);
        FailErrno(err, TVornPortOperation::Configurar);
        return;
    }
    fs_fd = std::move(fd);
    Status(THookSerialReason::HR_Connect, fs_device);
}

void TVornSerialPort::CloseSocket() {
    if (fs_fd.Valid()) ::ioctl(fs_fd.Get(), TIOCNXCL);
    TVornBlockChannel::CloseSocket();
}

void TVornSerialPort::Config(int baud, int bits, char parity, int stop, bool softflow, bool hardflow) {
    ClearError();
    if (!RequireOpen()) return;
    if (baud < 50 || baud > 4000000) {
        Fail(InvalidSettingFailure(Describe(), "velocidade " + std::to_string(baud)));
        return;
    }
    if (bits < 5 || bits > 8) {
        Fail(InvalidSettingFailure(Describe(), "bits de dados " + std::to_string(bits)));
        return;
    }
    const char parityLetter = static_cast<char>(std::toupper(static_cast<unsigned char>(parity)));
    if (std::string_view("NOEMS").find(parityLetter) == std::string_view::npos) {
        Fail(InvalidSettingFailure(Describe(), std::string("paridade ") + parity));
        return;
    }
    if (stop < 0 || stop > 2) {
        Fail(InvalidSettingFailure(Describe(), "stop bits " + std::to_string(stop)));
        return;
    }

    termios settings{};
    if (::tcgetattr(fs_fd.Get(), &settings) != 0) {
        FailErrno(errno, TVornPortOperation::Configurar);
        return;
    }
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CIBAUD);
    settings.c_cflag |= CLOCAL | CREAD;
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    settings.c_cflag |= kSizes[bits - 5];
    switch (parityLetter) {
    case 'O': settings.c_cflag |= PARENB | PARODD; break;
    case 'E': settings.c_cflag |= PARENB; break;
    case 'M': settings.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 'S': settings.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    if (stop != 0) settings.c_cflag |= CSTOPB;  // 1.5 too: the hardware uses it for 5 bits
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if (softflow) settings.c_iflag |= IXON | IXOFF;
    if (hardflow) settings.c_cflag |= CRTSCTS;

    const speed_t standard = StandardSpeed(baud);
    if (standard != B0) {
        ::cfsetispeed(&settings, standard);
        ::cfsetospeed(&settings, standard);
    }
    // A pseudo-terminal accepts the call and quietly keeps what it can; only
    // a refusal of the whole call is an error.
    if (::tcsetattr(fs_fd.Get(), TCSANOW, &settings) != 0) {
        FailErrno(errno, TVornPortOperation::Configurar);
        return;
    }
    if (standard == B0 && SetCustomBaudRate(fs_fd.Get(), baud) != 0) {
        FailErrno(errno, TVornPortOperation::Configurar);
        return;
    }
}

// Modem lines. A device without them (a pseudo-terminal) reads them as up
// and ignores writes, so the handshake settings work on it unchanged.
void TVornSerialPort::SetModemLine(int line, bool value) {
    ClearError();
    if (!RequireOpen()) return;
    if (::ioctl(fs_fd.Get(), value ? TIOCMBIS : TIOCMBIC, &line) != 0 && !IsNoModemLines(errno))
        FailErrno(errno, TVornPortOperation::Configurar);
}

bool TVornSerialPort::ModemLine(int line) {
    ClearError();
    if (!RequireOpen()) return false;
    int lines = 0;
    if (::ioctl(fs_fd.Get(), TIOCMGET, &lines) != 0) {
        if (IsNoModemLines(errno)) return true;
        FailErrno(errno, TVornPortOperation::Ler);
        return false;
    }
    return (lines & line) != 0;
}

void TVornSerialPort::SetRTS(bool value) { SetModemLine(TIOCM_RTS, value); }
void TVornSerialPort::SetDTR(bool value) { SetModemLine(TIOCM_DTR, value); }
bool TVornSerialPort::CTS() { return ModemLine(TIOCM_CTS); }
bool TVornSerialPort::DSR() { return ModemLine(TIOCM_DSR); }

void TVornSerialPort::Purge() {
    fs_buffer.clear();
    ClearError();
    if (fs_fd.Valid() && ::tcflush(fs_fd.Get(), TCIOFLUSH) != 0) FailErrno(errno, TVornPortOperation::Outra);
}

namespace {

// Whether another program announced it holds the device: an flock on its
// node (as this library takes) or a UUCP lock file in /run/lock.
bool TrancadaPorOutro(const std::string& device, const struct stat& info) {
    const std::string base = std::filesystem::path(device).filename().string();
    std::error_code ec;
    if (std::filesystem::exists("/run/lock/LCK.." + base, ec) || std::filesystem::exists("/var/lock/LCK.." + base, ec))
        return true;
    // /proc/locks lines: "1: FLOCK  ADVISORY  WRITE 4242 00:05:1234 0 EOF".
    char chave[64];
    std::snprintf(chave, sizeof chave, " %02x:%02x:%llu ", major(info.st_dev), minor(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino));
    TVornFd locks(::open("/proc/locks", O_RDONLY | O_CLOEXEC));
    if (!locks) return false;
    std::string texto;
    char bloco[4096];
    for (ssize_t n; (n = ::read(locks.Get(), bloco, sizeof bloco)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        texto.append(bloco, static_cast<std::size_t>(n));
        if (texto.size() > (1U << 20)) break;  // a lock table this long is not worth reading on
    }
    return texto.find(chave) != std::string::npos;
}

}  // namespace

int TVornSerialPort::Sondar(const std::string& name) {
    const std::string device = DevicePath(name);
    if (device.empty()) return ErroPorta::PortaInexistente;
    struct stat info {};
    if (::stat(device.c_str(), &info) != 0) return ClassifyErrno(errno, TVornPortOperation::Abrir, name).Code;
    if (!S_ISCHR(info.st_mode)) return ErroPorta::DadosInvalidos;
    // A legacy ttyS entry with no UART behind it reports type 0.
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(device, ec);
    if (!ec) {
        TVornFd tipo(::open(("/sys/class/tty/" + real.filename().string() + "/type").c_str(), O_RDONLY | O_CLOEXEC));
        char valor[8] = {};
        if (tipo && ::read(tipo.Get(), valor, sizeof valor - 1) > 0 && valor[0] == '0' &&
            (valor[1] == '\n' || valor[1] == '\0'))
            return ErroPorta::PortaInexistente;
    }
    if (::access(device.c_str(), R_OK | W_OK) != 0) return ClassifyErrno(errno, TVornPortOperation::Abrir, name).Code;
    if (TrancadaPorOutro(device, info)) return ErroPorta::AcessoNegado;
    return ErroPorta::Nenhum;
}

std::vector<std::string> TVornSerialPort::ListarPortas() {
    namespace fs = std::filesystem;
    std::vector<std::string> ports;
    std::error_code ec;
    // Only ttys backed by a device: the virtual consoles and ptys have none.
    for (fs::directory_iterator it("/sys/class/tty", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code linkError;
        if (fs::exists(fs::symlink_status(it->path() / "device", linkError)))
            ports.push_back("/dev/" + it->path().filename().string());
    }
    std::sort(ports.begin(), ports.end(), NaturalLess);

    std::vector<std::string> byId;
    for (fs::directory_iterator it("/dev/serial/by-id", ec), end; !ec && it != end; it.increment(ec))
        byId.push_back(it->path().string());
    std::sort(byId.begin(), byId.end());
    for (auto& path : byId)
        if (std::find(ports.begin(), ports.end(), path) == ports.end()) ports.push_back(std::move(path));
    return ports;
}

// ---------------------------------------------------------------------------
// TVornTCPSocket

std::string TVornTCPSocket::Describe() const {
    // An IPv6 address needs brackets to keep the port readable.
    if (fs_host.find(':') != std::string::npos) return "[" + fs_host + "]:" + fs_port;
    return fs_host + ":" + fs_port;
}

ssize_t TVornTCPSocket::WriteSome(const char* data, std::size_t count) {
    return ::send(fs_fd.Get(), data, count, MSG_NOSIGNAL);
}

void TVornTCPSocket::Connect(const std::string& host, const std::string& port) {
    CloseSocket();
    fs_host = host;
    fs_port = port;
    ClearError();

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const int gaiError = ::getaddrinfo(host.c_str(), port.empty() ? nullptr : port.c_str(), &hints, &found);
    const int gaiErrno = errno;
    if (gaiError != 0) {
        Fail(ClassifyAddrInfoError(gaiError, gaiErrno, Describe()));
        return;
    }
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);

    // One time limit for all the addresses a name has.
    const long long deadline = ConnectionTimeout > 0 ? DeadlineAfter(ConnectionTimeout) : kNoDeadline;
    int lastError = ECONNREFUSED;
    for (const addrinfo* address = addresses.get(); address != nullptr; address = address->ai_next) {
        TVornFd fd(::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            address->ai_protocol));
        if (!fd) {
            lastError = errno;
            continue;
        }
        if (::connect(fd.Get(), address->ai_addr, address->ai_addrlen) != 0) {
            if (errno != EINPROGRESS && errno != EINTR) {
                lastError = errno;
                continue;
            }
            short revents = 0;
            const int rc = PollUntil(fd.Get(), POLLOUT, deadline, revents);
            if (rc == 0) {
                lastError = ETIMEDOUT;
                break;
            }
            if (rc < 0) {
                lastError = errno;
                break;
            }
            int soError = 0;
            socklen_t length = sizeof soError;
            if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &soError, &length) != 0) soError = errno;
            if (soError != 0) {
                lastError = soError;
                continue;
            }
        }
        // Scale requests are a few bytes: send them now, not after Nagle's wait.
        int on = 1;
        ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        fs_fd = std::move(fd);
        Status(THookSerialReason::HR_Connect, Describe());
        return;
    }
    FailErrno(lastError, TVornPortOperation::Conectar);
}

}  // namespace vornbal
