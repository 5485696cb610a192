"""The world of the recursion tests: a root, two top-level domains and leaf
zones served by nsd, scripted servers for the misbehaving cases, and the
recursive servers under test, all on port 53 of distinct loopback addresses
inside the test process's own network namespace (hierarchy.enter_netns).

    address        server        zones / role
    127.0.0.2 .12 .22  nsd root  "." (a.root, b.root, c.root; the hints name a and b)
    127.0.0.3      nsd tld1      tld1
    127.0.0.4      nsd tld2      tld2
    127.0.0.5 .6   nsd leaf      a.tld1 cn.tld1 neg.tld1 nog.tld1 nog2.tld1 sf.tld1 si.tld1 si3.tld1
                                 lame.tld1 b.tld2 (ns2 of sf, si and lame)
    127.0.0.15     nsd stop      stop.tld2 (stopped by a test)
    127.0.0.16     nsd cx        cx.tld2 (the other half of the CNAME chains)
    127.0.0.7      scripted      SERVFAIL to everything (ns1.sf.tld1, ns.sf2.tld1)
    127.0.0.8      nothing       silent (ns1.si.tld1)
    127.0.0.9      scripted      lame: refers back to tld1 (ns1.lame.tld1, ns.lame2.tld1)
    127.0.0.10     scripted      forge.tld1: sends forged and malformed answers first
    127.0.0.11     (socket)      source of the forged answers
    127.0.0.13     scripted      deep.tld1: one referral deeper on every query
    127.0.0.14     scripted      dup.tld1: counts queries, answers after 0.3 s
    127.0.0.17     scripted      junk.tld1: right answers carrying records of other zones
    127.0.0.18     scripted      port.tld1: a forged answer from port 5353 first
    127.0.0.19     scripted      cap.tld1: records the port and id of every query; the
                                 names "drop<N>-..." are answered only on their N+1th query
    127.0.0.24 .25 nothing       silent (ns2 and ns3 of si3.tld1, whose ns4 is the leaf nsd)
    127.0.0.26-29  nothing       silent: the four servers of dead.tld1
    127.0.0.30-33  nothing       silent: the four servers of dead2.tld1 (flooded by a test)
    127.0.0.34     scripted      tc.tld1: over UDP a truncated empty answer, over TCP
                                 the whole set (40 addresses, too large for 512 bytes)
    127.0.0.35 .36 scripted      qm.tld1 and its child sub.qm.tld1: record every query (the
                                 names asked while minimising); qm.tld1 has empty
                                 non-terminals, one answered with NXDOMAIN, one with REFUSED
    127.0.0.20     scripted      a forwarder that never answers
    127.0.0.21     scripted      a root server that never answers (its hints)
    127.0.0.53     unbound       recursive, one thread (reference; a forwarder)

zonod95 instances listen on 127.0.0.1 at ports below 1024 (the upstream
sockets draw their ports from 1024 up, so they never meet), with -p 53/PORT.
"""

import os
import threading

import dns.flags
import dns.message
import dns.rcode
import dns.rdatatype

import hierarchy
import zonodtest
from hierarchy import reply_to, rrset

ROOT_HINTS = """.\t3600000\tIN\tNS\ta.root.
.\t3600000\tIN\tNS\tb.root.
a.root.\t3600000\tIN\tA\t127.0.0.2
b.root.\t3600000\tIN\tA\t127.0.0.12
"""

SILENT_HINTS = """.\t3600000\tIN\tNS\tx.root.
.\t3600000\tIN\tNS\ty.root.
x.root.\t3600000\tIN\tA\t127.0.0.21
y.root.\t3600000\tIN\tA\t127.0.0.21
"""


def zone(origin, body, minimum=300, ttl=3600, soa_ttl=None):
    mname = "ns.%s." % origin if origin != "." else "a.root."
    o = origin if origin != "." else ""
    head = "$TTL %d\n$ORIGIN %s.\n" % (ttl, o) if o else "$TTL %d\n$ORIGIN .\n" % ttl
    head += "@\t%s\tIN\tSOA\t%s hostmaster.%s. 1 3600 600 86400 %d\n" % (
        soa_ttl if soa_ttl is not None else ttl, mname, o or "root", minimum)
    return head + body


