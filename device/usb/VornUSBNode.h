#pragma once
// The kernel node of a USB device (/dev/usb/lpN, /dev/ttyUSBN, /dev/ttyACMN)
// on the channel: opened read-write and non-blocking, nothing configured.
// The USB channel reads it in pieces of its own, so this class offers the
// single steps (read what is there, wait for more) next to the buffered ones.

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "device/VornBlockChannel.h"

namespace vornbal {

class TVornUSBNode : public TVornBlockChannel {
public:
    // O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK. Returns 0 or the errno.
    int Open(const std::string& path);
    // Returns 0 or the errno of close(2); the node is closed either way.
    int Close();

    // One read of at most count bytes, without waiting: the byte count
    // (> 0); 0 with err EAGAIN when nothing is waiting; -1 on end of stream
    // (err 0: the device went away) or a read error (err = errno).
    ssize_t ReadNow(char* data, std::size_t count, int& err);
    // Waits until the node is readable or the deadline passes; false on
    // time-out. A hang-up counts as readable: the next read reports it.
    bool WaitReadable(long long deadlineMs);
    // Discards what the system holds in either direction (ttys only: a
    // printer node has no queue of its own to drop).
    void AbortInput();
    void AbortOutput();
    // Raises the read failure ReadNow reported (err 0: the device went away).
    void FalharLeitura(int err);

    int WriteTimeout = 1000;  // ms one write may stall
    const std::string& Path() const noexcept { return fs_path; }

protected:
    int WriteTimeoutMs() const override { return WriteTimeout; }
    std::string Describe() const override { return fs_path; }

private:
    std::string fs_path;
};

}  // namespace vornbal
