// libFuzzer target: see EntradaDecodificador in fuzz/FuzzEntradas.h.
#include "fuzz/FuzzAlvo.h"

VORNBAL_ALVO_FUZZ("fuzz_decoders", vornbal::fuzz::EntradaDecodificador)
