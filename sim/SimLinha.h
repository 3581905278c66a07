#pragma once
// Two ends of a serial line that disagree on its settings. A UART finds a
// byte by the falling edge of its start bit and samples each bit in the
// middle at its own rate: a reader at another baud takes the bits of one
// byte for parts of two, sees stop bits where the sender had data (a
// framing error), a reader of other data bits or parity takes a parity bit
// for data or data for a parity bit, and gets bytes that were never sent.
// What it gets is computed here bit by bit, so the simulator's reader
// receives what a mismatched UART delivers.

#include <termios.h>

#include <optional>
#include <string>
#include <string_view>

namespace vornbal::sim {

struct TQuadroUart {
    int Baud = 9600;
    int BitsDados = 8;
    char Paridade = 'N';  // N, O, E, M or S
    int BitsParada = 1;
    // The receiver's c_iflag, as Linux reads it: INPCK flags a parity or
    // framing error, IGNPAR then drops the byte, PARMRK marks it (and
    // doubles a \377 received), ISTRIP clears bit 7 of the others.
    tcflag_t Entrada = 0;
};

// "9600 7E1".
std::string TextoQuadro(const TQuadroUart& quadro);

// What a program whose port is set to `receptor` reads of `bytes` sent back
// to back by a sender set to `emissor`, the line idle before and after. The
// receiver checks only the first stop bit, as a 16550 does, so stop bits
// alone never garble a line; at one baud, data bits and parity, the bytes
// come through with only the data bits the sender carried. The bytes are
// delivered as the Linux serial driver and its line discipline deliver
// them: an error is flagged only under INPCK; flagged, it is dropped under
// IGNPAR, marked \377 \0 c under PARMRK, else a single \0; unflagged, the
// data bits as received. A break (the line low a whole character) is taken
// as a framing error of a 0 byte.
std::string Atravessar(std::string_view bytes, const TQuadroUart& emissor, const TQuadroUart& receptor);

// The reader of a pseudo-terminal's other end, from what Linux keeps of its
// settings there: the rate, CSTOPB, PARODD and CMSPAR, and the whole c_iflag
// (tcsetattr on the slave, tcgetattr back, shows CSIZE and PARENB forced to
// CS8 without parity and everything else kept). Without INPCK the reader is
// taken for 8 data bits without parity, what a reader that never asked for
// a parity has. With INPCK it checks a parity: odd under PARODD, mark or
// space (PARODD) under CMSPAR, else even, with the simulator's own data
// bits when the simulator has a parity too (7E1 against 7O1, 8E1 against
// 8E1), else 7, the usual parity setting of scales. The limit: a reader
// that sets CS7|PARENB without INPCK looks like 8N1, and an 8E1 reader of a
// line without parity is taken for 7E1. None when fd is no terminal or its
// rate is 0.
std::optional<TQuadroUart> QuadroDoLeitor(int fd, const TQuadroUart& simulador);

// Sets a terminal to the line's rate, stop bits and parity check, so a
// reader that changes nothing is taken for the line's own framing. Returns
// false with errno set.
bool AplicarQuadro(int fd, const TQuadroUart& quadro);

}  // namespace vornbal::sim
