#pragma once
// One entry per fuzz target, shared by the targets and the regression test
// so both run an input the same way. Each returns how the input ended: the
// library's own exception is an ordinary outcome. A broken property raises
// TPropriedadeViolada; that, and any other exception let through, is a
// fault.

#include <stdexcept>
#include <string_view>

namespace vornbal::fuzz {

enum class TDesfecho { Concluido, ExcecaoDaBiblioteca };

class TPropriedadeViolada : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// First byte: the model (its value modulo the number of models) and, in
// bits 7 and 6, the decoder's and the number format's decimal separators
// (set: ","). The rest: the reply handed to the model's decoder, which
// must return a finite number.
// The same bytes also drive the oracle (fuzz/FuzzOraculo.h), for a model
// with a simulator writer: byte 1 the form (bits 0-3, modulo the model's
// forms) and the harm (bits 4-7, modulo their number); bytes 2-3 the
// weight in grams (little-endian, 1 to 65536); byte 4 the position
// (modulo the frame's length + 1); byte 5 the byte put in; the rest the
// noise. Fault: the harmed frame read "ok" with another weight.
TDesfecho EntradaDecodificador(std::string_view dados);

// First byte: the separators as above, and in bits 0 to 4 the weight
// conversion's rules (divisor 1000 or 100, and each status letter on or
// off). The rest: the text for every conversion; its first 8 bytes, when
// there are 10 or more, are also a double's bit pattern and the next 2 a
// count of decimals.
TDesfecho EntradaConversoes(std::string_view dados);

// The bytes as log notation to read, as bytes to render, and as
// hexadecimal text.
TDesfecho EntradaNotacao(std::string_view dados);

// The bytes as the simulator's standard input, one command a line.
TDesfecho EntradaComandosSim(std::string_view dados);

// A reading (LePeso) against a scale behind the "DLL" port, on a fake clock.
// Byte 0: the model (its value modulo the number of models). Bytes 1 and 2:
// the time-out, 1 + (little-endian value modulo 2048) ms. Then pieces, each
// a byte of delay (ms after the previous piece's arrival; the first's after
// the scale starts answering), a byte of length and that many reply bytes
// (the 64th piece takes the rest, the reply stops at 2048 bytes; an empty
// piece passes its delay on).
// Faults: the reply in these pieces read otherwise than in one piece (where
// that cannot depend on when bytes came), a reading longer than its
// time-out and the model's pause, a reply decoded otherwise under "." and
// ",".
TDesfecho EntradaLeitura(std::string_view dados);

using TEntrada = TDesfecho (*)(std::string_view dados);

}  // namespace vornbal::fuzz
