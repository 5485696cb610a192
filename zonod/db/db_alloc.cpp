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

#else

namespace {
constexpr size_t grain = 8;               // block sizes are multiples of this
constexpr size_t largest = 512;           // bigger blocks come from malloc
constexpr size_t region_size = 4u << 20;  // one region, huge-page aligned
constexpr size_t huge_page = 2u << 20;

struct free_block {
    free_block* next;
};

free_block* free_lists[largest / grain + 1];  // by size / grain
char* region_next;                            // bump pointer in the region
char* region_end;
size_t in_use;   // bytes handed out
size_t mapped;   // bytes of regions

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
    return true;
}
}  // namespace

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
