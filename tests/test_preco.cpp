// The price rule every program shares: the command line, vornbal serve and
// gravik all take a price as text through it.

#include <gtest/gtest.h>

#include <string>

#include "util/VornUtil.h"

using namespace vornbal;

TEST(Preco, AcceptedTextsGiveExactCents) {
    struct Caso {
        const char* texto;
        std::int64_t centavos;
    } casos[] = {
        {"9,99", 999},      {"9.99", 999},   {"9", 900},         {"9,9", 990},     {"0", 0},
        {"0,01", 1},        {"0.5", 50},     {"9999,99", 999999}, {"9999", 999900}, {"0012,30", 1230},
        {"00009999.99", 999999}, {"1,10", 110}, {"0,00", 0},
    };
    for (const auto& c : casos) {
        Currency valor(-1);
        ASSERT_TRUE(ConverterPreco(c.texto, valor)) << c.texto;
        EXPECT_EQ(valor.TenThousandths(), c.centavos * 100) << c.texto;
        EXPECT_EQ(TextoParaPreco(c.texto), valor) << c.texto;
    }
}

// Each text a checkout once turned into another price (0,00, 12,30, 10,00,
// 2,00) is refused, and so is everything else that is not digits with one
// separator and at most two decimals.
TEST(Preco, EveryOtherTextIsRefusedAndLeavesTheValue) {
    for (const char* texto : {"", "abc", "1 000", "1,2,3", "9,999", "1.999", "1.234,5", " 9,99", "9,99 ", "9,",
                              ",5", ".5", "+1", "-1", "-0", "1e3", "0x10", "nan", "inf", "10000", "10000,00",
                              "9999,991", "99999", "9,99x", "R$9,99", "９", "9\t", "1_000"}) {
        Currency valor(7);
        EXPECT_FALSE(ConverterPreco(texto, valor)) << "'" << texto << "'";
        EXPECT_EQ(valor.TenThousandths(), 7) << "'" << texto << "'";
    }
    // A long run of digits is no price, not an overflow into one.
    Currency valor(7);
    EXPECT_FALSE(ConverterPreco(std::string(40, '9'), valor));
    EXPECT_FALSE(ConverterPreco("18446744073709551616", valor));
    EXPECT_EQ(valor.TenThousandths(), 7);
}

TEST(Preco, RefusalNamesTheTextAndShowsTheAcceptedForm) {
    try {
        TextoParaPreco("1,2,3");
        FAIL() << "no exception";
    } catch (const Exception& e) {
        const std::string mensagem = e.what();
        EXPECT_EQ(mensagem.rfind("Preço/Kg inválido: \"1,2,3\"\n", 0), 0u) << mensagem;
        EXPECT_NE(mensagem.find("0,00 a 9999,99"), std::string::npos) << mensagem;
        EXPECT_NE(mensagem.find("9,99"), std::string::npos) << mensagem;
    }
    // A pasted control character shows in the log notation, on one line.
    EXPECT_EQ(MensagemPrecoInvalido("9\n9").rfind("Preço/Kg inválido: \"9[LF]9\"\n", 0), 0u);
}
