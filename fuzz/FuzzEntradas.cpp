#include "fuzz/FuzzEntradas.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzOraculo.h"
#include "scale/VornBAL.h"
#include "scale/VornBALClass.h"
#include "sim/SimComandos.h"
#include "util/VornNotacao.h"
#include "util/VornUtil.h"

namespace vornbal::fuzz {

namespace {

void Exigir(bool condicao, std::string_view oque) {
    if (!condicao) throw TPropriedadeViolada(std::string(oque));
}

// Sets both decimal separators from bits 7 and 6 of a byte for one input
// and puts the process's own back afterwards, so no input leaks its
// separators into the next.
class TSeparadoresDaEntrada {
public:
    explicit TSeparadoresDaEntrada(unsigned char byte) : fs_decoder(SeparadorDecimal()), fs_formato(DecimalSeparator()) {
        SetSeparadorDecimal((byte & 0x80) != 0 ? ',' : '.');
        SetDecimalSeparator((byte & 0x40) != 0 ? ',' : '.');
    }
    ~TSeparadoresDaEntrada() {
        SetSeparadorDecimal(fs_decoder);
        SetDecimalSeparator(fs_formato);
    }
    TSeparadoresDaEntrada(const TSeparadoresDaEntrada&) = delete;
    TSeparadoresDaEntrada& operator=(const TSeparadoresDaEntrada&) = delete;

private:
    char fs_decoder, fs_formato;
};

bool EhDigito(char c) noexcept { return c >= '0' && c <= '9'; }

// An independent reading of the whole-number grammar (blanks before,
// optional sign, at least one digit, nothing after) for ConverterInteiro
// to agree with.
bool InteiroEsperado(std::string_view texto, std::int64_t& valor) {
    std::size_t i = texto.find_first_not_of(' ');
    if (i == std::string_view::npos) return false;
    std::string numero;
    if (texto[i] == '+' || texto[i] == '-') {
        if (texto[i] == '-') numero.push_back('-');
        ++i;
    }
    if (i == texto.size()) return false;
    for (; i < texto.size(); ++i) {
        if (!EhDigito(texto[i])) return false;
        numero.push_back(texto[i]);
    }
    const auto [fim, erro] = std::from_chars(numero.data(), numero.data() + numero.size(), valor);
    return erro == std::errc() && fim == numero.data() + numero.size();
}

void ConferirConverterInteiro(std::string_view texto) {
    std::int64_t esperado = 0, obtido = 0;
    const bool valido = InteiroEsperado(texto, esperado);
    const bool aceito = ConverterInteiro(texto, obtido);
    // The one value a magnitude check may reject either way.
    if (valido && esperado == INT64_MIN) return;
    Exigir(aceito == valido, "ConverterInteiro accepts a text outside the grammar or the range, or rejects one inside");
    if (aceito) Exigir(obtido == esperado, "ConverterInteiro returns another value than the text's");
}

void ConferirConverterDecimal(std::string_view texto) {
    double valor = 0;
    if (!ConverterDecimal(texto, valor)) return;
    Exigir(std::isfinite(valor), "ConverterDecimal returns a value that is not finite");
    // A weight text is digits, one separator and a sign: never an exponent.
    Exigir(texto.find_first_of("eE") == std::string_view::npos, "ConverterDecimal accepts an exponent");
    // What the logs write of it reads back as the same value, to their
    // 15 significant digits. Their general form writes a very large or
    // very small value with an exponent, which no weight text holds: that
    // one is read back with the exponent.
    std::string escrito = DoubleParaTexto(valor);
    double relido = 0;
    if (escrito.find('e') != std::string::npos) {
        for (char& c : escrito)
            if (c == DecimalSeparator()) c = '.';
        const auto [fim, erro] = std::from_chars(escrito.data(), escrito.data() + escrito.size(), relido);
        Exigir(erro == std::errc() && fim == escrito.data() + escrito.size(), "DoubleParaTexto writes an unreadable exponent");
    } else {
        Exigir(ConverterDecimal(escrito, relido), "DoubleParaTexto writes a text ConverterDecimal rejects");
    }
    Exigir(std::fabs(relido - valor) <= 1e-14 * std::fabs(valor) + 1e-300,
           "DoubleParaTexto and ConverterDecimal do not round-trip");
}

void ConferirConversaoPeso(std::string_view texto, unsigned char regrasBits) {
    TConversaoPeso regras;
    regras.Divisor = (regrasBits & 0x01) != 0 ? 100.0 : 1000.0;
    regras.LetraI = (regrasBits & 0x02) != 0;
    regras.LetraN = (regrasBits & 0x04) != 0;
    regras.LetraS = (regrasBits & 0x08) != 0;
    regras.Vazio = (regrasBits & 0x10) != 0 ? -9.0 : 0.0;
    regras.Outro = 0.0;
    const TPesoLido peso = ConverterPeso(texto, regras);
    Exigir(std::isfinite(peso.Valor), "ConverterPeso returns a value that is not finite");
    // A number read off the text says so; a code never passes for a zero.
    Exigir(peso.Status != TStatusPeso::Zero || peso.Valor == 0, "ConverterPeso calls a non-zero value a zero");
    const double letra = LetraDeStatus(texto, regras).Valor;
    Exigir(letra == -1 || letra == -2 || letra == -10 || letra == regras.Outro,
           "LetraDeStatus returns something else than a status code");
}

void ConferirTextoParaDouble(std::string_view texto) {
    try {
        Exigir(std::isfinite(TextoParaDouble(texto)), "TextoParaDouble returns a value that is not finite");
    } catch (const Exception&) {
        // Bad text is reported with the library's exception.
    }
    const double padrao = 7.25;
    const double valor = TextoParaDoubleDef(texto, padrao);
    Exigir(std::isfinite(valor), "TextoParaDoubleDef returns a value that is not finite");
}

void ConferirParaInteiroECurrency(double valor, std::int16_t decimais) {
    try {
        const std::string texto = DoubleParaTextoInteiro(valor, decimais);
        std::int64_t relido = 0;
        Exigir(InteiroEsperado(texto, relido) && std::to_string(relido) == texto,
               "DoubleParaTextoInteiro writes something else than a whole number");
    } catch (const Exception&) {
        // Out of range is reported with the library's exception.
    }
    try {
        const Currency c = CurrencyFromDouble(valor);
        Exigir(std::fabs(CurrencyToDouble(c) - valor) <= 1e-4 + 1e-12 * std::fabs(valor),
               "CurrencyFromDouble is off by more than its rounding");
    } catch (const Exception&) {
    }
}

// The oracle on the decoder's input: see EntradaDecodificador.
void ConferirOraculo(std::string_view dados) {
    if (dados.size() < 6) return;
    const auto modelo = static_cast<TVornBALModelo>(static_cast<unsigned char>(dados[0]) % QuantidadeModelos);
    std::vector<const TFormaOraculo*> formas;
    for (const auto& f : FormasOraculo())
        if (f.Modelo == modelo) formas.push_back(&f);
    if (formas.empty()) return;
    const auto escolha = static_cast<unsigned char>(dados[1]);
    const TFormaOraculo& forma = *formas[(escolha & 0x0F) % formas.size()];
    const auto dano = static_cast<TDano>((escolha >> 4) % QuantidadeDanos);
    const unsigned gramas = static_cast<unsigned char>(dados[2]) + 256U * static_cast<unsigned char>(dados[3]) + 1U;
    const auto quadro = QuadroOraculo(forma, gramas / 1000.0);
    if (!quadro) return;
    const std::size_t posicao = static_cast<unsigned char>(dados[4]) % (quadro->Bytes.size() + 1);
    const auto danificado = Danificar(forma, *quadro, dano, posicao, dados[5], dados.substr(6));
    if (!danificado) return;
    if (const std::string falha = JulgarOraculo(forma, *quadro, *danificado); !falha.empty())
        Exigir(false, "a harmed frame reads ok with another weight (" + std::string(ToString(dano)) + "): " + falha);
}

std::string Hexadecimal(std::string_view bytes) {
    static constexpr char kDigitos[] = "0123456789ABCDEF";
    std::string texto;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (!texto.empty()) texto.push_back(' ');
        texto.push_back(kDigitos[b >> 4]);
        texto.push_back(kDigitos[b & 0x0F]);
    }
    return texto;
}

}  // namespace

