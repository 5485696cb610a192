// Memory of names and records: blocks carved from large regions backed by
// huge pages where the system allows, with a free list per size, so that a
// million names cost no malloc headers and few address-translation misses.
// Only the database's own allocation routines (savename, savedata,
// db_free, rm_name) use it: never free() a namebuf or a datum.
// Built with AddressSanitizer, every block is a plain malloc block so that
// the sanitizer sees each use after free.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define DB_PLAIN_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DB_PLAIN_MALLOC 1
#endif
#endif

// True when blocks are plain malloc blocks (the sanitizer build).
#ifdef DB_PLAIN_MALLOC
inline constexpr bool db_blocks_are_malloc = true;
#else
inline constexpr bool db_blocks_are_malloc = false;
#endif

// A block of at least n bytes, 8-byte aligned; null when out of memory.
void* db_block_alloc(size_t n);

// Returns a block from db_block_alloc; n must be the size it was asked for.
void db_block_free(void* p, size_t n);

// Bytes of blocks handed out and not yet returned (their rounded sizes;
// blocks above the largest size class count their malloc size), and bytes
// of regions mapped.  For measurements.
size_t db_block_in_use();
size_t db_block_mapped();
