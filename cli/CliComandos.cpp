#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "cli/Cli.h"
#include "cli/CliSinais.h"
#include "device/VornBlockChannel.h"
#include "scale/VornBALModelos.h"
#include "scale/VornDiario.h"
#include "util/VornNotacao.h"
#include "util/VornUtil.h"

namespace vornbal::cli {

namespace {

// Plain output keeps LePeso's number: a code there cannot be taken for a
// weight, since -1 is "unstable" and not -1.000 kg. --json says the rest.
// An empty reply has no line of its own: a failed read prints its code only.
// JSON numbers always take ".".
void MostrarLeitura(const TOpcoes& o, TVornBALModelo modelo, const TLeituraPeso& leitura, bool umaLinha) {
    const std::string peso = TextoPeso(leitura.Valor, o.SeparadorDecimal.value_or('.'));
    // What the scale says of itself ("balança precisa ser zerada") is no
    // part of the reading's line.
    if (!o.Json && !leitura.Detalhe.empty()) std::fprintf(stderr, "vornbal: %s\n", leitura.Detalhe.c_str());
    if (o.Json)
        Linha(ObjetoJson(leitura, UnidadeDoPeso(modelo)));
    else if (leitura.Resposta.empty())
        Linha(peso);
    else
        Linha(peso + (umaLinha ? "\t" : "\n") + VisualizarBytes(leitura.Resposta));
}

std::string LinhaDaPorta(const TOpcoes& o, const std::string& porta) {
    return o.Json ? TObjetoJson().Texto("port", porta).Fechar() : TextoDeUmaLinha(porta);
}

// "/dev/ttyUSB0 (/dev/serial/by-id/usb-..., /dev/serial/by-path/...)";
// with --json, "by_id" and "by_path" when udev gives the port such names.
std::string LinhaDaPortaSerial(const TOpcoes& o, const TVornPortaListada& porta) {
    if (porta.PorId.empty() && porta.PorCaminho.empty()) return LinhaDaPorta(o, porta.No);
    if (o.Json)
        return TObjetoJson()
            .Texto("port", porta.No)
            .ListaDeTextos("by_id", porta.PorId)
            .ListaDeTextos("by_path", porta.PorCaminho)
            .Fechar();
    std::string nomes;
    for (const auto* lista : {&porta.PorId, &porta.PorCaminho})
        for (const auto& nome : *lista) nomes += (nomes.empty() ? "" : ", ") + nome;
    return TextoDeUmaLinha(porta.No + " (" + nomes + ")");
}

}  // namespace

void Linha(const std::string& texto) {
    std::fwrite(texto.data(), 1, texto.size(), stdout);
    std::fputc('\n', stdout);
    // Readers on a pipe (scripts, tests) see each reading as it comes.
    std::fflush(stdout);
}

int ExecutarModels(const TOpcoes& o) {
    TVornBAL bal;
    for (const auto& info : Modelos()) {
        bal.SetModelo(info.Modelo);
        const std::string ordinal = std::to_string(static_cast<int>(info.Modelo));
        // "raw": the number as the scale sends it (1250 for 1,250 kg).
        const char* unidade = UnidadeDoPeso(info.Modelo);
        const bool preco = AceitaPrecoKg(info.Modelo);
        if (o.Json)
            Linha(TObjetoJson()
                      .Inteiro("ordinal", static_cast<int>(info.Modelo))
                      .Texto("name", info.Nome)
                      .Texto("driver", bal.ModeloStr())
                      .Texto("unit", unidade)
                      .Logico("price", preco)
                      .Fechar());
        else
            Linha(ordinal + "\t" + info.Nome + "\t" + bal.ModeloStr() + "\t" + unidade + "\t" + (preco ? "price" : "-"));
    }
    return Saida::Ok;
}

namespace {

// The gap that ended a reply on the recorded line: the reading's own, for
// the port and settings the session recorded (the decoder's when they do
// not make a line).
long long SilencioMicros(const TVornCaptura::TCabecalho& sessao, long long doDecodificador) {
    try {
        TVornBAL linha;
        linha.Device().SetParamsString(sessao.Configuracao);
        linha.SetPorta(sessao.Porta);
        return linha.BAL().SilencioMs() * 1000;
    } catch (const Exception&) {
        return doDecodificador * 1000;
    }
}

// Each reading of a capture decoded again: the recorded chunks framed as the
// reading framed them (LeiturasGravadas), decided by the model's driver.
int DecodificarCaptura(const TOpcoes& o) {
    if (!o.Argumentos.empty()) throw TErroUso("give replies or --capture, not both");
    const TCapturaLida captura = LerCaptura(*o.Captura);
    if (!captura.Aviso.empty()) std::fprintf(stderr, "vornbal: %s\n", captura.Aviso.c_str());
    if (captura.Sessoes.empty()) throw Exception("captura " + *o.Captura + ": vazia");
    const TVornCaptura::TCabecalho& gravada = captura.Sessoes.front();
    TOpcoes opcoes = o;
    // The capture is read, not recorded to.
    opcoes.Captura.reset();
    if (!opcoes.Modelo) {
        TVornBALModelo modelo{};
        if (!ModeloDeTexto(gravada.Modelo, modelo))
            throw TErroUso("the capture's model '" + gravada.Modelo + "' is unknown: give --model");
        opcoes.Modelo = modelo;
    }
    // The decoders read with the recorded host's separator.
    if (!opcoes.SeparadorDecimal) SetSeparadorDecimal(gravada.SeparadorDecimal);
    AplicarSeparador(opcoes);
    TVornBAL bal;
    Configurar(bal, opcoes);
    TLeituraPeso leitura;
    const auto mostrar = [&](const TEventoCaptura* registrada) {
        if (!o.Json) {
            MostrarLeitura(opcoes, bal.Modelo(), leitura, true);
            return;
        }
        std::string objeto = ObjetoJson(leitura, UnidadeDoPeso(bal.Modelo()));
        if (registrada != nullptr) {
            objeto.pop_back();
            objeto += ",\"recorded\":" +
                      TObjetoJson().Numero("weight", registrada->Peso).Texto("status", registrada->Status).Fechar() + "}";
        }
        Linha(objeto);
    };
    bool algo = false;
    const std::span<const TEventoCaptura> eventos(captura.Eventos);
    for (std::size_t inicio = 0; inicio < eventos.size();) {
        // One session: an activation of the port, the line's settings its own.
        const int sessao = eventos[inicio].Sessao;
        std::size_t fim = inicio;
        while (fim < eventos.size() && eventos[fim].Sessao == sessao) ++fim;
        // Only the last session can have been cut short.
        const bool cortada = captura.Cortada && fim == eventos.size();
        const long long silencio =
            SilencioMicros(captura.Sessoes.at(static_cast<std::size_t>(sessao)), bal.BAL().SilencioMs());
        for (const TLeituraGravada& lida :
             LeiturasGravadas(bal.BAL().FormatoQuadro(), silencio, eventos.subspan(inicio, fim - inicio), cortada)) {
            leitura = bal.BAL().Decidir(lida);
            mostrar(lida.Leitura);
            algo = true;
        }
        inicio = fim;
    }
    if (!algo) {
        leitura = bal.BAL().LerResposta({}, !captura.Cortada);
        mostrar(nullptr);
    }
    return SaidaDaLeitura(leitura);
}

}  // namespace

int ExecutarDecode(const TOpcoes& o) {
    if (o.Captura) return DecodificarCaptura(o);
    if (!o.Modelo) throw TErroUso("option '--model' is required");
    if (o.Argumentos.empty()) throw TErroUso("missing REPLY, the reply to decode");
    AplicarSeparador(o);
    // One component, one driver: state such as the Toledo decimals carries
    // from one reply to the next, as it does on a line.
    TVornBAL bal;
    Configurar(bal, o);
    std::vector<std::string> respostas;
    for (const auto& argumento : o.Argumentos) {
        std::string bytes;
        // A HID report is binary: written in hexadecimal, always.
        if (!o.Hex && !LeRelatoriosHID(*o.Modelo))
            bytes = BytesDeNotacao(argumento);
        else if (!BytesDeHexadecimal(argumento, bytes))
            throw TErroUso("'" + argumento + "' is not hexadecimal bytes");
        respostas.push_back(std::move(bytes));
    }
    // Each reply as a read would take it, framing and agreeing frames
    // included, so decode and read never disagree on the same bytes.
    TLeituraPeso leitura;
    for (const auto& resposta : respostas) {
        leitura = bal.BAL().LerResposta(resposta);
        if (!o.Json && !leitura.Detalhe.empty()) std::fprintf(stderr, "vornbal: %s\n", leitura.Detalhe.c_str());
        Linha(o.Json ? ObjetoJson(leitura, UnidadeDoPeso(bal.Modelo()))
                     : TextoPeso(leitura.Valor, o.SeparadorDecimal.value_or('.')));
    }
    return SaidaDaLeitura(leitura);
}

namespace {

// A sale's ids name the scale: the journal's file name without its
// extension, "vornbal" without one.
std::string NomeDaBalanca(const TOpcoes& o) {
    if (!o.Diario) return "vornbal";
    const std::filesystem::path caminho(*o.Diario);
    const std::string nome = caminho.stem().string();
    return nome.empty() ? "vornbal" : nome;
}

int LerVenda(const TOpcoes& o, TVornBAL& bal) {
    using Relogio = TVornDiarioVendas::Relogio;
    // One time-out for it all: waiting for the journal's lock, then reading.
    const auto fim = Relogio::now() + std::chrono::milliseconds(o.TimeOut);
    std::shared_ptr<const TVornChaveSecreta> chave;
    if (o.ChaveDiario) chave = std::make_shared<const TVornChaveSecreta>(LerChaveSecreta(*o.ChaveDiario));
    TVornVendas vendas(
        NomeDaBalanca(o), o.Diario.value_or(""), fim,
        [&] {
            std::fprintf(stderr, "vornbal: diário %s em uso por outro programa; aguardando até %d ms\n",
                         o.Diario.value_or("").c_str(), o.TimeOut);
        },
        std::move(chave));
    if (o.RodarDiario) vendas.RodarDiarioAcimaDe(*o.RodarDiario);
    if (const std::string aviso = vendas.Aviso(); !aviso.empty()) std::fprintf(stderr, "vornbal: %s\n", aviso.c_str());
    TOpcoesVenda opcoes;
    const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(fim - Relogio::now()).count();
    opcoes.TimeOutMs = static_cast<int>(std::clamp<long long>(resta, 1, o.TimeOut));
    if (o.AssentarMs) opcoes.AssentarMs = *o.AssentarMs;
    opcoes.MinimoKg = o.MinimoKg;
    opcoes.EsperarPratoVazio = o.EsperarPratoVazio;
    const TPesoVenda venda = vendas.Ler(bal, opcoes);
    if (o.Json) Linha(ObjetoVenda(venda, UnidadeDoPeso(bal.Modelo())));
    if (!venda.Aceito()) {
        std::fprintf(stderr, "vornbal: %s\n",
                     TextoDaRecusa(venda, o.Diario.value_or(""), o.EsperarPratoVazio ? nullptr : "--wait").c_str());
        return Saida::SemPeso;
    }
    if (!o.Json) MostrarLeitura(o, bal.Modelo(), venda.Leitura, false);
    return Saida::Ok;
}

}  // namespace

int ExecutarRead(const TOpcoes& o) {
    // A sale's options on a plain reading would be silently ignored.
    if (!o.Venda) {
        std::string dadas;
        int quantas = 0;
        const auto juntar = [&](bool dada, const char* nome) {
            if (dada) dadas += std::string(quantas++ == 0 ? "" : ", ") + nome;
        };
        juntar(o.Diario.has_value(), "--journal");
        juntar(o.MinimoKg.has_value(), "--min");
        juntar(o.AssentarMs.has_value(), "--settle");
        juntar(o.EsperarPratoVazio, "--wait");
        juntar(o.RodarDiario.has_value(), "--journal-rotate");
        juntar(o.ChaveDiario.has_value(), "--journal-key");
        if (!dadas.empty()) throw TErroUso(dadas + (quantas == 1 ? " applies" : " apply") +
                                           " to a sale-grade weight: add --sale, or leave " +
                                           (quantas == 1 ? "it" : "them") + " out");
    }
    if (o.ChaveDiario && !o.Diario) throw TErroUso("--journal-key signs the journal's lines: add --journal FILE");
    if (o.RodarDiario && !o.Diario) throw TErroUso("--journal-rotate keeps the journal to a size: add --journal FILE");
    // The rules' tolerance and minimum are kilograms: a model giving raw
    // counts would have a 2-count jitter unstable and 50 counts sold.
    if (o.Venda && o.Modelo && !PesoEmQuilos(*o.Modelo))
        throw TErroUso(std::string("--sale needs a model that weighs in kilograms; ") + ToString(*o.Modelo) +
                       " gives raw counts");
    AplicarSeparador(o);
    TVornBAL bal;
    Configurar(bal, o);
    if (o.Venda) return LerVenda(o, bal);
    const TLeituraPeso leitura = bal.LerPeso(o.TimeOut);
    MostrarLeitura(o, bal.Modelo(), leitura, false);
    return SaidaDaLeitura(leitura);
}

namespace {

int VerificarJournal(const TOpcoes& o) {
    if (o.Motivo) throw TErroUso("--reason applies to journal void");
    if (o.ChaveDiario) throw TErroUso("--journal-key applies to journal void and read --sale");
    std::optional<TVornChavePublica> chave;
    if (o.ChavePublica) chave = LerChavePublica(*o.ChavePublica);
    // Files moved by rotations, then the journal: each must continue the one before.
    const std::vector<std::string> caminhos(o.Argumentos.begin() + 1, o.Argumentos.end());
    TVerificacaoDiario v = VerificarDiarios(caminhos, chave ? &*chave : nullptr);
    const std::string caminho = v.Arquivo.empty() ? caminhos.front() : v.Arquivo;
    if (v.Integro && caminhos.size() > 1)
        v.Mensagem += "; " + std::to_string(caminhos.size()) + " files in order, each sealed to the one before";
    // Signatures read but not checked must not pass for checked ones.
    if (!chave && v.Assinadas > 0) v.Mensagem += "; signatures not checked: no --key";
    if (o.Json) {
        TObjetoJson objeto;
        objeto.Texto("file", caminho).Logico("whole", v.Integro).Inteiro("lines", static_cast<long long>(v.Linhas));
        objeto.Logico("cut", v.Cortado);
        if (v.LinhaRuim > 0) objeto.Inteiro("line", static_cast<long long>(v.LinhaRuim));
        objeto.Inteiro("sales", static_cast<long long>(v.Vendas)).Inteiro("voids", static_cast<long long>(v.Anulacoes));
        objeto.Inteiro("signed", static_cast<long long>(v.Assinadas)).Logico("signatures_checked", chave.has_value());
        Linha(objeto.Texto("message", v.Mensagem).Fechar());
    } else if (v.Integro) {
        Linha(caminho + ": " + v.Mensagem);
    } else if (v.Legivel) {
        std::fprintf(stderr, "vornbal: %s: %s\n", caminho.c_str(), v.Mensagem.c_str());
    } else {
        std::fprintf(stderr, "vornbal: %s\n", v.Mensagem.c_str());
    }
    if (v.Integro) return Saida::Ok;
    return v.Legivel ? Saida::SemPeso : Saida::Erro;
}

// Marks a sale the point of sale never received as void, so the same item
// may sell again: a chained line of its own, synced, under the writer's lock.
int AnularVenda(const TOpcoes& o, const std::string& caminho) {
    if (o.Argumentos.size() < 3) throw TErroUso("missing ID, the sale to void");
    if (o.ChavePublica) throw TErroUso("--key applies to journal verify");
    if (o.Argumentos.size() > 3) throw TErroUso("unexpected argument '" + o.Argumentos[3] + "'");
    if (!o.Motivo) throw TErroUso("option '--reason' is required: say why the sale is void");
    const auto prazo = TVornDiarioVendas::Relogio::now() + std::chrono::milliseconds(o.TimeOut);
    // A journal that is not there holds no sale: not created for nothing.
    AbrirDiario(caminho, false);
    std::shared_ptr<const TVornChaveSecreta> chave;
    if (o.ChaveDiario) chave = std::make_shared<const TVornChaveSecreta>(LerChaveSecreta(*o.ChaveDiario));
    TVornDiarioVendas diario(caminho, prazo);
    diario.AssinarCom(std::move(chave));
    if (!diario.Aviso().empty()) std::fprintf(stderr, "vornbal: %s\n", diario.Aviso().c_str());
    const std::string& id = o.Argumentos[2];
    diario.Anular(id, *o.Motivo);
    if (o.Json)
        Linha(TObjetoJson().Texto("file", caminho).Texto("id", id).Logico("voided", true).Fechar());
    else
        Linha(caminho + ": " + id + " voided");
    return Saida::Ok;
}

}  // namespace

int ExecutarJournal(const TOpcoes& o) {
    const std::string& comando = o.Argumentos.at(0);
    if (comando == "key") {
        if (o.Argumentos.size() > 2) throw TErroUso("unexpected argument '" + o.Argumentos[2] + "'");
        if (o.Motivo) throw TErroUso("--reason applies to journal void");
        return ExecutarJournalKey(o);
    }
    if (o.ChaveNova) throw TErroUso("option '--new' applies to journal key only");
    const std::string& caminho = o.Argumentos.at(1);
    if (comando == "void") return AnularVenda(o, caminho);
    if (comando != "verify")
        throw TErroUso("unknown journal command '" + comando + "' (expected verify, void or key)");
    return VerificarJournal(o);
}

int ExecutarWatch(const TOpcoes& o) {
    AplicarSeparador(o);
    TVornEventLoop& loop = TVornEventLoop::Current();
    const TSinaisDeParada sinais(loop);

    TVornBAL bal;
    Configurar(bal, o);
    // A scale that answers only requests sends nothing to listen to: a
    // watch without --poll would wait in silence.
    if (!o.Poll && PedePeso(bal.Modelo()))
        std::fprintf(stderr,
                     "vornbal watch: %s is read by request; unless the scale is set to send on its own, add --poll "
                     "to ask for a weight every interval\n",
                     ToString(bal.Modelo()));
    long long leituras = 0;
    TLeituraPeso ultima;
    bal.SetOnLePeso([&](double, const std::string&) {
        ultima = bal.UltimaLeitura();
        MostrarLeitura(o, bal.Modelo(), ultima, true);
        ++leituras;
        if (o.Count && leituras >= *o.Count) loop.Quit();
    });
    bal.SetIntervalo(o.Intervalo);
    bal.SetMonitorarBalanca(true);
    bal.Ativar();

    // Requests for scales that only answer them, on a timer of the same
    // loop. A request is held back while a reply still waits: sending clears
    // the input and would throw that reply away. A device that goes away is
    // reported by the monitoring itself (the transport raises out of Run).
    const auto pedidos = loop.CreateTimer();
    pedidos->SetInterval(o.Intervalo);
    pedidos->OnTimer = [&] {
        if (bal.Device().BytesParaLer() == 0) bal.SolicitarPeso();
    };
    pedidos->SetEnabled(o.Poll);
    if (o.Poll) bal.SolicitarPeso();

    const int limite = o.Seconds ? static_cast<int>(*o.Seconds * 1000.0 + 0.5) : -1;
    loop.Run(limite);
    bal.Desativar();
    return leituras > 0 ? SaidaDaLeitura(ultima) : Saida::SemPeso;
}

bool EnviarPreco(TVornBAL& bal, Currency valor, int timeout, std::string& aviso) {
    try {
        return bal.EnviarPrecoKg(valor, timeout);
    } catch (const EVornPortError& e) {
        if (e.ErrorCode() != ErroPorta::TempoEsgotado) throw;
        aviso = e.what();
        return false;
    }
}

std::string ObjetoPreco(Currency valor, bool aceito) {
    return TObjetoJson()
        .Numero("price", CurrencyToDouble(valor))
        .Logico("acknowledged", aceito)
        .Texto("message", MensagemPreco(aceito))
        .Fechar();
}

const char* MensagemPreco(bool aceito) { return aceito ? "Preço/Kg enviado com sucesso" : "Erro ao enviar Preço/Kg"; }

int ExecutarPrice(const TOpcoes& o) {
    // Checked before anything opens: text that is not a price never
    // reaches the scale.
    const Currency valor = PrecoDeTexto(o.Argumentos.at(0));
    TVornBAL bal;
    Configurar(bal, o);
    // Opened first, so a port that cannot be opened stays a device error;
    // from here a scale that does not answer is a price not acknowledged.
    bal.Ativar();
    std::string aviso;
    const bool aceito = EnviarPreco(bal, valor, o.TimeOut, aviso);
    if (!aviso.empty()) std::fprintf(stderr, "%s\n", aviso.c_str());
    const char* mensagem = MensagemPreco(aceito);
    if (o.Json)
        Linha(ObjetoPreco(valor, aceito));
    else
        Linha(mensagem);
    return aceito ? Saida::Ok : Saida::SemPeso;
}

int ExecutarPorts(const TOpcoes& o) {
    TVornDevice device;
    std::vector<TVornPortaListada> seriais;
    device.AcharPortasSeriais(seriais);
    // Each serial port on one line with the names that survive a replug.
    std::vector<std::string> portas;
    for (const auto& porta : seriais) {
        Linha(LinhaDaPortaSerial(o, porta));
        portas.push_back(porta.No);
        portas.insert(portas.end(), porta.PorId.begin(), porta.PorId.end());
        portas.insert(portas.end(), porta.PorCaminho.begin(), porta.PorCaminho.end());
    }
    AvisarPortasSemPermissao(portas);
    // A spooler that does not answer is said, and the other kinds are
    // still listed: the listing is whole but for the printers, as for a
    // computer without a spooler.
    portas.clear();
    try {
        device.AcharPortasRAW(portas);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vornbal: printers could not be listed: %s\n", e.what());
    }
    // Names come from devices, drivers and printer queues: each stays one
    // line of valid text, whatever bytes it holds.
    for (const auto& porta : portas) Linha(LinhaDaPorta(o, porta));
    // USB devices after the others: a discovery error still leaves those listed.
    portas.clear();
    device.AcharPortasUSB(portas);
    // Every paired Bluetooth device: a scale is never of the printer class,
    // so the printers-only filter would hide the very devices asked for.
    try {
        device.AcharPortasBlueTooth(portas, true);
    } catch (const std::exception& e) {
        // A computer without Bluetooth still lists its other ports.
        std::fprintf(stderr, "%s\n", e.what());
    }
    for (const auto& porta : portas) Linha(LinhaDaPorta(o, porta));
    return Saida::Ok;
}

}  // namespace vornbal::cli
