#pragma once
// The application's own header of the same name as one of the library's.
#error "an installed vornbal header included the application's util/VornUtil.h"
