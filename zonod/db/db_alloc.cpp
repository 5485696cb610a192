// Region allocator for names and records (see db_alloc.h).
#include "db_alloc.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#ifdef DB_PLAIN_MALLOC

namespace {
size_t in_use;
}

void* db_block_alloc(size_t n)
{
    void* p = malloc(n);
    if (p != nullptr)
        in_use += n;
    return p;
}

void db_block_free(void* p, size_t n)
{
    if (p != nullptr)
        in_use -= n;
    free(p);
}

size_t db_block_in_use()
{
    return in_use;
}

size_t db_block_mapped()
{
    return 0;
}

char* db_region_base[DB_MAX_REGIONS];

uint32_t db_block_ref(const void*)
{
    return DB_NO_REF;
}

#else

namespace {
constexpr size_t grain = 8;               // block sizes are multiples of this
constexpr size_t largest = 512;           // bigger blocks come from malloc
constexpr size_t region_size = 4u << 20;  // one region, huge-page aligned
constexpr size_t huge_page = 2u << 20;
static_assert(region_size / grain == size_t(1) << DB_REF_OFFSET_BITS,
              "a reference's offset covers one region");

struct free_block {
    free_block* next;
};

free_block* free_lists[largest / grain + 1];  // by size / grain
char* region_next;                            // bump pointer in the region
char* region_end;
size_t in_use;  // bytes handed out
size_t mapped;  // bytes of regions

// The regions by number (db_region_base) and their numbers in the order of
// their addresses, for db_block_ref.
uint32_t region_count;
uint32_t region_by_address[DB_MAX_REGIONS];

size_t rounded(size_t n)
{
    return n < 16 ? 16 : (n + grain - 1) & ~(grain - 1);
}

// Maps a new region aligned to a huge page and asks for huge pages.
bool new_region()
{
    size_t span = region_size + huge_page;
    void* m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
        return false;
    uintptr_t start = reinterpret_cast<uintptr_t>(m);
    uintptr_t aligned = (start + huge_page - 1) & ~(uintptr_t(huge_page) - 1);
    if (aligned > start)
        munmap(m, aligned - start);
    uintptr_t tail = aligned + region_size;
    uintptr_t end = start + span;
    if (end > tail)
        munmap(reinterpret_cast<void*>(tail), end - tail);
    madvise(reinterpret_cast<void*>(aligned), region_size, MADV_HUGEPAGE);
    mapped += region_size;
    region_next = reinterpret_cast<char*>(aligned);
    region_end = region_next + region_size;
    if (region_count < DB_MAX_REGIONS) {
        // Numbered for references; past the last number a region's blocks
        // simply have none.
        uint32_t no = region_count++;
        db_region_base[no] = region_next;
        uint32_t i = no;
        while (i > 0 && db_region_base[region_by_address[i - 1]] > region_next) {
            region_by_address[i] = region_by_address[i - 1];
            i--;
        }
        region_by_address[i] = no;
    }
    return true;
}
}  // namespace

char* db_region_base[DB_MAX_REGIONS];

uint32_t db_block_ref(const void* p)
{
    const char* c = static_cast<const char*>(p);
    // The last region (by address) that starts at or before p.
    uint32_t lo = 0, hi = region_count;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if (db_region_base[region_by_address[mid]] <= c)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == 0)
        return DB_NO_REF;
    uint32_t no = region_by_address[lo - 1];
    size_t off = size_t(c - db_region_base[no]);
    if (off >= region_size || (off & (grain - 1)) != 0)
        return DB_NO_REF;
    return (no << DB_REF_OFFSET_BITS) | uint32_t(off / grain);
}

void* db_block_alloc(size_t n)
{
    size_t size = rounded(n);
    if (size > largest) {
        void* p = malloc(n);
        if (p != nullptr)
            in_use += n;
        return p;
    }
    in_use += size;
    free_block*& head = free_lists[size / grain];
    if (head != nullptr) {
        free_block* b = head;
        head = b->next;
        return b;
    }
    if (size_t(region_end - region_next) < size) {
        // The rest of the old region goes to the free lists of its size.
        size_t left = size_t(region_end - region_next);
        if (left >= 16) {
            free_block* b = reinterpret_cast<free_block*>(region_next);
            b->next = free_lists[left / grain];
            free_lists[left / grain] = b;
        }
        if (!new_region()) {
            in_use -= size;
            return nullptr;
        }
    }
    void* p = region_next;
    region_next += size;
    return p;
}

void db_block_free(void* p, size_t n)
{
    if (p == nullptr)
        return;
    size_t size = rounded(n);
    if (size > largest) {
        in_use -= n;
        free(p);
        return;
    }
    in_use -= size;
    free_block* b = static_cast<free_block*>(p);
    b->next = free_lists[size / grain];
    free_lists[size / grain] = b;
}

size_t db_block_in_use()
{
    return in_use;
}

size_t db_block_mapped()
{
    return mapped;
}

#endif