ROOT = zone(".", """
@\tIN\tNS\ta.root.
@\tIN\tNS\tb.root.
@\tIN\tNS\tc.root.
a.root.\tIN\tA\t127.0.0.2
b.root.\tIN\tA\t127.0.0.12
c.root.\tIN\tA\t127.0.0.22
tld1.\tIN\tNS\tns.tld1.
ns.tld1.\tIN\tA\t127.0.0.3
tld2.\tIN\tNS\tns.tld2.
ns.tld2.\tIN\tA\t127.0.0.4
""", ttl=86400, minimum=3600)


def deleg(name, servers):
    out = ""
    for ns, addr in servers:
        out += "%s\tIN\tNS\t%s\n" % (name, ns)
        if addr:
            out += "%s\tIN\tA\t%s\n" % (ns, addr)
    return out


TLD1 = zone("tld1", "@\tIN\tNS\tns\nns\tIN\tA\t127.0.0.3\n" +
            deleg("a", [("ns.a", "127.0.0.5")]) +
            deleg("cn", [("ns.cn", "127.0.0.5")]) +
            deleg("neg", [("ns.neg", "127.0.0.5")]) +
            deleg("sf", [("ns1.sf", "127.0.0.7"), ("ns2.sf", "127.0.0.5")]) +
            deleg("sf2", [("ns.sf2", "127.0.0.7")]) +
            deleg("si", [("ns1.si", "127.0.0.8"), ("ns2.si", "127.0.0.5")]) +
            deleg("lame", [("ns1.lame", "127.0.0.9"), ("ns2.lame", "127.0.0.5")]) +
            deleg("lame2", [("ns.lame2", "127.0.0.9")]) +
            deleg("nog", [("ns.b.tld2.", None)]) +
            deleg("nog2", [("nsg.b.tld2.", None)]) +
            deleg("forge", [("ns.forge", "127.0.0.10")]) +
            deleg("deep", [("ns.deep", "127.0.0.13")]) +
            deleg("dup", [("ns.dup", "127.0.0.14")]) +
            deleg("junk", [("ns.junk", "127.0.0.17")]) +
            deleg("port", [("ns.port", "127.0.0.18")]) +
            deleg("cap", [("ns.cap", "127.0.0.19")]) +
            deleg("si3", [("ns1.si3", "127.0.0.8"), ("ns2.si3", "127.0.0.24"),
                          ("ns3.si3", "127.0.0.25"), ("ns4.si3", "127.0.0.5")]) +
            deleg("tc", [("ns.tc", "127.0.0.34")]) +
            deleg("qm", [("ns.qm", "127.0.0.35")]) +
            deleg("dead", [("ns%d.dead" % i, "127.0.0.%d" % (25 + i)) for i in range(1, 5)]) +
            deleg("dead2", [("ns%d.dead2" % i, "127.0.0.%d" % (29 + i)) for i in range(1, 5)]),
            ttl=86400)

TLD2 = zone("tld2", "@\tIN\tNS\tns\nns\tIN\tA\t127.0.0.4\n" +
            deleg("b", [("ns.b", "127.0.0.6")]) +
            deleg("cx", [("ns.cx", "127.0.0.16")]) +
            deleg("stop", [("ns.stop", "127.0.0.15")]), ttl=86400)

A_TLD1 = zone("a.tld1", """@\tIN\tNS\tns
ns\tIN\tA\t127.0.0.5
www\tIN\tA\t192.0.2.10
multi\tIN\tA\t192.0.2.1
multi\tIN\tA\t10.1.1.1
multi\tIN\tA\t192.0.2.2
multi2\tIN\tA\t192.0.2.1
multi2\tIN\tA\t10.1.1.1
multi2\tIN\tA\t192.0.2.2
mx\tIN\tMX\t10 mail
mail\tIN\tA\t192.0.2.25
txt\tIN\tTXT\t"hello world"
alias\tIN\tCNAME\twww
out\tIN\tCNAME\twww.b.tld2.
caa\tIN\tCAA\t0 issue "ca.tld1"
unk\tIN\tTYPE65280\t\\# 4 0a000001
_ldap._tcp\tIN\tSRV\t0 5 389 www
""")


