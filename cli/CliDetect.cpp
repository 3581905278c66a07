/*
 * Runs scale detection over a list of ports and reports what was found. ExecutarDetect turns the
 * parsed options into detection options, takes the ports named or those PortasLivres leaves over,
 * tries them one after another and prints one result line per port as soon as it is ready.
 * Progress and advice go to stderr. The findings are kept until the loop ends, because
 * ConfigDeServe needs them together to give each section its own id; EscreverConfig then creates
 * the file. The exit status is built up along the way, and one named scale outweighs failures on
 * other ports.
 */
#include "cli/CliDetect.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "cli/CliAchado.h"
#include "cli/CliOpcoesTabela.h"
#include "device/VornSystemError.h"
#include "scale/VornBALModelos.h"
#include "util/VornFd.h"
#include "util/VornUtil.h"

namespace vornbal::cli {

using M = TVornBALModelo;

std::vector<std::string> PortasLivres(const std::vector<TVornPortaListada>& listadas, std::vector<std::string>& deixadas) {
    std::vector<std::string> livres;
    // Each node once: its stable names are second names of it.
    for (const auto& listada : listadas) {
        const std::string& porta = listada.No;
        // The text PortaOcupada returns is passed on as the reason. This check comes first, so a
        // port it reports as taken is not handed to Sondar.
        if (const std::string ocupada = PortaOcupada(porta); !ocupada.empty()) {
            deixadas.push_back(ocupada);
            continue;
        }
        switch (TVornSerialPort::Sondar(porta)) {
            case ErroPorta::Nenhum: livres.push_back(porta); break;
            case ErroPorta::AcessoNegado: deixadas.push_back(porta + ": no permission to open it"); break;
            default: break;  // listed but gone, or an entry with no UART behind it
        }
    }
    return livres;
}

namespace {

// A scale id from a port: its last name, with what an id cannot hold as "_".
std::string IdDaPorta(const std::string& porta, std::vector<std::string>& usados) {
    // "/dev/ttyUSB0" gives "ttyUSB0" and "host:4001" gives "4001". With neither separator
    // find_last_of returns npos, and npos + 1 wraps to 0, which keeps the whole name.
    std::string nome = porta.substr(porta.find_last_of("/:") + 1);
    for (char& c : nome)
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-' && c != '_') c = '_';
    if (nome.empty()) nome = "scale";
    // The cut comes before the suffix below, so an id can end up a little longer than 56.
    if (nome.size() > 56) nome.resize(56);
    std::string id = nome;
    // The first port keeps the plain name and repeats count from 2: "ttyUSB0", "ttyUSB0-2",
    // "ttyUSB0-3". This depends on the caller passing the same `usados` for the whole
    // configuration.
    for (int n = 2; std::find(usados.begin(), usados.end(), id) != usados.end(); ++n) id = nome + "-" + std::to_string(n);
    usados.push_back(id);
    return id;
}

// "1.25 kg ok", as the reading would print it.
std::string ListaDeModelos(const TAchado& a, const char* entre) {
    std::string r;
    for (const auto& c : a.Candidatos) r += (r.empty() ? "" : entre) + std::string(ToString(c.Modelo));
    return r;
}

}  // namespace

// Ports without a named model are skipped, so with none named the text is just its header line.
std::string ConfigDeServe(const std::vector<TAchado>& achados) {
    std::string texto = "; Written by vornbal detect.\n";
    std::vector<std::string> usados;
    for (const auto& a : achados) {
        const TCandidato* nomeado = a.Nomeado();
        if (nomeado == nullptr) continue;
        texto += "\n[scale " + IdDaPorta(a.Porta, usados) + "]\n";
        if (a.Candidatos.size() > 1) {
            texto += "; these read the scale alike:";
            // Starts at the second candidate; the first is not repeated in this remark.
            for (std::size_t i = 1; i < a.Candidatos.size(); ++i) texto += std::string(" ") + ToString(a.Candidatos[i].Modelo);
            texto += "\n";
        }
        texto += std::string("model = ") + ToString(nomeado->Modelo) + "\n";
        texto += "port = " + a.Porta + "\n";
        // A TCP connection has no line settings, so its section goes without these four keys.
        if (!a.Tcp) {
            texto += "baud = " + std::to_string(a.Ajuste.Baud) + "\n";
            texto += "data = " + std::to_string(a.Ajuste.BitsDados) + "\n";
            texto += std::string("parity = ") + NomeParidade(a.Ajuste.Paridade) + "\n";
            texto += "stop = " + std::to_string(a.Ajuste.BitsParada) + "\n";
        }
        if (nomeado->PosFim > 0)
            texto += "pos-ini = " + std::to_string(nomeado->PosIni) + "\npos-fim = " + std::to_string(nomeado->PosFim) + "\n";
        // Found by asking: it answers requests, and is asked each interval.
        if (a.Perguntado && PedePeso(nomeado->Modelo)) texto += "poll = yes\n";
    }
    return texto;
}

namespace {

// Builds one tab-separated line: port, models, line settings, readings, verdict, frame. A port
// where nothing was found has just the port and the message. The JSON test comes first, so with
// --json such a port still gives an object.
std::string LinhaDoAchado(const TOpcoes& o, const TAchado& a) {
    if (o.Json) return ObjetoAchado(a);
    if (!a.Achou) return TextoDeUmaLinha(a.Porta) + "\t" + a.Mensagem;
    std::string leituras;
    if (a.Ambiguo) {
        for (const auto& c : a.Candidatos)
            leituras += (leituras.empty() ? "" : "; ") + TextoDoCandidato(c);
    } else {
        // Without ambiguity the first candidate's reading stands for them all. This needs a
        // finding with Achou set to hold at least one candidate.
        leituras = TextoDaLeitura(a.Candidatos.front().Modelo, a.Candidatos.front().Leitura);
    }
    return TextoDeUmaLinha(a.Porta) + "\t" + ListaDeModelos(a, " or ") + "\t" + (a.Tcp ? "tcp" : TextoAjuste(a.Ajuste)) +
           "\t" + leituras + "\t" + (a.Ambiguo ? "ambiguous" : "confirmed") + "\t" + VisualizarBytes(a.Quadro);
}

void Progresso(const std::string& linha) {
    std::fprintf(stderr, "vornbal detect: %s\n", linha.c_str());
    std::fflush(stderr);
}

// The file is new: an existing one, whatever it holds, is left as it is.
void EscreverConfig(const std::string& caminho, const std::string& texto) {
    // O_EXCL with O_CREAT makes the existence check and the creation one step, so a file that
    // appeared after the check at the start of the run is refused here too.
    TVornFd fd(::open(caminho.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) {
        const int erro = errno;
        throw Exception(erro == EEXIST ? "--write-config " + caminho + ": the file already exists; name a new one"
                                       : "--write-config " + caminho + ": " + SystemErrorText(erro));
    }
    std::size_t feito = 0;
    // write may take just part of the text, so `feito` marks where the next call goes on; a call
    // interrupted by a signal is repeated.
    while (feito < texto.size()) {
        const ssize_t n = ::write(fd.Get(), texto.data() + feito, texto.size() - feito);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // errno is saved before Reset and unlink can change it. The partial file is removed
            // because O_EXCL would refuse its name on the next run; it is known to be the one
            // created above.
            const int erro = errno;
            fd.Reset();
            ::unlink(caminho.c_str());
            throw Exception("--write-config " + caminho + ": " + SystemErrorText(erro));
        }
        feito += static_cast<std::size_t>(n);
    }
    // Some write errors come out only when the data is forced to the disk, so success is not
    // announced before this.
    if (::fsync(fd.Get()) != 0) {
        const int erro = errno;
        fd.Reset();
        ::unlink(caminho.c_str());
        throw Exception("--write-config " + caminho + ": " + SystemErrorText(erro));
    }
}

}  // namespace

int ExecutarDetect(const TOpcoes& o) {
    TOpcoesDeteccao opcoes;
    // An empty list leaves the defaults of TOpcoesDeteccao in place.
    if (!o.Bauds.empty()) opcoes.Bauds = o.Bauds;
    if (!o.ListaModelos.empty()) opcoes.Modelos = o.ListaModelos;
    opcoes.PesoConhecido = o.PesoConhecido;
    // A file that exists is refused before any port is touched.
    if (o.EscreverConfig && ::access(o.EscreverConfig->c_str(), F_OK) == 0)
        throw TErroUso("--write-config " + *o.EscreverConfig + ": the file already exists; name a new one");

    std::vector<std::string> portas = o.Portas;
    const bool nomeadas = !portas.empty();
    // All the names are checked before detection starts on the first one.
    for (const auto& p : portas) ConferirPortaDeDeteccao(p);
    if (!nomeadas) {
        // Ports nobody named are only listened to: nothing is written to
        // a line whose other end the user has not said is a scale.
        opcoes.Perguntar = false;
        std::vector<std::string> deixadas;
        portas = PortasLivres(TVornSerialPort::ListarPortasComNomes(), deixadas);
        for (const auto& d : deixadas) Progresso("leaving alone " + d);
        if (portas.empty()) {
            Progresso("no free serial port to listen to; name one with --port");
            if (o.Json)
                Linha(TObjetoJson().Logico("found", false).Texto("message", "nenhuma balança encontrada").Fechar());
            else
                Linha("nenhuma balança encontrada");
            return Saida::SemPeso;
        }
        std::string nomes;
        for (const auto& p : portas) nomes += (nomes.empty() ? "" : ", ") + p;
        Progresso("listening on " + nomes +
                  " without writing to them; name a port with --port to also ask it with each model's request");
    }
    // Computed only now, when the models, the bauds and whether to ask are settled. The seconds
    // are rounded up: 12001 ms is announced as 13 s, 12000 ms as 12 s.
    const long long orcamento = OrcamentoMs(opcoes);
    Progresso("at most " + std::to_string((orcamento + 999) / 1000) + " s a port");

    std::vector<TAchado> achados;
    int status = Saida::SemPeso;
    bool algumNomeado = false;
    for (const auto& porta : portas) {
        TAchado achado;
        // Set before the attempt, so a port whose detection throws still gets a result line with
        // its name.
        achado.Porta = porta;
        try {
            achado = DetectarNaPorta(porta, opcoes, Progresso);
            // Ok is never lowered again, and Erro replaces SemPeso. A failed port, a named scale
            // and another failed port therefore end as Ok; a silent port and a busy one end as
            // Erro.
            if (achado.Ocupada && status != Saida::Ok) status = Saida::Erro;
        } catch (const EVornPortError& e) {
            achado.Mensagem = e.what();
            if (status != Saida::Ok) status = Saida::Erro;
        }
        if (achado.Nomeado() != nullptr) {
            status = Saida::Ok;
            algumNomeado = true;
        } else if (achado.Ambiguo) {
            std::string leituras;
            for (const auto& c : achado.Candidatos)
                leituras += (leituras.empty() ? "" : ", ") + std::string(ToString(c.Modelo)) + " reads " + TextoDaLeitura(c.Modelo, c.Leitura);
            Progresso(porta + ": these models read the scale differently: " + leituras +
                      "; put a known weight on the plate and run again with --known KG, or name the model with "
                      "--models");
        }
        Linha(LinhaDoAchado(o, achado));
        // Moved from last: nothing below reads `achado` again.
        achados.push_back(std::move(achado));
    }
    if (o.EscreverConfig) {
        // With no model named the configuration would have no sections, so no file is created and
        // the name stays free for the next run.
        if (algumNomeado) {
            EscreverConfig(*o.EscreverConfig, ConfigDeServe(achados));
            Progresso("wrote " + *o.EscreverConfig + " (vornbal serve --config " + *o.EscreverConfig + ")");
        } else {
            Progresso("no scale's model was named: " + *o.EscreverConfig + " not written");
        }
    }
    return status;
}

}  // namespace vornbal::cli
