// The ids of the server's own upstream queries.  Main thread.
#pragma once

#include <cstdint>

// The next upstream query id: the 16-bit counter plus one, 0xFFFF wrapping
// to 0.
uint16_t forward_id_next();

// Seeds the counter (start-up, tests).
void forward_id_seed(uint16_t seed);
