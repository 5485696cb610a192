// The NOTIFY sender (see notify_out.h).
#include "notify_out.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>
#include <vector>

#include "clock.h"
#include "compat/debug.h"
#include "compat/log_safe.h"
#include "compat/step_trace.h"
#include "compat/syslog.h"
#include "db.h"
#include "iflist.h"
#include "resolver/tsig.h"
#include "resolver/wire.h"
#include "settings.h"
#include "zone.h"
#include "zone_maint.h"

namespace {

using steady = std::chrono::steady_clock;

// Tells other servers that a zone's serial has changed, by NOTIFY over UDP, repeating each message
// until it is answered or its tries run out. The main thread finds changed zones and their targets
// in notify_changed_zones, and notify_send turns each target into one job holding a finished
// message. A single background thread, started by the first notify_send, sends due jobs, waits in
// poll and removes answered ones. The two sides share only the job queue, under the notify lock,
// and the eventfd that ends the poll early. A job carries copies of all it needs, so the thread
// does not read the zone table.
struct notify_job {
    net_endpoint target;
    char zone[DNS_NAME_TEXT_MAX];
    int cls;
    // Used only in log and trace lines; the message holds just the SOA question, so the receiver
    // has to ask for the serial itself.
    uint32_t serial;
    // Matched together with the sender's address to find the job an answer belongs to.
    uint16_t id;
    int tries;               // sends so far
    steady::time_point due;  // next send
    // Built and signed once, when the job is queued. Every repeat sends the same bytes, so id and
    // macs stay valid for an answer to any of them.
    uint8_t msg[DNS_HEADER_SIZE + DNS_NAME_WIRE_MAX + DNS_QUESTION_FIXED + NOTIFY_TSIG_ROOM];
    int len;
    // With a notify-key: the key (a copy, wiped when the job goes) and the
    // message's MAC, which the answer's signature must cover.
    bool keyed;
    tsig_key key;
    tsig_chain macs;
};

// A job leaves the queue: its key is wiped.
void drop_job(std::vector<notify_job>& jobs, size_t i)
{
    tsig_key_wipe(&jobs[i].key);
    // The last job moves into the gap, so the queue has no lasting order and index i holds a
    // different job afterwards. A loop that drops a job must look at i again or stop.
    if (i + 1 != jobs.size())
        jobs[i] = std::move(jobs.back());
    jobs.pop_back();
}

// The notify lock guards jobs; the sockets and the wake descriptor are
// made once (under the lock) and then only used by the thread, except the
// wake descriptor, which the main thread writes to.  Never freed: the
// thread runs until the process ends.
struct notify_state {
    std::mutex lock;
    std::vector<notify_job> jobs;
    bool started = false;
    int wake = -1;
    int fd4 = -1;
    int fd6 = -1;
};

notify_state& state()
{
    static notify_state* s = new notify_state;
    return *s;
}

uint16_t random_id()
{
    uint16_t id = 0;
    // A call interrupted by a signal is repeated.
    while (getrandom(&id, sizeof id, 0) != sizeof id) {
        if (errno != EINTR)
            break;
    }
    return id;
}

const char* target_text(const net_endpoint& e, char* buf, size_t size)
{
    return na_format_endpoint(e, buf, size);
}

// The root zone's name is the empty string here, which would be invisible in a log line.
const char* zone_text(const char* z)
{
    return z[0] != '\0' ? z : ".";
}

// Builds the message: header with id, opcode NOTIFY and AA, the question
// (zone, SOA, class).  False when the name does not encode.
bool build_message(notify_job& j)
{
    memset(j.msg, 0, DNS_HEADER_SIZE);
    hdr_set_id(j.msg, j.id);
    hdr_set_opcode(j.msg, OP_NOTIFY);
    hdr_set_aa(j.msg);
    hdr_set_count(j.msg, QDSECT, 1);
    // The name may fill at most DNS_NAME_WIRE_MAX bytes, which keeps the room msg reserves after
    // it for the type, the class and the TSIG record. The null pointers turn name compression off.
    int n = dn_comp(j.zone, j.msg + DNS_HEADER_SIZE, DNS_NAME_WIRE_MAX, nullptr, nullptr);
    if (n < 0)
        return false;
    uint8_t* p = j.msg + DNS_HEADER_SIZE + n;
    put_u16(T_SOA, p);
    put_u16(uint16_t(j.cls), p + 2);
    j.len = DNS_HEADER_SIZE + n + DNS_QUESTION_FIXED;
    if (!j.keyed)
        return true;
    size_t signed_len = 0;
    if (tsig_sign(j.msg, size_t(j.len), sizeof j.msg, j.key, j.macs,
                  uint64_t(std::time(nullptr)), &signed_len) != 0)
        return false;
    // The signature is appended to the message, so the length to send grows to the signed one.
    j.len = int(signed_len);
    return true;
}

// Whether the answer (n bytes in buf) to a keyed job is signed with its key
// over its MAC; logs why not.
bool answer_signed(notify_job& j, uint8_t* buf, ssize_t n)
{
    if (!j.keyed)
        return true;
    // Verification works on a copy of the chain. The job's own MAC stays as signing left it, so a
    // later answer can still be checked after a bad one was refused.
    tsig_chain macs = j.macs;
    size_t len = size_t(n);
    uint16_t peer_error = 0;
    const int r = tsig_verify(buf, &len, j.key, macs, uint64_t(std::time(nullptr)), true,
                              &peer_error);
    if (r == 0)
        return true;
    char t[NA_ENDPOINT_TEXT_MAX];
    syslog_remote(LOG_WARNING, "NOTIFY of \"%s\" to %s: answer refused: TSIG %s (error %u)",
                  zone_text(j.zone), target_text(j.target, t, sizeof t), tsig_strerror(r),
                  unsigned(peer_error));
    return false;
}

void send_job(notify_state& s, notify_job& j)
{
    sockaddr_storage ss{};
    socklen_t sl = na_to_sockaddr(j.target, &ss);
    // Each address family has its own socket. When the family's socket could not be made, nothing
    // goes out, but send_due still counts the try, so the job ends in the normal way.
    int fd = na_is_v4(j.target.addr) ? s.fd4 : s.fd6;
    if (fd < 0 || sl == 0)
        return;
    // A failed send is only logged; the job stays queued and the next try comes at its usual time.
    if (sendto(fd, j.msg, size_t(j.len), 0, reinterpret_cast<sockaddr*>(&ss), sl) < 0) {
        char t[NA_ENDPOINT_TEXT_MAX];
        syslog_remote(LOG_INFO, "NOTIFY of \"%s\" to %s: sendto: %m", zone_text(j.zone),
                      target_text(j.target, t, sizeof t));
    }
}

// An answer on fd: the job it answers is done.
void take_answer(notify_state& s, int fd)
{
    // At most 64 datagrams are taken per call, so a stream of packets cannot keep the thread from
    // its due sends. What is left makes the next poll return at once.
    for (int k = 0; k < 64; k++) {
        uint8_t buf[1024];
        sockaddr_storage from{};
        socklen_t fl = sizeof from;
        ssize_t n = recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n < 0)
            return;
        net_endpoint ep;
        // Anything too short for a header, not a response or not of opcode NOTIFY is skipped
        // without touching the queue.
        if (n < DNS_HEADER_SIZE || !hdr_qr(buf) || hdr_opcode(buf) != OP_NOTIFY ||
            na_from_sockaddr(reinterpret_cast<sockaddr*>(&from), fl, &ep) != 0)
            continue;
        // Id and rcode are read before answer_signed, which hands the buffer to tsig_verify as
        // writable.
        const uint16_t id = hdr_id(buf);
        const int rcode = hdr_rcode(buf);
        std::lock_guard<std::mutex> g(s.lock);
        for (size_t i = 0; i < s.jobs.size(); i++) {
            notify_job& j = s.jobs[i];
            // Both the id and the full source endpoint must match, so an answer sent from another
            // address or port than the target's does not end the job.
            if (j.id != id || !(j.target == ep))
                continue;
            // An answer that does not check counts as none: the message
            // is sent again.
            if (!answer_signed(j, buf, n))
                break;
            char t[NA_ENDPOINT_TEXT_MAX];
            // An answer with an error rcode ends the job too: the server was reached, and
            // repeating the message is not tried. The log lines come before drop_job because j
            // refers to another job, or to none, after it.
            if (rcode != 0)
                syslog_remote(LOG_NOTICE, "NOTIFY of \"%s\" to %s: rcode %d", zone_text(j.zone),
                              target_text(j.target, t, sizeof t), rcode);
            else
                ddt_printf_shared(1, "NOTIFY of \"%s\" serial %lu to %s answered\n",
                                  zone_text(j.zone), (unsigned long)j.serial,
                                  target_text(j.target, t, sizeof t));
            drop_job(s.jobs, i);
            break;
        }
    }
}