def chain(prefix, n, final):
    """Links prefix0 .. prefixN alternating between cn.tld1 (even) and
    cx.tld2 (odd); the last one holds the address.  Returns (cn text, cx text)."""
    cn, cx = "", ""
    for i in range(n + 1):
        here = "%s%d.%s." % (prefix, i, "cn.tld1" if i % 2 == 0 else "cx.tld2")
        if i < n:
            nxt = "%s%d.%s." % (prefix, i + 1, "cn.tld1" if (i + 1) % 2 == 0 else "cx.tld2")
            line = "%s\tIN\tCNAME\t%s\n" % (here, nxt)
        else:
            line = "%s\tIN\tA\t%s\n" % (here, final)
        if i % 2 == 0:
            cn += line
        else:
            cx += line
    return cn, cx


SHORT_CN, SHORT_CX = chain("s", 3, "192.0.2.33")   # 3 CNAMEs, each into the other zone
LONG_CN, LONG_CX = chain("l", 10, "192.0.2.34")    # 10: more restarts than allowed

HOP_CN, HOP_CX = chain("h", 2, "192.0.2.35")      # its end is cached first by a test
# A loop across the two zones, and a chain into a zone of the server's own.
LOOP_CN = "loop0.cn.tld1.\tIN\tCNAME\tloop1.cx.tld2.\ntoown\tIN\tCNAME\twww.own.test.\n"
LOOP_CX = "loop1.cx.tld2.\tIN\tCNAME\tloop0.cn.tld1.\n"
OWN_ZONE = zone("own.test", "@\tIN\tNS\tns\nns\tIN\tA\t127.0.0.1\nwww\tIN\tA\t192.0.2.36\n")

CN_TLD1 = zone("cn.tld1", "@\tIN\tNS\tns\nns\tIN\tA\t127.0.0.5\n" + SHORT_CN + LONG_CN + HOP_CN +
               LOOP_CN)
CX_TLD2 = zone("cx.tld2", "@\tIN\tNS\tns\nns\tIN\tA\t127.0.0.16\n" + SHORT_CX + LONG_CX + HOP_CX +
               LOOP_CX)

# Negative answers: an SOA of a day here (capped at 600 seconds in the
# cache), of 300 seconds in b.tld2.
NEG_TLD1 = zone("neg.tld1", "@\tIN\tNS\tns\nns\tIN\tA\t127.0.0.5\nhost\tIN\tA\t192.0.2.50\n",
                minimum=86400, ttl=86400)
B_TLD2 = zone("b.tld2", "@\tIN\tNS\tns\nns\tIN\tA\t127.0.0.6\nwww\tIN\tA\t192.0.2.60\n"
              "host\tIN\tA\t192.0.2.61\nnsg\tIN\tA\t127.0.0.6\n", minimum=300)
NOG_TLD1 = zone("nog.tld1", "@\tIN\tNS\tns.b.tld2.\nwww\tIN\tA\t192.0.2.70\n")
# Glueless, and the name of its server is asked for by nothing else.
NOG2_TLD1 = zone("nog2.tld1", "@\tIN\tNS\tnsg.b.tld2.\nwww\tIN\tA\t192.0.2.71\n")
SF_TLD1 = zone("sf.tld1", "@\tIN\tNS\tns1\n@\tIN\tNS\tns2\nns1\tIN\tA\t127.0.0.7\n"
               "ns2\tIN\tA\t127.0.0.5\nwww\tIN\tA\t192.0.2.80\n")
SI_TLD1 = zone("si.tld1", "@\tIN\tNS\tns1\n@\tIN\tNS\tns2\nns1\tIN\tA\t127.0.0.8\n"
               "ns2\tIN\tA\t127.0.0.5\nwww\tIN\tA\t192.0.2.81\nw2\tIN\tA\t192.0.2.83\n")
SI3_TLD1 = zone("si3.tld1", "@\tIN\tNS\tns1\n@\tIN\tNS\tns2\n@\tIN\tNS\tns3\n@\tIN\tNS\tns4\n"
                "ns1\tIN\tA\t127.0.0.8\nns2\tIN\tA\t127.0.0.24\nns3\tIN\tA\t127.0.0.25\n"
                "ns4\tIN\tA\t127.0.0.5\nwww\tIN\tA\t192.0.2.84\n")
LAME_TLD1 = zone("lame.tld1", "@\tIN\tNS\tns1\n@\tIN\tNS\tns2\nns1\tIN\tA\t127.0.0.9\n"
                 "ns2\tIN\tA\t127.0.0.5\nwww\tIN\tA\t192.0.2.82\n")
STOP_TLD2 = zone("stop.tld2", "@\tIN\tNS\tns\nns\tIN\tA\t127.0.0.15\nwww\tIN\tA\t192.0.2.90\n")

