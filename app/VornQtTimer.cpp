/*
 * Puts IVornTimer on a QTimer: each setter stores its value and calls Aplicar, which starts or
 * stops the timer, while a timeout reaches Disparar, which runs OnTimer.
 */
#include "app/VornQtTimer.h"

namespace vornbal {

TVornQtTimer::TVornQtTimer() {
    fs_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&fs_timer, &QTimer::timeout, [this] { Disparar(); });
    Aplicar();
}

void TVornQtTimer::SetInterval(int milissegundos) {
    fs_interval = milissegundos;
    Aplicar();
}

void TVornQtTimer::SetEnabled(bool enabled) {
    fs_enabled = enabled;
    Aplicar();
}

// Like a desktop timer: enabled with no positive interval it never ticks.
void TVornQtTimer::Aplicar() {
    // Starting a running QTimer restarts its countdown, so setting even the same interval again
    // postpones the next tick.
    if (fs_enabled && fs_interval > 0)
        fs_timer.start(fs_interval);
    else
        fs_timer.stop();
}

void TVornQtTimer::Disparar() {
    if (!OnTimer) return;
    try {
        OnTimer();
    } catch (const std::exception& e) {
        if (OnExcecao) OnExcecao(e);
    }
}

}  // namespace vornbal
