#pragma once
// TVornDeviceHID: a HID device's reports (a scale of the Scale usage page)
// through its report channel. Reached from a "/dev/hidrawN" port, a
// "USB:" name that leads to a hidraw node, or "HID:" and a path (a node,
// or a socket that serves reports). Each read returns one whole report;
// nothing is ever sent.

#include <memory>
#include <string>

#include "device/VornDeviceClass.h"
#include "device/hid/VornHIDCanal.h"

namespace vornbal {

class TVornDeviceHID : public TVornDeviceClass {
public:
    explicit TVornDeviceHID(TVornDevice* AOwner);
    const char* ClassName() const noexcept override { return "TVornDeviceHID"; }

    TVornHIDCanal& Canal() noexcept { return fsCanal; }
    // Replaces how nodes are opened (closes an open one first).
    void SetAbridor(std::unique_ptr<IVornAbridorHID> abridor) { fsCanal.SetAbridor(std::move(abridor)); }

    int GetTimeOutMilissegundos() override { return fsTimeOut; }
    void SetTimeOutMilissegundos(int Value) override { fsTimeOut = Value; }
    void Conectar(const std::string& APorta, int ATimeOutMilissegundos) override;
    void Desconectar(bool IgnorarErros) override;
    bool EmLinha(int ATimeOutMilissegundos) override;
    // 1 when a report waits, else 0.
    int BytesParaLer() override;
    // Raises: a HID scale takes no bytes.
    void EnviaString(const std::string& AString) override;
    // One report, whatever count or terminator is asked for.
    std::string LeString(int ATimeOutMilissegundos, int NumBytes, const std::string& Terminador) override;
    void Limpar() override;

private:
    TVornHIDCanal fsCanal;
    int fsTimeOut = 1000;
};

}  // namespace vornbal
