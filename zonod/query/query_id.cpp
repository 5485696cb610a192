// The ids of the server's own upstream queries.
#include "query_id.h"

namespace {
uint16_t forward_id = 0;
}

uint16_t forward_id_next()
{
    forward_id = static_cast<uint16_t>(forward_id + 1);  // 0xFFFF wraps to 0
    return forward_id;
}

void forward_id_seed(uint16_t seed)
{
    forward_id = seed;
}
