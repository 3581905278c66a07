// libFuzzer target: see EntradaLeitura in fuzz/FuzzEntradas.h.
#include "fuzz/FuzzAlvo.h"

VORNBAL_ALVO_FUZZ("fuzz_reading", vornbal::fuzz::EntradaLeitura)
