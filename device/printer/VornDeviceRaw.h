#pragma once
// TVornDeviceRaw: hands the bytes to the print spooler, one raw document per
// send, for ports "RAW:<printer>", "*" (the default printer) and the name of
// an installed printer. It never reads.

#include <memory>
#include <string>
#include <vector>

#include "device/VornDeviceClass.h"
#include "device/printer/VornSpooler.h"

namespace vornbal {

class TVornDeviceRaw : public TVornDeviceClass {
public:
    explicit TVornDeviceRaw(TVornDevice* AOwner);
    const char* ClassName() const noexcept override { return "TVornDeviceRaw"; }

    // Fails at once for a printer that is not installed.
    void Conectar(const std::string& APorta, int ATimeOutMilissegundos) override;
    void EnviaString(const std::string& AString) override;

    // How long a listing of the printers, or the lookup of a name that may
    // be a printer's, waits for the spooler.
    static constexpr int kPrazoListagemMs = 2000;
    // Activation and sending wait as long as the device's time-out, but
    // never less than this: a spooler takes a few exchanges per call.
    static constexpr int kPrazoMinimoMs = 1000;

    // Appends "RAW:<name>" per installed printer, in the spooler's order.
    void AcharPortasRAW(std::vector<std::string>& AStringList);
    // Position of the printer in the installed list, case ignored; -1 if none.
    int GetLabelPrinterIndex(const std::string& APrinterName);
    // The printer the current port names.
    int GetPrinterIndex();

    IVornSpooler& Spooler() noexcept { return *fsSpooler; }
    void SetSpooler(std::unique_ptr<IVornSpooler> spooler);

private:
    int EscolherImpressora(const TVornImpressoras& impressoras);
    // The spooler's list; a spooler that does not answer is an error, logged.
    TVornImpressoras Impressoras(int prazoMs);
    int PrazoDaOperacao(int ATimeOutMilissegundos) const;

    std::unique_ptr<IVornSpooler> fsSpooler;
};

}  // namespace vornbal
