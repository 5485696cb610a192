// The pieces of denial proofs: NSEC3 hashes (the vectors of RFC 5155
// Appendix A), base32hex, the canonical order of names (RFC 4034 §6.1)
// and the match and cover searches of a zone's index.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "denial.h"

namespace {

// Wire form of labels given one by one (so any byte can be in a label).
std::vector<uint8_t> wire(const std::vector<std::string>& labels)
{
    std::vector<uint8_t> w;
    for (const std::string& l : labels) {
        w.push_back(uint8_t(l.size()));
        w.insert(w.end(), l.begin(), l.end());
    }
    w.push_back(0);
    return w;
}

std::string hex(const uint8_t* p, int n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; i++) {
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}

TEST(Nsec3Hash, VectorsOfTheRfc)
{
    const uint8_t salt[] = {0xaa, 0xbb, 0xcc, 0xdd};
    struct row {
        std::vector<std::string> name;
        const char* b32;
    };
    for (const row& r : std::vector<row>{
             {{"example"}, "0p9mhaveqvm6t7vbl5lop2u3t2rp3tom"},
             {{"EXAMPLE"}, "0p9mhaveqvm6t7vbl5lop2u3t2rp3tom"},  // folded before hashing
             {{"a", "example"}, "35mthgpgcu1qg68fab165klnsnk3dpvl"},
             {{"ai", "example"}, "gjeqe526plbf1g8mklp59enfd789njgi"},
             {{"*", "w", "example"}, "r53bq7cc2uvmubfu5ocmm6pers9tk9en"},
             {{"x", "y", "w", "example"}, "2vptu5timamqttgl4luu9kg21e0aor3s"},
         }) {
        std::vector<uint8_t> w = wire(r.name);
        uint8_t got[NSEC3_HASH_LEN];
        answer_nsec3_hash(w.data(), int(w.size()), salt, sizeof salt, 12, got);
        uint8_t want[NSEC3_HASH_LEN + 4];
        ASSERT_EQ(answer_base32hex_decode(r.b32, 32, want, sizeof want), NSEC3_HASH_LEN) << r.b32;
        EXPECT_EQ(hex(got, NSEC3_HASH_LEN), hex(want, NSEC3_HASH_LEN)) << r.b32;
    }
}

TEST(Base32Hex, RejectsWhatIsNotBase32hex)
{
    uint8_t out[32];
    EXPECT_EQ(answer_base32hex_decode("0P9MHAVE", 8, out, sizeof out), 5);  // upper case is fine
    EXPECT_EQ(hex(out, 5), "065368abee");
    EXPECT_EQ(answer_base32hex_decode("0p9w", 4, out, sizeof out), -1);  // 'w' is past the alphabet
    EXPECT_EQ(answer_base32hex_decode("0p9-", 4, out, sizeof out), -1);
    EXPECT_EQ(answer_base32hex_decode("01", 2, out, sizeof out), -1);  // bits left over that are not 0
    EXPECT_EQ(answer_base32hex_decode("0p9mhave", 8, out, 4), -1);     // does not fit
}

TEST(CanonicalOrder, TheOrderOfTheRfc)
{
    // RFC 4034 §6.1, in canonical order.
    const std::vector<std::vector<std::string>> names = {
        {"example"},
        {"a", "example"},
        {"yljkjljk", "a", "example"},
        {"Z", "a", "example"},
        {"zABC", "a", "EXAMPLE"},
        {"z", "example"},
        {"\001", "z", "example"},
        {"*", "z", "example"},
        {"\200", "z", "example"},
    };
    for (size_t i = 0; i + 1 < names.size(); i++) {
        std::vector<uint8_t> a = wire(names[i]), b = wire(names[i + 1]);
        EXPECT_LT(answer_canonical_key(a.data(), int(a.size())), answer_canonical_key(b.data(), int(b.size())))
            << "row " << i;
    }
    // A zero byte in a label still sorts before every other byte of that
    // place, and a label that is a prefix of another before it.
    std::vector<uint8_t> z0 = wire({std::string("a\0", 2), "t"}), a = wire({"a", "t"}),
                         ab = wire({"ab", "t"});
    EXPECT_LT(answer_canonical_key(a.data(), int(a.size())), answer_canonical_key(z0.data(), int(z0.size())));
    EXPECT_LT(answer_canonical_key(z0.data(), int(z0.size())), answer_canonical_key(ab.data(), int(ab.size())));
    EXPECT_EQ(answer_canonical_key_text("WWW.Example"), answer_canonical_key_text("www.example"));
}

TEST(DenialIndex, MatchAndCoverWrapRound)
{
    denial_index ix;
    for (const char* n : {"t", "b.t", "d.t", "x.d.t"})
        ix.nsec.push_back({answer_canonical_key_text(n), n});
    std::sort(ix.nsec.begin(), ix.nsec.end(),
              [](const denial_entry& a, const denial_entry& b) { return a.key < b.key; });
    struct row {
        const char* name;
        const char* match;  // null: none
        const char* cover;
    };
    for (const row& r : std::vector<row>{
             {"b.t", "b.t", "t"},  // an exact owner is covered by the one before
             {"a.t", nullptr, "t"},
             {"c.t", nullptr, "b.t"},
             {"a.b.t", nullptr, "b.t"},  // below an owner: still after it
             {"e.t", nullptr, "x.d.t"},  // after the last owner: the last one
             {"zzz.t", nullptr, "x.d.t"},
             {"s", nullptr, "x.d.t"},  // before the first (outside): wraps round
         }) {
        std::string k = answer_canonical_key_text(r.name);
        const denial_entry* m = ix.nsec_match(k);
        if (r.match == nullptr) {
            EXPECT_EQ(m, nullptr) << r.name;
        } else {
            ASSERT_NE(m, nullptr) << r.name;
            EXPECT_EQ(m->owner, r.match) << r.name;
        }
        ASSERT_NE(ix.nsec_cover(k), nullptr);
        EXPECT_EQ(ix.nsec_cover(k)->owner, r.cover) << r.name;
    }
    denial_index empty;
    EXPECT_EQ(empty.nsec3_cover(std::string(20, 'a')), nullptr);
}

}  // namespace
