#include "device/printer/VornDeviceLPT.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "device/VornBlockChannel.h"
#include "device/VornDevice.h"
#include "util/VornUtil.h"

namespace vornbal {

// ---------------------------------------------------------------------------
// Sending thread

TVornThreadEnviaLPT::TVornThreadEnviaLPT(TVornDeviceLPT* AOwner, std::string AString)
    : fsOwner(AOwner), fsTextoAEnviar(std::move(AString)) {
    if (fsOwner == nullptr) throw Exception("Uso Inválido da TVornThreadEnviaLPT");
    fs_thread = std::thread([this] { Execute(); });
}

TVornThreadEnviaLPT::~TVornThreadEnviaLPT() { Join(); }

void TVornThreadEnviaLPT::Join() {
    Terminate();
    if (fs_thread.joinable()) fs_thread.join();
}

bool TVornThreadEnviaLPT::Finished() const {
    std::lock_guard lock(fs_mutex);
    return fs_finished;
}

bool TVornThreadEnviaLPT::WaitFor(int milissegundos) {
    std::unique_lock lock(fs_mutex);
    return fs_terminou.wait_for(lock, std::chrono::milliseconds(std::max(milissegundos, 0)),
                                [this] { return fs_finished; });
}

std::exception_ptr TVornThreadEnviaLPT::Erro() const {
    std::lock_guard lock(fs_mutex);
    return fs_erro;
}

void TVornThreadEnviaLPT::Execute() noexcept {
    std::exception_ptr erro;
    try {
        const std::string_view texto = fsTextoAEnviar;
        if (!texto.empty()) {
            fsBytesSent.store(0);
            for (std::size_t i = 0; i < texto.size() && !fs_terminar.load(); i += kTamanhoPedaco) {
                fsOwner->EnviarStringNormal(std::string(texto.substr(i, kTamanhoPedaco)));
                const int antes = fsBytesSent.load();
                fsBytesSent.store(antes > INT_MAX - kTamanhoPedaco ? INT_MAX : antes + kTamanhoPedaco);
            }
        }
    } catch (...) {
        erro = std::current_exception();
    }
    {
        std::lock_guard lock(fs_mutex);
        fs_erro = erro;
        fs_finished = true;
    }
    fs_terminou.notify_all();
}

// ---------------------------------------------------------------------------
// Parallel port / file transport

std::string TVornDeviceLPT::NomeArqPorta(const std::string& APorta) {
    const std::string maiusculas = MaiusculasAscii(APorta);
    if (maiusculas.starts_with("FILE:")) return APorta.substr(5);
    if (maiusculas.size() > 3 && maiusculas.starts_with("LPT") &&
        std::all_of(maiusculas.begin() + 3, maiusculas.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        std::int64_t numero = 0;
        if (ConverterInteiro(maiusculas.substr(3), numero) && numero >= 1 && numero <= 1000)
            return "/dev/lp" + std::to_string(numero - 1);
    }
    return APorta;
}

bool TVornDeviceLPT::EhArquivo() const { return fpOwner->DeviceType() == TVornDeviceType::dtFile; }

void TVornDeviceLPT::FalhaSistema(int err, TVornPortOperation operacao, const std::string& alvo) {
    const TVornPortFailure falha =
        EhArquivo() ? ClassifyFileErrno(err, operacao, alvo) : ClassifyErrno(err, operacao, alvo);
    throw EVornPortError(falha.Code, falha.Message);
}

namespace {

// A target that a port name must not write to. Raised before anything in it
// changed, so the message can say nothing was written.
class EVornAlvoRecusado : public EVornPortError {
public:
    explicit EVornAlvoRecusado(const std::string& mensagem) : EVornPortError(ErroPorta::DadosInvalidos, mensagem) {}
};

// Device names live under /dev/; anything else is a file (or a pipe).
bool NaPastaDev(const std::string& alvo) { return alvo.starts_with("/dev/"); }

const char* DescreverTipo(mode_t modo) {
    if (S_ISREG(modo)) return "um arquivo comum";
    if (S_ISDIR(modo)) return "uma pasta";
    if (S_ISCHR(modo)) return "um dispositivo de caracteres";
    if (S_ISBLK(modo)) return "um dispositivo de blocos";
    if (S_ISSOCK(modo)) return "um socket";
    if (S_ISLNK(modo)) return "um link simbólico";
    return "um arquivo especial";
}

}  // namespace

bool TVornDeviceLPT::NomeMarcadoComoArquivo(const std::string& APorta) {
    const std::string maiusculas = MaiusculasAscii(APorta);
    return maiusculas.starts_with("FILE:") || maiusculas.ends_with(".TXT");
}

void TVornDeviceLPT::Recusar(const std::string& motivo) {
    throw EVornAlvoRecusado("Porta " + fpPorta + ": " + motivo);
}

// Checked on the open descriptor, so what is judged is what gets written.
// True when it is a plain file that the activation is to empty.
bool TVornDeviceLPT::ConferirAlvo(int fd, const std::string& alvo, bool Esvaziar) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) FalhaSistema(errno, TVornPortOperation::Abrir, alvo);
    // A pipe only passes the bytes on: nothing in it can be lost.
    if (S_ISFIFO(st.st_mode)) return false;
    if (NaPastaDev(alvo)) {
        if (!S_ISCHR(st.st_mode))
            Recusar(alvo + " é " + DescreverTipo(st.st_mode) + ", não um dispositivo de caracteres; nada foi gravado");
        return false;
    }
    ConferirForaDeDev(alvo, st.st_mode);
    if (!Esvaziar) return false;
    // A path given where a port was meant is most likely a slip: a file with
    // something in it is emptied only when named as an output file.
    if (st.st_size > 0 && !NomeMarcadoComoArquivo(fpPorta))
        Recusar("o arquivo " + alvo + " já existe e não está vazio; nada foi alterado. Para gravar nele de propósito, "
                "apagando o que tem, use a porta FILE:" + alvo);
    return true;
}

