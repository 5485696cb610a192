// The exact-name index of the main tree (db_index.h): groups of slots, one
// cache line each, probed from the name's home group onward.
//
// A slot holds a tag (8 bits of the name's hash, never 0; 0 marks a free
// slot) and a reference to the node: a 32-bit block reference (db_alloc.h),
// or in the sanitizer build, whose blocks come from malloc, a pointer.  A
// group also counts the entries that were placed beyond it because it was
// full when they came, from a home group at or before it (saturating at
// 255, where it stays): a lookup goes on to the next group only while that
// count is not 0, so a missing name costs one group most of the time, and
// a removal needs no marker in its slot.
#include "db_index.h"

#include <sys/mman.h>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "db.h"
#include "db_alloc.h"
#include "db_lock.h"
#include "panic.h"
#include "resolver/wire.h"

namespace {

#ifdef DB_PLAIN_MALLOC
using node_ref = uintptr_t;
constexpr int SLOTS = 7;
inline node_ref ref_of(const namebuf* np) { return reinterpret_cast<uintptr_t>(np); }
inline namebuf* node_of(node_ref r) { return reinterpret_cast<namebuf*>(r); }
constexpr node_ref no_ref = 0;
#else
using node_ref = uint32_t;
constexpr int SLOTS = 12;
inline node_ref ref_of(const namebuf* np) { return db_block_ref(np); }
inline namebuf* node_of(node_ref r) { return static_cast<namebuf*>(db_block_at(r)); }
constexpr node_ref no_ref = DB_NO_REF;
#endif

struct alignas(64) group {
    uint8_t tags[SLOTS];  // 0: free
    uint8_t overflow;     // entries placed past this group (see above)
    node_ref refs[SLOTS];
};
static_assert(sizeof(group) == 64, "a group is one cache line");

constexpr uint32_t min_groups = 16;
constexpr size_t huge_page = 2u << 20;

struct index_state {
    group* groups = nullptr;
    uint32_t ngroups = 0;
    size_t count = 0;                 // entries
    size_t bytes = 0;                 // bytes mapped for groups
    const hash_table* top = nullptr;  // the top table described; null: none
    bool use = true;                  // nlookup answers from it
    bool broken = false;              // a node had no reference: given up
};
index_state ix;

// ---- hashing ------------------------------------------------------------------------

inline uint8_t fold(uint8_t c)
{
    return uint8_t(c | (uint8_t(c - 'A') < 26 ? 0x20 : 0));
}

constexpr uint64_t fnv_basis = 0xcbf29ce484222325ull;
constexpr uint64_t fnv_prime = 0x100000001b3ull;

inline uint64_t fnv_byte(uint64_t h, uint8_t c)
{
    return (h ^ fold(c)) * fnv_prime;
}

inline uint64_t mix(uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return x;
}

inline uint32_t home_of(uint64_t h, uint32_t n)
{
    return uint32_t((uint64_t(uint32_t(h)) * n) >> 32);
}

inline uint8_t tag_of(uint64_t h)
{
    uint8_t t = uint8_t(h >> 56);
    return t != 0 ? t : 1;
}

// Slots of g whose tag is t, one bit each.
inline unsigned match_tags(const group* g, uint8_t t)
{
#if defined(__SSE2__)
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g));
    unsigned m = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(char(t)))));
    return m & ((1u << SLOTS) - 1);
#else
    unsigned m = 0;
    for (int i = 0; i < SLOTS; i++)
        if (g->tags[i] == t)
            m |= 1u << i;
    return m;
#endif
}

// The hash of the whole name of np, from its ancestors down.
uint64_t hash_of_chain(const namebuf* np)
{
    const namebuf* chain[DNS_NAME_TEXT_MAX / 2 + 1];
    int depth = 0;
    for (const namebuf* p = np; p != nullptr && depth < int(std::size(chain)); p = p->parent)
        chain[depth++] = p;
    uint64_t h = db_index_top;
    while (depth > 0) {
        const namebuf* p = chain[--depth];
        h = db_index_extend(h, db_index_label_hash(p->label, p->label_len));
    }
    return h;
}

