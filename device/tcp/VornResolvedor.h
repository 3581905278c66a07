#pragma once
// Name resolution with a deadline. getaddrinfo has none: a name server that
// never answers would hold the caller for as long as the resolver's own
// retries last. A numeric address is parsed at once; a name is looked up on
// a thread of its own that the caller stops waiting for at the deadline
// (the thread then ends by itself and frees what it found).

#include <netdb.h>
#include <sys/socket.h>

#include <string>
#include <vector>

namespace vornbal {

struct TVornEndereco {
    int Familia = 0;
    int Tipo = 0;
    int Protocolo = 0;
    sockaddr_storage Endereco{};
    socklen_t Tamanho = 0;
};

struct TVornResolucao {
    int ErroGai = 0;    // getaddrinfo's result; 0 when Enderecos holds the addresses
    int Errno = 0;      // errno for EAI_SYSTEM
    bool TempoEsgotado = false;  // no answer before the deadline
    std::vector<TVornEndereco> Enderecos;
};

// deadline on the clock of the channels (canal::NowMs), in ms.
TVornResolucao ResolverComPrazo(const std::string& host, const std::string& porta, const addrinfo& dicas,
                                long long prazo);

}  // namespace vornbal
