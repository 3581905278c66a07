#pragma once
// The blocking byte channel over a POSIX file descriptor: buffered reads,
// the send-rate cap and the error reporting that every kind of port shares.
// Each kind (VornSerialPort, VornTCPSocket, VornUSBNode) only opens and
// configures its descriptor.
//
// Every wait blocks in poll() with the time that remains; nothing sleeps
// except the send-rate cap, which paces writes on purpose.

#include <sys/types.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "device/VornSystemError.h"
#include "util/VornException.h"
#include "util/VornFd.h"

namespace vornbal {

// Deadlines of the channels, in milliseconds of the monotonic clock.
namespace canal {
constexpr long long kNoDeadline = LLONG_MAX;
long long NowMs();
long long DeadlineAfter(int timeoutMs);
// poll() on one descriptor until the deadline, resuming after signals with
// the time that remains. Returns poll's result; revents is filled on > 0.
int PollUntil(int fd, short events, long long deadlineMs, short& revents);
}  // namespace canal

// Error codes of the port layer (LastError / EVornPortError::ErrorCode).
// The first three are the conditions the serial transport tells apart.
namespace ErroPorta {
constexpr int Nenhum = 0;
constexpr int PortaInexistente = 2;   // no such device
constexpr int AcessoNegado = 5;       // port in use or access denied
constexpr int DadosInvalidos = 13;    // invalid data / not a serial device / bad setting
constexpr int TempoEsgotado = 10060;  // a read, write or connect ran out of time
constexpr int ConexaoEncerrada = 10054;  // peer closed / device vanished
constexpr int ConexaoRecusada = 10061;
constexpr int HostDesconhecido = 11001;
constexpr int Outro = 1;              // any other system error
}  // namespace ErroPorta

// Raised by the port layer when RaiseExcept is on.
class EVornPortError : public Exception {
public:
    EVornPortError(int code, const std::string& message) : Exception(message), fs_code(code) {}
    int ErrorCode() const noexcept { return fs_code; }
    const char* ClassName() const noexcept override { return "EVornPortError"; }

private:
    int fs_code;
};

// Status callback reasons of the serial port object.
enum class THookSerialReason {
    HR_SerialClose,
    HR_Connect,
    HR_CanRead,
    HR_CanWrite,
    HR_ReadCount,
    HR_WriteCount,
    HR_Wait
};
const char* ToString(THookSerialReason reason) noexcept;

class TVornBlockChannel;
using THookSerialStatus =
    std::function<void(TVornBlockChannel* Sender, THookSerialReason Reason, const std::string& Value)>;

class TVornBlockChannel {
public:
    TVornBlockChannel() = default;
    TVornBlockChannel(const TVornBlockChannel&) = delete;
    TVornBlockChannel& operator=(const TVornBlockChannel&) = delete;
    virtual ~TVornBlockChannel() = default;

    // With RaiseExcept on (the default) every failing operation raises
    // EVornPortError; with it off, the operation records LastError and
    // returns an empty/zero result.
    bool RaiseExcept = true;
    int LastError() const noexcept { return fs_lastError; }
    const std::string& LastErrorDesc() const noexcept { return fs_lastErrorDesc; }
    // The errno behind LastError, when a system call failed; else 0.
    int LastSystemError() const noexcept { return fs_lastSystemError; }

    bool InstanceActive() const noexcept { return fs_fd.Valid(); }
    int Handle() const noexcept { return fs_fd.Get(); }
    // Closes the descriptor and drops the buffer. Safe when closed.
    virtual void CloseSocket();

    // Send-rate cap in bytes per second; 0 or less means none.
    int MaxSendBandwidth = 0;

    // Writes count bytes; returns how many were written (0 when the device
    // accepted nothing before the write deadline). A hard failure raises.
    int SendBuffer(const char* data, int count);
    void SendString(const std::string& data);  // all bytes or an error
    void SendByte(std::uint8_t value);

