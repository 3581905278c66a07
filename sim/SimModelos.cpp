#include "sim/SimModelos.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "util/VornUtil.h"

namespace vornbal::sim {

namespace {

using M = TVornBALModelo;
using namespace std::string_view_literals;

// One %[0][width]d directive of a template.
struct TCampo {
    bool Zeros = false;
    int Largura = 0;
    std::size_t Tamanho = 0;  // bytes of the directive, "%" included
};

// Reads the directive that starts at bytes[i] (a "%"); false when it is
// not one.
bool LerCampo(std::string_view bytes, std::size_t i, TCampo& campo) {
    std::size_t j = i + 1;
    campo = {};
    if (j < bytes.size() && bytes[j] == '0') {
        campo.Zeros = true;
        ++j;
    }
    while (j < bytes.size() && bytes[j] >= '0' && bytes[j] <= '9') {
        campo.Largura = campo.Largura * 10 + (bytes[j] - '0');
        if (campo.Largura > 64) return false;
        ++j;
    }
    if (j >= bytes.size() || bytes[j] != 'd') return false;
    campo.Tamanho = j + 1 - i;
    return true;
}

std::string Gramas(const TCampo& campo, double pesoKg) {
    const long long gramas = std::llround(pesoKg * 1000.0);
    char texto[96];
    std::snprintf(texto, sizeof texto, campo.Zeros ? "%0*lld" : "%*lld", campo.Largura, gramas);
    return texto;
}

std::string Letra(const TCampo& campo, char letra) {
    std::string texto(1, letra);
    if (campo.Largura > 1) texto.append(static_cast<std::size_t>(campo.Largura - 1), ' ');
    return texto;
}

std::string RespostaGenerica(const TLeitura& leitura, const TContexto& contexto) {
    return ExpandirTemplate(contexto.Template, leitura);
}

// The generic protocol: asked with ENQ, answers with the template.
constexpr TSimModelo kGenerico{M::balNenhum, "\x05"sv, RespostaGenerica, false, false, 1};

constexpr std::array kModelos{
    kGenerico,
    TSimModelo{M::balGenerica, "\x05"sv, RespostaGenerica, false, false, 1},
};

}  // namespace

std::span<const TSimModelo> SimModelos() noexcept { return kModelos; }

const TSimModelo& SimModeloDe(TVornBALModelo modelo) noexcept {
    for (const auto& linha : kModelos)
        if (linha.Modelo == modelo) return linha;
    return kGenerico;
}

std::size_t AcharComandoPreco(std::string_view bytes) noexcept {
    for (std::size_t i = bytes.find(Byte::STX); i != std::string_view::npos; i = bytes.find(Byte::STX, i + 1)) {
        if (bytes.size() - i < TamanhoComandoPreco) return std::string_view::npos;
        bool digitos = true;
        for (std::size_t k = 1; k <= 6; ++k) digitos = digitos && bytes[i + k] >= '0' && bytes[i + k] <= '9';
        if (digitos && bytes[i + 7] == Byte::ETX) return i;
    }
    return std::string_view::npos;
}

std::string ValidarTemplate(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '%') continue;
        if (i + 1 < bytes.size() && bytes[i + 1] == '%') {
            ++i;
            continue;
        }
        TCampo campo;
        if (!LerCampo(bytes, i, campo))
            return "'%' must start %d, %0Nd (N up to 64) or %% (at byte " + std::to_string(i + 1) + ")";
        i += campo.Tamanho - 1;
    }
    return {};
}

std::string ExpandirTemplate(std::string_view bytes, const TLeitura& leitura) {
    std::string resposta;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        TCampo campo;
        if (bytes[i] != '%') {
            resposta.push_back(bytes[i]);
        } else if (i + 1 < bytes.size() && bytes[i + 1] == '%') {
            resposta.push_back('%');
            ++i;
        } else if (LerCampo(bytes, i, campo)) {
            switch (leitura.Estado) {
                case TEstado::Estavel: resposta += Gramas(campo, leitura.PesoKg); break;
                case TEstado::Instavel: resposta += Letra(campo, 'I'); break;
                case TEstado::Negativo: resposta += Letra(campo, 'N'); break;
                case TEstado::Sobrepeso: resposta += Letra(campo, 'S'); break;
            }
            i += campo.Tamanho - 1;
        } else {
            resposta.push_back('%');  // rejected up front; kept literal if it gets here
        }
    }
    return resposta;
}

}  // namespace vornbal::sim
