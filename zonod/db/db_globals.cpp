// The sender of the response being processed, named in db_update's traces.
#include "db.h"

uint32_t db_sender_addr;
uint16_t db_sender_port;

uint32_t db_cache_count = 0;
std::atomic<uint32_t> db_use_clock{0};
