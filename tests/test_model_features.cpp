// What the model table says of each model (its unit, whether it takes a
// price, whether its reading asks the scale) against what its driver does:
// gravik, vornbal models and vornbal watch act on the table.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "scale/VornBAL.h"
#include "scale/VornBALModelos.h"

using namespace vornbal;

namespace {

// A component on the hook port: what it sends is kept, and each read after
// a send answers with resposta once, then with nothing.
struct TBalancaGravada {
    TVornBAL bal;
    std::shared_ptr<std::string> enviado = std::make_shared<std::string>();

    TBalancaGravada(TVornBALModelo modelo, const std::string& resposta) {
        bal.SetModelo(modelo);
        TVornDevice& device = bal.Device();
        auto pendente = std::make_shared<std::string>();
        device.SetHookAtivar([](const std::string&, const std::string&) {});
        device.SetHookDesativar([](const std::string&) {});
        device.SetHookEnviaString([enviado = enviado, pendente, resposta](const std::string& bytes) {
            *enviado += bytes;
            *pendente = resposta;
        });
        device.SetHookLeString([pendente](int, int, std::string& retorno) {
            retorno = *pendente;
            pendente->clear();
        });
        bal.SetPorta("DLL");
    }
};

}  // namespace

TEST(ModelFeatures, PriceWhereTheDriverSendsOneAndNowhereElse) {
    for (const auto& info : Modelos()) {
        TBalancaGravada b(info.Modelo, "\x06");
        bool recusado = false;
        try {
            EXPECT_TRUE(b.bal.EnviarPrecoKg(Currency(99900), 500)) << info.Nome;
        } catch (const Exception& e) {
            recusado = true;
            EXPECT_NE(std::string(e.what()).find("não possui essa funcionalidade"), std::string::npos) << e.what();
        }
        EXPECT_EQ(AceitaPrecoKg(info.Modelo), !recusado) << info.Nome;
        EXPECT_EQ(*b.enviado, recusado ? "" : "\x02" "000999\x03") << info.Nome;
    }
}

TEST(ModelFeatures, RequestWhereTheReadingAsksTheScale) {
    struct TPediu {};
    int semPedido = 0;
    for (const auto& info : Modelos()) {
        TBalancaGravada b(info.Modelo, "");
        // The first request is all it takes: the reading stops there.
        b.bal.Device().SetHookEnviaString([enviado = b.enviado](const std::string& bytes) {
            *enviado += bytes;
            throw TPediu{};
        });
        try {
            b.bal.LePeso(300);
        } catch (const TPediu&) {
        }
        EXPECT_EQ(PedePeso(info.Modelo), !b.enviado->empty()) << info.Nome << " sent '" << *b.enviado << "'";
        if (!PedePeso(info.Modelo)) ++semPedido;
    }
    EXPECT_EQ(semPedido, 5);  // Lider, Libratek, Precision, Lenke and the HID scale
}

TEST(ModelFeatures, UnitFollowsTheWeightInKilograms) {
    for (const auto& info : Modelos())
        EXPECT_STREQ(UnidadeDoPeso(info.Modelo), PesoEmQuilos(info.Modelo) ? "kg" : "raw") << info.Nome;
    EXPECT_STREQ(UnidadeDoPeso(TVornBALModelo::balToledo9091_8530_8540), "raw");
    EXPECT_STREQ(UnidadeDoPeso(TVornBALModelo::balToledo), "kg");
}
