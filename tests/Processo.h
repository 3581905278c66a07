#pragma once
// A child process with pipes, for the tests and the benchmarks: every wait
// is a poll() on its pipes and a pidfd, bounded by a deadline.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/VornFd.h"

extern char** environ;

namespace vornbal {

inline long long Agora() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A child process with its stdout and stderr on pipes (and stdin on a pipe
// or /dev/null). Every wait is a poll() on the pipes and a pidfd, bounded by
// a deadline. The destructor kills and reaps a child still running.
class TProcesso {
public:
    TProcesso(const std::vector<std::string>& argumentos, bool entradaPorPipe) {
        ::signal(SIGPIPE, SIG_IGN);  // writing to a simulator that was killed
        int saida[2], erros[2], entrada[2] = {-1, -1};
        if (::pipe2(saida, O_CLOEXEC) != 0 || ::pipe2(erros, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
        fs_saida.Reset(saida[0]);
        fs_erros.Reset(erros[0]);
        const TVornFd saidaFilho(saida[1]), errosFilho(erros[1]);
        TVornFd entradaFilho;
        if (entradaPorPipe) {
            if (::pipe2(entrada, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
            entradaFilho.Reset(entrada[0]);
            fs_entrada.Reset(entrada[1]);
        }

        posix_spawn_file_actions_t acoes;
        posix_spawn_file_actions_init(&acoes);
        if (entradaPorPipe)
            posix_spawn_file_actions_adddup2(&acoes, entradaFilho.Get(), STDIN_FILENO);
        else
            posix_spawn_file_actions_addopen(&acoes, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&acoes, saidaFilho.Get(), STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&acoes, errosFilho.Get(), STDERR_FILENO);

        std::vector<char*> argv;
        for (const auto& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // A fixed locale: the tools take their decimal separator from it.
        std::vector<std::string> ambiente;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "LC_ALL=", 7) != 0) ambiente.emplace_back(*e);
        ambiente.emplace_back("LC_ALL=C");
        std::vector<char*> envp;
        for (auto& e : ambiente) envp.push_back(e.data());
        envp.push_back(nullptr);

        const int rc = posix_spawn(&fs_pid, argv[0], &acoes, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&acoes);
        if (rc != 0) throw std::runtime_error("posix_spawn " + argumentos[0] + ": " + std::strerror(rc));
        // Through syscall: the C library header for it lacks C linkage here.
        fs_pidfd.Reset(static_cast<int>(::syscall(SYS_pidfd_open, fs_pid, 0)));
        if (!fs_pidfd) {
            Matar();
            throw std::runtime_error("pidfd_open");
        }
    }
    TProcesso(const TProcesso&) = delete;
    TProcesso& operator=(const TProcesso&) = delete;
    ~TProcesso() { Matar(); }

    // The next line of stdout, or nothing when none came before the deadline.
    std::optional<std::string> LerLinha(int timeoutMs) {
        const long long prazo = Agora() + timeoutMs;
        Bombear(prazo, [&] { return fs_out.find('\n', fs_consumido) != std::string::npos; });
        const auto fim = fs_out.find('\n', fs_consumido);
        if (fim == std::string::npos) return std::nullopt;
        std::string linha = fs_out.substr(fs_consumido, fim - fs_consumido);
        fs_consumido = fim + 1;
        return linha;
    }

    // The exit status (128 + signal for a signal), or nothing while the
    // child still runs at the deadline.
    std::optional<int> Esperar(int timeoutMs) {
        const long long prazo = Agora() + timeoutMs;
        Bombear(prazo, [&] { return fs_status.has_value() && !fs_saida && !fs_erros; });
        if (fs_saida || fs_erros) return std::nullopt;
        return fs_status;
    }

    // Waits until stderr holds texto; false at the deadline.
    bool EsperarErro(const std::string& texto, int timeoutMs) {
        const long long prazo = Agora() + timeoutMs;
        Bombear(prazo, [&] { return fs_err.find(texto) != std::string::npos; });
        return fs_err.find(texto) != std::string::npos;
    }

    void Sinal(int sinal) {
        if (!fs_status) ::kill(fs_pid, sinal);
    }
    bool Escrever(const std::string& texto) {
        return fs_entrada &&
               ::write(fs_entrada.Get(), texto.data(), texto.size()) == static_cast<ssize_t>(texto.size());
    }
    void FecharEntrada() { fs_entrada.Reset(); }
    pid_t Pid() const noexcept { return fs_pid; }
    const std::string& Saida() const { return fs_out; }
    const std::string& Erros() const { return fs_err; }

private:
    template <class Pronto>
    void Bombear(long long prazo, Pronto pronto) {
        while (!pronto()) {
            pollfd fds[3] = {
                {fs_saida.Get(), POLLIN, 0}, {fs_erros.Get(), POLLIN, 0}, {fs_status ? -1 : fs_pidfd.Get(), POLLIN, 0}};
            const long long resta = prazo - Agora();
            if (resta <= 0 || (fds[0].fd < 0 && fds[1].fd < 0 && fds[2].fd < 0)) return;
            const int n = ::poll(fds, 3, static_cast<int>(resta));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            if (fds[0].revents != 0) Ler(fs_saida, fs_out);
            if (fds[1].revents != 0) Ler(fs_erros, fs_err);
            if (fds[2].revents != 0) Colher(0);
        }
    }

    static void Ler(TVornFd& fd, std::string& destino) {
        char bloco[4096];
        const ssize_t n = ::read(fd.Get(), bloco, sizeof bloco);
        if (n > 0)
            destino.append(bloco, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            fd.Reset();  // end of output
    }

    void Colher(int opcoes) {
        int status = 0;
        if (::waitpid(fs_pid, &status, opcoes) != fs_pid) return;
        fs_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    void Matar() {
        if (fs_pid <= 0 || fs_status) return;
        ::kill(fs_pid, SIGKILL);
        Colher(0);
    }

    pid_t fs_pid = -1;
    TVornFd fs_pidfd, fs_entrada, fs_saida, fs_erros;
    std::string fs_out, fs_err;
    std::size_t fs_consumido = 0;
    std::optional<int> fs_status;
};

}  // namespace vornbal