FORGED_ADDR = "6.6.6.6"
EVIL_ADDR = "6.6.6.7"


# ---------------------------------------------------------------- scripted servers

def servfail(q, peer, sock):
    return reply_to(q, dns.rcode.SERVFAIL)


def lame(q, peer, sock):
    # Not authoritative: a referral back up to the servers of tld1.
    r = reply_to(q)
    r.authority.append(rrset("tld1.", 86400, "NS", "ns.tld1."))
    r.additional.append(rrset("ns.tld1.", 86400, "A", "127.0.0.3"))
    return r


class Part:
    """A scripted server with state of its own: self.server (a
    hierarchy.Scripted) and the extra sockets in self.extra, closed at the
    end."""

    extra = ()

    def start(self):
        self.server.start()

    def stop(self):
        self.server.stop()
        for s in self.extra:
            s.close()


class Forger(Part):
    """The server of forge.tld1 (127.0.0.10).  For every query it first sends
    a forged answer from another address (127.0.0.11) with the right id and
    port, then one from itself with a wrong id, then a malformed one with the
    right id, and only after 0.2 s its real answer, which also carries
    records of other zones that must not be cached."""

    def __init__(self):
        import socket
        self.fake = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.fake.bind(("127.0.0.11", hierarchy.PORT))
        self.extra = [self.fake]
        self.server = hierarchy.Scripted(["127.0.0.10"], self.handle)

    def handle(self, q, peer, sock):
        name = q.question[0].name.to_text()
        forged = reply_to(q, aa=True)
        forged.answer.append(rrset(name, 3600, "A", FORGED_ADDR))
        self.fake.sendto(forged.to_wire(), peer)
        blind = reply_to(q, aa=True)
        blind.id = (q.id + 1) & 0xFFFF
        blind.answer.append(rrset(name, 3600, "A", FORGED_ADDR))
        sock.sendto(blind.to_wire(), peer)
        real = reply_to(q, aa=True)
        if q.question[0].rdtype == dns.rdatatype.A:
            real.answer.append(rrset(name, 3600, "A", "192.0.2.77"))
        # Out of its zone: must be neither believed nor cached.
        real.authority.append(rrset("tld1.", 3600, "NS", "ns.evil.forge.tld1."))
        real.additional.append(rrset("www.b.tld2.", 3600, "A", EVIL_ADDR))
        wire = real.to_wire()
        sock.sendto(wire[:len(wire) - 7], peer)  # cut inside its last record
        self.server.send_later(0.2, sock, wire, peer)
        return None


class Deep(Part):
    """The server of deep.tld1 (127.0.0.13): every query is answered by a
    referral, to itself, one label deeper than the deepest zone it referred
    to so far above the name asked (the whole name or one label below the
    zone asked), as long as the name has labels."""

    def __init__(self):
        self.referred = set()
        self.lock = threading.Lock()
        self.server = hierarchy.Scripted(["127.0.0.13"], self.handle)

    def handle(self, q, peer, sock):
        qname = q.question[0].name
        labels = qname.labels  # ends with b"" (the root)
        base = 3  # deep.tld1. is labels[-3:]
        with self.lock:
            k = max([k for k in range(base, len(labels) + 1)
                     if b".".join(labels[-k:]).lower() in self.referred] + [base])
            n = k + 1
            if n <= len(labels):
                self.referred.add(b".".join(labels[-n:]).lower())
        if n > len(labels):
            return reply_to(q, dns.rcode.SERVFAIL)
        owner = b".".join(labels[-n:]).decode() or "."
        r = reply_to(q)
        r.authority.append(rrset(owner, 3600, "NS", "ns." + owner))
        r.additional.append(rrset("ns." + owner, 3600, "A", "127.0.0.13"))
        return r


class Slow(Part):
    """The server of dup.tld1 (127.0.0.14): answers every address query
    authoritatively after 0.3 s; counts what it is asked."""

    def __init__(self):
        self.server = hierarchy.Scripted(["127.0.0.14"], self.handle)

    def handle(self, q, peer, sock):
        r = reply_to(q, aa=True)
        if q.question[0].rdtype == dns.rdatatype.A:
            r.answer.append(rrset(q.question[0].name.to_text(), 3600, "A", "192.0.2.14"))
        self.server.send_later(0.3, sock, r.to_wire(), peer)
        return None


def silent(q, peer, sock):
    return None


JUNK_ADDR = "6.6.6.1"


