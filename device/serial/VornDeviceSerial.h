/*
 * Declares a transport that pairs a set of line settings with the port object that uses them.
 * Setters change a field and pass the whole set to the port if it is open, while the data methods
 * forward to that port. Settings may be made before or after connecting.
 */
#pragma once
// TVornDeviceSerial: the serial transport, and the one holder of the
// device's serial line settings whatever transport is active.

#include <memory>
#include <string>
#include <vector>

#include "device/serial/VornSerialPort.h"
#include "device/VornDeviceClass.h"

namespace vornbal {

class TVornDeviceSerial : public TVornDeviceClass {
public:
    explicit TVornDeviceSerial(TVornDevice* AOwner);
    const char* ClassName() const noexcept override { return "TVornDeviceSerial"; }

    // --- settings
    void ValoresPadroes() noexcept;
    void ConfigurarSerial();
    // True writes only what differs from the defaults, so the text can be empty; false writes
    // every key with a value.
    std::string ParametrosSerial(bool ApenasExcecoes);
    void SetParamsString(const std::string& Value);
    std::string ParamsString() { return ParametrosSerial(true); }

    int Baud() const noexcept { return fsBaud; }
    void SetBaud(int Value);
    int Data() const noexcept { return fsData; }
    void SetData(int Value);
    TVornSerialParity Parity() const noexcept;
    void SetParity(TVornSerialParity Value);
    TVornSerialStop Stop() const noexcept;
    void SetStop(TVornSerialStop Value);
    TVornHandShake HandShake() const noexcept { return fsHandShake; }
    void SetHandShake(TVornHandShake Value);
    bool HardFlow() const noexcept { return fsHardFlow; }
    void SetHardFlow(bool Value);
    bool SoftFlow() const noexcept { return fsSoftFlow; }
    void SetSoftFlow(bool Value);
    char ParityLetter() const noexcept { return fsParity; }
    int StopCode() const noexcept { return fsStop; }

    TVornSerialPort& Serial() noexcept { return *fsSerial; }

    // --- data path
    int GetMaxSendBandwidth() override;
    int GetTimeOutMilissegundos() override;
    void SetMaxSendBandwidth(int Value) override;
    void SetTimeOutMilissegundos(int Value) override;
    void Conectar(const std::string& APorta, int ATimeOutMilissegundos) override;
    void Desconectar(bool IgnorarErros) override;
    bool EmLinha(int ATimeOutMilissegundos) override;
    int BytesParaLer() override;
    void EnviaString(const std::string& AString) override;
    void EnviaByte(std::uint8_t AByte) override;
    std::string LeString(int ATimeOutMilissegundos, int NumBytes, const std::string& Terminador) override;
    std::uint8_t LeByte(int ATimeOutMilissegundos) override;
    void Limpar() override;
    // The port stays owned by this object, so the pointer must not be deleted or outlive it.
    TVornBlockChannel* CanalDeBytes() noexcept override { return fsSerial.get(); }

    void AcharPortasSeriais(std::vector<std::string>& AStringList, int UltimaPorta);
    // The same ports, each with its stable names.
    void AcharPortasSeriais(std::vector<TVornPortaListada>& portas, int UltimaPorta);

private:
    // Created in the constructor and kept across connections; closing the port does not destroy
    // it, so it can be used without a null check.
    std::unique_ptr<TVornSerialPort> fsSerial;
    // Both flow flags follow fsHandShake and should change only through SetHandShake or
    // ValoresPadroes.
    bool fsHardFlow = false;
    bool fsSoftFlow = false;
    TVornHandShake fsHandShake = TVornHandShake::hsNenhum;
    // One of N, O, E, M or S, handed to the port as it is.
    char fsParity = 'N';
    int fsData = 8;
    int fsBaud = 9600;
    // A code, not a number of bits: 0 is one stop bit, 1 is one and a half, 2 is two.
    int fsStop = 0;
};

}  // namespace vornbal