TDesfecho EntradaDecodificador(std::string_view dados) {
    if (dados.empty()) return TDesfecho::Concluido;
    const auto primeiro = static_cast<unsigned char>(dados[0]);
    const TSeparadoresDaEntrada separadores(primeiro);
    // A manual timer: decoding needs no event loop and no device traffic.
    TVornBAL bal(std::make_unique<TVornManualTimer>());
    bal.SetModelo(static_cast<TVornBALModelo>(primeiro % QuantidadeModelos));
    // The generic decoder reads a window; give it one, as a host would.
    bal.SetPosIni(2);
    bal.SetPosFim(6);
    try {
        const double peso = bal.InterpretarRepostaPeso(std::string(dados.substr(1)));
        Exigir(std::isfinite(peso), "a decoder returns a weight that is not finite");
    } catch (const Exception&) {
        ConferirOraculo(dados);
        return TDesfecho::ExcecaoDaBiblioteca;
    }
    ConferirOraculo(dados);
    return TDesfecho::Concluido;
}

TDesfecho EntradaConversoes(std::string_view dados) {
    if (dados.empty()) return TDesfecho::Concluido;
    const auto primeiro = static_cast<unsigned char>(dados[0]);
    const TSeparadoresDaEntrada separadores(primeiro);
    const std::string_view texto = dados.substr(1);

    ConferirConverterInteiro(texto);
    ConferirConverterDecimal(texto);
    ConferirConversaoPeso(texto, primeiro);
    ConferirTextoParaDouble(texto);

    if (texto.size() >= 10) {
        double valor = 0;
        std::int16_t decimais = 0;
        std::memcpy(&valor, texto.data(), sizeof valor);
        std::memcpy(&decimais, texto.data() + sizeof valor, sizeof decimais);
        ConferirParaInteiroECurrency(valor, decimais);
    } else {
        const double valor = TextoParaDoubleDef(texto, 0.0);
        ConferirParaInteiroECurrency(valor, 2);
    }
    return TDesfecho::Concluido;
}

