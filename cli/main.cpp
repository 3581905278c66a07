// vornbal: reads a scale from a shell, doing what the test program's window
// does, through the public scale component only.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <string_view>
#include <vector>

#include "cli/Cli.h"
#include "cli/CliOpcoesTabela.h"
#include "device/VornSystemError.h"
#include "device/hid/VornHIDSysfs.h"
#include "util/VornSistema.h"

namespace {

using namespace vornbal::cli;

// Printed on standard output when help is asked for, and on standard error when no command was
// given. The text is kept by hand and is not built from kComandos, so a command added to that
// table must be added here too. serve, hid-scale and help appear here but have no row in the
// table, because main handles them itself.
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
    "  ports    list the serial ports, printers, USB and Bluetooth devices found\n"
    "  detect   find the model, baud and framing of the scale on a serial port\n"
    "  journal  check a sales journal, or void a sale in it: vornbal journal\n"
    "           verify FILE, vornbal journal void FILE ID --reason TEXT;\n"
    "           make the key that signs sales: vornbal journal key --new FILE\n"
    "  hid-scale  tell udev whether a hidraw node is a scale: vornbal hid-scale NAME\n"
    "  serve    share scales with web pages over local HTTP\n"
    "  help     describe a command: vornbal help COMMAND\n"
    "\n"
    "'vornbal help COMMAND' or 'vornbal COMMAND --help' describes each command;\n"
    "every command takes --json: one JSON object per line, errors included\n"
    "({\"error\":\"...\"} on standard output).\n"
    "Exit status: 0 a weight above 0 (or price acknowledged, listing done);\n"
    "3 any other reading: a result code of 0 or below, no reply, a reply that\n"
    "holds no weight (or price not acknowledged or not answered);\n"
    "2 the library raised an error; 1 a usage error.\n";

// A macro and not a constant, because the help texts splice it in by joining adjacent string
// literals, which a const char* cannot do. It ends in a newline, so whatever literal follows
// starts on a fresh line. read, watch and price share it, so an edit here changes all three texts.
#define VORNBAL_OPCOES_SERIAIS                                                  \
    "  -b, --baud N              baud rate, 50 to 4000000 (default 9600)\n"     \
    "  --data N                  data bits, 5 to 8 (default 8)\n"               \
    "  --parity P                none, odd, even, mark or space\n"              \
    "  --stop S                  stop bits: 1, 1.5 or 2\n"                      \
    "  --handshake H             none, xon/xoff, rts/cts or dtr/dsr\n"          \
    "  --params \"BAUD=4800 ...\"  serial parameter string (BAUD= DATA= PARITY=\n" \
    "                            STOP= HANDSHAKE= HARDFLOW SOFTFLOW\n"          \
    "                            MAXBANDWIDTH= SENDBYTESCOUNT=\n"               \
    "                            SENDBYTESINTERVAL=); the options above\n"      \
    "                            given with it override its values\n"

// Shared by the help of read, watch and price, the commands whose table row requires both a model
// and a port. detect words --port differently, since there it may be repeated or left out, and
// decode needs no port at all.
#define VORNBAL_MODELO_PORTA                                                    \
    "  -m, --model M             model name (case ignored) or ordinal; see\n"   \
    "                            'vornbal models'\n"                            \
    "  -p, --port P              COM1, /dev/ttyUSB0, /dev/pts/4,\n"             \
    "                            TCP:host:port, USB:name, /dev/hidraw0,\n"    \
    "                            NULL, ...\n"

// Shared by read and watch only. price takes some of the same options but prints a different JSON
// object, so its help spells out --log, --device-log and --json itself.
#define VORNBAL_LEITURA                                                         \
    "  --pos-ini N               generic model: where the weight starts\n"      \
    "                            in the reply (1-based), 0 to 1000000\n"        \
    "  --pos-fim N               generic model: how many characters it has,\n"  \
    "                            0 to 1000000\n"                                \
    "  --log FILE                driver log\n"                                  \
    "  --device-log FILE         device log\n"                                  \
    "  --capture FILE            record the line's traffic, timed, and each\n" \
    "                            reading, as JSON lines (8 MiB, then FILE.1)\n" \
    "  --decimal-separator C     decimal separator of the weights printed\n"   \
    "                            (default .; --json keeps .) and of the\n"     \
    "                            numbers in the driver log (default: the\n"    \
    "                            locale's); replies are read with . and ,\n"  \
    "                            alike\n"                                      \
    "  --json                    one JSON object: weight, unit (kg or raw),\n" \
    "                            reply, status (ok, zero, unstable, negative,\n" \
    "                            overload, no-reply, invalid, time-out, error)\n"

// The tab-separated columns described here are what scripts split on, so the text and the output
// of ExecutarModels have to change together.
constexpr const char* kAjudaModels =
    "Usage: vornbal models [--json]\n"
    "List the scale models: ordinal, TAB, name, TAB, the driver's model name,\n"
    "TAB, unit, TAB, price. The unit is kg, or raw for the models that report\n"
    "the number as the scale sends it, unscaled (balToledo9091_8530_8540 reads\n"
    "1250 for 1,250 kg). The last column is \"price\" for the models that take\n"
    "a price per kilogram ('vornbal price'), \"-\" for the others; --json gives\n"
    "it as \"price\": true or false.\n";

// Kept out of kComandos, so two places print it directly: ClassificarHID for --help and main for
// "help hid-scale". The exit statuses differ from the general ones in kUso: 1 here means "not a
// scale", not a usage error. In the sample rule udev replaces %k with the kernel name of the node,
// such as hidraw0, and PROGRAM matches when the exit status is 0.
constexpr const char* kAjudaHidScale =
    "Usage: vornbal hid-scale NAME\n"
    "Tell whether the hidraw node NAME (hidraw0 or /dev/hidraw0) is a scale:\n"
    "whether its report descriptor, read from sysfs\n"
    "(/sys/class/hidraw/NAME/device/report_descriptor), declares the Scale usage\n"
    "page (0x8D). Prints nothing and opens no device. Exit status: 0 a scale,\n"
    "1 not a scale, 2 a bad name or a descriptor that cannot be read.\n"
    "For a udev rule that lets group dialout read the scales:\n"
    "  SUBSYSTEM==\"hidraw\", PROGRAM=\"/usr/bin/vornbal hid-scale %k\", "
    "GROUP=\"dialout\", MODE=\"0660\"\n"
    "VORNBAL_SYSFS_ROOT names another sysfs tree to look in.\n";

// In the closing example [STX] is character 1, so the weight starts at 2 and its six characters
// are 01.250. In the balHID report the weight is the last two bytes, low byte first: E8 03 is
// 0x03E8, which is 1000.
constexpr const char* kAjudaDecode =
    "Usage: vornbal decode --model M [OPTIONS] REPLY...\n"
    "Decode each REPLY in order with one driver, as if a read had received it\n"
    "from the scale, and print one result per line: framed as the line frames\n"
    "it, the newest frame decides (the models whose readings need several\n"
    "frames to agree need them all in one REPLY); a REPLY without a whole\n"
    "frame is a time-out, -9.\n"
    "\n"
    "REPLY is written as the logs show bytes: printable characters stand for\n"
    "themselves; [STX] [ETX] [CR] [LF] [ENQ] [ACK] [NAK] ... and [n] (n from 0\n"
    "to 255) stand for one byte each; other bracketed text is literal.\n"
    "\n"
    "  -m, --model M             model name (case ignored) or ordinal\n"
    "  --pos-ini N               generic model: where the weight starts\n"
    "  --pos-fim N               generic model: how many characters it has\n"
    "  --decimal-separator C     decimal separator of the weights printed\n"
    "                            (default .; --json keeps .); replies are read\n"
    "                            with . and , alike\n"
    "  --hex                     each REPLY is hexadecimal bytes (\"02 31 03\");\n"
    "                            always so for balHID, whose REPLY is a HID\n"
    "                            report (\"03 04 02 00 E8 03\": 1000 g)\n"
    "  --json                    one JSON object per reply, as read --json\n"
    "\n"
    "  --capture FILE            decode a capture (read --capture) instead:\n"
    "                            each reading's chunks in turn, with the\n"
    "                            model recorded unless --model names another,\n"
    "                            printing weight, TAB, reply (--json adds what\n"
    "                            was read when it was recorded)\n"
    "\n"
    "Put -- before replies that begin with \"-\".\n"
    "\n"
    "Example: vornbal decode --model balNenhum --pos-ini 2 --pos-fim 6 "
    "'[STX]01.250[CR]'\n";

// The time-out line stands outside the shared macros because watch, which uses the same macros,
// has no such option. The --sale part belongs to read alone, as do the gVenda and gAssinar flags
// in its table row.
constexpr const char* kAjudaRead =
    "Usage: vornbal read --model M --port P [OPTIONS]\n"
    "Read one weight and print it, then the reply as the logs show it.\n"
    "\n" VORNBAL_MODELO_PORTA
    "  -t, --timeout MS          read time-out, 1 to 86400000 (default 2000)\n" VORNBAL_OPCOES_SERIAIS VORNBAL_LEITURA
    "\n"
    "Results: a weight in kg, or a code: 0 an empty plate or no usable reply,\n"
    "-1 unstable, -2 negative, -9 no reply, an unfinished or unusable one, or a\n"
    "read error, -10 overload. --json's status tells them apart; its weight\n"
    "is the negative weight itself where the reply carried one.\n"
    "\n"
    "  --sale                    a sale-grade weight: read until the weight has\n"
    "                            settled (within 5 g for --settle), is at least\n"
    "                            --min and is not the last sale's weight again\n"
    "                            unless the plate was cleared; the time-out\n"
    "                            bounds it all. Refused: exit status 3, the\n"
    "                            reason on standard error (unstable, under-zero,\n"
    "                            overload, below-minimum, same-weight, no-reply,\n"
    "                            invalid, timeout), and nothing on standard\n"
    "                            output but the --json object with \"reason\"\n"
    "  --min KG                  the least weight to sell (default 0.1)\n"
    "  --settle MS               how long the weight must hold (default 300)\n"
    "  --journal FILE            append each sale to FILE, synced before the\n"
    "                            weight is printed, hash-chained, and keep\n"
    "                            there the last sale across runs; ids are the\n"
    "                            file's name and a number (\"balcao-12\", in\n"
    "                            --json's \"id\"). Another program on it is\n"
    "                            waited for within the time-out\n"
    "  --journal-rotate SIZE     when a sale would grow the journal past SIZE\n"
    "                            (bytes, or with K or M: 10M), move it to\n"
    "                            FILE.N (the first number free) and begin FILE\n"
    "                            again with a seal that continues its chain,\n"
    "                            ids and last sale\n"
    "  --journal-key FILE        sign each journal line with the secret key in\n"
    "                            FILE (journal key --new); --json then has\n"
    "                            \"journal\": the signed line and its key\n"
    "  --wait                    when the weight is the last sale's again,\n"
    "                            keep reading within the time-out until the\n"
    "                            plate is seen cleared and an item settles;\n"
    "                            without it that is refused at once\n"
    "                            (same-weight, naming the sale: --json's\n"
    "                            \"collides\" with its id and time)\n"
    "balToledo9091_8530_8540 reports the number as the scale sends it,\n"
    "unscaled: 1250 for 1,250 kg (see 'vornbal models'); --sale refuses it.\n";

// Lists no --timeout, in step with the table row, which takes gTimeout out of kLeitura.
// --interval, --count, --seconds and --poll are what watch adds to the options it shares with
// read.
constexpr const char* kAjudaWatch =
    "Usage: vornbal watch --model M --port P [OPTIONS]\n"
    "Monitor the scale and print one line per reading: weight, TAB, reply.\n"
    "Ends after --count readings or --seconds, on SIGINT or SIGTERM, or with\n"
    "exit status 2 when the device fails. Each reading takes what the scale has\n"
    "sent when a tick finds bytes waiting. The models read by request (all but\n"
    "balLider, balLibratek, balPrecision, balLenkeLK2500 and balHID) send\n"
    "nothing on their own unless the scale is set to: watch them with --poll.\n"
    "\n" VORNBAL_MODELO_PORTA VORNBAL_OPCOES_SERIAIS VORNBAL_LEITURA
    "  --interval MS             monitoring interval, 1 to 86400000 (default\n"
    "                            200)\n"
    "  --count N                 stop after N readings, 1 to 1000000000000\n"
    "  --seconds S               stop after S seconds, above 0 up to 1000000\n"
    "  --poll                    request a weight every interval, for scales\n"
    "                            that only answer requests\n";

// VALUE is an operand, not an option, and the table row asks for exactly one. Here --timeout
// bounds the wait for the acknowledgement, hence its own wording instead of the line in read's
// help.
constexpr const char* kAjudaPrice =
    "Usage: vornbal price --model M --port P [OPTIONS] VALUE\n"
    "Send a price per kilogram, 0,00 to 9999,99: digits, then \".\" or \",\"\n"
    "and at most two decimals (9,99 9.99 9). Anything else is a usage error\n"
    "and nothing is sent. Exit status 3 when the scale does not acknowledge\n"
    "the price or does not answer.\n"
    "\n" VORNBAL_MODELO_PORTA
    "  -t, --timeout MS          time-out for the acknowledgement, 1 to 86400000\n"
    "                            (default 2000)\n" VORNBAL_OPCOES_SERIAIS
    "  --log FILE                driver log\n"
    "  --device-log FILE         device log\n"
    "  --json                    one JSON object: price, acknowledged, message\n";

// One text for three actions, since verify, void and key share a single row in kComandos and are
// told apart by ExecutarJournal. The exit statuses are given per action because 3 (a wrong line)
// applies to verify alone.
constexpr const char* kAjudaJournal =
    "Usage: vornbal journal verify FILE... [--key FILE.pub] [--json]\n"
    "       vornbal journal void FILE ID --reason TEXT [--journal-key FILE]\n"
    "                            [--timeout MS] [--json]\n"
    "       vornbal journal key --new FILE [--json]\n"
    "       vornbal journal key FILE.pub [--json]\n"
    "verify walks a sales journal's chain of hashes (written by read --sale\n"
    "--journal or vornbal serve's journal=FILE) and names the first line that\n"
    "was changed, removed, inserted or moved. What a crash leaves at the end, a\n"
    "last line cut short or NUL bytes (a power loss), is said but is no breach:\n"
    "the next sale removes it. Anything else at the end (text, bytes that begin\n"
    "no line of ours) is damage, and the journal takes no sale until it is\n"
    "mended. A symbolic link is refused, as the writer refuses it.\n"
    "Exit status: 0 the chain is whole, 3 a line is wrong, 2 the file cannot\n"
    "be read (missing, a folder, a link). --json: file, whole, lines, cut,\n"
    "line (the wrong one), sales, voids, signed, signatures_checked, message.\n"
    "Several files are a rotated journal, oldest first (FILE.1 FILE.2 FILE):\n"
    "each after the first must begin with a seal that follows the last line\n"
    "of the one before.\n"
    "  --key FILE.pub            every line must be signed by this key: the\n"
    "                            first that is not (unsigned, another key, a\n"
    "                            line or hash rewritten) is the wrong line.\n"
    "                            Without it, signatures are read, not checked\n"
    "\n"
    "void appends a chained, synced line saying sale ID is void: a sale the\n"
    "point of sale never received (stopped between the journal and its output).\n"
    "A voided sale no longer blocks the same weight. It takes the journal's\n"
    "lock as a writer does, waiting for it up to --timeout (default 2000 ms).\n"
    "  --reason TEXT             why, for whoever audits the journal (required,\n"
    "                            1 to 1000 bytes)\n"
    "  --journal-key FILE        sign the void line, as the journal's sales are\n"
    "Exit status: 0 voided, 1 no --reason, 2 no such sale, voided already, or\n"
    "the journal cannot be opened, is damaged or in use.\n"
    "\n"
    "key --new FILE makes an Ed25519 key pair for signing sales: the secret key\n"
    "in FILE (mode 0600; a key file is never overwritten) and the public key in\n"
    "FILE.pub, and prints the public key's fingerprint (the first 16 hex digits\n"
    "of its SHA-256) to compare with the one a checker holds. key FILE.pub\n"
    "prints the fingerprint of a public key. Exit status 0, 2 when a file exists\n"
    "or cannot be written or read. --json: secret, public, key (the public key\n"
    "in hex), fingerprint.\n";

// Each line printed is meant to be passed back as --port, so what could not be looked at goes to
// standard error and leaves the list usable by a script.
constexpr const char* kAjudaPorts =
    "Usage: vornbal ports [--json]\n"
    "List the serial ports found, then RAW:<name> for each installed printer,\n"
    "the USB devices (\"USB:\" names: HID scales first, found by the Scale\n"
    "usage page their report descriptor declares, whatever their vendor, then\n"
    "printers, serial adapters and known devices) and the paired Bluetooth devices\n"
    "(BTH:name), one per line, usable as --port. Ports that could not be looked\n"
    "at for lack of permission are named on standard error, with the group that\n"
    "owns them; without Bluetooth the reason is written there too.\n"
    "VORNBAL_SYSFS_ROOT names another sysfs tree to look in.\n";

// The promise that nothing is written to a port the user did not name is why --port is optional
// here, and why the table row lists gPort as accepted but not as required. The quoted "nenhuma
// balança encontrada" holds a non-ASCII letter, so this source has to keep its encoding when
// edited.
constexpr const char* kAjudaDetect =
    "Usage: vornbal detect [--port P]... [--models M,...] [--bauds B,...] [--known KG]\n"
    "                      [--json] [--write-config FILE]\n"
    "Find which scale model talks on each port, at which baud and framing.\n"
    "Each rate is first listened to, writing nothing, for a scale that sends on\n"
    "its own; then each model's own request is sent, once per rate for all the\n"
    "models that share it (ENQ, P, W, {RW}, ENQ D05). A model counts when three\n"
    "of its frames (or replies) in a row each have exactly the form its scales\n"
    "send and decode, by its driver, to the same weight, zero or state. Models\n"
    "that read the scale alike are named together, the most specific first;\n"
    "when they read it differently (a weight ten times off, a state missed) the\n"
    "port is \"ambiguous\": each is listed with what it read and none is named.\n"
    "An echoing modem or terminal, a GPS, a printer, line noise or a silent port\n"
    "is \"nenhuma balança encontrada\", never a model. The framing is read from\n"
    "the eighth bit of what the scale sends (8N1, 7E1 or 7O1); one stop bit\n"
    "reads a line of two. A port another program holds (a lock, or open in\n"
    "another process) is not tried, and the holder is named.\n"
    "\n"
    "  -p, --port P              a port to try: serial (COM1, /dev/ttyUSB0,\n"
    "                            /dev/serial/by-id/...) or a serial-to-Ethernet\n"
    "                            converter (TCP:host:port, listened to and\n"
    "                            asked without rates); may be repeated.\n"
    "                            Without it, the serial ports 'vornbal ports'\n"
    "                            lists that no other program holds are only\n"
    "                            listened to: nothing is written to a port not\n"
    "                            named, nor to one another program holds\n"
    "  --models M,...            the models to try (default: all but\n"
    "                            balNenhum and balGenerica, whose reply is the\n"
    "                            window the user sets)\n"
    "  --bauds B,...             the rates to try, in order (default\n"
    "                            9600,4800,2400,19200)\n"
    "  --known KG                the weight placed on the plate, in the model's\n"
    "                            unit: only the models that read it, stable,\n"
    "                            are kept (settles an ambiguous port)\n"
    "  --json                    one JSON object per port: port, found,\n"
    "                            ambiguous, model (when one is named), also\n"
    "                            (the models that read it alike), baud,\n"
    "                            data_bits, parity, stop_bits (serial ports),\n"
    "                            confidence (confirmed or ambiguous), asked,\n"
    "                            request, frame, weight, unit, status (when one\n"
    "                            is named), candidates (each model with its\n"
    "                            weight, unit, status and frames); or message\n"
    "                            when none was found\n"
    "  --write-config FILE       write the scales whose model was named as a new\n"
    "                            'vornbal serve' configuration file ([scale ID]\n"
    "                            sections); ambiguous ports are left out; an\n"
    "                            existing file is never overwritten\n"
    "\n"
    "A progress line for each step goes to standard error, with the most one\n"
    "port may take: at the default rates, 20 s at most, less when a scale\n"
    "that sends on its own is heard early. Plain output, a line per port:\n"
    "port, TAB, model (those that read alike after \" or \"), TAB, baud and\n"
    "framing (tcp for a TCP port), TAB, what it reads (\"1.25 kg ok\"; each\n"
    "model's, after \"; \", when ambiguous), TAB, confirmed or ambiguous, TAB,\n"
    "the frame that decided it. Exit status 0 when a model was named, 3 when\n"
    "none (no scale, or an ambiguous one), 2 when a port could not be opened\n"
    "or another program holds it.\n";

// Options common to read and watch, one bit per group, joined with |. Each row then adds or
// removes groups: read adds gVenda and gAssinar, and watch clears gTimeout with & ~gTimeout and
// adds gWatch. A group added here reaches both commands.
constexpr unsigned kLeitura = gModel | gPort | gTimeout | gSerial | gJanela | gLog | gCaptura | gSeparador | gJson;

// One row per command that goes through LerOpcoes: name, function, help text, option groups
// accepted, groups required, fewest and most operands (-1 for no upper limit), and the wording for
// the operand. price has 1, 1 for its single VALUE; journal has 2, -1, since "verify FILE" is
// already two words and verify takes several files. main hands the whole row to LerOpcoes, so a
// new command needs a row here and no new branch there.
constexpr TComando kComandos[] = {
    {"models", ExecutarModels, kAjudaModels, gJson, 0, 0, 0, ""},
    // The model and the replies may come from a capture instead.
    {"decode", ExecutarDecode, kAjudaDecode, gModel | gJanela | gSeparador | gHex | gCaptura | gJson, 0, 0, -1,
     "REPLY, the reply to decode"},
    {"read", ExecutarRead, kAjudaRead, kLeitura | gVenda | gAssinar, gModel | gPort, 0, 0, ""},
    // A watch has no time-out of its own: it ends by --count or --seconds.
    {"watch", ExecutarWatch, kAjudaWatch, (kLeitura & ~gTimeout) | gWatch, gModel | gPort, 0, 0, ""},
    {"price", ExecutarPrice, kAjudaPrice, gModel | gPort | gTimeout | gSerial | gLog | gCaptura | gJson, gModel | gPort,
     1, 1,
     "VALUE, the price per kilogram"},
    {"ports", ExecutarPorts, kAjudaPorts, gJson, 0, 0, 0, ""},
    {"journal", ExecutarJournal, kAjudaJournal, gJson | gAnular | gTimeout | gChave | gConferir | gAssinar, 0, 2, -1,
     "verify FILE, void FILE ID or key --new FILE"},
    {"detect", ExecutarDetect, kAjudaDetect, gPort | gDetect | gJson, 0, 0, 0, ""},
};

// Looks a command up by its exact name, case included. The result points into kComandos, which
// lives as long as the program, so callers may keep it and must not free it.
const TComando* AcharComando(std::string_view nome) {
    // The reference matters: with a copy, &c would point to a local that is gone once the function
    // returns.
    for (const auto& c : kComandos)
        if (nome == c.Nome) return &c;
    // Also the answer for serve, hid-scale and help, which have no row. Callers must test for null
    // before using the result.
    return nullptr;
}

// With --json every answer is a JSON object on standard output, errors too.
bool PedeJson(int argc, char** argv) {
    // Starts at 2 to skip the program and the command name. The arguments are scanned directly,
    // ahead of LerOpcoes, so that an unknown command or an error raised while parsing can still be
    // reported as JSON.
    for (int i = 2; i < argc; ++i) {
        // A view, so that the comparisons below look at the characters and not at the pointers.
        const std::string_view a = argv[i];
        // After -- the words are operands, not options: in "decode --model M -- --json" the last
        // word is a reply to decode and does not ask for JSON.
        if (a == "--") break;
        if (a == "--json") return true;
    }
    return false;
}

// Reports one error in the form the caller asked for and hands the status back, so that a caller
// can report and return in a single statement. With JSON the message goes to standard output,
// where a program reading the results will find it; otherwise it goes to standard error.
int Erro(bool json, int status, const std::string& mensagem) {
    // Standard output is buffered when it is a pipe or a file, and standard error is not. Without
    // this flush, results printed before the failure would show up after the message when both
    // streams go to the same place.
    std::fflush(stdout);
    if (json)
        Linha(TObjetoJson().Texto("error", mensagem).Fechar());
    else
        std::fprintf(stderr, "%s\n", mensagem.c_str());
    return status;
}

// `vornbal serve` is its own program, installed beside this one: the HTTP
// server's libraries would otherwise load with every read.
int Servir(char** argv) {
    // The folder is joined to the name with nothing in between, so PastaDoPrograma has to end in a
    // slash. The string must also stay alive and unchanged until execv, because the first argument
    // below points into it.
    const std::string programa = vornbal::PastaDoPrograma() + "vornbal-serve";
    // execv wants an array of char* but does not modify the strings, which is why the const can be
    // cast away. By convention the first element is the name of the program being run.
    std::vector<char*> argumentos{const_cast<char*>(programa.c_str())};
    // Skips the program name and the word serve, then copies up to the null that ends argv.
    // "vornbal serve --help" becomes the server's path followed by --help. Both callers pass at
    // least two entries before that null; with fewer, argv + 2 would start beyond it.
    for (char** a = argv + 2; *a != nullptr; ++a) argumentos.push_back(*a);
    // execv finds the end of the list by this null pointer, as it is given no count.
    argumentos.push_back(nullptr);
    ::execv(programa.c_str(), argumentos.data());
    // Reached only when execv failed, since on success the server has replaced this process and
    // its exit status is the one the shell sees. errno is saved at once because the calls that
    // follow may change it.
    const int erro = errno;
    // A missing program gets advice on how to build it; other causes, such as no permission to
    // execute, are shown with the system's own text.
    if (erro == ENOENT)
        std::fprintf(stderr,
                     "vornbal serve: this build has no server (%s is missing); build it with "
                     "./scripts/demo --serve, or with 'ninja vornbal_serve' in the build folder\n",
                     programa.c_str());
    else
        std::fprintf(stderr, "vornbal serve: cannot run %s: %s\n", programa.c_str(),
                     vornbal::SystemErrorText(erro).c_str());
    // The failure has already been reported on standard error, so main returns this status as it
    // is.
    return Saida::Erro;
}

// For udev's PROGRAM: nothing printed, the answer in the exit status
// alone, and the name taken as it stands (no options).
int ClassificarHID(int argc, char** argv) {
    // Help is recognised only as the sole argument, and it is the one case in which this function
    // prints anything.
    if (argc == 3 && (std::string_view(argv[2]) == "--help" || std::string_view(argv[2]) == "-h")) {
        std::fputs(kAjudaHidScale, stdout);
        return 0;
    }
    // Exactly one NAME is expected, so argc is 3 with the program and the command. A wrong count
    // ends silently with 2, the status the help gives for a bad name, because this command prints
    // no errors.
    if (argc != 3) return 2;
    // The three outcomes become the numbers promised in the help text. They are written as plain
    // literals because they do not follow the meanings of Saida: 1 is an ordinary answer here.
    // udev rules depend on them, so they must not be renumbered.
    switch (vornbal::ClassificarHidraw(vornbal::SysfsRoot(), argv[2])) {
        case vornbal::TBalancaHID::Balanca: return 0;
        case vornbal::TBalancaHID::Outro: return 1;
        case vornbal::TBalancaHID::Ilegivel: return 2;
    }
    // Reached only if the value is none of the three above. It counts as unreadable, so a rule
    // never takes the node for a scale by default.
    return 2;
}

// Reports a mistake in the command line. comando is null when the mistake belongs to no known
// command, and the hint then points to the general help. json defaults to false for the errors of
// "help", which does not look for --json.
int ErroDeUso(const char* comando, const char* mensagem, bool json = false) {
    // The JSON object carries the message alone, without the command's name or the hint, which are
    // meant for a person at a terminal.
    if (json) return Erro(true, Saida::Uso, mensagem);
    // The two forms are kept apart because passing a null pointer to %s is undefined. With a
    // command the text reads "vornbal read: ..." and suggests 'vornbal read --help'.
    if (comando != nullptr)
        std::fprintf(stderr, "vornbal %s: %s\nTry 'vornbal %s --help' for more information.\n", comando, mensagem,
                     comando);
    else
        std::fprintf(stderr, "vornbal: %s\nTry 'vornbal --help' for more information.\n", mensagem);
    return Saida::Uso;
}

}  // namespace

