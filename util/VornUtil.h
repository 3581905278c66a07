#pragma once
// The library's shared utility functions, one header for all: number
// conversions, money amounts and prices, text helpers, log writing and small
// system helpers.

#include "util/VornConversao.h"
#include "util/VornCurrency.h"
#include "util/VornException.h"
#include "util/VornLog.h"
#include "util/VornPreco.h"
#include "util/VornSistema.h"
#include "util/VornTexto.h"
