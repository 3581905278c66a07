#pragma once
// The serial port: a termios device on the buffered channel.

#include <memory>
#include <string>
#include <vector>

#include "device/VornBlockChannel.h"

namespace vornbal {

// Who holds a port, as far as the system tells.
struct TVornDetentorPorta {
    bool Trancada = false;  // an flock or POSIX lock on the node, or a UUCP lock file
    long Pid = 0;           // the holder; 0 when the lock does not say
    std::string Programa;   // its name (/proc/<pid>/comm); empty when unknown
    bool Aberta = false;    // no lock, but the node is open in that process
};

// A serial port and the names udev gives it that survive a replug.
struct TVornPortaListada {
    std::string No;                       // "/dev/ttyUSB0": may change at the next plug
    std::vector<std::string> PorId;       // /dev/serial/by-id/...: the adapter (vendor, model, serial)
    std::vector<std::string> PorCaminho;  // /dev/serial/by-path/...: the socket it is plugged in
};

// Serial port over termios.
class TVornSerialPort : public TVornBlockChannel {
public:
    // Opens a native device path, or "COMn" mapped to /dev/ttyS(n-1);
    // exclusive (TIOCEXCL), raw mode, non-blocking descriptor.
    void Connect(const std::string& name);
    // baud 50..4000000 (non-standard rates through termios2/BOTHER),
    // bits 5..8, parity N O E M S, stop code 0 one, 1 one and a half (set as
    // two: POSIX has no 1.5), 2 two.
    void Config(int baud, int bits, char parity, int stop, bool softflow, bool hardflow);
    void SetRTS(bool value);
    void SetDTR(bool value);
    // Modem lines; a device without modem lines (a pseudo-terminal) reads as up.
    bool CTS();
    bool DSR();
    void CloseSocket() override;
    void Purge() override;
    TVornSerialPort();
    ~TVornSerialPort() override;

    int DeadlockTimeout = 1000;  // ms one write may take
    const std::string& Device() const noexcept { return fs_device; }

    // Maps a port name to the device path: "COMn" -> /dev/ttyS(n-1).
    static std::string DevicePath(const std::string& name);
    // Serial devices present: class/tty/*/device of the sysfs tree
    // (SysfsRoot), each with its stable names from <RaizDev>/serial.
    static std::vector<TVornPortaListada> ListarPortasComNomes();
    // The same flat: the nodes, then their by-id names, then their by-path names.
    static std::vector<std::string> ListarPortas();
    // The stable names of one port (a node or a link to it); No is the
    // name as given. Empty lists when udev gives it none.
    static TVornPortaListada NomesEstaveis(const std::string& name);
    // Where the device nodes live: VORNBAL_DEV_ROOT, else /dev.
    static std::string RaizDev();
    // Whether a port could be opened, found without opening it (opening a
    // tty raises its modem lines; a full Connect would also reconfigure a
    // port another program holds): ErroPorta::PortaInexistente,
    // AcessoNegado (no permission, or another program locked it),
    // DadosInvalidos (not a character device) or Nenhum.
    static int Sondar(const std::string& name);
    // Who holds the port: a lock on its node in /proc/locks, else a UUCP
    // "LCK..name" file in one of the lock folders whose process still lives.
    // Opens nothing.
    static TVornDetentorPorta Detentor(const std::string& name,
                                       const std::vector<std::string>& pastasLCK = PastasLCK());
    static const std::vector<std::string>& PastasLCK();  // /run/lock, /var/lock
    // Another process that has the port's node open (no lock needed): the
    // first one found in /proc, other than this process and than the one
    // holding a pseudo-terminal's master (the line's far end). Trancada is
    // false, Aberta true when one is found. Opens nothing but /proc.
    static TVornDetentorPorta AbertaEmOutroProcesso(const std::string& name);
    // "Porta X em uso por prog (pid N)" for a holder another process is;
    // empty when none holds it or the holder is this process.
    static std::string TextoDoDetentor(const std::string& name, const TVornDetentorPorta& detentor);

    // Gives the port back, when it closes, with the settings it had when it
    // was opened (a detection's probe must leave the line as it found it).
    bool RestaurarAoFechar = false;

protected:
    int WriteTimeoutMs() const override { return DeadlockTimeout; }
    std::string Describe() const override;

private:
    void SetModemLine(int line, bool value);
    bool ModemLine(int line);

    void Restaurar() noexcept;

    std::string fs_name;    // as given to Connect
    std::string fs_device;  // the path opened
    struct TAjustesOriginais;
    std::unique_ptr<TAjustesOriginais> fs_originais;  // when RestaurarAoFechar
};

}  // namespace vornbal
