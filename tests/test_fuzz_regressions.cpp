// Every input a fuzz target ever faulted on, run through the same entry the
// target uses (fuzz/FuzzEntradas.h) with the outcome it must have now; and
// the seed corpora, which must all run clean.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "fuzz/FuzzEntradas.h"
#include "util/VornUtil.h"

namespace vornbal::fuzz {
namespace {

// Nome doubles as a path component: the tests below look for inputs in fuzz/regressions/Nome and
// fuzz/corpus/Nome. Renaming a target means renaming its folders too, or the path assertions fail.
struct TAlvo {
    const char* Nome;  // the target, also its corpus folder under fuzz/corpus/
    // Receives the raw bytes of one input. It reports an ordinary end through the returned
    // TDesfecho and a fault by throwing.
    TEntrada Entrada;
};

constexpr TAlvo kDecodificadores{"decoders", EntradaDecodificador};
constexpr TAlvo kConversoes{"conversions", EntradaConversoes};
constexpr TAlvo kNotacao{"notation", EntradaNotacao};
constexpr TAlvo kComandosSim{"sim_commands", EntradaComandosSim};
constexpr TAlvo kLeitura{"reading", EntradaLeitura};
// Drives the seed test only. A target left out here gets no failure, its seeds are simply not run;
// rows in kRegressoes name their target directly and do not depend on this list.
constexpr TAlvo kAlvos[] = {kDecodificadores, kConversoes, kNotacao, kComandosSim, kLeitura};

// Runs one input; a fault (a broken property or a foreign exception) fails
// the test with its message.
void Conferir(TEntrada entrada, std::string_view dados, TDesfecho esperado, const std::string& caso) {
    // Catching here keeps one faulting input from ending the caller's loop, so the remaining rows
    // still run. Only types derived from std::exception are caught; anything else leaves through
    // the caller.
    try {
        EXPECT_EQ(entrada(dados), esperado) << caso;
    } catch (const std::exception& e) {
        ADD_FAILURE() << caso << ": " << e.what();
    }
}

// Returns the file byte for byte; binary mode rules out newline translation. A file that cannot be
// opened gives an empty string and no error, so a caller that cares must check the path first.
std::string LerArquivo(const std::filesystem::path& caminho) {
    std::ifstream entrada(caminho, std::ios::binary);
    // The stream-buffer iterators do not skip whitespace as formatted extraction would, and a
    // default-constructed one marks the end of the stream.
    return {std::istreambuf_iterator<char>(entrada), std::istreambuf_iterator<char>()};
}

struct TRegressao {
    // Held by value, which copies just two pointers.
    TAlvo Alvo;
    const char* Arquivo;  // the input as the fuzzer wrote it, in fuzz/regressions/<target>/
    TDesfecho Esperado;
    // Shown only in the failure message, after the file name and in parentheses; it plays no part
    // in the comparison.
    const char* Falha;    // what it did
};

// One row per input a target faulted on. scripts/fuzz also replays them
// from the seed corpora, where the 10 ms limit applies.
const TRegressao kRegressoes[] = {
    {kConversoes, "crash-082bb95d227dfc2e5ab29afb266d405827ab8842", TDesfecho::Concluido,
     "ConverterInteiro wrapped a 20-digit number around and took it as another"},
    {kConversoes, "crash-97c91af54a322d1faeb209abcff16be60e6a4fd9", TDesfecho::Concluido,
     "TextoParaDouble dropped grouping separators one at a time, in quadratic time"},
    {kDecodificadores, "crash-06c40759036e83bb4ba58752f4ee695e7cb9611b", TDesfecho::Concluido,
     "the oracle took Saturno's digit sent with its high bit (0xB8, an 8) for a byte that is no digit, and "
     "a digit for a digit for a harm a decoder must see"},
    {kDecodificadores, "crash-9f2e0d19de7262facd3b03538ed83aa8fec95655", TDesfecho::Concluido,
     "noise before a Digitron UL frame (\" 0001540j\") filled its first 8 bytes with a number, read as "
     "15.4 kg for 19.79"},
    {kDecodificadores, "crash-f5cadd0732f8c5daf005f8d2f0c0b1fd7f502895", TDesfecho::Concluido,
     "noise before a WT27R_ETH record held a record of its own, whose columns were read (48.25 kg for "
     "0.069)"},
    {kLeitura, "crash-1e245070d80115a6a5a5fb34c513509070668947", TDesfecho::Concluido,
     "a HID scale's report split across reads was held to the split rule of a byte stream, which its "
     "reports, one a read, never are"},
    {kLeitura, "crash-8b1026f7920a9430566a06d7e9dcd18eaf5130db", TDesfecho::Concluido,
     "a HID scale behind an application's hook was drained before each reading until it fell silent, "
     "well past a time-out of 1 ms"},
    {kLeitura, "crash-e53ea5c33a689539b0c840f6a35fb8beeb4dc982", TDesfecho::Concluido,
     "a hook that waited out a short wait for the line's silence and returned nothing was taken for a "
     "source with nothing more to say, ending the reading before the scale's bytes came"},
    {kLeitura, "crash-5e3cf15dbdd294af214bd6e567aa814f6ae3d703", TDesfecho::Concluido,
     "the check took a LucasTec line for whole before the CR a read consumes had come"},
    {kLeitura, "crash-e888faac976974455c4eb03eccaa73178b90567e", TDesfecho::Concluido,
     "the check held a Libratek read that saw the line silent before its first frame, and so trusted it, "
     "to the read of the whole reply at once, which must doubt it"},
    {kLeitura, "crash-af4e44ead151fe968a29355a05fffa9c4b69d450", TDesfecho::Concluido,
     "a read decided on a Toledo BCS21 frame while the rest of the reply, a newer frame only the line's "
     "silence would end, was still coming"},
    {kLeitura, "crash-d9ce7c4ad0151652394bd459a2661c4eb4a6efc3", TDesfecho::Concluido,
     "the check counted a Lider frame never ended as one a read would decide on"},
    {kLeitura, "crash-98a40d6606fdfc21ab5095cc1fc390cd26a880cd", TDesfecho::Concluido,
     "a wait for the line's silence as long as the whole reading took a hook's empty answer for a silence, "
     "where the same wait made a reading's last read elsewhere took it for nothing said"},
};

TEST(FuzzRegressions, EachInputEndsAsExpected) {
    for (const auto& r : kRegressoes) {
        const auto caminho = std::filesystem::path(VORNBAL_SOURCE_DIR) / "fuzz" / "regressions" / r.Alvo.Nome / r.Arquivo;
        // Without this check a missing file would be read as empty and tested as an empty input.
        // The assertion is fatal, so the rows after a missing file are not run.
        ASSERT_TRUE(std::filesystem::is_regular_file(caminho)) << caminho;
        // The temporary string from LerArquivo lives until the end of this statement, so the
        // string_view taken by Conferir stays valid throughout the call.
        Conferir(r.Alvo.Entrada, LerArquivo(caminho), r.Esperado, std::string(r.Arquivo) + " (" + r.Falha + ")");
    }
}

TEST(FuzzSeeds, EverySeedRunsCleanThroughItsTarget) {
    for (const auto& alvo : kAlvos) {
        const std::filesystem::path pasta = std::filesystem::path(VORNBAL_SOURCE_DIR) / "fuzz" / "corpus" / alvo.Nome;
        // Stops with the folder's path in the message, where directory_iterator would throw on a
        // missing folder. A folder that exists but is empty passes without running anything.
        ASSERT_TRUE(std::filesystem::is_directory(pasta)) << pasta;
        for (const auto& arquivo : std::filesystem::directory_iterator(pasta)) {
            const std::string dados = LerArquivo(arquivo.path());
            try {
                // The outcome is discarded on purpose: a seed has no expected TDesfecho, it only
                // has to end without a fault. Handlers are tried in order, so an Exception is
                // accepted before the std::exception one can count it as a failure.
                alvo.Entrada(dados);
            } catch (const Exception&) {
                // The library's own exception is an ordinary outcome.
            } catch (const std::exception& e) {
                // Not fatal, so one run reports each faulting seed rather than just the first.
                ADD_FAILURE() << arquivo.path() << ": " << e.what();
            }
        }
    }
}

}  // namespace
}  // namespace vornbal::fuzz
