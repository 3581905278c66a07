#pragma once
// Peers that are no scale, for trying what looks for scales on a line: a
// silent port, an echoing modem or terminal, a GPS sending NMEA lines and a
// receipt printer. None of them may ever be taken for a scale.

#include <string>
#include <string_view>

namespace vornbal::sim {

enum class TPar {
    Balanca,     // the model's scale
    Eco,         // sends back every byte it receives, as a modem or terminal with echo on
    Nmea,        // a GPS: an NMEA sentence every second, deaf to what it receives
    Impressora,  // a receipt printer: takes everything, answers only its status request
    Silencio,    // nothing at all
    Ruido,       // line noise: 1 to 16 random bytes every 30 ms (--seed repeats them), deaf
};

// "scale", "echo", "nmea", "printer", "silent", "noise"; false for anything else.
bool ParDeTexto(std::string_view texto, TPar& par);
const char* ToString(TPar par) noexcept;

// What the peer answers to bytes just received; pendente keeps the start of
// a request split across reads.
std::string RespostaDoPar(TPar par, std::string& pendente, std::string_view recebidos);
// How often it sends on its own, in milliseconds; 0: never.
int IntervaloDoPar(TPar par) noexcept;
// What it sends on its own the n-th time (noise is the simulator's own
// random bytes, not this).
std::string SaidaDoPar(TPar par, unsigned n);

// An NMEA sentence with its checksum: "$" body "*" two hex digits CR LF.
std::string SentencaNmea(std::string_view corpo);

}  // namespace vornbal::sim
