#pragma once
// The exact form of each model's frames. The drivers read leniently: they
// cut the weight out of fixed positions and pass over what they do not
// need, so one model's frame is often read by another model's driver as a
// weight. Telling the models apart takes more than a reading: a frame
// belongs to a model only when every byte is where that model's scales put
// it.

#include <string_view>

#include "scale/VornBAL.h"

namespace vornbal {

// Whether `quadro` has exactly the form this model's scales send: every
// byte where the manual puts it (opening and closing bytes, fixed texts,
// field widths, the characters each field may hold: digits, padding
// blanks, a decimal point where the model sends one, sign, status
// letters). True for every model whose form is not fixed (the generic
// models, balMarte, whose reply is read through a window the user sets;
// balHID).
//
// `quadro` is one frame as the model's frame reader hands it out
// (QuadrosDe with the driver's FormatoQuadro): opening bytes kept, closing
// texts kept unless the reader consumes them (Toledo 2180 and Ti420,
// LucasTec), the LF of a CR LF dropped, the header line kept where the
// reader keeps it (Toledo 2090). A reply of several frames is checked frame
// by frame. Bytes of a 7-bit line come stripped of parity; Saturno's digits
// with their high bit are read on an 8-bit line.
bool QuadroTemFormaDoModelo(TVornBALModelo modelo, std::string_view quadro);

}  // namespace vornbal