// Parents whose names were hashed, and their hashes: a zone's names mostly
// share a few parents, so entering or moving them hashes one label each.
// An entry is forgotten when its node goes (db_index_remove, the index
// cleared).
struct parent_hash {
    const namebuf* node;
    uint64_t hash;
};
constexpr size_t parent_cache_size = 1024;
parent_hash parent_cache[parent_cache_size];

inline parent_hash& parent_slot(const namebuf* np)
{
    return parent_cache[(reinterpret_cast<uintptr_t>(np) >> 4) % parent_cache_size];
}

uint64_t hash_of_node(const namebuf* np)
{
    const namebuf* parent = np->parent;
    uint64_t ph;
    if (parent == nullptr) {
        ph = db_index_top;
    } else {
        parent_hash& c = parent_slot(parent);
        if (c.node != parent) {
            c.node = parent;
            c.hash = hash_of_chain(parent);
        }
        ph = c.hash;
    }
    return db_index_extend(ph, db_index_label_hash(np->label, np->label_len));
}

// ---- the table ------------------------------------------------------------------------

group* map_groups(uint32_t n, size_t* bytes)
{
    size_t want = size_t(n) * sizeof(group);
    if (want >= huge_page) {
        // A large table in huge pages: a random probe then seldom misses the
        // address translation cache as well.
        size_t size = (want + huge_page - 1) & ~(huge_page - 1);
        size_t span = size + huge_page;
        void* m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED)
            panic("db_index: mmap");
        uintptr_t start = reinterpret_cast<uintptr_t>(m);
        uintptr_t aligned = (start + huge_page - 1) & ~(uintptr_t(huge_page) - 1);
        if (aligned > start)
            munmap(m, aligned - start);
        uintptr_t tail = aligned + size;
        if (start + span > tail)
            munmap(reinterpret_cast<void*>(tail), start + span - tail);
        // Only whole huge pages: the tail past the table's last one stays in
        // small pages, so that it costs no more than the bytes it holds.
        madvise(reinterpret_cast<void*>(aligned), want & ~(huge_page - 1), MADV_HUGEPAGE);
        *bytes = size;
        return reinterpret_cast<group*>(aligned);
    }
    size_t page = 4096;
    size_t size = (want + page - 1) & ~(page - 1);
    void* m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
        panic("db_index: mmap");
    *bytes = size;
    return static_cast<group*>(m);
}

void unmap_groups()
{
    for (parent_hash& c : parent_cache)
        c.node = nullptr;
    if (ix.groups != nullptr)
        munmap(ix.groups, ix.bytes);
    ix.groups = nullptr;
    ix.ngroups = 0;
    ix.count = 0;
    ix.bytes = 0;
}

// Puts ref with hash h into the first free slot from its home group on.
void place(group* groups, uint32_t n, uint64_t h, node_ref ref)
{
    uint8_t t = tag_of(h);
    uint32_t gi = home_of(h, n);
    for (;;) {
        group* g = &groups[gi];
        unsigned free = match_tags(g, 0);
        if (free != 0) {
            int s = __builtin_ctz(free);
            g->tags[s] = t;
            g->refs[s] = ref;
            return;
        }
        if (g->overflow < 255)
            g->overflow++;
        if (++gi == n)
            gi = 0;
    }
}

// Moves every entry into a table of n groups.
void rehash(uint32_t n)
{
    size_t bytes = 0;
    group* fresh = map_groups(n, &bytes);
    // The nodes are read to hash their names; the read of each starts a
    // few entries ahead of its use.
    constexpr int ahead = 8;
    node_ref ring[ahead];
    int queued = 0;
    int head = 0;
    for (uint32_t gi = 0; gi < ix.ngroups; gi++) {
        const group* g = &ix.groups[gi];
        for (int s = 0; s < SLOTS; s++) {
            if (g->tags[s] == 0)
                continue;
            node_ref r = g->refs[s];
            __builtin_prefetch(node_of(r));
            if (queued == ahead) {
                node_ref old = ring[head];
                place(fresh, n, hash_of_node(node_of(old)), old);
                ring[head] = r;
                head = (head + 1) % ahead;
            } else {
                ring[(head + queued++) % ahead] = r;
            }
        }
    }
    for (int i = 0; i < queued; i++) {
        node_ref r = ring[(head + i) % ahead];
        place(fresh, n, hash_of_node(node_of(r)), r);
    }
    size_t count = ix.count;
    unmap_groups();
    ix.groups = fresh;
    ix.ngroups = n;
    ix.count = count;
    ix.bytes = bytes;
}

