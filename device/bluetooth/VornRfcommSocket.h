#pragma once
// RFCOMM stream socket: a Bluetooth device's Serial Port Profile channel,
// read and written like the other block channels (poll with deadlines,
// capped buffer). This class only opens and connects the descriptor.

#include <string>

#include "device/VornBlockChannel.h"

namespace vornbal {

class TVornRfcommSocket : public TVornBlockChannel {
public:
    // Asks the device's SDP server for the RFCOMM channel of the Serial Port
    // Profile, then connects to it; both bounded by timeoutMs together.
    void ConnectSerialPort(const std::string& address, int timeoutMs);
    // Connects to a known RFCOMM channel (1..30) within timeoutMs.
    void Connect(const std::string& address, int channel, int timeoutMs);
    // Takes over a connected stream descriptor; name is used in messages.
    void Attach(TVornFd fd, const std::string& name);
    // Hands the descriptor to the caller; the channel is closed afterwards.
    TVornFd Release();
    // Bytes the system accepted since the count was zeroed: tells a send
    // that never left from one cut short.
    std::size_t Enviados() const noexcept { return fs_enviados; }
    void ZerarEnviados() noexcept { fs_enviados = 0; }

protected:
    std::string Describe() const override { return fs_name; }
    ssize_t WriteSome(const char* data, std::size_t count) override;

private:
    // The Serial Port Profile channel, or 0 with the failure recorded.
    int ProcurarCanal(const std::string& address, long long deadlineMs);

    std::string fs_name;
    std::size_t fs_enviados = 0;
};

}  // namespace vornbal
