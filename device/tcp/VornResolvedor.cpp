/*
 * Turns a host and port into a list of socket addresses without outstaying the caller's deadline.
 * The text is first tried as a numeric address on the calling thread, and only a name goes on to a
 * detached thread. That thread and the caller share one result block, guarded by a mutex and
 * signalled through a condition variable.
 */
#include "device/tcp/VornResolvedor.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "device/VornBlockChannel.h"

namespace vornbal {

namespace {

TVornResolucao Resolver(const std::string& host, const std::string& porta, const addrinfo& dicas) {
    TVornResolucao r;
    addrinfo* achados = nullptr;
    r.ErroGai = ::getaddrinfo(host.c_str(), porta.empty() ? nullptr : porta.c_str(), &dicas, &achados);
    r.Errno = errno;
    if (r.ErroGai != 0) return r;
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> lista(achados, &::freeaddrinfo);
    for (const addrinfo* a = lista.get(); a != nullptr; a = a->ai_next) {
        // Skips an address too long for the fixed buffer, which the copy below would otherwise
        // overrun.
        if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        TVornEndereco e;
        e.Familia = a->ai_family;
        e.Tipo = a->ai_socktype;
        e.Protocolo = a->ai_protocol;
        std::memcpy(&e.Endereco, a->ai_addr, a->ai_addrlen);
        e.Tamanho = a->ai_addrlen;
        r.Enderecos.push_back(e);
    }
    return r;
}

// Shared by the caller and the lookup thread; the last one to let go frees it.
struct TConsulta {
    std::mutex Trava;
    std::condition_variable Pronta;
    bool Terminada = false;
    TVornResolucao Resultado;
};

}  // namespace

TVornResolucao ResolverComPrazo(const std::string& host, const std::string& porta, const addrinfo& dicas,
                                long long prazo) {
    addrinfo numerica = dicas;
    numerica.ai_flags |= AI_NUMERICHOST;
    TVornResolucao direta = Resolver(host, porta, numerica);
    if (direta.ErroGai != EAI_NONAME) return direta;  // an address, or a port the system refuses

    auto consulta = std::make_shared<TConsulta>();
    try {
        // The captures are copies because the caller may time out and return while the lookup
        // still runs; references to its arguments would then dangle.
        std::thread([consulta, host, porta, dicas] {
            TVornResolucao r = Resolver(host, porta, dicas);
            const std::lock_guard<std::mutex> trava(consulta->Trava);
            consulta->Resultado = std::move(r);
            consulta->Terminada = true;
            consulta->Pronta.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // This fallback runs on the calling thread, so prazo does not bound it.
        return Resolver(host, porta, dicas);  // no thread to spare: the plain lookup
    }
    std::unique_lock<std::mutex> trava(consulta->Trava);
    const auto terminada = [&] { return consulta->Terminada; };
    if (prazo == canal::kNoDeadline) {
        consulta->Pronta.wait(trava, terminada);
    } else {
        const long long restante = prazo - canal::NowMs();
        // With prazo at 5000 and the clock at 5200, restante is -200 and the wait becomes 0, yet a
        // result that is already there is still accepted. The predicate also covers spurious
        // wakeups.
        consulta->Pronta.wait_for(trava, std::chrono::milliseconds(restante > 0 ? restante : 0), terminada);
    }
    if (!consulta->Terminada) {
        TVornResolucao esgotada;
        esgotada.TempoEsgotado = true;
        return esgotada;
    }
    // Terminada was seen true under the lock, so the thread has finished writing and the result
    // can be moved out.
    return std::move(consulta->Resultado);
}

}  // namespace vornbal