// Sends what is due; the milliseconds until the next due send (-1: none).
int send_due(notify_state& s)
{
    std::lock_guard<std::mutex> g(s.lock);
    const steady::time_point now = steady::now();
    long long next = -1;
    for (size_t i = 0; i < s.jobs.size();) {
        notify_job& j = s.jobs[i];
        if (j.due <= now) {
            // Reached only when the wait after the last send has also passed, so the final try
            // gets its full time for an answer.
            if (j.tries >= NOTIFY_TRIES) {
                char t[NA_ENDPOINT_TEXT_MAX];
                syslog_remote(LOG_NOTICE, "NOTIFY of \"%s\" serial %lu to %s: no answer after %d tries",
                              zone_text(j.zone), (unsigned long)j.serial,
                              target_text(j.target, t, sizeof t), j.tries);
                drop_job(s.jobs, i);
                // i is not raised, because drop_job may have moved another job into this place.
                continue;
            }
            if (j.tries == 0)
                step_trace("notify-sent", j.zone, j.serial);
            send_job(s, j);
            // The wait doubles with each send: with a first wait of W ms, the tries are followed
            // by waits of W, 2W, 4W and so on. The shift uses tries before it is raised.
            j.due = now + std::chrono::milliseconds(NOTIFY_FIRST_WAIT_MS << j.tries);
            j.tries++;
        }
        // The cast cuts off the fraction, so one is added: 2.7 ms left gives 3, not 2. Without it
        // poll would wake just before the due time and the loop would spin with a wait of 0.
        long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(j.due - now).count() + 1;
        if (next < 0 || left < next)
            next = left;
        i++;
    }
    return int(next);
}