// Room for one more entry: at most 7/8 of the slots are used; a full
// table grows by half.
void make_room()
{
    if (ix.groups == nullptr) {
        ix.groups = map_groups(min_groups, &ix.bytes);
        ix.ngroups = min_groups;
        ix.count = 0;
    }
    size_t slots = size_t(ix.ngroups) * SLOTS;
    if ((ix.count + 1) * 8 > slots * 7) {
        uint64_t n = uint64_t(ix.ngroups) + ix.ngroups / 2;
        if (n > 0xFFFFFFFFull / SLOTS)
            panic("db_index: table too large");
        rehash(uint32_t(n));
    }
}

// The entry for the name of hash h whose node satisfies same(np), or null.
template <class Same>
namebuf* probe(uint64_t h, Same same)
{
    if (ix.groups == nullptr)
        return nullptr;
    uint8_t t = tag_of(h);
    uint32_t gi = home_of(h, ix.ngroups);
    for (uint32_t k = 0; k < ix.ngroups; k++) {
        const group* g = &ix.groups[gi];
        for (unsigned m = match_tags(g, t); m != 0; m &= m - 1) {
            namebuf* np = node_of(g->refs[__builtin_ctz(m)]);
            if (same(np))
                return np;
        }
        if (g->overflow == 0)
            return nullptr;
        if (++gi == ix.ngroups)
            gi = 0;
    }
    return nullptr;
}

// Enters np, whose name has hash h.
void enter(namebuf* np, uint64_t h)
{
    node_ref r = ref_of(np);
    if (r == no_ref) {
        // A node outside the regions cannot be held: the tree answers alone
        // from now on.
        ix.broken = true;
        unmap_groups();
        ix.top = nullptr;
        return;
    }
    make_room();
    place(ix.groups, ix.ngroups, h, r);
    ix.count++;
}

bool describes(const hash_table* top)
{
    return ix.use && top != nullptr && ix.top == top && ix.groups != nullptr;
}

// ---- building the index from a tree --------------------------------------------------

// Whether this thread changes the tree (it has made an inserting lookup):
// only that thread builds the index on a lookup; the others read.
thread_local bool writer_here = false;

// Every node's hash and reference, gathered before the table is sized.
struct pending {
    uint64_t hash;
    node_ref ref;
};
struct pending_list {
    pending* v = nullptr;
    size_t n = 0;
    size_t cap = 0;