void TVornDeviceLPT::ConferirForaDeDev(const std::string& alvo, mode_t modo) {
    if (S_ISFIFO(modo) || (EhArquivo() && S_ISREG(modo))) return;
    // Device nodes are written only by their /dev/ names.
    Recusar(alvo + " é " + DescreverTipo(modo) +
            (EhArquivo() ? ", não um arquivo comum" : ", e uma porta só grava em dispositivos de /dev/") +
            "; nada foi gravado");
}

void TVornDeviceLPT::AbrirDispositivo(bool Esvaziar) {
    FecharDispositivo();
    const std::string alvo = NomeArqPorta(fpPorta);
    // Non-blocking, so a printer that stops taking data cannot hold a write
    // past its deadline, and a FIFO without a reader is refused at once.
    int flags = (fsUsarStream ? O_RDWR : O_WRONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    TVornFd fd;
    // A device node outside /dev/ is refused before it is opened: opening a
    // serial port, by any path, raises its DTR and RTS lines. Anything else
    // is left to the open (a link is not followed, a folder not opened for
    // writing), and what is opened is checked again on its descriptor.
    struct stat antes {};
    if (!NaPastaDev(alvo) && ::lstat(alvo.c_str(), &antes) == 0 && (S_ISCHR(antes.st_mode) || S_ISBLK(antes.st_mode)))
        ConferirForaDeDev(alvo, antes.st_mode);
    if (NaPastaDev(alvo) || !EhArquivo()) {
        // A port is opened, never created nor truncated: a missing /dev/lp0 is
        // an error, not a new plain file. Links under /dev/ lead to devices.
        if (!NaPastaDev(alvo)) flags |= O_NOFOLLOW;
        fd = TVornFd(::open(alvo.c_str(), flags, 0));
    } else {
        // A link is never followed: it would write, or create, a file that
        // was not the one named.
        flags |= O_NOFOLLOW;
        if (Esvaziar) fd = TVornFd(::open(alvo.c_str(), flags | O_CREAT | O_EXCL, 0666));
        if (!fd && (!Esvaziar || errno == EEXIST))
            fd = TVornFd(::open(alvo.c_str(), flags | (Esvaziar ? 0 : O_CREAT | O_APPEND), 0666));
    }
    if (!fd) {
        const int erro = errno;
        struct stat st {};
        if (erro == ELOOP && ::lstat(alvo.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            Recusar(alvo + " é um link simbólico, que não é seguido; nada foi gravado. Indique o próprio arquivo");
        FalhaSistema(erro, TVornPortOperation::Abrir, alvo);
    }
    const bool esvaziar = ConferirAlvo(fd.Get(), alvo, Esvaziar);
    if (fsUsarStream && ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) FalhaSistema(errno, TVornPortOperation::Abrir, alvo);
    // Emptied only once locked, in stream mode: not under another writer.
    if (esvaziar && ::ftruncate(fd.Get(), 0) != 0) FalhaSistema(errno, TVornPortOperation::Abrir, alvo);
    if (fsUsarStream && EhArquivo()) ::lseek(fd.Get(), 0, SEEK_END);
    fsArquivo = std::move(fd);
}

void TVornDeviceLPT::GravarDispositivo(std::string_view ABytes) {
    if (!fsArquivo) return;
    const std::string alvo = NomeArqPorta(fpPorta);
    const int prazoMs = fpOwner->TimeOutMilissegundos();
    const long long prazo = AgoraMs() + prazoMs;
    bool prontoSemAceitar = false;
    while (!ABytes.empty()) {
        const ssize_t n = ::write(fsArquivo.Get(), ABytes.data(), ABytes.size());
        if (n > 0) {
            ABytes.remove_prefix(static_cast<std::size_t>(n));
            prontoSemAceitar = false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) FalhaSistema(errno, TVornPortOperation::Escrever, alvo);
        const long long resta = prazo - AgoraMs();
        if (resta <= 0) {
            const TVornPortFailure falha = WriteTimeoutFailure(alvo, prazoMs);
            throw EVornPortError(falha.Code, falha.Message);
        }
        if (prontoSemAceitar) {
            // The kernel's parallel-port driver cannot report readiness (poll
            // always says writable), so a refused write waits a little.
            ::poll(nullptr, 0, static_cast<int>(std::min<long long>(resta, 10)));
            prontoSemAceitar = false;
            continue;
        }
        pollfd p{fsArquivo.Get(), POLLOUT, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(resta, INT_MAX)));
        if (r < 0 && errno != EINTR) FalhaSistema(errno, TVornPortOperation::Escrever, alvo);
        if (r > 0 && (p.revents & (POLLERR | POLLHUP)) != 0 && (p.revents & POLLOUT) == 0)
            FalhaSistema(EPIPE, TVornPortOperation::Escrever, alvo);
        prontoSemAceitar = r > 0;
    }
}

void TVornDeviceLPT::Conectar(const std::string& APorta, int ATimeOutMilissegundos) {
    TVornDeviceClass::Conectar(APorta, ATimeOutMilissegundos);
    const std::string alvo = NomeArqPorta(APorta);
    GravaLog("  NomeArq: " + alvo);
    // Every activation starts an empty file. Only a plain file named as an
    // output file is removed, never anything under /dev/; a device or FIFO
    // given as a file name is written to, never deleted.
    struct stat st {};
    if (EhArquivo() && NomeMarcadoComoArquivo(APorta) && !NaPastaDev(alvo) && ::lstat(alvo.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode)) {
        GravaLog("  DeleteFile(" + alvo + ")");
        ::unlink(alvo.c_str());
    }
    // Access test: open and close. Truncating also empties a file that could
    // not be removed.
    try {
        AbrirDispositivo(true);
    } catch (const EVornAlvoRecusado& e) {
        DoException(Exception(e.what()));
    } catch (const EVornPortError& e) {
        const std::string mensagem = EhArquivo() ? std::string(e.what()) : "Porta " + APorta + " não acessível";
        if (fsUsarStream) DoException(EVornStreamError(mensagem));
        DoException(Exception(mensagem));
    }
    FecharDispositivo();
}

void TVornDeviceLPT::Desconectar(bool IgnorarErros) {
    TVornDeviceClass::Desconectar(IgnorarErros);
    FecharDispositivo();
}

void TVornDeviceLPT::EnviaString(const std::string& AString) {
    GravaLog(std::string("  TVornDeviceLPT.EnviaString ") + (fsUsarThread ? " - UsarThread" : ""));
    if (fsUsarThread)
        EnviarStringThread(AString);
    else
        EnviarStringNormal(AString);
}

void TVornDeviceLPT::EnviarStringNormal(const std::string& AString) {
    const int contagem = fpOwner->SendBytesCount();
    const std::size_t pedaco = contagem > 0 ? static_cast<std::size_t>(contagem) : AString.size();
    const int intervalo = fpOwner->SendBytesInterval();
    Relatar([&] {
        struct Fechar {
            TVornDeviceLPT* transporte;
            ~Fechar() { transporte->FecharDispositivo(); }
        } fechar{this};
        AbrirDispositivo(false);
        const std::string_view texto = AString;
        for (std::size_t i = 0; i < texto.size(); i += pedaco) {
            GravaLog("  BytesToSend:" + std::to_string(pedaco));
            GravarDispositivo(texto.substr(i, pedaco));
            if (intervalo > 0) {
                GravaLog("  Sleep(" + std::to_string(intervalo) + ")");
                Pausar(intervalo);
            }
        }
    });
}

void TVornDeviceLPT::EnviarStringThread(const std::string& AString) {
    TVornThreadEnviaLPT enviador(this, AString);
    int ultimoVisto = -1;
    long long prazo = AgoraMs() - 1;
    bool esgotado = false;
    // One piece must be written per 200 ms poll, else the send has stalled.
    while (!enviador.Finished()) {
        const int enviados = enviador.BytesSent();
        if (enviados != ultimoVisto) {
            prazo = AgoraMs() + TimeOutMilissegundos();
            ultimoVisto = enviados;
        }
        if (AgoraMs() > prazo) {
            esgotado = true;
            break;
        }
        enviador.WaitFor(200);
    }
    enviador.Join();
    if (esgotado) DoException(Exception("Erro gravando em: " + fpPorta + " "));
    // The thread's own error was logged where it happened; a failed send must
    // not look like a finished one.
    if (const std::exception_ptr erro = enviador.Erro()) std::rethrow_exception(erro);
}

}  // namespace vornbal
