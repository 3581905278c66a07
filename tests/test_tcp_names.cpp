// A scale named by its host name: the name server is a peer outside the
// process too, and one that never answers must not hold the connection past
// its time-out. The test gives a child process a network and files of its
// own (a private namespace) whose only name server swallows every question.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "TestSupport.h"
#include "device/tcp/VornTCPSocket.h"
#include "util/VornFd.h"

using namespace vornbal;
using namespace vornbal::test;

namespace {

// In the child: a private network with only the loopback up, and
// /etc/resolv.conf and /etc/nsswitch.conf of the test's own. False when the
// system does not allow it.
bool RedePropriaComServidorMudo(const TempDir& dir, TVornFd& servidor) {
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return false;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    std::ofstream(dir.File("resolv.conf")) << "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n";
    std::ofstream(dir.File("nsswitch.conf")) << "hosts: dns\n";
    if (::mount(dir.File("resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) return false;
    if (::mount(dir.File("nsswitch.conf").c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0)
        return false;
    TVornFd controle(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq lo{};
    std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
    if (!controle || ::ioctl(controle.Get(), SIOCGIFFLAGS, &lo) != 0) return false;
    lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
    if (::ioctl(controle.Get(), SIOCSIFFLAGS, &lo) != 0) return false;
    // Bound and never read: every question is taken in and left unanswered.
    servidor.Reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in endereco{};
    endereco.sin_family = AF_INET;
    endereco.sin_port = htons(53);
    endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return servidor && ::bind(servidor.Get(), reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) == 0;
}

// Whether this system lets a process take namespaces of its own.
bool PodeTerNamespaces() {
    const pid_t filho = ::fork();
    if (filho == 0) _exit(::unshare(CLONE_NEWNS | CLONE_NEWNET) == 0 ? 0 : 1);
    int estado = 0;
    return filho > 0 && ::waitpid(filho, &estado, 0) == filho && WIFEXITED(estado) && WEXITSTATUS(estado) == 0;
}

}  // namespace

TEST(TCPNames, ASilentNameServerEndsAtTheConnectionsTimeOut) {
    if (::geteuid() != 0 || !PodeTerNamespaces()) GTEST_SKIP() << "no private network namespace here";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    // The child exits 0 when the connection failed in time with the message
    // that names the name server.
    EXPECT_EXIT(
        {
            TVornFd servidor;
            if (!RedePropriaComServidorMudo(dir, servidor)) std::_Exit(2);
            TVornTCPSocket socket;
            socket.ConnectionTimeout = 300;
            const auto antes = std::chrono::steady_clock::now();
            bool erro = false;
            std::string mensagem;
            try {
                socket.Connect("balanca.loja.example", "4001");
            } catch (const EVornPortError& e) {
                erro = true;
                mensagem = e.what();
            }
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - antes)
                                .count();
            std::cerr << "connect: " << ms << " ms, " << mensagem << std::endl;
            // Unbounded, the resolver alone waits 2 x 5 s.
            const bool certo = erro && ms < 5000 &&
                               mensagem == "Tempo esgotado ao conectar a balanca.loja.example:4001: o nome "
                                           "balanca.loja.example não foi resolvido (o servidor de nomes não "
                                           "respondeu)";
            std::_Exit(certo ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(TCPNames, NumericAddressesNeedNoNameServer) {
    // A refused port on the loopback: the address is used as written, and the
    // error is the connection's, not the name's.
    TVornTCPSocket socket;
    socket.ConnectionTimeout = 2000;
    std::string mensagem;
    try {
        socket.Connect("127.0.0.1", "1");
    } catch (const EVornPortError& e) {
        mensagem = e.what();
    }
    EXPECT_EQ(mensagem, "Conexão recusada por 127.0.0.1:1");
}