def junk(q, peer, sock):
    # The right address, with records that do not belong to junk.tld1 in
    # every section: another name in the answer, the root's servers in the
    # authority, an address of another zone in the additional section.
    name = q.question[0].name.to_text()
    r = reply_to(q, aa=True)
    if q.question[0].rdtype == dns.rdatatype.A:
        r.answer.append(rrset(name, 3600, "A", "192.0.2.17"))
        r.answer.append(rrset("www.b.tld2.", 3600, "A", JUNK_ADDR))
    r.authority.append(rrset(".", 3600, "NS", "ns.evil."))
    r.authority.append(rrset("junk.tld1.", 3600, "NS", "ns.junk.tld1."))
    r.additional.append(rrset("www.a.tld1.", 3600, "A", JUNK_ADDR))
    r.additional.append(rrset("ns.evil.", 3600, "A", JUNK_ADDR))
    return r


class WrongPort(Part):
    """The server of port.tld1 (127.0.0.18): every query is first answered
    from port 5353 of its own address, with the right id and a forged
    address, and 0.2 s later from port 53 with the real one."""

    def __init__(self):
        import socket
        self.fake = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.fake.bind(("127.0.0.18", 5353))
        self.extra = [self.fake]
        self.server = hierarchy.Scripted(["127.0.0.18"], self.handle)

    def handle(self, q, peer, sock):
        name = q.question[0].name.to_text()
        forged = reply_to(q, aa=True)
        real = reply_to(q, aa=True)
        if q.question[0].rdtype == dns.rdatatype.A:
            forged.answer.append(rrset(name, 3600, "A", FORGED_ADDR))
            real.answer.append(rrset(name, 3600, "A", "192.0.2.18"))
        self.fake.sendto(forged.to_wire(), peer)
        self.server.send_later(0.2, sock, real.to_wire(), peer)
        return None


BIG_SET = ["192.0.2.%d" % i for i in range(100, 140)]


class Truncating(Part):
    """The server of tc.tld1 (127.0.0.34): over UDP every address query
    gets a truncated answer without records; over TCP the whole set.
    `tcp_queries` counts the questions asked over TCP."""

    def __init__(self):
        import socket
        self.tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.tcp.bind(("127.0.0.34", hierarchy.PORT))
        self.tcp.listen(16)
        self.tcp.settimeout(0.1)
        self.extra = [self.tcp]
        self.tcp_queries = 0
        self.server = hierarchy.Scripted(["127.0.0.34"], self.handle)
        self.tcp_thread = threading.Thread(target=self.serve_tcp, daemon=True)

    def full(self, q):
        r = reply_to(q, aa=True)
        if q.question[0].rdtype == dns.rdatatype.A:
            r.answer.append(rrset(q.question[0].name.to_text(), 3600, "A", *BIG_SET))
        return r

    def handle(self, q, peer, sock):
        r = reply_to(q, aa=True)
        r.flags |= dns.flags.TC
        return r

    def serve_tcp(self):
        import socket
        import struct
        while not self.server.stopping.is_set():
            try:
                conn, _ = self.tcp.accept()
            except (socket.timeout, OSError):
                continue
            with conn:
                conn.settimeout(2.0)
                try:
                    head = conn.recv(2)
                    if len(head) < 2:
                        continue
                    want = struct.unpack("!H", head)[0]
                    data = b""
                    while len(data) < want:
                        part = conn.recv(want - len(data))
                        if not part:
                            break
                        data += part
                    q = dns.message.from_wire(data)
                    self.tcp_queries += 1
                    wire = self.full(q).to_wire()
                    conn.sendall(struct.pack("!H", len(wire)) + wire)
                except (OSError, Exception):  # noqa: BLE001 - a broken query ends its connection
                    continue

    def start(self):
        self.server.start()
        self.tcp_thread.start()

    def stop(self):
        self.server.stop()
        self.tcp_thread.join(5)
        self.tcp.close()


