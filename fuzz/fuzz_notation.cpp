// libFuzzer target: see EntradaNotacao in fuzz/FuzzEntradas.h.
#include "fuzz/FuzzAlvo.h"

VORNBAL_ALVO_FUZZ("fuzz_notation", vornbal::fuzz::EntradaNotacao)