TDesfecho EntradaNotacao(std::string_view dados) {
    // Reading: every name stands for one byte and is at least three
    // characters long, so the bytes never outnumber the text.
    Exigir(BytesDeNotacao(dados).size() <= dados.size(), "BytesDeNotacao makes more bytes than characters");

    // Rendering: printable ASCII only; and read back it gives the bytes,
    // unless they hold a bracket of their own, which may close a name.
    const std::string visto = VisualizarBytes(dados);
    for (char c : visto) Exigir(c >= 32 && c <= 126, "VisualizarBytes writes a byte that is not printable");
    if (dados.find('[') == std::string_view::npos)
        Exigir(BytesDeNotacao(visto) == dados, "VisualizarBytes and BytesDeNotacao do not round-trip");

    // Hexadecimal: any text is judged without harm, and the bytes' own
    // hexadecimal form reads back as them.
    std::string bytes;
    if (BytesDeHexadecimal(dados, bytes))
        Exigir(bytes.size() * 2 <= dados.size(), "BytesDeHexadecimal makes more bytes than digit pairs");
    Exigir(BytesDeHexadecimal(Hexadecimal(dados), bytes) && bytes == dados,
           "BytesDeHexadecimal does not read back the bytes' hexadecimal form");
    return TDesfecho::Concluido;
}

TDesfecho EntradaComandosSim(std::string_view dados) {
    using TAcao = sim::TComandoSim::TAcao;
    std::size_t inicio = 0;
    while (inicio <= dados.size()) {
        const auto fim = dados.find('\n', inicio);
        const std::string_view linha =
            dados.substr(inicio, fim == std::string_view::npos ? std::string_view::npos : fim - inicio);
        const sim::TComandoSim comando = sim::LerComandoSim(linha);
        if (comando.Acao == TAcao::Peso)
            Exigir(std::isfinite(comando.PesoKg) && std::fabs(comando.PesoKg) < 1e12,
                   "the simulator takes a weight it cannot send");
        if (comando.Acao == TAcao::PesoInvalido || comando.Acao == TAcao::Desconhecido)
            Exigir(!comando.Texto.empty(), "the simulator rejects a command without saying which");
        if (fim == std::string_view::npos) break;
        inicio = fim + 1;
    }
    return TDesfecho::Concluido;
}

}  // namespace vornbal::fuzz
