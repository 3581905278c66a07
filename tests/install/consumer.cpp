// An application built against an installed vornbal: only the installed
// headers (as <vornbal/...>) and the installed library.

#include <vornbal/device/serial/VornSerialPort.h>
#include <vornbal/scale/VornBAL.h>
#include <vornbal/util/VornUtil.h>

#include <cstdio>
#include <string>

int main() {
    vornbal::TVornBAL bal;
    bal.SetModelo(vornbal::TVornBALModelo::balToledo);
    const double peso = bal.InterpretarRepostaPeso(std::string("\x02x0012500xxxxxxxxxxxx\r"));
    const vornbal::Currency preco = vornbal::CurrencyFromDouble(9.99);
    // Built here, where its constructor is inline, a port needs the
    // library's virtual table: a shared library must export it.
    const vornbal::TVornSerialPort porta;
    if (!porta.Device().empty()) return 1;
    std::printf("%s %.3f %lld\n", bal.ModeloStr().c_str(), peso, static_cast<long long>(preco.TenThousandths()));
    return peso == 1.25 && preco.TenThousandths() == 99900 ? 0 : 1;
}
