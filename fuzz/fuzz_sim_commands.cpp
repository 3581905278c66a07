// libFuzzer target: see EntradaComandosSim in fuzz/FuzzEntradas.h.
#include "fuzz/FuzzAlvo.h"

VORNBAL_ALVO_FUZZ("fuzz_sim_commands", vornbal::fuzz::EntradaComandosSim)
