/*
 * Turns udev's announcements of tty and hidraw nodes into arrival and removal events, and hands
 * them to a callback. AbrirFonteUdev builds the source in full or returns null with a reason.
 * TVigiaDispositivos owns a source and a thread that polls two descriptors, the source's and an
 * eventfd that tells it to stop. The callback runs on that thread, so it must not throw or destroy
 * the watcher.
 */
#include "serve/ServeDispositivos.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "device/VornSystemError.h"

namespace vornbal::cli {

namespace {

// One deleter for the three udev types: the pointer's type picks the release call.
struct TSoltarUdev {
    void operator()(udev* u) const noexcept { udev_unref(u); }
    void operator()(udev_monitor* m) const noexcept { udev_monitor_unref(m); }
    void operator()(udev_device* d) const noexcept { udev_device_unref(d); }
};

// The kinds of node a scale is read through.
constexpr const char* kSubsistemas[] = {"tty", "hidraw"};

class TFonteUdev : public IFonteDispositivos {
public:
    TFonteUdev(std::unique_ptr<udev, TSoltarUdev> contexto, std::unique_ptr<udev_monitor, TSoltarUdev> monitor)
        : fs_contexto(std::move(contexto)), fs_monitor(std::move(monitor)) {}

    // Still the monitor's own: whoever polls it must not close it.
    int Descritor() const override { return udev_monitor_get_fd(fs_monitor.get()); }

    std::optional<TEventoDispositivo> Receber() override {
        const std::unique_ptr<udev_device, TSoltarUdev> dispositivo(udev_monitor_receive_device(fs_monitor.get()));
        if (!dispositivo) return std::nullopt;
        const char* acao = udev_device_get_action(dispositivo.get());
        const char* no = udev_device_get_devnode(dispositivo.get());
        if (acao == nullptr || no == nullptr) return std::nullopt;
        // Other actions, such as "change", concern a node that neither came nor went.
        if (std::strcmp(acao, "add") != 0 && std::strcmp(acao, "remove") != 0) return std::nullopt;
        // The path belongs to the udev device, so it is copied into the event before the device is
        // released. A "remove" of /dev/hidraw0 gives {false, "/dev/hidraw0"}.
        return TEventoDispositivo{std::strcmp(acao, "add") == 0, no};
    }

private:
    // The context outlives the monitor made from it.
    std::unique_ptr<udev, TSoltarUdev> fs_contexto;
    // Declared after the context, so it is released before it.
    std::unique_ptr<udev_monitor, TSoltarUdev> fs_monitor;
};

}  // namespace

std::unique_ptr<IFonteDispositivos> AbrirFonteUdev(std::string& erro) {
    std::unique_ptr<udev, TSoltarUdev> contexto(udev_new());
    if (!contexto) {
        erro = "udev: " + SystemErrorText(errno);
        return nullptr;
    }
    // udev's own announcements come once a node has its links and
    // permissions; without its daemon only the kernel announces.
    const char* origem = ::access("/run/udev/control", F_OK) == 0 ? "udev" : "kernel";
    std::unique_ptr<udev_monitor, TSoltarUdev> monitor(udev_monitor_new_from_netlink(contexto.get(), origem));
    if (!monitor) {
        erro = std::string("udev (") + origem + "): " + SystemErrorText(errno);
        return nullptr;
    }
    // The filters must be in place before receiving is enabled; the null means any device type.
    for (const char* subsistema : kSubsistemas)
        udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), subsistema, nullptr);
    // This call returns its error as a negative number, so the text is made from -r and not from
    // errno.
    if (const int r = udev_monitor_enable_receiving(monitor.get()); r < 0) {
        erro = std::string("udev (") + origem + "): " + SystemErrorText(-r);
        return nullptr;
    }
    return std::make_unique<TFonteUdev>(std::move(contexto), std::move(monitor));
}

// fonte must not be null, as the thread uses it at once. The thread starts only after the eventfd
// is checked, so a throw leaves none running.
TVigiaDispositivos::TVigiaDispositivos(std::unique_ptr<IFonteDispositivos> fonte, TAoMudar aoMudar)
    : fs_fonte(std::move(fonte)), fs_aoMudar(std::move(aoMudar)), fs_parar(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!fs_parar) throw std::runtime_error("eventfd: " + SystemErrorText(errno));
    fs_thread = std::thread([this] { Vigiar(); });
}

// The eventfd stays readable once written, so the stop is seen even if the thread is not in poll
// at that moment.
TVigiaDispositivos::~TVigiaDispositivos() {
    const std::uint64_t um = 1;
    if (::write(fs_parar.Get(), &um, sizeof um) < 0) {
        // An eventfd write fails only when its counter is full: already told.
    }
    fs_thread.join();
}

// Waits until told to stop; each announcement wakes it.
void TVigiaDispositivos::Vigiar() {
    pollfd fds[2] = {{fs_parar.Get(), POLLIN, 0}, {fs_fonte->Descritor(), POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "vornbal serve: device announcements: %s\n", SystemErrorText(errno).c_str());
            return;
        }
        // Looked at before the source: once told to stop, announcements still waiting are dropped.
        if (fds[0].revents != 0) return;
        if ((fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (fds[1].revents & POLLIN) == 0) {
            // A source that broke stays quiet rather than spin: the scales
            // still reconnect on their own pauses.
            std::fprintf(stderr, "vornbal serve: device announcements stopped; scales reconnect on their own\n");
            // poll skips a negative descriptor, so from here on the thread sleeps until told to
            // stop.
            fds[1].fd = -1;
            continue;
        }
        // One announcement is taken per turn; if more are waiting, the next poll returns at once.
        if ((fds[1].revents & POLLIN) != 0)
            if (const auto evento = fs_fonte->Receber()) fs_aoMudar(*evento);
    }
}

}  // namespace vornbal::cli
