#pragma once
// The component's monitoring timer on Qt's event loop: ticks run on the GUI
// thread, between the window's own events.

#include <QTimer>

#include <exception>
#include <functional>

#include "util/VornTimer.h"

namespace vornbal {

class TVornQtTimer : public IVornTimer {
public:
    TVornQtTimer();
    void SetInterval(int milissegundos) override;
    int Interval() const override { return fs_interval; }
    void SetEnabled(bool enabled) override;
    bool Enabled() const override { return fs_enabled; }

    // An exception must not cross Qt's event loop; a tick that raises hands
    // it here (the component leaves its timer off after such a tick).
    std::function<void(const std::exception&)> OnExcecao;

private:
    void Aplicar();
    void Disparar();

    QTimer fs_timer;
    int fs_interval = 1000;
    bool fs_enabled = true;
};

}  // namespace vornbal
