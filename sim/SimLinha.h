#pragma once
// Two ends of a serial line that disagree on its settings. A UART finds a
// byte by the falling edge of its start bit and samples each bit in the
// middle at its own rate: a reader at another baud takes the bits of one
// byte for parts of two, sees stop bits where the sender had data (a
// framing error, delivered as a 0 byte as Linux does without PARMRK), and
// gets bytes that were never sent. What it gets is computed here bit by
// bit, so the simulator's reader receives what a mismatched UART delivers.

#include <optional>
#include <string>
#include <string_view>

namespace vornbal::sim {

struct TQuadroUart {
    int Baud = 9600;
    int BitsDados = 8;
    char Paridade = 'N';  // N, O, E, M or S
    int BitsParada = 1;
    // Checks the parity bit: a byte whose bit is wrong arrives as 0 (INPCK).
    bool ConfereParidade = false;
};

// "9600 7E1".
std::string TextoQuadro(const TQuadroUart& quadro);

// What a receiver set to `receptor` takes from `bytes` sent back to back by
// a sender set to `emissor`, the line idle before and after. The receiver
// checks only the first stop bit, as a 16550 does, so stop bits alone never
// garble a line; at one baud, data bits and parity, the bytes come through
// with only the data bits the sender carried.
std::string Atravessar(std::string_view bytes, const TQuadroUart& emissor, const TQuadroUart& receptor);

// The rate the reader set on a terminal (the pseudo-terminal's other end),
// with the simulator's own data bits and parity: Linux keeps a
// pseudo-terminal at 8 data bits without parity whatever its reader asks,
// so only its rate and stop bits say what the reader chose. None when fd
// is no terminal or its rate is 0.
std::optional<TQuadroUart> QuadroDoLeitor(int fd, const TQuadroUart& simulador);

// Sets a terminal to the line's rate and stop bits, so a reader that
// changes nothing reads the line as it is. Returns false with errno set.
bool AplicarQuadro(int fd, const TQuadroUart& quadro);

}  // namespace vornbal::sim
