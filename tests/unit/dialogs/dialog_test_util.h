// Helpers of the dialog tests: a DNS zone answered by a loopback responder,
// screenshots into the build tree, and small widget helpers.
#pragma once

#include "resolver/wire.h"
#include "responder.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <QtTest>

#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace dialogtest {

using restest::bytes;

// One record of the test zone: its record data in wire form.
struct record {
    int type;
    bytes rdata;
};

inline bytes wire_name(const char* text)
{
    uint8_t buf[DNS_NAME_WIRE_MAX];
    const int n = dn_comp(text, buf, sizeof buf, nullptr, nullptr);
    return bytes(buf, buf + (n > 0 ? n : 0));
}

inline bytes a_data(const char* addr)
{
    in_addr a{};
    inet_pton(AF_INET, addr, &a);
    const auto* p = reinterpret_cast<const uint8_t*>(&a);
    return bytes(p, p + 4);
}

inline bytes mx_data(int pref, const char* host)
{
    bytes b{uint8_t(pref >> 8), uint8_t(pref)};
    const bytes n = wire_name(host);
    b.insert(b.end(), n.begin(), n.end());
    return b;
}

// Answers from a table of owner name (lower case, no final dot) to records;
// a name it lacks gets NXDOMAIN, a name without the asked type no records.
class zone_responder {
public:
    explicit zone_responder(std::multimap<std::string, record> zone)
        : m_zone(std::move(zone)), m_responder([this](const bytes& q, bool) { return answer(q); })
    {
    }
    uint16_t port() const { return m_responder.port(); }

private:
    std::vector<restest::reply> answer(const bytes& q)
    {
        dns_header h;
        if (!header_get(q, &h) || h.qdcount != 1)
            return {};
        char name[DNS_NAME_TEXT_MAX];
        const int n = dn_expand(q.data(), q.data() + q.size(), q.data() + DNS_HEADER_SIZE, name, sizeof name);
        if (n < 0 || q.size() < size_t(DNS_HEADER_SIZE) + size_t(n) + 4)
            return {};
        std::string key = name;
        for (char& c : key)
            c = char(ascii_lower(uint8_t(c)));
        const int qtype = get_u16(q.data() + DNS_HEADER_SIZE + n);
        bytes a(q.begin(), q.begin() + DNS_HEADER_SIZE + n + 4);
        h.qr = 1;
        h.aa = 1;
        h.ra = 1;
        h.ancount = h.nscount = h.arcount = 0;
        auto [lo, hi] = m_zone.equal_range(key);
        h.rcode = lo == hi ? 3 : 0;
        for (auto it = lo; it != hi; ++it) {
            if (it->second.type != qtype && qtype != 255)
                continue;
            const uint8_t fixed[] = {0xC0, DNS_HEADER_SIZE, uint8_t(it->second.type >> 8), uint8_t(it->second.type),
                                     0, 1, 0, 0, 0x0E, 0x10, uint8_t(it->second.rdata.size() >> 8),
                                     uint8_t(it->second.rdata.size())};
            a.insert(a.end(), fixed, fixed + sizeof fixed);
            a.insert(a.end(), it->second.rdata.begin(), it->second.rdata.end());
            ++h.ancount;
        }
        header_put(h, a.data());
        return {{a}};
    }

    std::multimap<std::string, record> m_zone;
    restest::responder m_responder;
};

// Saves a picture of the widget as NAME.png in $ZONOD_SCREENSHOT_DIR (set
// by the build to a folder of the build tree); nothing when it is unset.
inline void screenshot(QWidget* w, const char* name)
{
    const QPixmap picture = w->grab();
    QVERIFY(!picture.isNull());
    QVERIFY(picture.width() > 100 && picture.height() > 50);
    const char* dir = std::getenv("ZONOD_SCREENSHOT_DIR");
    if (dir == nullptr || *dir == '\0')
        return;
    QDir().mkpath(dir);
    QVERIFY(picture.save(QString(dir) + "/" + name + ".png"));
}

// Picks the entry of a drop-down list as the user does.
inline void choose(QComboBox* box, const char* text)
{
    const int i = box->findText(text);
    QVERIFY2(i >= 0, text);
    box->setCurrentIndex(i);
    emit box->activated(i);
}

}  // namespace dialogtest
