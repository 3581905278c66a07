// Runs one command from an argument vector and prints, on one line, its wall
// seconds, its CPU seconds (user + system) and its peak resident KiB, as the
// kernel accounts for the reaped child, then its exit status:
//
//   measure_run CMD [ARG...]      ->   0.2043 0.0031 3716 0
//
// Kept tiny and linked statically: a child's peak starts from the memory of
// the process that spawned it, so this helper's own size is the floor of
// every figure it reports. The child's output goes to /dev/null.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace {

double Segundos(const timespec& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9; }
double Segundos(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: measure_run CMD [ARG...]\n");
        return 2;
    }
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_addopen(&acoes, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&acoes, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    timespec inicio{}, fim{};
    ::clock_gettime(CLOCK_MONOTONIC, &inicio);
    pid_t pid = -1;
    const int erro = ::posix_spawnp(&pid, argv[1], &acoes, nullptr, argv + 1, environ);
    posix_spawn_file_actions_destroy(&acoes);
    if (erro != 0) {
        std::fprintf(stderr, "measure_run: %s: %s\n", argv[1], std::strerror(erro));
        return 2;
    }
    int status = 0;
    rusage uso{};
    while (::wait4(pid, &status, 0, &uso) < 0) {
        if (errno != EINTR) {
            std::perror("measure_run: wait4");
            return 2;
        }
    }
    ::clock_gettime(CLOCK_MONOTONIC, &fim);
    const int saida = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("%.6f %.6f %ld %d\n", Segundos(fim) - Segundos(inicio), Segundos(uso.ru_utime) + Segundos(uso.ru_stime),
                uso.ru_maxrss, saida);
    return 0;
}
