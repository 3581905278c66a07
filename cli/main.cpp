// vornbal: reads a scale from a shell, doing what the test program's window
// does, through the public scale component only.

#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>

#include "cli/Cli.h"
#include "cli/CliOpcoesTabela.h"

namespace {

using namespace vornbal::cli;

constexpr const char* kUso =
    "Usage: vornbal COMMAND [OPTIONS]\n"
    "Read weights from retail and industrial scales.\n"
    "\n"
    "Commands:\n"
    "  models   list the scale models\n"
    "  decode   decode replies without a scale\n"
    "  read     read one weight\n"
    "  watch    print every weight the scale sends\n"
    "  price    send a price per kilogram\n"
    "  ports    list the serial ports and paired Bluetooth devices\n"
    "\n"
    "'vornbal COMMAND --help' describes each command.\n"
    "Exit status: 0 a weight above 0 (or price acknowledged, listing done);\n"
    "3 a result code of 0 or below (or price not acknowledged); 2 the library\n"
    "raised an error; 1 a usage error.\n";

#define VORNBAL_OPCOES_SERIAIS                                                  \
    "  --baud N                  baud rate (default 9600)\n"                    \
    "  --data N                  data bits, 5 to 8 (default 8)\n"               \
    "  --parity P                none, odd, even, mark or space\n"              \
    "  --stop S                  stop bits: 1, 1.5 or 2\n"                      \
    "  --handshake H             none, xon/xoff, rts/cts or dtr/dsr\n"          \
    "  --params \"BAUD=4800 ...\"  serial parameter string; the options above\n" \
    "                            given with it override its values\n"

#define VORNBAL_MODELO_PORTA                                                    \
    "  --model M                 model name (case ignored) or ordinal; see\n"   \
    "                            'vornbal models'\n"                            \
    "  --port P                  COM1, /dev/ttyUSB0, /dev/pts/4,\n"             \
    "                            TCP:host:port, NULL, ...\n"

#define VORNBAL_LEITURA                                                         \
    "  --pos-ini N               generic model: where the weight starts\n"      \
    "                            in the reply (1-based)\n"                      \
    "  --pos-fim N               generic model: how many characters it has\n"   \
    "  --log FILE                driver log\n"                                  \
    "  --device-log FILE         device log\n"                                  \
    "  --decimal-separator C     decimal separator for the decoders and\n"      \
    "                            number format (default: the locale's)\n"       \
    "  --json                    one JSON object: weight, reply, status\n"

constexpr const char* kAjudaModels =
    "Usage: vornbal models\n"
    "List the scale models: ordinal, TAB, name, TAB, the driver's model name.\n";

constexpr const char* kAjudaDecode =
    "Usage: vornbal decode --model M [OPTIONS] REPLY...\n"
    "Decode each REPLY in order with one driver, as if it had come from the\n"
    "scale, and print one result per line.\n"
    "\n"
    "REPLY is written as the logs show bytes: printable characters stand for\n"
    "themselves; [STX] [ETX] [CR] [LF] [ENQ] [ACK] [NAK] ... and [n] (n from 0\n"
    "to 255) stand for one byte each; other bracketed text is literal.\n"
    "\n"
    "  --model M                 model name (case ignored) or ordinal\n"
    "  --pos-ini N               generic model: where the weight starts\n"
    "  --pos-fim N               generic model: how many characters it has\n"
    "  --decimal-separator C     decimal separator (default: the locale's)\n"
    "  --hex                     each REPLY is hexadecimal bytes (\"02 31 03\")\n"
    "\n"
    "Put -- before replies that begin with \"-\".\n"
    "\n"
    "Example: vornbal decode --model balNenhum --pos-ini 2 --pos-fim 6 "
    "'[STX]01.250[CR]'\n";

constexpr const char* kAjudaRead =
    "Usage: vornbal read --model M --port P [OPTIONS]\n"
    "Read one weight and print it, then the reply as the logs show it.\n"
    "\n" VORNBAL_MODELO_PORTA
    "  --timeout MS              read time-out (default 2000)\n" VORNBAL_OPCOES_SERIAIS VORNBAL_LEITURA
    "\n"
    "Results: a weight in kg, or 0 no reply, -1 unstable, -2 negative,\n"
    "-9 read error, -10 overload.\n";

constexpr const char* kAjudaWatch =
    "Usage: vornbal watch --model M --port P [OPTIONS]\n"
    "Monitor the scale and print one line per reading: weight, TAB, reply.\n"
    "Ends after --count readings or --seconds, on SIGINT or SIGTERM, or with\n"
    "exit status 2 when the device fails.\n"
    "\n" VORNBAL_MODELO_PORTA
    "  --timeout MS              accepted for symmetry with read\n" VORNBAL_OPCOES_SERIAIS VORNBAL_LEITURA
    "  --interval MS             monitoring interval (default 200)\n"
    "  --count N                 stop after N readings\n"
    "  --seconds S               stop after S seconds\n"
    "  --poll                    request a weight every interval, for scales\n"
    "                            that only answer requests\n";

constexpr const char* kAjudaPrice =
    "Usage: vornbal price --model M --port P [OPTIONS] VALUE\n"
    "Send a price per kilogram. VALUE takes \".\" or \",\" as the decimal point.\n"
    "\n" VORNBAL_MODELO_PORTA
    "  --timeout MS              time-out for the acknowledgement (default 2000)\n" VORNBAL_OPCOES_SERIAIS
    "  --log FILE                driver log\n"
    "  --device-log FILE         device log\n";

constexpr const char* kAjudaPorts =
    "Usage: vornbal ports\n"
    "List the serial ports found and the paired Bluetooth devices (BTH:name),\n"
    "one per line, usable as --port. Without Bluetooth the reason is written\n"
    "to standard error and the serial ports are still listed.\n";

constexpr unsigned kLeitura = gModel | gPort | gTimeout | gSerial | gJanela | gLog | gSeparador | gJson;

constexpr TComando kComandos[] = {
    {"models", ExecutarModels, kAjudaModels, 0, 0, 0, 0},
    {"decode", ExecutarDecode, kAjudaDecode, gModel | gJanela | gSeparador | gHex, gModel, 1, -1},
    {"read", ExecutarRead, kAjudaRead, kLeitura, gModel | gPort, 0, 0},
    {"watch", ExecutarWatch, kAjudaWatch, kLeitura | gWatch, gModel | gPort, 0, 0},
    {"price", ExecutarPrice, kAjudaPrice, gModel | gPort | gTimeout | gSerial | gLog, gModel | gPort, 1, 1},
    {"ports", ExecutarPorts, kAjudaPorts, 0, 0, 0, 0},
};

int ErroDeUso(const char* comando, const char* mensagem) {
    if (comando != nullptr)
        std::fprintf(stderr, "vornbal %s: %s\nTry 'vornbal %s --help' for more information.\n", comando, mensagem,
                     comando);
    else
        std::fprintf(stderr, "vornbal: %s\nTry 'vornbal --help' for more information.\n", mensagem);
    return Saida::Uso;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUso, stderr);
        return Saida::Uso;
    }
    const std::string_view primeiro = argv[1];
    if (primeiro == "--help" || primeiro == "-h") {
        std::fputs(kUso, stdout);
        return Saida::Ok;
    }
    if (primeiro == "--version") {
        std::puts("vornbal " VORNBAL_VERSION);
        return Saida::Ok;
    }
    const TComando* comando = nullptr;
    for (const auto& c : kComandos)
        if (primeiro == c.Nome) comando = &c;
    if (comando == nullptr) {
        const std::string mensagem = "unknown command '" + std::string(primeiro) + "'";
        return ErroDeUso(nullptr, mensagem.c_str());
    }

    try {
        const TOpcoes opcoes = LerOpcoes(*comando, argc - 1, argv + 1);
        if (opcoes.Ajuda) {
            std::fputs(comando->Ajuda, stdout);
            return Saida::Ok;
        }
        return comando->Executar(opcoes);
    } catch (const TErroUso& e) {
        return ErroDeUso(comando->Nome, e.what());
    } catch (const std::exception& e) {
        // The library's messages are shown as they stand.
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", e.what());
        return Saida::Erro;
    }
}
