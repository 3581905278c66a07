/*
 * Owns one file descriptor, with -1 for none, and closes it on destruction or when another
 * replaces it. Moving or releasing leaves -1 behind, so two objects never close the same
 * descriptor.
 */
#pragma once
// Owning file descriptor: closes on destruction, movable, never copied.

#include <unistd.h>

#include <utility>

namespace vornbal {

class TVornFd {
public:
    TVornFd() noexcept = default;
    explicit TVornFd(int fd) noexcept : fs_fd(fd) {}
    TVornFd(const TVornFd&) = delete;
    TVornFd& operator=(const TVornFd&) = delete;
    TVornFd(TVornFd&& other) noexcept : fs_fd(std::exchange(other.fs_fd, -1)) {}
    TVornFd& operator=(TVornFd&& other) noexcept {
        if (this != &other) Reset(std::exchange(other.fs_fd, -1));
        return *this;
    }
    ~TVornFd() { Reset(); }

    int Get() const noexcept { return fs_fd; }
    bool Valid() const noexcept { return fs_fd >= 0; }
    explicit operator bool() const noexcept { return Valid(); }
    // Gives up ownership without closing; the caller must close the result.
    int Release() noexcept { return std::exchange(fs_fd, -1); }
    void Reset(int fd = -1) noexcept {
        if (fs_fd >= 0) ::close(fs_fd);
        fs_fd = fd;
    }

private:
    int fs_fd = -1;
};

}  // namespace vornbal
