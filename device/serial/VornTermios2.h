#pragma once
// Any baud rate through the Linux termios2 interface (BOTHER). Kept apart
// from <termios.h>, whose struct termios clashes with <asm/termbits.h>.

namespace vornbal {

// Sets input and output speed of the open tty fd to baud; leaves every other
// setting as it is. Returns 0, or -1 with errno set.
int SetCustomBaudRate(int fd, int baud) noexcept;
// The output speed the tty reports, in baud; -1 with errno set on failure.
int GetBaudRate(int fd) noexcept;

}  // namespace vornbal