// Picks what to run from the first word and returns its result as the exit status. The words
// handled here (help flags, --version, help, serve, hid-scale) are tried first; the rest are
// looked up in kComandos, parsed by LerOpcoes and run through the row's Executar. Exceptions
// derived from std::exception thrown while parsing or running are turned into a message and a
// status at the end.
int main(int argc, char** argv) {
    // Has to come before argv[1] is read, since building a string_view from a null pointer is
    // undefined. Running without a command is a usage error, so the text goes to standard error
    // and does not mix with output a script may be collecting.
    if (argc < 2) {
        std::fputs(kUso, stderr);
        return Saida::Uso;
    }
    const std::string_view primeiro = argv[1];
    if (primeiro == "--help" || primeiro == "-h") {
        std::fputs(kUso, stdout);
        return Saida::Ok;
    }
    // VORNBAL_VERSION must expand to a string literal, because it is joined to the text before it
    // at compile time.
    if (primeiro == "--version") {
        std::puts("vornbal " VORNBAL_VERSION);
        return Saida::Ok;
    }
    // Only the two-word and three-word forms are valid: "help" alone and "help COMMAND". Nothing
    // is opened or run for a command in the table; its text is simply printed.
    if (primeiro == "help") {
        if (argc == 2) {
            std::fputs(kUso, stdout);
            return Saida::Ok;
        }
        // hid-scale and serve have no row in kComandos, so they must be dealt with before the
        // lookup below, which would call them unknown.
        if (argc == 3 && std::string_view(argv[2]) == "hid-scale") {
            std::fputs(kAjudaHidScale, stdout);
            return Saida::Ok;
        }
        // The server's help is not held in this program, so the server itself is run to print it.
        if (argc == 3 && std::string_view(argv[2]) == "serve") {
            // Laid out like the argv of "vornbal serve --help", because Servir drops the first two
            // entries and stops at the null. Only --help is passed on.
            char* ajuda[] = {argv[0], argv[2], const_cast<char*>("--help"), nullptr};
            return Servir(ajuda);
        }
        const TComando* assunto = AcharComando(argv[2]);
        // A word too many is an error even when the first one is known. The message names the
        // offending word: "help read price" complains about price, while "help foo bar" complains
        // about foo.
        if (assunto == nullptr || argc > 3) {
            const std::string mensagem =
                "help: unknown command '" + std::string(argc > 3 && assunto != nullptr ? argv[3] : argv[2]) + "'";
            return ErroDeUso(nullptr, mensagem.c_str());
        }
        std::fputs(assunto->Ajuda, stdout);
        return Saida::Ok;
    }
    // Handed over before any option is read, because the options after serve belong to the server
    // and LerOpcoes would not know them.
    if (primeiro == "serve") return Servir(argv);
    // Also ahead of the option parser, so that NAME reaches the classifier untouched and no
    // parsing error is printed.
    if (primeiro == "hid-scale") return ClassificarHID(argc, argv);
    const TComando* comando = AcharComando(primeiro);
    // Worked out before the command is checked, so that "vornbal foo --json" gets its
    // unknown-command error as a JSON object.
    const bool json = PedeJson(argc, argv);
    if (comando == nullptr) {
        const std::string mensagem = "unknown command '" + std::string(primeiro) + "'";
        return ErroDeUso(nullptr, mensagem.c_str(), json);
    }

    // Declared outside the try so that the last handler can still read the port. If LerOpcoes
    // throws, the assignment never happens and this keeps its initial state.
    TOpcoes opcoes;
    try {
        // Shifted by one, so that LerOpcoes sees the command's name where a program's name would
        // stand and the options start at index 1.
        opcoes = LerOpcoes(*comando, argc - 1, argv + 1);
        // Checked before Executar, so asking for help never touches a device or a file of the
        // command.
        if (opcoes.Ajuda) {
            std::fputs(comando->Ajuda, stdout);
            return Saida::Ok;
        }
        // What the command returns becomes the exit status unchanged, so each Executar function is
        // responsible for the 0 and 3 described in kUso.
        return comando->Executar(opcoes);
    } catch (const TErroUso& e) {
        // Handlers are tried in order, so this one must stay ahead of the general one for usage
        // mistakes to get the usage status and the pointer to the command's help. It also catches
        // a TErroUso thrown by the command itself after parsing.
        return ErroDeUso(comando->Nome, e.what(), json);
    } catch (const std::exception& e) {
        // The library's messages are shown as they stand. The serial
        // transport words a refused open as "in use or access denied"; when
        // the device's permissions are the cause, a hint follows on
        // standard error in either mode.
        const int status = Erro(json, Saida::Erro, e.what());
        // Without a port there is nothing to look up, as when the command takes none. An empty
        // hint means there is nothing to add, and no blank line is printed.
        const std::string dica = opcoes.Porta ? DicaDePermissao(*opcoes.Porta) : std::string();
        if (!dica.empty()) std::fprintf(stderr, "%s\n", dica.c_str());
        // The status was fixed before the hint was looked up, so the hint adds text but does not
        // change the result.
        return status;
    }
}