    bool add(uint64_t h, node_ref r)
    {
        if (n == cap) {
            size_t ncap = cap == 0 ? 4096 : cap * 2;
            void* m = mmap(nullptr, ncap * sizeof(pending), PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (m == MAP_FAILED)
                panic("db_index: mmap");
            if (n > 0)
                memcpy(m, v, n * sizeof(pending));
            release();
            v = static_cast<pending*>(m);
            cap = ncap;
        }
        v[n++] = {h, r};
        return true;
    }
    void release()
    {
        if (v != nullptr)
            munmap(v, cap * sizeof(pending));
        v = nullptr;
    }
};

// Gathers the nodes of the subtree of table, whose names end in the name
// of hash suffix; false at a node without a reference.
bool gather(pending_list& l, const hash_table* table, uint64_t suffix)
{
    for (int32_t b = 0; b < table->size; b++) {
        for (const namebuf* np = table->buckets[b]; np != nullptr; np = np->next) {
            node_ref r = ref_of(np);
            if (r == no_ref)
                return false;
            uint64_t h = db_index_extend(suffix, db_index_label_hash(np->label, np->label_len));
            l.add(h, r);
            if (np->children != nullptr && !gather(l, np->children, h))
                return false;
        }
    }
    return true;
}

// Builds the index of the tree of top in one pass, in a table filled to
// three quarters.
void attach(const hash_table* top)
{
    unmap_groups();
    ix.top = nullptr;
    pending_list l;
    bool ok = gather(l, top, db_index_top);
    if (!ok) {
        // A node outside the regions cannot be held: the tree answers alone
        // from now on.
        ix.broken = true;
        l.release();
        return;
    }
    uint64_t want = (uint64_t(l.n) * 4 / 3 + SLOTS - 1) / SLOTS;
    if (want > 0xFFFFFFFFull / SLOTS)
        panic("db_index: table too large");
    uint32_t n = want < min_groups ? min_groups : uint32_t(want);
    ix.groups = map_groups(n, &ix.bytes);
    ix.ngroups = n;
    for (size_t i = 0; i < l.n; i++)
        place(ix.groups, n, l.v[i].hash, l.v[i].ref);
    ix.count = l.n;
    ix.top = top;
    l.release();
}

// Before a lookup into top: the index is built on the writing thread when
// it describes another table (or none).  True when it describes top.
bool ready_for(const hash_table* top)
{
    if (describes(top))
        return true;
    if (!writer_here || !ix.use || ix.broken || top == nullptr || top != main_table)
        return false;
    // DB_WRITE_SECTION: builds the index.
    db_write_guard g;
    attach(top);
    return describes(top);
}

// ---- names split as nlookup splits them ---------------------------------------------------

// Deepest name the index path takes (deeper ones are left to the tree).
constexpr int max_labels = 128;
constexpr int max_name_text = DNS_NAME_TEXT_MAX - 1;

struct split_name {
    int n = 0;                        // labels
    uint16_t start[max_labels + 1];   // start of label i; start[n] one past the end + 1
    uint64_t suffix[max_labels + 1];  // hash of the name from label i on; suffix[n] the top
};

// Byte classes of the splitter: 0 inside a label, else what ends the run.
enum : uint8_t {
    C_LABEL = 0,
    C_DOT,
    C_ESCAPE,
    C_END
};
struct byte_tables {
    uint8_t cls[256];       // of text bytes
    uint8_t wire_cls[256];  // of wire label bytes: not C_LABEL when escaped in text
    uint8_t lower[256];
    constexpr byte_tables() : cls(), wire_cls(), lower()
    {
        for (int c = 0; c < 256; c++) {
            cls[c] = C_LABEL;
            wire_cls[c] = C_LABEL;
            lower[c] = uint8_t(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        }
        cls[uint8_t('.')] = C_DOT;
        cls[uint8_t('\\')] = C_ESCAPE;
        cls[0] = C_END;
        wire_cls[uint8_t('.')] = C_DOT;
        wire_cls[uint8_t('\\')] = C_ESCAPE;
        wire_cls[0] = C_END;
    }
};
constexpr byte_tables bytes{};

// The hash of each label of name into lh, and their count into *n; when
// start is given, the offset of each label (start[*n] one past the end + 1).
// False when the name is too long or deep for the index path.
inline bool label_hashes(const char* name, uint64_t* lh, int* count, uint16_t* start)
{
    uint64_t h = fnv_basis;
    int n = 0;
    const uint8_t* const base = reinterpret_cast<const uint8_t*>(name);
    const uint8_t* p = base;
    if (start != nullptr)
        start[0] = 0;
    for (;;) {
        uint8_t c;
        while (bytes.cls[c = *p] == C_LABEL) {
            h = (h ^ bytes.lower[c]) * fnv_prime;
            p++;
        }
        if (c == '.') {
            if (n + 1 >= max_labels || p - base >= max_name_text)
                return false;
            lh[n++] = h;
            if (start != nullptr)
                start[n] = uint16_t(p + 1 - base);
            h = fnv_basis;
            p++;
            continue;
        }
        if (c == '\0')
            break;
        // A backslash takes the next byte into the label (at the very end
        // it stands for itself).
        h = (h ^ c) * fnv_prime;
        c = *++p;
        if (c == '\0')
            break;
        h = (h ^ bytes.lower[c]) * fnv_prime;
        p++;
    }
    if (p - base > max_name_text)
        return false;
    lh[n++] = h;
    if (start != nullptr)
        start[n] = uint16_t(p + 1 - base);
    *count = n;
    return true;
}

// Splits name; false when it is too long or deep for the index path.
bool split(const char* name, split_name* s)
{
    uint64_t lh[max_labels];
    int n;
    if (!label_hashes(name, lh, &n, s->start))
        return false;
    s->n = n;
    uint64_t sh = db_index_top;
    s->suffix[n] = sh;
    for (int lv = n - 1; lv >= 0; lv--) {
        sh = db_index_extend(sh, lh[lv]);
        s->suffix[lv] = sh;
    }
    return true;
}

inline bool label_equal(const char* a, const char* b, int n)
{
    for (int i = 0; i < n; i++) {
        uint8_t x = uint8_t(a[i]), y = uint8_t(b[i]);
        if (x != y && fold(x) != fold(y))
            return false;
    }
    return true;
}

// True when np stands for the labels lv.. of the split name.
bool same_name(const namebuf* np, const char* name, const split_name& s, int lv)
{
    for (int k = lv; k < s.n; k++, np = np->parent) {
        if (np == nullptr)
            return false;
        int len = s.start[k + 1] - 1 - s.start[k];
        if (np->label_len != len || !label_equal(np->label, name + s.start[k], len))
            return false;
    }
    return np == nullptr;
}

// The hash of the whole name (as split computes it, without the labels'
// places); false when it is too long or deep for the index path.
bool whole_hash(const char* name, uint64_t* out)
{
    uint64_t lh[max_labels];
    int n;
    if (!label_hashes(name, lh, &n, nullptr))
        return false;
    uint64_t sh = db_index_top;
    while (n > 0)
        sh = db_index_extend(sh, lh[--n]);
    *out = sh;
    return true;
}

// True when np stands for the whole text name.  A label's bytes are
// compared as they are stored (backslashes included): a label followed by
// another one ends in an even run of backslashes, so the dot after the same
// bytes in the text separates labels there too.
bool same_text(const namebuf* np, const char* name)
{
    const char* p = name;
    for (;;) {
        int len = np->label_len;
        if (!label_equal(np->label, p, len))
            return false;
        p += len;
        np = np->parent;
        if (np == nullptr)
            return *p == '\0';
        if (*p != '.')
            return false;
        p++;
    }
}

bool is_star(const namebuf* np)
{
    return np->label_len == 1 && np->label[0] == '*';
}

// An authoritative wildcard node among the children of a node (the rule of
// nlookup).
bool has_wildcard(const hash_table* htp)
{
    for (const namebuf* np = htp->buckets[10 % uint32_t(htp->size)]; np != nullptr; np = np->next)
        if (is_star(np) && np->data != nullptr && np->data->d_zone != 0)
            return true;
    return false;
}

// nlookup's answer for name, whose hash is h: an exact node in one probe,
// else the longest suffix that is a node.
bool lookup_hashed(const char* name, uint64_t h, const char** fname, namebuf** result)
{
    namebuf* np = probe(h, [&](const namebuf* p) { return same_text(p, name); });
    if (np != nullptr) {
        *fname = name;
        *result = np;
        return true;
    }
    split_name s;
    if (!split(name, &s))
        return false;
    if (s.suffix[0] != h) {
        // A hash given for another name: the name's own is tried too, so
        // that a wrong hash can never change the result.
        np = probe(s.suffix[0], [&](const namebuf* p) { return same_text(p, name); });
        if (np != nullptr) {
            *fname = name;
            *result = np;
            return true;
        }
    }
    // The longest suffix of the name that is a node: the node nlookup's walk
    // from the top reaches last.
    int lv = 1;
    for (; lv < s.n; lv++) {
        np = probe(s.suffix[lv], [&](const namebuf* p) { return same_name(p, name, s, lv); });
        if (np != nullptr)
            break;
    }
    if (np == nullptr)
        return false;  // not even the top label: the tree looks for a wildcard there
    // The next label is not among np's children (the index would hold it):
    // nlookup stops at np unless a wildcard stands in, which the tree then
    // follows.
    if (is_star(np) || (np->children != nullptr && has_wildcard(np->children)))
        return false;
    *fname = name + s.start[lv];
    *result = np;
    return true;
}

}  // namespace

// ---- hashes ---------------------------------------------------------------------------------

uint64_t db_index_label_hash(const char* label, int len)
{
    uint64_t h = fnv_basis;
    for (int i = 0; i < len; i++)
        h = fnv_byte(h, uint8_t(label[i]));
    return h;
}

uint64_t db_index_extend(uint64_t suffix, uint64_t label_hash)
{
    return mix(suffix + label_hash * 0x9E3779B97F4A7C15ull);
}

uint64_t db_name_hash(const char* name)
{
    split_name s;
    if (split(name, &s))
        return s.suffix[0];
    // Too deep for the index path: hashed the long way.
    uint64_t lh[DNS_NAME_TEXT_MAX];
    int n = 0;
    uint64_t h = fnv_basis;
    for (size_t i = 0; name[i] != '\0'; i++) {
        if (name[i] == '.') {
            lh[n++] = h;
            h = fnv_basis;
            continue;
        }
        h = fnv_byte(h, uint8_t(name[i]));
        if (name[i] == '\\' && name[i + 1] != '\0')
            h = fnv_byte(h, uint8_t(name[++i]));
    }
    lh[n++] = h;
    uint64_t sh = db_index_top;
    while (n > 0)
        sh = db_index_extend(sh, lh[--n]);
    return sh;
}

bool db_wire_name_hash(const uint8_t* wire, const uint8_t* end, uint64_t* out)
{
    uint64_t lh[max_labels];
    int n = 0;
    const uint8_t* p = wire;
    // The whole name must end before end and within the longest wire name.
    if (end - p > DNS_NAME_WIRE_MAX)
        end = p + DNS_NAME_WIRE_MAX;
    for (;;) {
        if (p >= end)
            return false;
        uint8_t len = *p++;
        if (len == 0)
            break;
        if ((len & DNS_POINTER_MASK) != 0 || end - p < len + 1 || n == max_labels)
            return false;
        uint64_t h = fnv_basis;
        for (const uint8_t* e = p + len; p < e; p++) {
            uint8_t c = *p;
            if (bytes.wire_cls[c] != C_LABEL) {
                // Written with a backslash in the text form: "." and
                // backslash before themselves, a zero byte as "\000".
                h = (h ^ uint8_t('\\')) * fnv_prime;
                if (c == 0) {
                    h = (h ^ uint8_t('0')) * fnv_prime;
                    h = (h ^ uint8_t('0')) * fnv_prime;
                    c = '0';
                }
            }
            h = (h ^ bytes.lower[c]) * fnv_prime;
        }
        lh[n++] = h;
    }
    if (n == 0)
        lh[n++] = fnv_basis;  // the root: one empty label
    uint64_t sh = db_index_top;
    while (n > 0)
        sh = db_index_extend(sh, lh[--n]);
    *out = sh;
    return true;
}

// ---- lookups ----------------------------------------------------------------------------------

void db_index_prefetch(uint64_t h, int stage)
{
    if (!describes(main_table))
        return;
    const group* g = &ix.groups[home_of(h, ix.ngroups)];
    if (stage == 0) {
        __builtin_prefetch(g);
        return;
    }
    for (unsigned m = match_tags(g, tag_of(h)); m != 0; m &= m - 1) {
        const namebuf* np = node_of(g->refs[__builtin_ctz(m)]);
        if (stage == 1)
            __builtin_prefetch(np);
        else if (np->data != nullptr)
            __builtin_prefetch(np->data);
    }
}

bool db_index_lookup(const char* name, hash_table* const* htpp, const char** fname,
                     namebuf** result)
{
    uint64_t h;
    if (!ready_for(*htpp) || !whole_hash(name, &h))
        return false;
    return lookup_hashed(name, h, fname, result);
}

bool db_index_lookup_hashed(const char* name, uint64_t h, hash_table* const* htpp,
                            const char** fname, namebuf** result)
{
    if (!ready_for(*htpp))
        return false;
    return lookup_hashed(name, h, fname, result);
}

namebuf* db_index_find(const char* name)
{
    if (!ready_for(main_table))
        return nullptr;
    split_name s;
    if (!split(name, &s))
        return nullptr;
    return probe(s.suffix[0], [&](const namebuf* p) { return same_name(p, name, s, 0); });
}

size_t db_index_count()
{
    return ix.count;
}

size_t db_index_bytes()
{
    return size_t(ix.ngroups) * sizeof(group);
}

void db_index_use(bool on)
{
    ix.use = on;
}

namespace {
// Counts the nodes of the subtree that the index holds under their names;
// false at the first one it does not.
bool verify_tree(const hash_table* table, uint64_t suffix, size_t* nodes)
{
    for (int32_t b = 0; b < table->size; b++) {
        for (const namebuf* np = table->buckets[b]; np != nullptr; np = np->next) {
            uint64_t h = db_index_extend(suffix, db_index_label_hash(np->label, np->label_len));
            if (h != hash_of_chain(np))
                return false;
            if (probe(h, [&](const namebuf* p) { return p == np; }) == nullptr)
                return false;
            ++*nodes;
            if (np->children != nullptr && !verify_tree(np->children, h, nodes))
                return false;
        }
    }
    return true;
}
}  // namespace

int db_index_verify()
{
    if (ix.top == nullptr)
        return ix.count == 0 ? 0 : -1;
    if (ix.top != main_table)
        return -1;
    size_t nodes = 0;
    if (!verify_tree(main_table, db_index_top, &nodes))
        return -1;
    return nodes == ix.count ? 0 : -1;
}

// ---- upkeep -------------------------------------------------------------------------------------

bool db_index_follow(const hash_table* top)
{
    writer_here = true;
    return !ix.broken && top != nullptr && ix.top == top;
}

void db_index_insert(namebuf* np)
{
    enter(np, hash_of_node(np));
}

void db_index_remove(const namebuf* np)
{
    parent_hash& c = parent_slot(np);
    if (c.node == np)
        c.node = nullptr;
    if (ix.count == 0)
        return;
    node_ref r = ref_of(np);
    if (r == no_ref)
        return;
    uint64_t h = hash_of_node(np);
    uint8_t t = tag_of(h);
    uint32_t home = home_of(h, ix.ngroups);
    uint32_t gi = home;
    for (uint32_t k = 0; k < ix.ngroups; k++) {
        group* g = &ix.groups[gi];
        for (unsigned m = match_tags(g, t); m != 0; m &= m - 1) {
            int s = __builtin_ctz(m);
            if (g->refs[s] != r)
                continue;
            g->tags[s] = 0;
            ix.count--;
            // The groups it went past count one entry fewer (a saturated
            // count stays).
            for (uint32_t j = home; j != gi; j = j + 1 == ix.ngroups ? 0 : j + 1)
                if (ix.groups[j].overflow < 255)
                    ix.groups[j].overflow--;
            return;
        }
        if (g->overflow == 0)
            return;
        if (++gi == ix.ngroups)
            gi = 0;
    }
}

void db_index_table_replaced(const hash_table* old, const hash_table* grown)
{
    if (ix.top == old)
        ix.top = grown;
}

void db_index_table_freed(const hash_table* htp)
{
    if (htp == nullptr || ix.top != htp)
        return;
    unmap_groups();
    ix.top = nullptr;
}
