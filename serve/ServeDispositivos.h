#pragma once
// Device nodes coming and going, as the system announces them: a scale
// waiting to reconnect tries at once when a port is plugged in.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "util/VornFd.h"

namespace vornbal::cli {

struct TEventoDispositivo {
    bool Chegou = false;  // added; otherwise removed
    std::string No;       // "/dev/ttyUSB1"
};

// Where the announcements come from. Descritor() becomes readable when one
// is waiting; Receber() takes it (nothing when it was of no interest).
class IFonteDispositivos {
public:
    virtual ~IFonteDispositivos() = default;
    virtual int Descritor() const = 0;
    virtual std::optional<TEventoDispositivo> Receber() = 0;
};

// udev's monitor of serial and hidraw nodes: the announcements udev makes
// once its links and permissions are in place, or the kernel's own where
// no udev daemon runs. Null, with the reason in erro, when there is none.
std::unique_ptr<IFonteDispositivos> AbrirFonteUdev(std::string& erro);

// A thread that hands each announcement to aoMudar until destroyed.
class TVigiaDispositivos {
public:
    using TAoMudar = std::function<void(const TEventoDispositivo&)>;
    TVigiaDispositivos(std::unique_ptr<IFonteDispositivos> fonte, TAoMudar aoMudar);
    ~TVigiaDispositivos();
    TVigiaDispositivos(const TVigiaDispositivos&) = delete;
    TVigiaDispositivos& operator=(const TVigiaDispositivos&) = delete;

private:
    void Vigiar();

    std::unique_ptr<IFonteDispositivos> fs_fonte;
    TAoMudar fs_aoMudar;
    TVornFd fs_parar;  // an eventfd: written once to end the thread
    std::thread fs_thread;
};

}  // namespace vornbal::cli