    // Exactly count bytes; time-out error if they do not all arrive in time
    // (the bytes that did arrive stay buffered).
    std::string RecvBufferStr(int count, int timeoutMs);
    // Bytes before the terminator; the terminator is consumed, what follows
    // stays buffered for the next read.
    std::string RecvTerminated(int timeoutMs, const std::string& terminator);
    // What is buffered or waiting, at once; else waits up to timeoutMs for
    // the first bytes.
    std::string RecvPacket(int timeoutMs);
    std::uint8_t RecvByte(int timeoutMs);
    // Takes what comes for timeoutMs into the buffer, handing nothing out
    // (a pause that keeps the line's bytes as they come). Errors met are
    // left for the next read, which meets them again.
    void Accumulate(int timeoutMs);

    // Own buffer first, else what the system holds (FIONREAD).
    int WaitingDataEx();
    // The bytes the channel itself holds for the caller (its memory).
    std::size_t Buffered() const noexcept { return fs_buffer.size(); }
    // Discards the own buffer and pending system input and output.
    virtual void Purge();

    // What the channel holds for the caller is capped at 64 KiB, hundreds of
    // times any scale reply. A peer that sends more before it is read loses
    // its oldest bytes: the newest, where the awaited reply ends, are kept.
    static constexpr std::size_t MaxBuffer = 64 * 1024;
    // Bytes dropped under the cap since the channel was created.
    std::size_t Discarded() const noexcept { return fs_discarded; }

    THookSerialStatus OnStatus;
    // Told of the bytes each read(2) takes from the descriptor, as it takes
    // them (Purge's too): a capture times the line's bytes by it, not by
    // when a caller's read returns. It must not use the channel.
    std::function<void(std::string_view)> AoReceber;

protected:
    // Deadline of one write, in ms (DeadlockTimeout for the serial port).
    virtual int WriteTimeoutMs() const { return 5000; }
    virtual std::string Describe() const = 0;  // name used in messages
    // One non-blocking write; write(2) here, send(2) without SIGPIPE for sockets.
    virtual ssize_t WriteSome(const char* data, std::size_t count);

    // Records the error; raises it when RaiseExcept is on.
    void Fail(int code, const std::string& message);
    void Fail(const TVornPortFailure& failure);
    void FailErrno(int err);  // classifies errno through the one mapping
    void FailErrno(int err, TVornPortOperation operation);
    // False, with the not-open error recorded, when no descriptor is open.
    bool RequireOpen();
    void ClearError() noexcept;
    void Status(THookSerialReason reason, const std::string& value);

    TVornFd fs_fd;
    std::string fs_buffer;  // bytes received but not yet handed out

private:
    // Reads what the descriptor has into fs_buffer, waiting until the
    // deadline for at least one byte. Returns false on time-out, and on a
    // failure, which it has recorded (LastError then non-zero).
    bool FillBuffer(long long deadlineMs);
    // FillBuffer for a read that keeps its own deadline: on the first pass
    // it always looks, afterwards only before the deadline; a miss records
    // the read time-out (or the failure FillBuffer met).
    bool FillBeforeDeadline(long long deadlineMs, int timeoutMs, bool firstPass);
    enum class TReadOutcome { Data, Nothing, Closed, Error };
    // Appends what the descriptor holds right now, without waiting; err
    // receives errno for TReadOutcome::Error.
    TReadOutcome ReadNow(int& err);
    // Books bytes just written against the send-rate cap.
    void Pace(int bytes);
    // Sleeps until the send-rate cap allows the next write; true if it slept.
    bool WaitSendSlot();

    int fs_lastError = 0;
    int fs_lastSystemError = 0;
    std::string fs_lastErrorDesc;
    long long fs_paceNextUs = 0;  // monotonic time of the next allowed write
    std::size_t fs_discarded = 0;
};

// Switches a channel's raise-on-error for a scope (off when errors are to
// be ignored) and always switches it back on.
class TVornRaiseGuard {
public:
    TVornRaiseGuard(TVornBlockChannel& canal, bool ignorarErros) : fs_canal(canal) { fs_canal.RaiseExcept = !ignorarErros; }
    ~TVornRaiseGuard() { fs_canal.RaiseExcept = true; }
    TVornRaiseGuard(const TVornRaiseGuard&) = delete;
    TVornRaiseGuard& operator=(const TVornRaiseGuard&) = delete;

private:
    TVornBlockChannel& fs_canal;
};

}  // namespace vornbal