class Capture(Part):
    """The server of cap.tld1 (127.0.0.19): answers every address query at
    once (an address of 192.0.2.19, TTL 60) and keeps the source port and id
    of each in `sent` as (qname, port, id).  A name "drop<N>-<rest>" is
    answered only from its N+1th query on."""

    def __init__(self):
        self.lock = threading.Lock()
        self.sent = []
        self.server = hierarchy.Scripted(["127.0.0.19"], self.handle)

    def handle(self, q, peer, sock):
        name = q.question[0].name.to_text().lower()
        with self.lock:
            self.sent.append((name, peer[1], q.id))
            times = sum(1 for x in self.sent if x[0] == name)
        first = name.split(".")[0]
        if first.startswith("drop") and "-" in first:
            if times <= int(first[4:first.index("-")]):
                return None
        r = reply_to(q, aa=True)
        if q.question[0].rdtype == dns.rdatatype.A:
            r.answer.append(rrset(name, 60, "A", "192.0.2.19"))
        return r

    def queries(self, qname=None):
        with self.lock:
            return [x for x in self.sent if qname is None or x[0] == qname.lower()]


class Minimising(Part):
    """The servers of qm.tld1 (127.0.0.35) and of its child zone sub.qm.tld1
    (127.0.0.36), which keep every query in `seen` as (server address,
    qname, type).  In qm.tld1 "www.<x>.<y>.qm.tld1" exists (A 192.0.2.37,
    any x and y; "<x>.<y>.qm.tld1" and "<y>.qm.tld1" are empty
    non-terminals), except below nx.qm.tld1 and rf.qm.tld1, whose empty
    non-terminal is answered with NXDOMAIN and REFUSED respectively (a
    broken server) while "www.nx.qm.tld1" and "www.rf.qm.tld1" exist
    (192.0.2.38).  sub.qm.tld1 is delegated; there every name has an A
    record (192.0.2.39) and an MX record."""

    PARENT, CHILD = "127.0.0.35", "127.0.0.36"

    def __init__(self):
        self.lock = threading.Lock()
        self.seen = []
        self.server = hierarchy.Scripted([self.PARENT, self.CHILD], self.handle)

    def asked(self, since=0, suffix=""):
        with self.lock:
            return [x for x in self.seen[since:] if x[1].endswith(suffix)]

    def count(self):
        with self.lock:
            return len(self.seen)

    def soa(self, r, zone):
        r.authority.append(rrset(zone, 300, "SOA", "ns.%s h.%s 1 3600 600 86400 300" % (zone, zone)))
        return r

    def handle(self, q, peer, sock):
        where = sock.getsockname()[0]
        name = q.question[0].name.to_text().lower()
        qtype = q.question[0].rdtype
        with self.lock:
            self.seen.append((where, name, dns.rdatatype.to_text(qtype)))
        labels = name.rstrip(".").split(".")
        if where == self.CHILD:
            if not name.endswith("sub.qm.tld1."):
                return reply_to(q, dns.rcode.REFUSED)
            r = reply_to(q, aa=True)
            if qtype == dns.rdatatype.A:
                r.answer.append(rrset(name, 300, "A", "192.0.2.39"))
            elif qtype == dns.rdatatype.MX:
                r.answer.append(rrset(name, 300, "MX", "10 mail.sub.qm.tld1."))
            else:
                self.soa(r, "sub.qm.tld1.")
            return r
        if not name.endswith("qm.tld1."):
            return reply_to(q, dns.rcode.REFUSED)
        below = labels[:-2]   # the labels below qm.tld1
        if below and below[-1] == "sub":
            r = reply_to(q)
            r.authority.append(rrset("sub.qm.tld1.", 300, "NS", "ns.sub.qm.tld1."))
            r.additional.append(rrset("ns.sub.qm.tld1.", 300, "A", self.CHILD))
            return r
        if below and below[-1] in ("nx", "rf"):
            if below == ["www", below[-1]]:
                r = reply_to(q, aa=True)
                if qtype == dns.rdatatype.A:
                    r.answer.append(rrset(name, 300, "A", "192.0.2.38"))
                return r
            if len(below) == 1:
                if below[0] == "rf":
                    return reply_to(q, dns.rcode.REFUSED)
                return self.soa(reply_to(q, dns.rcode.NXDOMAIN, aa=True), "qm.tld1.")
            return self.soa(reply_to(q, dns.rcode.NXDOMAIN, aa=True), "qm.tld1.")
        if len(below) == 3 and below[0] == "www":
            r = reply_to(q, aa=True)
            if qtype == dns.rdatatype.A:
                r.answer.append(rrset(name, 300, "A", "192.0.2.37"))
                return r
            return self.soa(r, "qm.tld1.")
        if len(below) in (1, 2) or not below:
            return self.soa(reply_to(q, aa=True), "qm.tld1.")   # no data here
        return self.soa(reply_to(q, dns.rcode.NXDOMAIN, aa=True), "qm.tld1.")


