#pragma once
// What the Bluetooth transport needs of the system's Bluetooth stack, behind
// one small interface: the paired devices, switching the adapter on, and a
// Serial Port Profile stream handed back as a file descriptor. The real
// implementation talks to BlueZ over D-Bus (VornBluetoothBluez.h); tests
// put a fake in its place.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/VornException.h"
#include "util/VornFd.h"

namespace vornbal {

// One device paired with this computer.
struct TVornBluetoothDevice {
    std::string DeviceName;        // the friendly name (BlueZ Name, else Alias)
    std::string Address;           // "00:11:22:33:44:55"
    std::uint32_t ClassDevice = 0; // class-of-device value
};

// Bluetooth cannot be used at all: no bus, no Bluetooth service, access
// denied, or the service gave no answer in time. The message is the reason,
// as it follows "Sem Permissão para acesso a Dispositivos BlueTooth: ".
class EVornBluetoothNegado : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "EVornBluetoothNegado"; }
};

class IVornBluetooth {
public:
    IVornBluetooth() = default;
    IVornBluetooth(const IVornBluetooth&) = delete;
    IVornBluetooth& operator=(const IVornBluetooth&) = delete;
    virtual ~IVornBluetooth() = default;

    // Whether this program may use Bluetooth: returns when it may, raises
    // EVornBluetoothNegado with the reason when it may not.
    virtual void VerificarPermissao() = 0;
    // The adapter switched on. Both raise EVornBluetoothNegado when the stack
    // cannot be reached or refuses.
    virtual bool Enabled() = 0;
    virtual void SetEnabled(bool Value) = 0;
    // In a stable order (BlueZ: the order of their object paths). Raises
    // EVornBluetoothNegado like Enabled.
    virtual std::vector<TVornBluetoothDevice> PairedDevices() = 0;
    // A connected Serial Port Profile stream to the device, non-blocking,
    // within timeoutMs. Raises EVornPortError with the reason on failure.
    virtual TVornFd AbrirSerial(const TVornBluetoothDevice& ADevice, int timeoutMs) = 0;

    // Time-out of the sockets, in milliseconds.
    int SocketTimeout() const noexcept { return fsSocketTimeout; }
    void SetSocketTimeout(int Value) noexcept { fsSocketTimeout = Value; }

private:
    int fsSocketTimeout = 5000;
};

// The system's Bluetooth: BlueZ over the D-Bus bus at busAddress; empty
// means the address in VORNBAL_DBUS_ADDRESS, else the system bus. Nothing is
// contacted until the first call; each call, connecting included, ends
// within 2 s. Only SetEnabled writes anything to the bus.
std::unique_ptr<IVornBluetooth> CriarBluetoothSistema(const std::string& busAddress = {});

}  // namespace vornbal
