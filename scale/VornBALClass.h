#pragma once
// TVornBALClass: the base of every scale protocol driver and itself the
// generic driver ("Generica"), which decodes a configurable window of the
// reply. A driver turns "ask for a weight", "read and decode the reply" and
// "send a price" into bytes on the device, keeps the last reply and weight,
// and writes the driver log.
//
// Weight results: > 0 kilograms; 0 no usable reply; -1 unstable;
// -2 negative; -9 error while reading; -10 overload.

#include <string>
#include <string_view>

#include "util/VornUtil.h"

namespace vornbal {

class TVornBAL;
class TVornDevice;

namespace Peso {
constexpr double SemResposta = 0;
constexpr double Instavel = -1;
constexpr double Negativo = -2;
constexpr double Erro = -9;
constexpr double Sobrepeso = -10;
}  // namespace Peso

// A weight text in kilograms as sent, "." and "," both taken as the decimal
// point (no divisor, no status letters); 0 when it is no number.
double DecimalOuZero(std::string_view texto);

class TVornBALClass {
public:
    // Raises "Essa Classe deve ser instanciada por TVornBAL" without an owner.
    // Resets the device's serial settings to their defaults.
    explicit TVornBALClass(TVornBAL* AOwner);
    TVornBALClass(const TVornBALClass&) = delete;
    TVornBALClass& operator=(const TVornBALClass&) = delete;
    virtual ~TVornBALClass();

    virtual void Ativar();
    virtual void Desativar();
    virtual void SolicitarPeso();
    virtual void LeSerial(int MillisecTimeOut);
    virtual double LePeso(int MillisecTimeOut);
    virtual double InterpretarRepostaPeso(const std::string& aResposta);
    virtual bool EnviarPrecoKg(Currency aValor, int aMillisecTimeOut);

    const std::string& ModeloStr() const noexcept { return fpModeloStr; }
    bool Ativo() const noexcept { return fpAtivo; }
    void SetAtivo(bool v) { v ? Ativar() : Desativar(); }
    const std::string& ArqLOG() const noexcept { return fpArqLOG; }
    void SetArqLOG(const std::string& v) { fpArqLOG = v; }
    int PosIni() const noexcept { return fpPosIni; }
    void SetPosIni(int v) noexcept { fpPosIni = v; }
    int PosFim() const noexcept { return fpPosFim; }
    void SetPosFim(int v) noexcept { fpPosFim = v; }
    const std::string& UltimaResposta() const noexcept { return fpUltimaResposta; }
    double UltimoPesoLido() const noexcept { return fpUltimoPesoLido; }
    TVornDevice* Device() const noexcept { return fpDevice; }

protected:
    // The request-and-wait loop: asks again while the result is -1.
    virtual double EsperarPesoEstavel(int MillisecTimeOut, bool Solicitar);

    void GravaLog(const std::string& AString, bool Traduz);

    // Shared steps, so drivers that change one piece keep the others exact.
    void RegistrarTX(const std::string& pedido);        // " - hh:nn:ss:zzz TX -> ..."
    void RegistrarRX(const std::string& resposta);      // " - hh:nn:ss:zzz RX <- ..."
    void EnviarPedido(const std::string& pedido, bool limparAntes = true);  // TX line, clear, send
    // Steps 1-2 of the base read: receive what arrives, log it, decode it;
    // any failure becomes -9.
    void ReceberEInterpretar(int MillisecTimeOut);
    // "              UltimoPesoLido: <peso> - Resposta: <resposta>"
    std::string LinhaResultado() const;
    // The same line with another separator before "Resposta: " and another
    // text after it (some drivers write " , Resposta: ").
    std::string LinhaResultado(std::string_view separador, std::string_view resposta) const;

    TVornDevice* fpDevice;
    bool fpAtivo = false;
    std::string fpModeloStr = "Generica";
    double fpUltimoPesoLido = 0;
    std::string fpUltimaResposta;
    std::string fpArqLOG;
    int fpPosIni = 0;
    int fpPosFim = 0;
};

}  // namespace vornbal
