#pragma once
// The TCP client socket on the buffered channel.

#include <string>

#include "device/VornBlockChannel.h"

namespace vornbal {

// TCP client socket.
class TVornTCPSocket : public TVornBlockChannel {
public:
    int ConnectionTimeout = 3000;  // ms
    // Name or address through getaddrinfo; non-blocking connect bounded by
    // ConnectionTimeout; TCP_NODELAY.
    void Connect(const std::string& host, const std::string& port);

protected:
    std::string Describe() const override;
    ssize_t WriteSome(const char* data, std::size_t count) override;

private:
    std::string fs_host, fs_port;
};

}  // namespace vornbal