void* notify_thread(void*)
{
    notify_state& s = state();
    for (;;) {
        int wait = send_due(s);
        // poll ignores negative descriptors, so a missing IPv4 or IPv6 socket needs no special
        // case.
        pollfd p[3] = {{s.wake, POLLIN, 0}, {s.fd4, POLLIN, 0}, {s.fd6, POLLIN, 0}};
        int r = poll(p, 3, wait);
        // The pause keeps a lasting poll error from turning the loop into a busy one.
        if (r < 0 && errno != EINTR)
            sleep(1);
        if (r <= 0)
            continue;
        // Reading resets the eventfd counter; otherwise poll would return at once forever. A job
        // queued between send_due and poll is not missed, since the counter stays raised until it
        // is read here.
        if (p[0].revents & POLLIN) {
            uint64_t v;
            (void)!read(s.wake, &v, sizeof v);
        }
        for (int k = 1; k < 3; k++)
            if (p[k].revents & POLLIN)
                take_answer(s, p[k].fd);
    }
    return nullptr;
}

// The sockets and the thread, once.  Under the notify lock.
bool start_sender(notify_state& s)
{
    if (s.started)
        return true;
    s.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    s.fd4 = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    s.fd6 = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s.fd6 >= 0) {
        int on = 1;
        // Keeps IPv4 traffic off this socket, matching send_job, which uses fd4 for every IPv4
        // target.
        setsockopt(s.fd6, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    // One address family is enough to run; only the lack of both, or of the wake descriptor, is a
    // failure.
    if (s.wake < 0 || (s.fd4 < 0 && s.fd6 < 0)) {
        syslog(LOG_ERR, "NOTIFY sender: socket: %m");
        return false;
    }
    int err = maint_thread_start(notify_thread, nullptr);
    if (err != 0) {
        // The thread start returns its error number, while %m prints errno.
        errno = err;
        syslog(LOG_ERR, "CreateThread() for NOTIFY: %m");
        return false;
    }
    s.started = true;
    return true;
}

// Whether the target is this server itself: an address of its own and the
// port it listens on.
bool is_self(const net_endpoint& e)
{
    // The port counts as well: another server on this host at a different port is still a target.
    // ns_local_port is in network order, the endpoint's port in host order.
    return na_is_v4(e.addr) && find_interface(na_v4(e.addr)) != nullptr &&
           e.port == ntohs(ns_local_port);
}

void add_target(std::vector<net_endpoint>& list, const net_endpoint& e)
{
    for (const net_endpoint& x : list)
        if (x == e)
            return;
    list.push_back(e);
}

// The addresses of the hosts of the zone's NS records at its top (in the
// tree, with the port of other servers), leaving out this server's own
// addresses and the masters of a secondary zone (they have the serial).
void ns_targets(int zone, std::vector<net_endpoint>& list)
{
    const zoneinfo* zp = &zones[zone];
    hash_table* htp = main_table;
    const char* fname = nullptr;
    const char* origin = zp->z_origin != nullptr ? zp->z_origin : "";
    namebuf* top = nlookup(origin, &htp, &fname, 0);
    // The test compares pointers, not text: the node counts as the zone's top only when fname is
    // the start of origin itself, not a later part of it.
    if (top == nullptr || fname != origin)
        return;
    for (const datum* dp = top->data; dp != nullptr; dp = dp->d_next) {
        // Only this zone's own NS data without an rcode counts. The data must hold a NUL within
        // d_size, because it is used as a C string below.
        if (dp->d_type != T_NS || dp->d_zone != zone || dp->d_rcode != 0 || dp->d_size == 0 ||
            memchr(dp->d_data, '\0', dp->d_size) == nullptr)
            continue;
        const char* host = reinterpret_cast<const char*>(dp->d_data);
        hash_table* h2 = main_table;
        const char* f2 = nullptr;
        namebuf* hp = nlookup(host, &h2, &f2, 0);
        if (hp == nullptr || f2 != host)
            continue;
        for (const datum* ap = hp->data; ap != nullptr; ap = ap->d_next) {
            // Only IPv4 addresses of the zone's class are taken. The zone of the address record is
            // not tested, so a host may lie outside this zone.
            if (ap->d_type != T_A || ap->d_rcode != 0 || ap->d_size != 4 ||
                ap->d_class != zp->z_class)
                continue;
            uint32_t a;
            memcpy(&a, ap->d_data, 4);
            bool master = false;
            for (int m = 0; m < zp->z_addrcnt; m++)
                master = master || zp->z_addr[m] == a;
            // Unlike is_self, this leaves out the server's own addresses whatever the port.
            if (master || find_interface(a) != nullptr)
                continue;
            net_endpoint e;
            e.addr = na_from_v4(a);
            e.port = ntohs(ns_port);
            add_target(list, e);
        }
    }
}

}  // namespace

