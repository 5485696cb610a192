// Helpers of the lookup tool's unit tests: a fresh engine and resolver for
// each test, output captured from result_stream, and a builder of reply
// messages.
#pragma once

#include "pellor.h"

#include "res_test_util.h"
#include "resolver/res.h"
#include "resolver/wire.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <string>
#include <vector>

namespace pellortest {

using bytes = std::vector<uint8_t>;

// Reads back what was written to a temporary stream.
inline std::string stream_text(FILE* f)
{
    std::fflush(f);
    std::string out;
    std::rewind(f);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    return out;
}

// A clean engine over a resolver without configuration file; results go
// to a temporary file read back with output().
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        restest::clear_env();
        unsetenv("HOSTALIASES");
        ASSERT_EQ(restest::init_from_text(""), 0);
        pellor_state_reset();
        out_ = std::tmpfile();
        ASSERT_NE(out_, nullptr);
        result_stream = out_;
    }
    void TearDown() override
    {
        result_stream = stdout;
        std::fclose(out_);
        resolver_reset();
    }
    // Output since the last call.
    std::string output()
    {
        std::string s = stream_text(out_);
        std::fclose(out_);
        out_ = std::tmpfile();
        result_stream = out_;
        return s;
    }
    FILE* out_ = nullptr;
};

inline bytes wire_name(const char* text)
{
    uint8_t buf[DNS_NAME_WIRE_MAX];
    const int n = dn_comp(text, buf, sizeof buf, nullptr, nullptr);
    EXPECT_GT(n, 0) << text;
    return bytes(buf, buf + (n > 0 ? n : 0));
}

inline bytes addr4(const char* text)
{
    in_addr a = restest::addr_of(text);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&a);
    return bytes(p, p + 4);
}

// A message built section by section (questions first, then answer,
// authority and additional records, in that order).
class msg_builder {
public:
    enum section {
        answer = 0,
        authority = 1,
        additional = 2
    };

    explicit msg_builder(uint16_t id = 0x1234, bool aa = true, int rcode = 0) : m_(12, 0)
    {
        h_.id = id;
        h_.qr = 1;
        h_.aa = aa ? 1 : 0;
        h_.rd = 1;
        h_.rcode = uint8_t(rcode);
    }
    msg_builder& question(const char* name, int type, int cls = C_IN)
    {
        append(wire_name(name));
        put16(type);
        put16(cls);
        h_.qdcount++;
        return *this;
    }
    msg_builder& rr(section s, const char* owner, int type, const bytes& rdata, int cls = C_IN,
                    uint32_t ttl = 3600)
    {
        append(wire_name(owner));
        put16(type);
        put16(cls);
        put16(int(ttl >> 16));
        put16(int(ttl & 0xFFFF));
        put16(int(rdata.size()));
        append(rdata);
        (s == answer ? h_.ancount : s == authority ? h_.nscount
                                                   : h_.arcount)++;
        return *this;
    }
    msg_builder& a(section s, const char* owner, const char* addr) { return rr(s, owner, T_A, addr4(addr)); }
    msg_builder& name_rr(section s, const char* owner, int type, const char* target)
    {
        return rr(s, owner, type, wire_name(target));
    }
    bytes done()
    {
        header_put(h_, m_.data());
        return m_;
    }

private:
    void append(const bytes& b) { m_.insert(m_.end(), b.begin(), b.end()); }
    void put16(int v)
    {
        m_.push_back(uint8_t(v >> 8));
        m_.push_back(uint8_t(v));
    }
    bytes m_;
    dns_header h_;
};

}  // namespace pellortest
