#include "device/VornBlockChannel.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>
#include <utility>

namespace vornbal {

namespace {

constexpr std::size_t kReadChunk = 4096;

long long NowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

namespace canal {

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

}  // namespace canal

using canal::DeadlineAfter;
using canal::NowMs;
using canal::PollUntil;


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
    fs_lastSystemError = err;
    Fail(ClassifyErrno(err, operation, Describe()));
}

void TVornBlockChannel::ClearError() noexcept {
    fs_lastError = ErroPorta::Nenhum;
    fs_lastSystemError = 0;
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
            if (AoReceber) AoReceber(std::string_view(fs_buffer).substr(old));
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

void TVornBlockChannel::Accumulate(int timeoutMs) {
    if (!fs_fd.Valid()) return;
    const TVornRaiseGuard semErros(*this, true);
    const long long deadline = DeadlineAfter(timeoutMs);
    while (NowMs() < deadline && FillBuffer(deadline)) {
    }
    ClearError();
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
            if (n > 0 && AoReceber) AoReceber(std::string_view(scratch, static_cast<std::size_t>(n)));
            if (n < static_cast<ssize_t>(sizeof scratch)) break;
        }
    }
    ClearError();
}
}  // namespace vornbal
