#pragma once
// The one translation from system failures (errno, getaddrinfo codes,
// time-outs, closed peers) to the port layer's error codes (ErroPorta) and
// Portuguese messages. The channels never word an error themselves.

#include <string>

namespace vornbal {

// What the channel was doing when the failure happened: the same errno means
// different things on open (ENOENT: no such port) and on a read.
enum class TVornPortOperation { Abrir, Configurar, Ler, Escrever, Conectar, Outra };

struct TVornPortFailure {
    int Code;
    std::string Message;
};

// name is the port or "host:port" shown in the message.
TVornPortFailure ClassifyErrno(int err, TVornPortOperation operation, const std::string& name);
// A getaddrinfo result other than 0 (EAI_SYSTEM is classified by errno).
TVornPortFailure ClassifyAddrInfoError(int gaiError, int err, const std::string& name);

TVornPortFailure ReadTimeoutFailure(const std::string& name, int timeoutMs);
TVornPortFailure WriteTimeoutFailure(const std::string& name, int timeoutMs);
TVornPortFailure ConnectTimeoutFailure(const std::string& name);
// The name server gave no answer for host before the connection's time-out.
TVornPortFailure NameTimeoutFailure(const std::string& name, const std::string& host);
TVornPortFailure ConnectionClosedFailure(const std::string& name);
TVornPortFailure NotOpenFailure(const std::string& name);
// A rejected argument or line setting; detail says which.
TVornPortFailure InvalidSettingFailure(const std::string& name, const std::string& detail);

// A failure on a plain file named by the user (a file port): the file
// system's own words, naming the file rather than a port.
TVornPortFailure ClassifyFileErrno(int err, TVornPortOperation operation, const std::string& name);
// Opening a HID device's node (or report socket): refused for lack of
// permission, the udev rule that grants it and where the README explains
// it; other failures as ClassifyErrno words an open.
TVornPortFailure ClassifyHIDOpenErrno(int err, const std::string& name);
// The udev rule that lets group dialout read HID scales.
extern const char* const RegraUdevHID;

// The device offers no Serial Port Profile service to connect to.
TVornPortFailure ServiceNotFoundFailure(const std::string& name);

// The system's text for errno, thread-safe.
std::string SystemErrorText(int err);

}  // namespace vornbal
