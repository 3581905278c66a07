/*
 * Wraps the Linux calls for locating the executable, reading files with a size limit, starting
 * processes, loading libraries and telling time. ExecutarComando builds an argument list, hands it
 * to Iniciar and collects the exit through Aguardar, either in the caller or in a detached thread.
 * AgoraMs and Pausar both consult gRelogio first, so an installed clock governs reading the time
 * and waiting together.
 */
#include "util/VornSistema.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "util/VornException.h"
#include "util/VornTexto.h"

extern char** environ;

namespace vornbal {

std::string PastaDoPrograma() {
    std::error_code ec;
    // The link names the executable itself, whatever the working directory is; if it cannot be
    // read, the working directory serves instead.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "./";
    return ComBarraFinal(exe.parent_path().string());
}

TLeituraArquivo LerArquivoLimitado(const std::string& caminho, std::size_t maximo, std::string& texto) {
    texto.clear();
    std::ifstream arquivo(caminho, std::ios::binary);
    if (!arquivo) return TLeituraArquivo::Ilegivel;
    // Asking for one byte beyond the limit tells a file that just fits from a larger one: with
    // maximo 10, reading 10 bytes is accepted and reading 11 means GrandeDemais.
    texto.resize(maximo + 1);
    arquivo.read(texto.data(), static_cast<std::streamsize>(maximo + 1));
    // A file shorter than the request sets eofbit and failbit, which is the normal case here; only
    // badbit marks a real read error.
    if (arquivo.bad()) return TLeituraArquivo::Ilegivel;
    texto.resize(static_cast<std::size_t>(arquivo.gcount()));
    if (texto.size() > maximo) {
        texto.clear();
        return TLeituraArquivo::GrandeDemais;
    }
    return TLeituraArquivo::Lido;
}

namespace {

std::vector<std::string> SepararArgumentos(const std::string& parametros) {
    std::vector<std::string> argumentos;
    std::string atual;
    // Tells an empty quoted argument from no argument at all: a "b c" "" gives three arguments,
    // the last one empty. Inside one kind of quote the other kind is an ordinary character, and an
    // unclosed quote runs to the end.
    bool temAtual = false;
    char aspas = 0;
    for (char c : parametros) {
        if (aspas != 0) {
            if (c == aspas)
                aspas = 0;
            else
                atual.push_back(c);
        } else if (c == '"' || c == '\'') {
            aspas = c;
            temAtual = true;
        } else if (c == ' ' || c == '\t') {
            if (temAtual) argumentos.push_back(std::move(atual));
            atual.clear();
            temAtual = false;
        } else {
            atual.push_back(c);
            temAtual = true;
        }
    }
    if (temAtual) argumentos.push_back(std::move(atual));
    return argumentos;
}

pid_t Iniciar(const std::vector<std::string>& argumentos) {
    std::vector<char*> argv;
    // The pointers borrow the strings' storage, so argumentos must stay unchanged until the spawn
    // returns.
    for (const auto& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp returns the error number directly instead of setting errno.
    const int erro = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (erro != 0) throw Exception("Não foi possível executar " + argumentos[0] + ": " + std::strerror(erro));
    return pid;
}

int Aguardar(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        // A signal may interrupt the wait before the child ends, so EINTR means wait again. A
        // child ended by a signal has no exit status and also gives -1.
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int ExecutarComando(const std::string& comando, const std::string& parametros, bool aguardar, int /*exibicao*/) {
    const std::string programa = Aparar(comando);
    if (programa.empty()) throw Exception("Comando não informado");
    if (aguardar) {
        std::vector<std::string> argumentos{programa};
        for (auto& a : SepararArgumentos(Aparar(parametros))) argumentos.push_back(std::move(a));
        return Aguardar(Iniciar(argumentos));
    }
    // The opener returns quickly after handing the document on; reaping it
    // in a detached thread keeps no zombie behind and the caller unblocked.
    std::vector<std::string> argumentos{"xdg-open", programa};
    const pid_t pid = Iniciar(argumentos);
    std::thread([pid] { Aguardar(pid); }).detach();
    return 0;
}

void AbrirDocumento(const std::string& arquivo) { ExecutarComando(arquivo, "", false); }

bool CarregarFuncao(const std::string& nomeBiblioteca, const std::string& nomeFuncao, void*& ponteiro) {
    ponteiro = nullptr;
    // The handle is not closed on success, which keeps the library mapped and the returned pointer
    // usable until DescarregarBiblioteca releases that reference.
    void* modulo = ::dlopen(nomeBiblioteca.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (modulo == nullptr) return false;
    ponteiro = ::dlsym(modulo, nomeFuncao.c_str());
    return ponteiro != nullptr;
}

bool DescarregarBiblioteca(const std::string& nomeBiblioteca) {
    if (nomeBiblioteca.empty()) return true;
    // RTLD_NOLOAD yields a handle only if the library is already loaded, and adds a reference of
    // its own. Hence two closes: one for this lookup, one for the reference taken by
    // CarregarFuncao.
    void* modulo = ::dlopen(nomeBiblioteca.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (modulo == nullptr) return true;
    ::dlclose(modulo);  // the RTLD_NOLOAD reference
    return ::dlclose(modulo) == 0;
}

std::string ErroSistemaHexa(std::uint32_t codigo) {
    // Zero asks for the calling thread's current errno, so call this before anything else can
    // overwrite it. An errno of 2 gives "00000002".
    if (codigo == 0) codigo = static_cast<std::uint32_t>(errno);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%08X", codigo);
    return buffer;
}

namespace {
// Null means the system's steady clock. The pointer is borrowed: the installed clock must outlive
// its TVornRelogioInstalado and any call still using it.
std::atomic<IVornRelogio*> gRelogio{nullptr};
}  // namespace

long long AgoraMs() noexcept {
    if (IVornRelogio* relogio = gRelogio.load(std::memory_order_acquire)) return relogio->AgoraMs();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Pausar(int milissegundos) {
    // An installed clock receives the value as it is, zero and negatives included; the real sleep
    // skips those.
    if (IVornRelogio* relogio = gRelogio.load(std::memory_order_acquire)) return relogio->Pausar(milissegundos);
    if (milissegundos > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milissegundos));
}

// Remembering the previous clock allows nesting, provided the installations end in the reverse
// order of their creation.
TVornRelogioInstalado::TVornRelogioInstalado(IVornRelogio& relogio) noexcept
    : fs_anterior(gRelogio.exchange(&relogio, std::memory_order_acq_rel)) {}

TVornRelogioInstalado::~TVornRelogioInstalado() { gRelogio.store(fs_anterior, std::memory_order_release); }

}  // namespace vornbal
