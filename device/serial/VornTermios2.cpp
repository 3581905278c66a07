// Only the kernel's termios headers here: see VornTermios2.h.
#include "device/serial/VornTermios2.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace vornbal {

int SetCustomBaudRate(int fd, int baud) noexcept {
    struct termios2 settings {};
    if (::ioctl(fd, TCGETS2, &settings) != 0) return -1;
    // Zero input-speed bits make the input speed follow the output speed.
    settings.c_cflag &= ~static_cast<tcflag_t>(CBAUD | CIBAUD);
    settings.c_cflag |= BOTHER;
    settings.c_ispeed = static_cast<speed_t>(baud);
    settings.c_ospeed = static_cast<speed_t>(baud);
    return ::ioctl(fd, TCSETS2, &settings);
}

int GetBaudRate(int fd) noexcept {
    struct termios2 settings {};
    if (::ioctl(fd, TCGETS2, &settings) != 0) return -1;
    return static_cast<int>(settings.c_ospeed);
}

}  // namespace vornbal
