#pragma once
// TVornDeviceLPT: writes the bytes to a parallel port ("LPTn" is
// /dev/lp(n-1), or a /dev/lp* name) or to a file ("FILE:<path>", "*.txt",
// any path), opening and closing the target around every send, directly or
// through a sending thread that works in 256-byte pieces while the caller
// waits. It never reads.

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "device/VornDeviceClass.h"
#include "device/VornSystemError.h"
#include "util/VornFd.h"

namespace vornbal {

// Raised instead of the general error for a file that cannot be opened in
// stream mode.
class EVornStreamError : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "EVornStreamError"; }
};

class TVornDeviceLPT;

// Sends one string through its owner in 256-byte pieces on its own thread,
// counting the pieces written. Starts on construction; the destructor asks
// it to stop after the current piece and joins it.
class TVornThreadEnviaLPT {
public:
    static constexpr int kTamanhoPedaco = 256;

    // Raises "Uso Inválido da TVornThreadEnviaLPT" without an owner.
    TVornThreadEnviaLPT(TVornDeviceLPT* AOwner, std::string AString);
    TVornThreadEnviaLPT(const TVornThreadEnviaLPT&) = delete;
    TVornThreadEnviaLPT& operator=(const TVornThreadEnviaLPT&) = delete;
    ~TVornThreadEnviaLPT();

    // Bytes of the pieces written so far; whole pieces, so after the last
    // one it may exceed the length.
    int BytesSent() const noexcept { return fsBytesSent.load(); }
    bool Finished() const;
    // Blocks until the thread finishes or the time passes; returns Finished().
    bool WaitFor(int milissegundos);
    // Asks the thread to stop before its next piece.
    void Terminate() noexcept { fs_terminar.store(true); }
    // Terminate and wait for the thread to end.
    void Join();
    // The error that ended the send early; empty after a whole send. Valid
    // once finished.
    std::exception_ptr Erro() const;

private:
    void Execute() noexcept;

    TVornDeviceLPT* fsOwner;
    std::string fsTextoAEnviar;
    std::atomic<int> fsBytesSent{0};
    std::atomic<bool> fs_terminar{false};
    mutable std::mutex fs_mutex;
    std::condition_variable fs_terminou;
    bool fs_finished = false;
    std::exception_ptr fs_erro;
    std::thread fs_thread;  // last: starts once every other member is ready
};

class TVornDeviceLPT : public TVornDeviceClass {
public:
    explicit TVornDeviceLPT(TVornDevice* AOwner) : TVornDeviceClass(AOwner) {}
    ~TVornDeviceLPT() override { FecharDispositivo(); }
    const char* ClassName() const noexcept override { return "TVornDeviceLPT"; }

    void Conectar(const std::string& APorta, int ATimeOutMilissegundos) override;
    void Desconectar(bool IgnorarErros) override;
    void EnviaString(const std::string& AString) override;
    // Sends on the calling thread, in chunks of the owner's SendBytesCount.
    void EnviarStringNormal(const std::string& AString);

    bool UsarThread() const noexcept { return fsUsarThread; }
    void SetUsarThread(bool v) noexcept { fsUsarThread = v; }
    bool UsarStream() const noexcept { return fsUsarStream; }
    void SetUsarStream(bool v) noexcept { fsUsarStream = v; }

    // The path a port name writes to: "FILE:" dropped, "LPTn" -> /dev/lp(n-1).
    static std::string NomeArqPorta(const std::string& APorta);
    // Whether the name says it is an output file ("FILE:..." or "*.txt"),
    // rather than being a file only because it holds a slash.
    static bool NomeMarcadoComoArquivo(const std::string& APorta);

private:
    void EnviarStringThread(const std::string& AString);
    // Esvaziar false: append to an existing file; true: the file starts
    // empty. Only a pipe, a character device under /dev/ or, for a file
    // port, a plain file is opened; the rest is refused untouched.
    void AbrirDispositivo(bool Esvaziar);
    bool ConferirAlvo(int fd, const std::string& alvo, bool Esvaziar);
    // Outside /dev/ a port writes to a pipe, or to a plain file when it is
    // a file port; anything else is refused.
    void ConferirForaDeDev(const std::string& alvo, mode_t modo);
    [[noreturn]] void Recusar(const std::string& motivo);
    void GravarDispositivo(std::string_view ABytes);
    void FecharDispositivo() noexcept { fsArquivo.Reset(); }
    bool EhArquivo() const;
    [[noreturn]] void FalhaSistema(int err, TVornPortOperation operacao, const std::string& alvo);

    bool fsUsarStream = false;
    bool fsUsarThread = false;
    // Both modes write through a descriptor; stream mode holds an exclusive
    // lock on it, so other writers that lock are kept out meanwhile.
    TVornFd fsArquivo;
};

}  // namespace vornbal
