// The denial records of a signed zone, in the order that proofs need: the
// NSEC owners of a zone in canonical name order and its NSEC3 owners in
// hash order, so that the record matching or covering a name is found by
// a binary search; the NSEC3 hash of a name (SHA-1, the zone's salt and
// iterations); the canonical order of names.
//
// Threads: an index is built from the tree by whichever answering thread
// first needs it after the zone changed (its change mark, db_zone_gen) and
// then only read; the table of built indexes is guarded by its own lock,
// and each caller keeps its index alive through the shared pointer it got.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct namebuf;

inline constexpr int NSEC3_HASH_SHA1 = 1;
inline constexpr int NSEC3_HASH_LEN = 20;
inline constexpr int NSEC3_FLAG_OPTOUT = 0x01;

// The key of a wire name (uncompressed, len bytes) in canonical DNS order
// (RFC 4034 §6.1): labels from the top down, each folded to lower case, so
// that comparing two keys as byte strings compares the names.
std::string answer_canonical_key(const uint8_t* wire, int len);
// The same for a text name of the database; empty when it does not convert.
std::string answer_canonical_key_text(const char* name);

// The NSEC3 hash (RFC 5155 §5) of the wire name (uncompressed, len bytes;
// folded to lower case here) with iterations and salt, into out (20 bytes).
void answer_nsec3_hash(const uint8_t* wire, int len, const uint8_t* salt, int saltlen, int iterations,
                       uint8_t* out);

// Decodes the base32hex text of len characters (either case, no padding)
// into out (room bytes).  Returns the bytes decoded, or -1 when the text is
// not base32hex or does not fit.
int answer_base32hex_decode(const char* text, int len, uint8_t* out, int room);

// One denial record: its owner's text name and its sort key (the canonical
// key for NSEC, the 20 hash bytes for NSEC3).
struct denial_entry {
    std::string key;
    std::string owner;
};

// The denial records of one zone.  nsec and nsec3 are sorted by key.
struct denial_index {
    int zone = 0;      // slot of the zone
    uint64_t gen = 0;  // db_zone_gen of the zone when built
    std::vector<denial_entry> nsec;
    std::vector<denial_entry> nsec3;  // only those with the zone's parameters
    int iterations = 0;               // NSEC3 parameters (NSEC3PARAM at the apex, else
    std::string salt;                 // those of the first NSEC3 record)
    bool has_nsec3 = false;           // NSEC3 parameters known

    // The entry matching key (exact), or null.
    const denial_entry* nsec_match(const std::string& key) const;
    const denial_entry* nsec3_match(const std::string& hash) const;
    // The entry covering key: the last one before it in order, or the last
    // of all when key comes before every entry (the chain wraps round).
    // Null when the list is empty.
    const denial_entry* nsec_cover(const std::string& key) const;
    const denial_entry* nsec3_cover(const std::string& hash) const;
    // The NSEC3 hash of a wire name with the zone's parameters.
    std::string hash(const uint8_t* wire, int len) const;
};

// The index of zone (whose apex node is apex), built afresh when the zone
// changed since it was last built.  Never null.
std::shared_ptr<const denial_index> denial_index_get(int zone, namebuf* apex);

// Drops every built index (tests start afresh with a new tree).
void denial_index_reset();