// Queues one message and wakes the thread; true means queued, not delivered. The key may be null
// for an unsigned message and is copied, so the caller keeps its own. False means the sender did
// not start, the message could not be built or the queue is full.
bool notify_send(const char* zone, int cls, uint32_t serial, const net_endpoint& target,
                 const tsig_key* key)
{
    notify_state& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (!start_sender(s))
        return false;
    notify_job j{};
    j.target = target;
    std::snprintf(j.zone, sizeof j.zone, "%s", zone);
    j.cls = cls;
    j.serial = serial;
    j.id = random_id();
    // Due at once, so the thread sends it on its next pass.
    j.due = steady::now();
    j.keyed = key != nullptr;
    if (key != nullptr)
        j.key = *key;
    const bool built = build_message(j);
    if (!built) {
        tsig_key_wipe(&j.key);
        return false;
    }
    bool placed = false;
    for (notify_job& old : s.jobs) {
        // A newer message for the same zone, class and target takes the old one's place, with a
        // new id and its tries back at 0. If serial 8 is queued while 7 still waits, only 8 is
        // sent from then on. Replacing needs no free place, so the queue limit does not apply.
        if (old.target == target && old.cls == cls && db_strcasecmp(old.zone, zone) == 0) {
            tsig_key_wipe(&old.key);
            old = j;
            placed = true;
            break;
        }
    }
    if (!placed) {
        if (int(s.jobs.size()) >= NOTIFY_QUEUE_MAX) {
            char t[NA_ENDPOINT_TEXT_MAX];
            syslog_remote(LOG_WARNING, "NOTIFY of \"%s\" to %s dropped: %d waiting",
                          zone_text(zone), target_text(target, t, sizeof t), NOTIFY_QUEUE_MAX);
            tsig_key_wipe(&j.key);
            return false;
        }
        s.jobs.push_back(j);
    }
    // The queue has its own copy of the key by now, so the local one is wiped, as on the failing
    // returns above.
    tsig_key_wipe(&j.key);
    uint64_t one = 1;
    (void)!write(s.wake, &one, sizeof one);
    return true;
}

