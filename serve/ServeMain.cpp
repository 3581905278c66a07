// vornbal-serve, run as `vornbal serve`: owns scales, each on a thread of
// its own, and shares them with web pages over local HTTP.

#include <arpa/inet.h>
#include <getopt.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <string_view>

#include "cli/CliSinais.h"
#include "serve/ServeDispositivos.h"
#include "serve/ServeHttp.h"
#include "serve/ServeMqtt.h"
#include "util/VornUtil.h"

namespace {

using namespace vornbal;
using namespace vornbal::cli;

// How long the closing waits for each scale's work under way.
constexpr int kEsperaAoParar = 500;

// Printed whole to standard output by main. The options it describes are the ones in kOpcoes, so a
// change to either needs the other changed too.
constexpr const char* kAjuda =
    "Usage: vornbal serve (--scale ID=MODEL@PORT[,key=value...] | --config FILE)... [OPTIONS]\n"
    "Keep one or more scales open, monitored and reconnected, and share them\n"
    "with web pages and other programs over local HTTP, with JSON bodies.\n"
    "\n"
    "  --scale ID=MODEL@PORT[,key=value...]\n"
    "                            a scale; repeat for more. ID: ASCII letters,\n"
    "                            digits, '-' and '_'. MODEL and PORT as for\n"
    "                            'vornbal read'.\n"
    "                            Keys: the long options of 'vornbal read' (baud,\n"
    "                            data, parity, stop, handshake, params, timeout,\n"
    "                            pos-ini, pos-fim, log, device-log), plus\n"
    "                            interval=MS (monitoring, default 200) and\n"
    "                            poll=yes (ask for a weight every interval, for\n"
    "                            scales that only answer requests) and\n"
    "                            journal=FILE (the sales journal of its\n"
    "                            sale-grade weights) and journal-key=FILE (the\n"
    "                            secret key that signs its lines; a sale's answer\n"
    "                            then carries its signed line; a name without a\n"
    "                            folder is read from $CREDENTIALS_DIRECTORY when\n"
    "                            set), journal-rotate=SIZE (as read's\n"
    "                            --journal-rotate) and name=TEXT (what the\n"
    "                            page shows instead of the id: any UTF-8 text,\n"
    "                            also given as 'name' in the JSON)\n"
    "  --config FILE             scales and settings from an INI file (see the\n"
    "                            README): [serve] with listen, allow-origin,\n"
    "                            token-file, token, decimal-separator and the\n"
    "                            mqtt settings below (mqtt, mqtt-prefix, ...); one\n"
    "                            [scale ID] per scale with model, port and the\n"
    "                            keys above. Options given on the command line\n"
    "                            override [serve]\n"
    "  --listen ADDR:PORT        where to listen (default 127.0.0.1:8787; port 0\n"
    "                            takes a free one). Anything but a loopback\n"
    "                            address lets other computers weigh and set\n"
    "                            prices: set a token then\n"
    "  --allow-origin ORIGIN     let pages from ORIGIN (https://pos.example.com)\n"
    "                            call from another origin; repeat for more. Other\n"
    "                            origins are refused (403)\n"
    "  --token-file FILE         require 'Authorization: Bearer TOKEN' on every\n"
    "                            request but the page itself; the token is the\n"
    "                            first line of FILE, which others must not be\n"
    "                            able to read\n"
    "  --token TOKEN             the same, given here; other users can see it in\n"
    "                            the process list, so prefer --token-file\n"
    "  --decimal-separator C     decimal separator for the decoders\n"
    "  --mqtt mqtt://HOST[:PORT] also publish every scale to an MQTT broker\n"
    "                            (mqtts:// for TLS; ports 1883 and 8883 by\n"
    "                            default): PREFIX/ID/state (retained),\n"
    "                            PREFIX/ID/reading (QoS 1), PREFIX/status\n"
    "                            (online, or offline as the last will); answers\n"
    "                            MQTT 5 requests on PREFIX/ID/weight/get and\n"
    "                            PREFIX/ID/price/set. Not on a response topic\n"
    "                            under the prefix's first level (vornbal/), under\n"
    "                            $ or with + or #; not a request the broker\n"
    "                            retained\n"
    "  --mqtt-prefix PREFIX      topic prefix (default vornbal/<host name>; no +\n"
    "                            or #, not beginning with $)\n"
    "  --mqtt-ca FILE            CA certificates for mqtts (default: the system's)\n"
    "  --mqtt-user USER          the broker user\n"
    "  --mqtt-password-file FILE its password, the first line of FILE, which\n"
    "                            others must not be able to read\n"
    "  --mqtt-allow-anonymous    answer requests over a connection without a\n"
    "                            user (by default only an authenticated\n"
    "                            connection takes requests)\n"
    "Options are taken by their whole names only: a shortened one is refused.\n"
    "\n"
    "HTTP:\n"
    "  GET  /                    a page with every scale's live weight\n"
    "  GET  /scales              every scale: id, name, model, port, unit (kg or\n"
    "                            raw), state (connected or disconnected), error,\n"
    "                            the last reading: weight, status, reply, time,\n"
    "                            ready (that weight is sale-grade now) and last\n"
    "                            (while its status is no-reply: the weight,\n"
    "                            status and time it last sent, else null)\n"
    "  GET  /scales/ID           one scale, the same fields\n"
    "  GET  /scales/ID/weight[?timeout=MS]\n"
    "                            read one weight now, as 'vornbal read --json'\n"
    "                            gives it; requests to one scale are served one\n"
    "                            at a time on its one open port\n"
    "  GET  /scales/ID/weight?sale=1[&min=KG][&settle=MS][&timeout=MS]\n"
    "                            a sale-grade weight: settled for MS (300),\n"
    "                            at least KG (0.1), not the last sale's weight\n"
    "                            unless the plate was cleared; the reading with\n"
    "                            its id, journaled first, or 409 with the reason\n"
    "                            (unstable, under-zero, overload, below-minimum,\n"
    "                            same-weight, no-reply, invalid, timeout;\n"
    "                            same-weight names the sale repeated in\n"
    "                            \"collides\"), or 422 for a model in raw counts\n"
    "  POST /scales/ID/price     {\"price\": \"9.99\"} (text, '.' or ','): answers\n"
    "                            price, acknowledged, message\n"
    "  GET  /scales/ID/events    Server-Sent Events: 'state' on connecting and\n"
    "                            when the connection changes, 'reading' when the\n"
    "                            weight or status changes; a comment every 15 s\n"
    "  GET  /events              the same for every scale\n"
    "  POST /detect              {\"port\": \"/dev/ttyUSB0\"} and optionally\n"
    "                            \"models\": [\"balToledo\", ...], \"bauds\": [9600, ...],\n"
    "                            \"known\": KG (the weight on the plate) and\n"
    "                            \"ask\": false (listen only; by default each\n"
    "                            model's request is also sent): which scale\n"
    "                            talks on a port no scale of this server uses,\n"
    "                            as 'vornbal detect --json' prints it, answered\n"
    "                            when the sweep ends (at most about 20 s). 409\n"
    "                            for a scale's port, a port being detected or\n"
    "                            one another program holds; 429 beyond 2 at\n"
    "                            once; 503 when the port cannot be opened\n"
    "Errors are {\"error\": \"...\"}: 400 bad request, 401 token, 403 host or\n"
    "origin, 404 unknown path or scale, 409 not a sale-grade weight or a port\n"
    "taken, 413 body over 4096 bytes, 422 the library refused, 429 too many\n"
    "detections, 500 the journal failed, 503 the device failed or is away, 504\n"
    "no turn in time.\n"
    "\n"
    "A scale that stops answering (3 polls unanswered, or, sending on its own,\n"
    "no frame for 5 of the gaps seen between its frames, 5 s before two were\n"
    "seen) turns status no-reply and not ready, with a 'reading' event; it\n"
    "comes back when it speaks again.\n"
    "A scale whose device fails is closed and tried again after 1 s, then\n"
    "after a pause that doubles up to 30 s, or at once when its serial port\n"
    "(or any HID port) is plugged in; the others keep working. A scale named by a USB\n"
    "adapter's node (/dev/ttyUSB0) follows that adapter to the node it gets\n"
    "when plugged in again, by its /dev/serial/by-id name. Messages\n"
    "go to standard error. SIGINT or SIGTERM close every scale and exit 0;\n"
    "a detection under way is abandoned at its next step (a few seconds at\n"
    "most): its port is closed, given back its settings, and its client\n"
    "answered 503.\n";

// Numbered from 300, above any character code, so a long option can't be taken for 'h', 'V', or
// the ':' and '?' by which getopt_long reports errors. The broker's options share oMqtt and are
// told apart by their index in the table.
enum : int { oScale = 300, oConfig, oListen, oAllowOrigin, oToken, oTokenFile, oSeparador, oMqtt };

// getopt_long takes any unique beginning of a long option's name, so
// "--mqtt-password SECRET" would be --mqtt-password-file, and the password
// named in the error about its file. Options are taken by their whole names
// only; a value is never repeated in a message, as it may be a secret.
void ConferirNomesInteiros(int argc, char** argv, const option* opcoes) {
    // Walks the arguments as getopt_long will, but reads nothing from them: it returns quietly or
    // throws TErroUso at the first name not in the table.
    for (int i = 1; i < argc; ++i) {
        const std::string_view dado = argv[i];
        // What follows a bare "--" is no option for getopt either; LerArgumentos refuses it later
        // as an unexpected argument.
        if (dado == "--") return;
        if (!dado.starts_with("--")) continue;
        // Cuts the dashes and any value: in "--listen=[::1]:80" the '=' is at 8, so 6 characters
        // are taken, "listen". Without '=', npos - 2 is still longer than any argument and substr
        // stops at its end.
        const std::string_view nome = dado.substr(2, dado.find('=') - 2);
        const option* achada = nullptr;
        bool inicio = false;
        for (const option* o = opcoes; o->name != nullptr; ++o) {
            if (nome == o->name) achada = o;
            // Feeds just the hint in the message: "mqtt-pass" begins a real name, so the user is
            // told why it was refused, while "foo" gets the plain error.
            inicio = inicio || std::string_view(o->name).starts_with(nome);
        }
        // The message is built from nome, which ends before '=', so a value written there stays
        // out of it.
        if (achada == nullptr)
            throw TErroUso("unrecognized option '--" + std::string(nome) + "'" +
                           (inicio ? " (options are taken by their whole names only)" : ""));
        // Its value, however it looks, is no option.
        if (achada->has_arg == required_argument && dado.find('=') == std::string_view::npos) ++i;
    }
}

// When Ajuda or Versao is set, Config was left at its defaults and unchecked, so main has to look
// at the two flags before using it.
struct TArgumentos {
    bool Ajuda = false;
    bool Versao = false;
    TServeConfig Config;
};

// Works in two stages: getopt_long first collects options and values without acting on them, then
// they are applied in a fixed order: files, command line, broker settings, final checks. That
// gives the line precedence over a file named after it.
TArgumentos LerArgumentos(int argc, char** argv) {
    // For the broker's entries the name is also the key handed to AplicarMqtt, so renaming one
    // here changes the setting it reaches.
    static const option kOpcoes[] = {
        {"scale", required_argument, nullptr, oScale},
        {"config", required_argument, nullptr, oConfig},
        {"listen", required_argument, nullptr, oListen},
        {"allow-origin", required_argument, nullptr, oAllowOrigin},
        {"token", required_argument, nullptr, oToken},
        {"token-file", required_argument, nullptr, oTokenFile},
        {"decimal-separator", required_argument, nullptr, oSeparador},
        // The broker's settings, under the same names as in the file.
        {"mqtt", required_argument, nullptr, oMqtt},
        {"mqtt-ca", required_argument, nullptr, oMqtt},
        {"mqtt-user", required_argument, nullptr, oMqtt},
        {"mqtt-password-file", required_argument, nullptr, oMqtt},
        {"mqtt-prefix", required_argument, nullptr, oMqtt},
        {"mqtt-allow-anonymous", no_argument, nullptr, oMqtt},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    TArgumentos r;
    // The file first, so the command line overrides it whatever the order.
    std::vector<std::pair<int, std::string>> dados;
    // Kept apart from dados because these options share one number and need their name as the key.
    std::vector<std::pair<std::string, std::string>> mqtt;
    // Has to come before the getopt_long loop, which would accept a shortened name without
    // complaint.
    ConferirNomesInteiros(argc, argv, kOpcoes);
    // In glibc, zero rather than 1 makes getopt start afresh, dropping any state left from an
    // earlier scan.
    optind = 0;
    // Silences getopt's own messages; the cases below throw TErroUso instead, so main prints
    // errors in one form.
    opterr = 0;
    for (;;) {
        // getopt_long fills this in for long options alone. The oMqtt case may index the table
        // with it because no short option returns oMqtt.
        int indice = -1;
        // The leading ':' makes a missing value come back as ':' instead of '?'. Of the short
        // forms only -h is listed: --version returns 'V', but "-V" is refused as unrecognized.
        const int op = getopt_long(argc, argv, ":h", kOpcoes, &indice);
        if (op == -1) break;
        const std::string valor = optarg != nullptr ? optarg : "";
        switch (op) {
            case oMqtt: mqtt.emplace_back(kOpcoes[indice].name, valor); break;
            case 'h': r.Ajuda = true; break;
            case 'V': r.Versao = true; break;
            // With the value missing, the last argument consumed is the option itself, so
            // argv[optind - 1] names it and holds no value.
            case ':': throw TErroUso("option '" + std::string(argv[optind - 1]) + "' requires an argument");
            case '?': {
                // The name only: a value after '=' may be a secret.
                const std::string dado = argv[optind - 1];
                // Unknown long names were thrown out by ConferirNomesInteiros, so a long option
                // that gets here was given a value it doesn't take: "--help=x" reports '--help'.
                if (optopt == 0 || dado.starts_with("--"))
                    throw TErroUso("option '" + dado.substr(0, dado.find('=')) + "' doesn't allow an argument");
                // optopt holds the letter getopt refused.
                throw TErroUso("unrecognized option '-" + std::string(1, static_cast<char>(optopt)) + "'");
            }
            // Set aside in the order given; nothing touches the configuration until the whole line
            // has been read.
            default: dados.emplace_back(op, valor);
        }
    }
    // Returns before files are opened or settings checked, so --help works beside a broken
    // configuration. A malformed option still wins, as it throws inside the loop.
    if (r.Ajuda || r.Versao) return r;
    // getopt moves plain arguments to the end while scanning, so optind now points at the first of
    // them, wherever it was written.
    if (optind < argc) throw TErroUso("unexpected argument '" + std::string(argv[optind]) + "'");
    // Several --config files are loaded in the order given, into the same configuration.
    TServeConfig& c = r.Config;
    for (const auto& [op, valor] : dados)
        if (op == oConfig) CarregarConfig(valor, c);
    // The first --allow-origin discards the origins from the files and later ones add to it: a
    // file with A and B and a line with C and D leave C and D.
    bool origensDaLinha = false;
    for (const auto& [op, valor] : dados) {
        switch (op) {
            // Unlike origins, scales from the line are appended to those already there and replace
            // none.
            case oScale: c.Balancas.push_back(BalancaDeTexto(valor)); break;
            case oListen: EnderecoDeTexto(valor, c); break;
            case oAllowOrigin:
                if (!origensDaLinha) c.Origens.clear();
                origensDaLinha = true;
                AcrescentarOrigem(valor, c);
                break;
            case oToken:
                // --token and --token-file write the same field, so whichever comes last on the
                // line is kept.
                c.Token = valor;
                // An empty Token stands for no token at all, so accepting one here would leave the
                // server open while its user believes it is protected.
                if (c.Token.empty()) throw TErroUso("invalid value '' for --token (expected a token)");
                break;
            case oTokenFile: c.Token = TokenDeArquivo(valor); break;
            case oSeparador: SeparadorDeTexto(valor, c); break;
            // Reached by oConfig, whose files were loaded in the pass above.
            default: break;
        }
    }
    for (const auto& [chave, valor] : mqtt) AplicarMqtt(chave, valor, c);
    // The checks run last, on the merged result, so settings given partly in a file and partly on
    // the line are judged together.
    ConferirBalancas(c);
    ConferirMqtt(c);
    return r;
}

// This computer only, however the address is written: all of 127.0.0.0/8,
// ::1 in any spelling, and 127.x mapped into IPv6.
bool Loopback(const std::string& endereco) {
    in_addr v4{};
    if (::inet_pton(AF_INET, endereco.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, endereco.c_str(), &v6) != 1) return false;
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
}

// Ends the publisher's work with the broker when it goes out of scope.
struct TEncerrarMqtt {
    // Not owned, and null when no broker is configured. The shared pointer in Servir is declared
    // earlier and so outlives this.
    TPublicadorMqtt* Publicador;
    ~TEncerrarMqtt() {
        // Zero leaves no time for a farewell and the broker announces the last will. After an
        // orderly closing this does nothing, since Encerrar returns at once the second time; it
        // counts when an exception leaves Servir.
        if (Publicador != nullptr) Publicador->Encerrar(0);
    }
};

// Each client connection is a descriptor: take what the system allows, up
// to a sane bound, before any is opened.
void ElevarLimiteDeDescritores() {
    rlimit limite{};
    if (::getrlimit(RLIMIT_NOFILE, &limite) != 0) return;
    // An unlimited hard limit is the largest rlim_t, so the bound still applies: a hard limit of
    // 4096 gives 4096, an unlimited one 8192.
    const rlim_t desejado = std::min<rlim_t>(limite.rlim_max, 8192);
    // A soft limit already higher is left alone, never lowered.
    if (limite.rlim_cur >= desejado) return;
    // Just the soft limit changes, which needs no privilege. If the system refuses, the server
    // carries on with the limit it had.
    limite.rlim_cur = desejado;
    ::setrlimit(RLIMIT_NOFILE, &limite);
}

// The order of the declarations matters: later objects are built on earlier ones and are destroyed
// before them. The publisher, for one, keeps plain references to the board and the routes. Runs
// until the loop ends, then closes things in steps, and returns the exit status.
int Servir(const TServeConfig& config) {
    ElevarLimiteDeDescritores();
    // When unset, the decoders' default stays. Both setters get the same character, before any
    // scale is made.
    if (config.SeparadorDecimal) {
        SetSeparadorDecimal(*config.SeparadorDecimal);
        SetDecimalSeparator(*config.SeparadorDecimal);
    }
    // A client that goes away mid-answer must not end the server.
    ::signal(SIGPIPE, SIG_IGN);
    TVornEventLoop& loop = TVornEventLoop::Current();
    // Before any other thread starts, so they all leave the signals to it.
    const TSinaisDeParada sinais(loop);

    // One snapshot per scale, in the order of config.Balancas; until a scale reports, it holds
    // little more than the id.
    std::vector<TRetrato> retratos;
    for (const auto& b : config.Balancas) {
        TRetrato r;
        r.Id = b.Id;
        retratos.push_back(r);
    }
    TQuadro quadro(std::move(retratos));
    // Each scale on a thread of its own; the bridge hands them the work.
    std::vector<std::unique_ptr<TLinhaBalanca>> linhas;
    // Plain pointers into the lines. They stay good while linhas grows, since each line is held by
    // its own unique_ptr and doesn't move.
    std::vector<TBalancaServida*> acessos;
    std::vector<std::reference_wrapper<TVornEventLoop>> loops;
    // The index i ties things together: the same position means the same scale in the
    // configuration, the board, acessos and loops. Skipping an entry in one of them would shift
    // the rest.
    for (std::size_t i = 0; i < config.Balancas.size(); ++i) {
        linhas.push_back(std::make_unique<TLinhaBalanca>(config.Balancas[i], quadro, i));
        acessos.push_back(&linhas.back()->Balanca());
        loops.emplace_back(linhas.back()->Loop());
    }
    TPonte ponte(std::move(loops));
    // Outlives the routes and the server: its threads answer through them.
    TDeteccoes deteccoes(config, quadro);
    const TRotas rotas(config, quadro, ponte, acessos, deteccoes);
    // The broker hears of every event; it is told before the scales start.
    // The board keeps the publisher as long as scales may tell it anything.
    std::shared_ptr<TPublicadorMqtt> mqtt;
    // Without a URL mqtt stays null, which the guard below and the closing both check for.
    if (!config.Mqtt.Url.empty()) {
        mqtt = std::make_shared<TPublicadorMqtt>(config.Mqtt, quadro, rotas);
        // The listener's copy of the shared pointer is what keeps the publisher alive for the
        // board. Events that come after Encerrar are dropped by AoMudar.
        quadro.Ouvir([mqtt](const TRetrato& retrato, const char* evento, const std::string& json) {
            mqtt->AoMudar(retrato, evento, json);
        });
    }
    // However this ends, the broker's requests stop before the routes go.
    const TEncerrarMqtt encerrarMqtt{mqtt.get()};
    for (auto& l : linhas) l->Iniciar();
    // A port plugged in reaches every scale on its own thread. One pulled
    // out needs no word: the open port fails at its next use.
    std::unique_ptr<TVigiaDispositivos> vigia;
    // Receives the reason when no device source can be opened; that is reported and the server
    // goes on without the watch.
    std::string semAvisos;
    if (auto fonte = AbrirFonteUdev(semAvisos)) {
        vigia = std::make_unique<TVigiaDispositivos>(std::move(fonte), [&linhas](const TEventoDispositivo& evento) {
            if (!evento.Chegou) return;
            for (auto& l : linhas) {
                TBalancaServida* balanca = &l->Balanca();
                // The node's name is copied into the task, because the event is a reference and
                // the task runs later, on the scale's thread.
                l->Loop().Post([balanca, no = evento.No] { balanca->DispositivoChegou(no); });
            }
        });
    } else {
        std::fprintf(stderr, "vornbal serve: ports plugged in go unnoticed (%s); scales reconnect after their pause\n",
                     semAvisos.c_str());
    }

    {
        // The block ends the server's life before the detections and the scales are stopped, so no
        // connection is served by something already gone.
        const TServidorHttp servidor(config, rotas, quadro);

        const bool v6 = config.Endereco.find(':') != std::string::npos;
        // The port is asked of the server, not read from the settings, because port 0 lets the
        // system choose one.
        Linha("vornbal serve: listening on http://" + (v6 ? "[" + config.Endereco + "]" : config.Endereco) + ":" +
              std::to_string(servidor.Porta()) + "/");
        // A warning, not a refusal: the server runs on either way, and the second half is added
        // when there is no token.
        if (!Loopback(config.Endereco))
            std::fprintf(stderr, "vornbal serve: listening beyond this computer%s\n",
                         config.Token.empty() ? " without a token: anyone who can reach it may weigh and set prices"
                                              : "");
        // Blocks here for the server's whole working life; what follows is the closing.
        loop.Run();

        // Closing: streams end and every request still waiting answers 503
        // at once; only then does the server wait for its connections.
        quadro.Parar();
        ponte.Fechar();
        deteccoes.Cancelar();
        // The watch's callback walks linhas and posts to their loops, so it has to go while they
        // still exist.
        vigia.reset();
        servidor.Esvaziar(kEsperaAoParar);
        // Comes after the bridge is closed, because once Encerrar begins, answers to broker
        // requests are discarded. If connected, it publishes "offline" and waits up to 500 ms for
        // pending messages to be acknowledged.
        if (mqtt) mqtt->Encerrar(kEsperaAoParar);
    }
    // A detection stops at its next step: its port is given back its settings.
    deteccoes.Parar();
    // A scale busy with a long reading is not waited for: the process ends
    // with it, and the system closes its port.
    bool todas = true;
    // The scales are waited for one after another, so three busy ones can take about 1500 ms in
    // all.
    for (auto& l : linhas) {
        if (l->Parar(kEsperaAoParar)) continue;
        std::fprintf(stderr, "vornbal serve: scale %s was still busy; its work is left unfinished\n", l->Id().c_str());
        todas = false;
    }
    // With a scale's thread still running, returning normally would destroy objects it is using.
    // _Exit runs no destructors, and the status is still Ok because a busy scale is no failure of
    // the closing.
    if (!todas) {
        if (sinais.Recebido()) std::fprintf(stderr, "vornbal serve: stopped\n");
        // _Exit need not write out buffered output, so it is flushed by hand first.
        std::fflush(nullptr);
        std::_Exit(Saida::Ok);
    }
    // Done by hand so the scales are gone before "stopped" is printed. The pointers in acessos and
    // the loops given to the bridge dangle from here on and must not be used.
    linhas.clear();
    if (sinais.Recebido()) std::fprintf(stderr, "vornbal serve: stopped\n");
    return Saida::Ok;
}

}  // namespace

// Turns the outcome into an exit status: Ok for a finished run, help or version, Uso for a mistake
// in the options or settings, Erro for a failure while serving.
int main(int argc, char** argv) {
    TArgumentos argumentos;
    try {
        argumentos = LerArgumentos(argc, argv);
    } catch (const TErroUso& e) {
        std::fprintf(stderr, "vornbal serve: %s\nTry 'vornbal serve --help' for more information.\n", e.what());
        return Saida::Uso;
    }
    // Help and version go to standard output, being what was asked for, while errors go to
    // standard error. With both flags given, help wins.
    if (argumentos.Ajuda) {
        std::fputs(kAjuda, stdout);
        return Saida::Ok;
    }
    if (argumentos.Versao) {
        // The version is joined to the text by the preprocessor, so VORNBAL_VERSION has to be a
        // string literal.
        std::puts("vornbal serve " VORNBAL_VERSION);
        return Saida::Ok;
    }
    // Settings may still be refused once the server is being set up, so TErroUso is caught here
    // too, ahead of the general handler, to keep its hint and its status.
    try {
        return Servir(argumentos.Config);
    } catch (const TErroUso& e) {
        std::fprintf(stderr, "vornbal serve: %s\nTry 'vornbal serve --help' for more information.\n", e.what());
        return Saida::Uso;
    } catch (const std::exception& e) {
        // A failure here isn't about how the command was typed, so no pointer to --help is given.
        std::fprintf(stderr, "vornbal serve: %s\n", e.what());
        return Saida::Erro;
    }
}
