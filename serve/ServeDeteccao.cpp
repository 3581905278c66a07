/*
 * Settles whether a port may be detected, runs the detection on its own thread and delivers its
 * answer. Detectar reduces port names to devices to compare them, then starts a thread in Rodar.
 * Rodar, Vigiar and Cancelar may each come to answer the same request, and whichever takes the
 * Responder out under fs_mutex first does so. Rodar only marks its entry as ended; Vigiar, on the
 * watcher thread, takes it off fs_emCurso and joins its thread. Stopping goes in two steps:
 * Cancelar shuts out new detections, then Parar waits until the watcher has emptied the list.
 */
#include "serve/ServeDeteccao.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/CliAchado.h"
#include "device/VornDevice.h"
#include "device/VornSystemError.h"
#include "device/serial/VornSerialPort.h"
#include "device/tcp/VornDeviceTCP.h"
#include "util/VornTexto.h"

namespace vornbal::cli {

namespace {

using Relogio = std::chrono::steady_clock;

void Dizer(const std::string& texto) {
    std::fprintf(stderr, "vornbal serve: %s\n", TextoDeUmaLinha(texto).c_str());
    std::fflush(stderr);
}

// The device a port name reaches: COM1 and /dev/serial/by-id/... are the
// nodes they lead to, a TCP converter its host (any case) and service.
std::string Dispositivo(const std::string& porta) {
    // Serial ports and TCP converters are known by the name's form: the
    // print spooler is not asked.
    const auto tipo = TVornDevice::TipoPelaForma(porta);
    if (tipo == TVornDeviceType::dtTCP) {
        std::string host, servico;
        try {
            TVornDeviceTCP::SepararEndereco(porta, host, servico);
        } catch (const std::exception&) {
            // An address that cannot be split is still compared, just as it was written.
            return porta;
        }
        // Host "Balanca1" with service "4001" gives "TCP:balanca1:4001", the same text as for
        // "BALANCA1".
        return "TCP:" + MinusculasAscii(host) + ":" + servico;
    }
    const std::string caminho = tipo == TVornDeviceType::dtSerial ? TVornSerialPort::DevicePath(porta) : porta;
    if (caminho.empty() || caminho.front() != '/') return caminho;
    std::error_code erro;
    // Links are followed, so a by-id name and the /dev/ttyUSB0 it leads to give the same text. An
    // absent node is no error: the part of the path that exists is resolved and the rest kept.
    const auto resolvido = std::filesystem::weakly_canonical(caminho, erro);
    return erro ? caminho : resolvido.string();
}

// Raised from the progress callback: the sweep unwinds, closing the port.
}  // namespace

// Held by the list and by the detection's thread, so it outlives its removal from the list. Apart
// from Parar, the fields before the mutex note are set before the thread starts and only read
// afterwards.
struct TDeteccoes::TEmCurso {
    std::string Porta;
    std::string Dispositivo;
    Relogio::time_point Prazo;
    int PrazoS = 0;
    std::function<bool()> ClienteFoi;
    // Atomic because the detection's thread reads it without taking fs_mutex.
    std::atomic<bool> Parar{false};
    // Under the mutex:
    TResponder Responder;  // emptied by the first answer
    bool Terminou = false;
    std::thread Thread;
};

// Both arguments are kept by reference and must outlive this object.
TDeteccoes::TDeteccoes(const TServeConfig& config, const TQuadro& quadro)
    : fs_config(config), fs_quadro(quadro), fs_vigia([this] { Vigiar(); }) {}

TDeteccoes::~TDeteccoes() { Parar(); }

void TDeteccoes::Detectar(TPedidoDeteccao pedido, TResponder responder, std::function<bool()> clienteFoi) {
    const std::string dispositivo = Dispositivo(pedido.Porta);
    const auto retratos = fs_quadro.Retratos();
    for (std::size_t i = 0; i < fs_config.Balancas.size(); ++i) {
        const auto& balanca = fs_config.Balancas[i];
        const bool configurada = balanca.Opcoes.Porta && Dispositivo(*balanca.Opcoes.Porta) == dispositivo;
        // Snapshots are matched to scales by index. A scale with no snapshot, or with an empty
        // port in it, is judged by its configured port alone.
        const bool agora =
            i < retratos.size() && !retratos[i].Porta.empty() && Dispositivo(retratos[i].Porta) == dispositivo;
        if (configurada || agora)
            return responder(ResultadoDeErro(409, "port " + pedido.Porta + " is used by scale '" + balanca.Id +
                                                      "' of this server: a detection would take it from the scale"));
    }
    const long long orcamento = OrcamentoMs(pedido.Opcoes);
    auto deteccao = std::make_shared<TEmCurso>();
    deteccao->Porta = pedido.Porta;
    deteccao->Dispositivo = dispositivo;
    deteccao->Prazo = Relogio::now() + std::chrono::milliseconds(orcamento + FolgaMs);
    // Whole seconds for the 504 text, rounded up: a budget of 25001 ms plus 10000 gives 36, not
    // 35.
    deteccao->PrazoS = static_cast<int>((orcamento + FolgaMs + 999) / 1000);
    deteccao->ClienteFoi = std::move(clienteFoi);
    {
        std::lock_guard lock(fs_mutex);
        // Read under the mutex Cancelar sets it with, so nothing joins the list after Cancelar and
        // Vigiar may take an empty list as the end. The refusals from here on call responder with
        // fs_mutex held, so it must not call back into this object.
        if (fs_cancelada) return responder(ResultadoDeErro(503, "the server is stopping"));
        for (const auto& d : fs_emCurso)
            if (d->Dispositivo == dispositivo)
                return responder(ResultadoDeErro(409, "a detection is already running on " + d->Porta));
        if (fs_emCurso.size() >= MaxSimultaneas)
            return responder(ResultadoDeErro(429, "too many detections at once (at most " +
                                                      std::to_string(MaxSimultaneas) + "); try again when one ends"));
        Dizer("detecting on " + deteccao->Porta + (pedido.Opcoes.Perguntar ? "" : ", listening only") + ", at most " +
              std::to_string((orcamento + 999) / 1000) + " s");
        // Started under the lock: Parar sees every thread there is.
        try {
            deteccao->Thread = std::thread([this, deteccao, pedido = std::move(pedido)] { Rodar(deteccao, pedido); });
        } catch (const std::system_error& e) {
            // Nothing is listed yet, and responder is moved only further down, so it can still be
            // called here.
            return responder(ResultadoDeErro(503, std::string("cannot start the detection: ") + e.what()));
        }
        // The new thread may be running already, but it needs fs_mutex to answer, so it cannot
        // look for the Responder before it is stored here.
        deteccao->Responder = std::move(responder);
        fs_emCurso.push_back(deteccao);
    }
}

void TDeteccoes::Rodar(const std::shared_ptr<TEmCurso>& d, const TPedidoDeteccao& pedido) {
    TResultado resultado;
    // Why it was stopped, once it was.
    const auto motivo = [&d]() -> const char* {
        if (d->Parar) return "the server is stopping";
        if (d->ClienteFoi && d->ClienteFoi()) return "its client has gone";
        return nullptr;
    };
    // An exception that leaves a thread's function ends the whole process, so errors are turned
    // into answers here.
    try {
        TOpcoesDeteccao opcoes = pedido.Opcoes;
        opcoes.Parar = [&motivo] { return motivo() != nullptr; };
        const TAchado a =
            DetectarNaPorta(pedido.Porta, opcoes, [](const std::string& linha) { Dizer("detect: " + linha); });
        if (a.Interrompida) {
            // Past its deadline the client has its 504 already.
            const bool atrasada = d->Parar && Relogio::now() >= d->Prazo;
            const char* porque = motivo();
            const std::string texto = atrasada ? "past its deadline" : porque != nullptr ? porque : "stopped";
            resultado = ResultadoDeErro(503, "the detection on " + d->Porta + " was stopped: " + texto);
            Dizer("detection on " + d->Porta + " stopped: " + texto);
        } else {
            // Status 200 means the sweep ran to its end, not that it settled on one model.
            resultado = a.Ocupada ? ResultadoDeErro(409, a.Mensagem) : TResultado{200, ObjetoAchado(a)};
            const TCandidato* nomeado = a.Nomeado();
            Dizer("detection on " + d->Porta + ": " +
                  (nomeado != nullptr ? std::string(ToString(nomeado->Modelo)) + (a.Tcp ? "" : " " + TextoAjuste(a.Ajuste))
                   : a.Achou          ? std::string("models that read the scale differently")
                                      : a.Mensagem));
        }
    } catch (const EVornPortError& e) {
        resultado = ResultadoDeErro(503, e.what());
        Dizer("detection on " + d->Porta + ": " + e.what());
    } catch (const std::exception& e) {
        resultado = ResultadoDeErro(500, e.what());
        Dizer("detection on " + d->Porta + ": " + e.what());
    }
    // Ended before it is answered: the port is free again, and a client
    // that asks at once on its answer must not find it still running.
    {
        std::lock_guard lock(fs_mutex);
        d->Terminou = true;
        fs_mudou.notify_all();
    }
    Responder(*d, std::move(resultado));
}

void TDeteccoes::Responder(TEmCurso& d, TResultado resultado) {
    TResponder responder;
    {
        std::lock_guard lock(fs_mutex);
        // Taken out under the mutex, so of two threads answering at once one finds it empty and
        // does nothing. It is called after the mutex is released, so the caller's code does not
        // hold up the other detections.
        responder = std::move(d.Responder);
        d.Responder = nullptr;
    }
    if (responder) responder(std::move(resultado));
}

// Each pass sorts the list under the mutex, acts on what it found with the mutex released, then
// looks again. It waits only after a pass that found nothing to do.
void TDeteccoes::Vigiar() {
    std::unique_lock lock(fs_mutex);
    for (;;) {
        std::vector<std::shared_ptr<TEmCurso>> terminadas, atrasadas;
        const auto agora = Relogio::now();
        auto proximo = Relogio::time_point::max();
        for (auto i = fs_emCurso.begin(); i != fs_emCurso.end();) {
            const auto& d = *i;
            if (d->Terminou) {
                // Copied before the erase, since d refers to the list's own element.
                terminadas.push_back(d);
                i = fs_emCurso.erase(i);
                continue;
            }
            if (d->Responder) {
                if (agora >= d->Prazo) {
                    // Its port stays taken until its thread ends.
                    d->Parar = true;
                    // Once answered its Responder is empty, so later passes skip the deadline and
                    // wait only for Terminou.
                    atrasadas.push_back(d);
                } else {
                    proximo = std::min(proximo, d->Prazo);
                }
            }
            ++i;
        }
        if (!terminadas.empty() || !atrasadas.empty()) {
            // A thread marked as ended still needs fs_mutex to give its answer; joining it with
            // the mutex held would never return.
            lock.unlock();
            for (auto& d : terminadas) d->Thread.join();
            for (auto& d : atrasadas)
                Responder(*d, ResultadoDeErro(504, "the detection on " + d->Porta + " did not end within " +
                                                       std::to_string(d->PrazoS) + " s"));
            lock.lock();
            // The list may have changed while the mutex was free, so it is gone through again
            // before any wait.
            continue;
        }
        // Ended entries are joined in an earlier pass, so an empty list here means no detection
        // thread is left.
        if (fs_fim && fs_emCurso.empty()) return;
        if (proximo == Relogio::time_point::max())
            fs_mudou.wait(lock);
        else
            fs_mudou.wait_until(lock, proximo);
    }
}

void TDeteccoes::Cancelar() {
    // Answered now, while the server still sends; the sweeps end after.
    std::vector<TResponder> esperando;
    {
        std::lock_guard lock(fs_mutex);
        fs_cancelada = true;
        for (auto& d : fs_emCurso) {
            // Raised also for those answered 504 earlier, whose threads may still be sweeping.
            d->Parar = true;
            if (d->Responder) esperando.push_back(std::exchange(d->Responder, nullptr));
        }
    }
    for (auto& responder : esperando) responder(ResultadoDeErro(503, "the server is stopping"));
}

// May be called again, as the destructor does after an explicit call: the second time there is no
// Responder left to call and the watcher is no longer joinable.
void TDeteccoes::Parar() {
    Cancelar();
    {
        std::lock_guard lock(fs_mutex);
        fs_fim = true;
        fs_mudou.notify_all();
    }
    if (fs_vigia.joinable()) fs_vigia.join();
}

}  // namespace vornbal::cli