// Compares each primary and secondary zone's serial with the one last announced and queues
// messages for those that differ. It reads the zone table and the tree without a lock, so it
// belongs on the main thread.
void notify_changed_zones()
{
    if (notify_mode == NOTIFY_NO)
        return;
    gettime();
    for (int i = 1; i < zone_count; i++) {
        zoneinfo* zp = &zones[i];
        if (zp->z_type != Z_PRIMARY && zp->z_type != Z_SECONDARY)
            continue;
        if (!zone_transferable(zp, tt.tv_sec) || zp->z_serial == 0)
            continue;
        // The flag tells whether z_announced has been set at all. Any difference counts, not only
        // a higher serial: after announcing 7, a zone at 7 is skipped and one at 8 or 6 is
        // announced.
        if ((zp->z_flags & ZONE_ANNOUNCED) && zp->z_announced == zp->z_serial)
            continue;
        // Marked before the targets are collected, so a zone with nobody to tell is not searched
        // again until its serial changes.
        zp->z_flags |= ZONE_ANNOUNCED;
        zp->z_announced = zp->z_serial;
        const char* origin = zp->z_origin != nullptr ? zp->z_origin : "";
        std::vector<net_endpoint> targets;
        for (const also_notify* a = also_notify_list; a != nullptr; a = a->next) {
            if (db_strcasecmp(a->origin, origin) != 0)
                continue;
            net_endpoint e = a->target;
            // Port 0 in the list stands for the usual server port. It is filled in before is_self
            // and add_target, which both compare ports.
            if (e.port == 0)
                e.port = ntohs(ns_port);
            if (!is_self(e))
                add_target(targets, e);
        }
        // The also-notify targets are used in every mode but NOTIFY_NO; the hosts of the NS
        // records are added only in this one.
        if (notify_mode == NOTIFY_YES)
            ns_targets(i, targets);
        if (targets.empty())
            continue;
        ddt_printf(1, "notify_changed_zones: \"%s\" serial %lu to %zu servers\n", zone_text(origin),
                   (unsigned long)zp->z_serial, targets.size());
        step_trace("notify-queued", origin, targets.size());
        const tsig_key* key = zone_notify_key(origin);
        for (const net_endpoint& e : targets)
            if (!notify_send(origin, zp->z_class, zp->z_serial, e, key))
                break;
    }
}

// Counts the jobs still queued, including those already sent that wait for an answer or their next
// try.
int notify_pending()
{
    notify_state& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    return int(s.jobs.size());
}
