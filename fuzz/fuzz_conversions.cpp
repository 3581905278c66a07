// libFuzzer target: see EntradaConversoes in fuzz/FuzzEntradas.h.
#include "fuzz/FuzzAlvo.h"

VORNBAL_ALVO_FUZZ("fuzz_conversions", vornbal::fuzz::EntradaConversoes)
