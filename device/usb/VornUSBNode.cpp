#include "device/usb/VornUSBNode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace vornbal {

int TVornUSBNode::Open(const std::string& path) {
    CloseSocket();
    fs_path = path;
    TVornFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return errno;
    // Only a device node: a port name must not turn into a file to write on.
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) return errno;
    if (!S_ISCHR(info.st_mode)) return ENODEV;
    fs_fd = std::move(fd);
    Status(THookSerialReason::HR_Connect, fs_path);
    return 0;
}

int TVornUSBNode::Close() {
    if (!fs_fd.Valid()) return 0;
    // close(2) releases the descriptor even when it reports an error.
    const int rc = ::close(fs_fd.Release());
    const int err = rc == 0 ? 0 : errno;
    CloseSocket();
    return err == EINTR ? 0 : err;
}

ssize_t TVornUSBNode::ReadNow(char* data, std::size_t count, int& err) {
    for (;;) {
        const ssize_t n = ::read(fs_fd.Get(), data, count);
        if (n > 0) {
            err = 0;
            return n;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            err = EAGAIN;
            return 0;
        }
        err = n == 0 ? 0 : errno;
        return -1;
    }
}

bool TVornUSBNode::WaitReadable(long long deadlineMs) {
    short revents = 0;
    const int rc = canal::PollUntil(fs_fd.Get(), POLLIN, deadlineMs, revents);
    return rc != 0;  // an error or a hang-up shows on the read that follows
}

void TVornUSBNode::FalharLeitura(int err) {
    const TVornRaiseGuard guarda(*this, false);
    if (err == 0)
        Fail(ConnectionClosedFailure(Describe()));
    else
        FailErrno(err, TVornPortOperation::Ler);
}

void TVornUSBNode::AbortInput() {
    if (fs_fd.Valid() && ::isatty(fs_fd.Get())) ::tcflush(fs_fd.Get(), TCIFLUSH);
}

void TVornUSBNode::AbortOutput() {
    if (fs_fd.Valid() && ::isatty(fs_fd.Get())) ::tcflush(fs_fd.Get(), TCOFLUSH);
}

}  // namespace vornbal
