#pragma once
// `vornbal serve` on an MQTT broker: each scale's state (retained) and
// readings (QoS 1) published under a prefix, and MQTT 5 requests for a
// reading or a price answered on their response topic. Nothing waits on
// the broker: publishing queues, the client library's own thread talks to
// it, and while it is away what is published waits, up to a bound.

#include <memory>
#include <string>
#include <thread>

#include "serve/ServeConfig.h"
#include "serve/ServeHttp.h"
#include "serve/ServeQuadro.h"

namespace vornbal::cli {

class TPublicadorMqtt {
public:
    // Messages published and not yet taken by the broker; past this, new
    // ones are dropped (and counted) until it takes them.
    static constexpr int MaxPendentes = 10000;

    // Starts connecting in the background. The board and the routes
    // outlive it. Raises Exception when the client library refuses the
    // settings.
    TPublicadorMqtt(const TMqttConfig& config, const TQuadro& quadro, const TRotas& rotas);
    // Ends as Encerrar does, without waiting: the broker says "offline".
    ~TPublicadorMqtt();
    TPublicadorMqtt(const TPublicadorMqtt&) = delete;
    TPublicadorMqtt& operator=(const TPublicadorMqtt&) = delete;

    // An event of the board, on the thread of the scale that made it.
    void AoMudar(const TRetrato& retrato, const char* evento, const std::string& json);
    // Says "offline" and disconnects, waiting at most prazoMs for the
    // broker to take it (with none, the broker says it from the will).
    // Requests and answers still on their way afterwards are dropped.
    void Encerrar(int prazoMs);

    struct TNucleo;

private:
    std::shared_ptr<TNucleo> fs_nucleo;
    // Says when a broker takes the connection and never acknowledges it.
    std::thread fs_vigia;
};

}  // namespace vornbal::cli
