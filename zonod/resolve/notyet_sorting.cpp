// NOT BUILT YET: response sorting by the sort list.  Until it is, an
// answer keeps the database order.  Whoever builds sorting replaces this
// file with the real sort_response.
#include "handoff.h"

void sort_response(uint8_t*, int, const netinfo*, uint8_t*)
{
}