# ---------------------------------------------------------------- the world

class World:
    """Starts and stops everything above; `zonod(...)` adds a server under
    test."""

    def __init__(self):
        self.parts = []
        self.servers = {}

    def _add(self, part):
        self.parts.append(part)
        part.start()
        return part

    def start(self, with_unbound=False):
        self.nsd_root = self._add(hierarchy.Nsd("root", ["127.0.0.2", "127.0.0.12", "127.0.0.22"],
                                                {".": ROOT}))
        self._add(hierarchy.Nsd("tld1", ["127.0.0.3"], {"tld1": TLD1}))
        self._add(hierarchy.Nsd("tld2", ["127.0.0.4"], {"tld2": TLD2}))
        self.nsd_leaf = self._add(hierarchy.Nsd(
            "leaf", ["127.0.0.5", "127.0.0.6"],
            {"a.tld1": A_TLD1, "cn.tld1": CN_TLD1, "neg.tld1": NEG_TLD1, "nog.tld1": NOG_TLD1,
             "nog2.tld1": NOG2_TLD1, "si3.tld1": SI3_TLD1,
             "sf.tld1": SF_TLD1, "si.tld1": SI_TLD1, "lame.tld1": LAME_TLD1, "b.tld2": B_TLD2}))
        self.nsd_stop = self._add(hierarchy.Nsd("stop", ["127.0.0.15"], {"stop.tld2": STOP_TLD2}))
        self._add(hierarchy.Nsd("cx", ["127.0.0.16"], {"cx.tld2": CX_TLD2}))
        self.sf = self._add(hierarchy.Scripted(["127.0.0.7"], servfail))
        self.lame = self._add(hierarchy.Scripted(["127.0.0.9"], lame))
        self.forger = self._add(Forger())
        self.deep = self._add(Deep())
        self.slow = self._add(Slow())
        self.junk = self._add(hierarchy.Scripted(["127.0.0.17"], junk))
        self.wrong_port = self._add(WrongPort())
        self.capture = self._add(Capture())
        self.truncating = self._add(Truncating())
        self.minimising = self._add(Minimising())
        self.silent_fwd = self._add(hierarchy.Scripted(["127.0.0.20"], silent))
        self.silent_root = self._add(hierarchy.Scripted(["127.0.0.21"], silent))
        if with_unbound:
            self.unbound = self._add(hierarchy.Unbound("127.0.0.53", ROOT_HINTS))
        return self

    def zonod(self, name, port, boot_lines, files=None, args=()):
        """Starts zonod95 on 127.0.0.1:port asking other servers on port 53."""
        srv = zonodtest.Server(boot=None, files=files or {}, port=port,
                               argv=["-p", "%d/%d" % (hierarchy.PORT, port)] + list(args))
        srv.write("ZONOD.BOOT", "directory %s\n%s\n" % (srv.windir, "\n".join(boot_lines)))
        self.parts.append(srv)
        srv.start(20)
        self.servers[name] = srv
        return srv

    def cleanup(self):
        for part in reversed(self.parts):
            try:
                if isinstance(part, zonodtest.Server):
                    part.close()
                elif hasattr(part, "cleanup"):
                    part.cleanup()
                else:
                    part.stop()
            except Exception:  # noqa: BLE001 - every part is stopped whatever happens
                pass
        self.parts = []


def open_world(zonods):
    """For setUpModule: the private namespace (SkipTest without one, or
    without nsd or unbound), the world with unbound started, and the
    zonod95 instances zonods, (name, port, boot lines, files) each; all of
    it cleaned up again when a part does not start."""
    hierarchy.enter_netns()
    hierarchy.require("nsd")
    hierarchy.require("unbound")
    world = World()
    try:
        world.start(with_unbound=True)
        for name, port, boot_lines, files in zonods:
            world.zonod(name, port, boot_lines, files=files)
    except Exception:
        world.cleanup()
        raise
    return world


def close_world(world):
    """For tearDownModule: every zonod95 still running is stopped and must
    end with status 0; then the world is cleaned up."""
    if world is None:
        return
    try:
        for name, srv in world.servers.items():
            if srv.running():
                status = srv.stop()
                assert status == 0, "%s ended with %s; log:\n%s" % (name, status, srv.log()[-3000:])
    finally:
        world.cleanup()
