/*
 * Works out which bytes a reader gets from a UART sender set differently, and maps such settings
 * to and from termios flags. Atravessar lays the bytes out as line levels, samples them at the
 * receiver's rate and passes each character through the receiver's input flags. AplicarQuadro
 * stores a framing in the terminal flags from which QuadroDoLeitor rebuilds one. No state is kept
 * between calls.
 */
#include "sim/SimLinha.h"

#include <termios.h>

#include <algorithm>
#include <bit>
#include <vector>

#include "device/serial/VornTermios2.h"

namespace vornbal::sim {

namespace {

unsigned Mascara(int bits) { return (1u << bits) - 1u; }

// valor must already be cut to the data bits, since every set bit counts: 0x43 has three ones, so
// 'E' gives 1 and 'O' gives 0.
int BitDeParidade(unsigned valor, char tipo) {
    const int uns = std::popcount(valor);
    switch (tipo) {
        case 'E': return uns % 2;
        case 'O': return 1 - uns % 2;
        case 'M': return 1;
        default: return 0;  // S
    }
}

// The line's level bit after bit: start 0, data least significant first,
// parity, stop 1.
std::vector<bool> Niveis(std::string_view bytes, const TQuadroUart& q) {
    std::vector<bool> niveis;
    niveis.reserve(bytes.size() * static_cast<std::size_t>(3 + q.BitsDados + q.BitsParada));
    for (const char c : bytes) {
        const unsigned valor = static_cast<unsigned char>(c) & Mascara(q.BitsDados);
        niveis.push_back(false);
        for (int i = 0; i < q.BitsDados; ++i) niveis.push_back(((valor >> i) & 1u) != 0);
        if (q.Paridade != 'N') niveis.push_back(BitDeParidade(valor, q.Paridade) != 0);
        for (int i = 0; i < q.BitsParada; ++i) niveis.push_back(true);
    }
    return niveis;
}

}  // namespace

std::string TextoQuadro(const TQuadroUart& q) {
    return std::to_string(q.Baud) + " " + std::to_string(q.BitsDados) + q.Paridade + std::to_string(q.BitsParada);
}

std::string Atravessar(std::string_view bytes, const TQuadroUart& emissor, const TQuadroUart& receptor) {
    std::string entregues;
    // What the driver and the line discipline make of one character.
    const auto entregar = [&](unsigned valor, bool erro) {
        if (erro && (receptor.Entrada & INPCK) != 0) {
            if ((receptor.Entrada & IGNPAR) != 0) return;
            // The braced list keeps the \0, at which a string literal would end.
            if ((receptor.Entrada & PARMRK) != 0) entregues += {'\377', '\0'};
            entregues.push_back(static_cast<char>((receptor.Entrada & PARMRK) != 0 ? valor : 0u));
            return;
        }
        // Stripping comes before the doubling test: under ISTRIP 0xFF becomes 0x7F and is not
        // doubled.
        if ((receptor.Entrada & ISTRIP) != 0) valor &= 0x7Fu;
        if (valor == 0xFFu && (receptor.Entrada & PARMRK) != 0) entregues.push_back('\377');
        entregues.push_back(static_cast<char>(valor));
    };
    if (emissor.Baud == receptor.Baud && emissor.BitsDados == receptor.BitsDados &&
        emissor.Paridade == receptor.Paridade) {
        for (const char c : bytes) entregar(static_cast<unsigned char>(c) & Mascara(emissor.BitsDados), false);
        return entregues;
    }
    // Time in units of 1 / (2 * sender baud * receiver baud) seconds: a
    // sender bit lasts 2 * receiver baud units, a receiver bit 2 * sender
    // baud units, and the middle of a receiver bit falls on a whole unit.
    const std::vector<bool> niveis = Niveis(bytes, emissor);
    const long long bitEmissor = 2LL * receptor.Baud;
    const long long bitReceptor = 2LL * emissor.Baud;
    const long long meio = emissor.Baud;
    const long long fim = static_cast<long long>(niveis.size()) * bitEmissor;
    const auto nivel = [&](long long t) {
        // Outside the sent bits the line is idle, so a character sampled past the end reads ones.
        return t < 0 || t >= fim || niveis[static_cast<std::size_t>(t / bitEmissor)];
    };
    long long desde = 0;  // where the receiver hunts for the next start bit
    std::size_t k = 0;
    // Example: 0x55 sent at 4800 8N1, read at 9600 8N1. Each sender bit is sampled twice, so the
    // first pass reads 0x66 and finds the stop low, an error. The next falling edge is sender bit
    // 6, which yields 0xE6 with a good stop.
    for (;;) {
        // Edges fall only where a sender bit starts.
        k = std::max<std::size_t>(k, static_cast<std::size_t>((desde + bitEmissor - 1) / bitEmissor));
        while (k < niveis.size() && (niveis[k] || (k > 0 && !niveis[k - 1]))) ++k;
        if (k >= niveis.size()) break;
        const long long inicio = static_cast<long long>(k) * bitEmissor;
        const auto amostra = [&](int indice) { return nivel(inicio + bitReceptor * indice + meio); };
        if (amostra(0)) {  // no start bit after all: a glitch
            // One unit past the edge makes k round up to the next sender bit, so the loop
            // advances. This needs a sender at least twice as fast as the receiver.
            desde = inicio + 1;
            continue;
        }
        unsigned valor = 0;
        int indice = 1;
        for (int i = 0; i < receptor.BitsDados; ++i, ++indice)
            if (amostra(indice)) valor |= 1u << i;
        bool paridadeBoa = true;
        if (receptor.Paridade != 'N') {
            paridadeBoa = amostra(indice) == (BitDeParidade(valor, receptor.Paridade) != 0);
            ++indice;
        }
        const bool parada = amostra(indice);
        entregar(valor, !parada || !paridadeBoa);
        // The hunt resumes just after the middle of the stop bit; if that was low, the line must
        // rise and fall again before another character starts.
        desde = inicio + bitReceptor * indice + meio + 1;
    }
    return entregues;
}

std::optional<TQuadroUart> QuadroDoLeitor(int fd, const TQuadroUart& simulador) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return std::nullopt;
    const int baud = GetBaudRate(fd);
    // A receiver rate of 0 would make Atravessar divide by zero.
    if (baud <= 0) return std::nullopt;
    TQuadroUart leitor;
    leitor.Baud = baud;
    leitor.BitsParada = (t.c_cflag & CSTOPB) != 0 ? 2 : 1;
    leitor.Entrada = t.c_iflag;
    if ((t.c_iflag & INPCK) != 0) {
        const bool impar = (t.c_cflag & PARODD) != 0;
        if ((t.c_cflag & CMSPAR) != 0)
            leitor.Paridade = impar ? 'M' : 'S';
        else
            leitor.Paridade = impar ? 'O' : 'E';
        leitor.BitsDados = simulador.Paridade != 'N' ? simulador.BitsDados : 7;
    }
    return leitor;
}

bool AplicarQuadro(int fd, const TQuadroUart& quadro) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return false;
    // Clearing first keeps an earlier framing from leaking into this one.
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARODD | CMSPAR);
    t.c_iflag &= ~static_cast<tcflag_t>(INPCK);
    if (quadro.BitsParada == 2) t.c_cflag |= CSTOPB;
    if (quadro.Paridade != 'N') t.c_iflag |= INPCK;
    if (quadro.Paridade == 'O' || quadro.Paridade == 'M') t.c_cflag |= PARODD;
    if (quadro.Paridade == 'M' || quadro.Paridade == 'S') t.c_cflag |= CMSPAR;
    if (::tcsetattr(fd, TCSANOW, &t) != 0) return false;
    // The rate goes last because tcsetattr writes back the old rate held in t. If this step fails,
    // the stop bits and parity flags have already changed.
    return SetCustomBaudRate(fd, quadro.Baud) == 0;
}

}  // namespace vornbal::sim
