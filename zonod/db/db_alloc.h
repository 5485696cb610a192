// Memory of names and records: blocks carved from large regions backed by
// huge pages where the system allows, with a free list per size, so that a
// million names cost no malloc headers and few address-translation misses.
// Only the database's own allocation routines (savename, savedata,
// db_free, rm_name) use it: never free() a namebuf or a datum.
// Built with AddressSanitizer, every block is a plain malloc block so that
// the sanitizer sees each use after free.
#pragma once

#include <cstddef>
#include <cstdint>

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

// ---- 32-bit references to blocks -----------------------------------------------
// A block of the regions is also known by a 32-bit reference: its region's
// number and its offset there in grains, so that tables of many blocks (the
// exact-name index, db_index.h) hold half the bytes of pointers.  Blocks from
// malloc (above the largest size class, and every block of the sanitizer
// build) have no reference.
inline constexpr uint32_t DB_NO_REF = 0xFFFFFFFFu;
inline constexpr int DB_REF_OFFSET_BITS = 19;     // a region holds 2^19 grains
inline constexpr uint32_t DB_MAX_REGIONS = 8192;  // 2^13 regions of 4 MiB: 32 GiB

// The reference of block p, or DB_NO_REF when it lies in no region.
uint32_t db_block_ref(const void* p);

// The start of each region by number (db_block_at reads it).
extern char* db_region_base[DB_MAX_REGIONS];

// The block of a reference from db_block_ref.
inline void* db_block_at(uint32_t ref)
{
    return db_region_base[ref >> DB_REF_OFFSET_BITS] +
           (size_t(ref & ((1u << DB_REF_OFFSET_BITS) - 1)) << 3);
}
