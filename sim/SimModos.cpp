/*
 * Makes the simulator answer as something other than a scale, with one value choosing the peer's
 * behaviour. RespostaDoPar reacts to incoming bytes, while IntervaloDoPar and SaidaDoPar cover
 * what a peer sends unprompted. The functions hold no state of their own: the caller keeps the
 * split-request buffer and the send counter and passes them in.
 */
#include "sim/SimModos.h"

#include <cstdio>

namespace vornbal::sim {

namespace {

constexpr char kDLE = 0x10, kEOT = 0x04;

}  // namespace

// The match is exact and case-sensitive; par is left untouched when the name is unknown.
bool ParDeTexto(std::string_view texto, TPar& par) {
    if (texto == "scale") par = TPar::Balanca;
    else if (texto == "echo") par = TPar::Eco;
    else if (texto == "nmea") par = TPar::Nmea;
    else if (texto == "printer") par = TPar::Impressora;
    else if (texto == "silent") par = TPar::Silencio;
    else if (texto == "noise") par = TPar::Ruido;
    else return false;
    return true;
}

const char* ToString(TPar par) noexcept {
    switch (par) {
        case TPar::Balanca: return "scale";
        case TPar::Eco: return "echo";
        case TPar::Nmea: return "nmea";
        case TPar::Impressora: return "printer";
        case TPar::Silencio: return "silent";
        case TPar::Ruido: return "noise";
    }
    return "";
}

std::string SentencaNmea(std::string_view corpo) {
    // The checksum is the XOR of the body's bytes, without "$" and "*": a body "AB" gives 41 xor
    // 42 = 03, so "$AB*03" and CR LF.
    unsigned char soma = 0;
    for (const char c : corpo) soma ^= static_cast<unsigned char>(c);
    char fim[8];
    std::snprintf(fim, sizeof fim, "*%02X\r\n", soma);
    return "$" + std::string(corpo) + fim;
}

std::string RespostaDoPar(TPar par, std::string& pendente, std::string_view recebidos) {
    switch (par) {
        case TPar::Eco: return std::string(recebidos);
        case TPar::Impressora: {
            // DLE EOT n (n 1 to 4): one status byte, "online, no error"
            // (bits 1 and 4 always set).
            pendente += recebidos;
            std::string resposta;
            for (std::size_t i = pendente.find(kDLE); i != std::string::npos; i = pendente.find(kDLE, i + 1)) {
                // A request cut short by the end of the read gets no answer yet. If DLE EOT
                // arrives alone both bytes stay in pendente, and a following 1 completes the
                // request.
                if (i + 2 >= pendente.size()) break;
                if (pendente[i + 1] == kEOT && pendente[i + 2] >= 1 && pendente[i + 2] <= 4) resposta += '\x12';
            }
            // Only a request's first two bytes can still be waiting for the rest.
            if (pendente.size() > 2) pendente.erase(0, pendente.size() - 2);
            return resposta;
        }
        case TPar::Balanca:
        case TPar::Nmea:
        case TPar::Silencio:
        case TPar::Ruido: break;
    }
    return {};
}

int IntervaloDoPar(TPar par) noexcept {
    switch (par) {
        case TPar::Nmea: return 1000;
        case TPar::Ruido: return 30;
        default: return 0;
    }
}

std::string SaidaDoPar(TPar par, unsigned n) {
    if (par != TPar::Nmea) return {};
    // A fix that moves a little each second, as a receiver on a desk reports.
    const unsigned segundos = n % 60, minutos = (n / 60) % 60;
    char gga[128], rmc[128];
    std::snprintf(gga, sizeof gga, "GPGGA,12%02u%02u.00,2330.%03u,S,04637.%03u,W,1,08,0.9,760.%u,M,-5.0,M,,", minutos,
                  segundos, 100 + n % 7, 200 + n % 5, n % 10);
    std::snprintf(rmc, sizeof rmc, "GPRMC,12%02u%02u.00,A,2330.%03u,S,04637.%03u,W,0.02,31.66,150324,,,A", minutos,
                  segundos, 100 + n % 7, 200 + n % 5);
    return SentencaNmea(gga) + SentencaNmea(rmc);
}

}  // namespace vornbal::sim
