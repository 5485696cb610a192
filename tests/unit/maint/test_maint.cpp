// Zone maintenance: what a serial answer does to its zone, how transfers
// start (command line, limits, turns), what each end of an agent does, the
// agent's time limits, the loading of a transferred zone, the maintenance
// timer, the maintenance pass and purge_zone.
//
// A shell script of the test stands in for the transfer agent: it writes
// its words to <dir>/<zone>.args and the zone to <dir>/order, then runs
// <dir>/<zone>.how (an exit code, a sleep, a copy of a zone file...).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "boot_handoff.h"
#include "clock.h"
#include "complain.h"
#include "db.h"
#include "flags.h"
#include "iflist.h"
#include "log_capture.h"
#include "maint.h"
#include "nameser.h"
#include "pending_query.h"
#include "resolver/wire.h"
#include "settings.h"
#include "test_support.h"
#include "zone.h"
#include "zone_maint.h"

namespace {

// Each run adds one line to the .args and order files, so a test can see repeated runs and their
// sequence. The .how file is sourced, not started, and so can use $dir, $zone and $file, and its
// "exit" or "exec" acts on the agent process itself. Without a .how file the agent ends with 0.
const char* const FAKE_AGENT = R"(#!/bin/sh
dir="$FAKE_AGENT_DIR"
zone= file= prev=
for w in "$@"; do
  case "$prev" in -z) zone="$w";; -f) file="$w";; esac
  prev="$w"
done
printf '%s\n' "$*" >> "$dir/$zone.args"
printf '%s\n' "$zone" >> "$dir/order"
if [ -f "$dir/$zone.how" ]; then . "$dir/$zone.how"; fi
exit 0
)";

// A file that does not exist reads as an empty string, so a check on its contents fails instead of
// stopping the test.
std::string read_file(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& text)
{
    std::ofstream f(path);
    f << text;
}

// The result is in network byte order, the form the zone's address fields are filled with.
uint32_t addr(const char* dotted)
{
    return inet_addr(dotted);
}

// Polls pred until it holds or secs pass.
template <class F>
bool wait_for(F pred, double secs)
{
    // The steady clock keeps a change of the system time from stretching or cutting the wait.
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// z_time is base + secs, base the clock of the step that set it (the
// steps after it may have read the clock again, a second later).
#define EXPECT_TIME_IN(zp, secs) \
    EXPECT_NEAR(double((zp)->z_time - tt.tv_sec), double(secs), 1.0)

// Sets up empty zone tables, known limits and a scratch directory with the fake agent. A typical
// test makes a zone with secondary(), scripts its agent with how(), starts it with
// queue_transfer() and lets finish_all() process the end. The maintenance state is global, so
// SetUp resets each piece that a former test may have changed, and TearDown must leave no agent
// behind.
class Maint : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override
    {
        ASSERT_EQ(db_tables_new(), 0);
        gettime();
        captured_log.clear();
        complaints_clear();
        nameser_clear();
        // These flags are how the maintenance code asks for work later; one left over from another
        // test would look like a result of this one.
        need_maint = false;
        need_loadxfer = false;
        alarm_pending = false;
        // The counters are kept apart from the zone tables, so fresh tables alone do not bring
        // them back to zero.
        serial_queries_running = transfers_running = transfers_deferred = 0;
        cache_time = 0;
        // Room enough that a single transfer starts at once; tests of queueing lower these limits.
        transfers_in_limit = 10;
        transfers_per_ns_limit = 2;
        xfer_time_limit = 7200;
        maint_interval = 1;
        no_recursion = no_fetch_glue = 0;
        ns_port = htons(53);
        ns_local_port = ns_port;  // one port for both, as without -p OTHER/OWN
        // mkdtemp writes the chosen name over the X's, so this has to be an array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/maint-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        write_file(dir + "/agent", FAKE_AGENT);
        ASSERT_EQ(chmod((dir + "/agent").c_str(), 0755), 0);
        xfer_set_program((dir + "/agent").c_str());
        // The agent inherits the environment, which is how the script learns the directory of this
        // test.
        setenv("FAKE_AGENT_DIR", dir.c_str(), 1);
    }

    void TearDown() override
    {
        // Whatever still runs is ended, so no agent outlives its test.
        for (int i = 1; i < zone_count; i++) {
            // Two calls, because an agent that ignores SIGTERM ends only at the second one;
            // AbortEndsTheAgent shows both cases.
            if (zones[i].z_flags & ZONE_XFER_RUNNING) {
                abort_transfer(i);
                abort_transfer(i);
            }
        }
        // With no transfer allowed, collecting the ends below cannot start agents for zones still
        // waiting in the queue.
        transfers_in_limit = 0;
        EXPECT_TRUE(xfer_wait_idle(20000));
        xfer_collect();
        xfer_set_program(nullptr);
        db_tables_reset();
        // Comes after the wait, since an agent still running could be using files in the
        // directory.
        std::filesystem::remove_all(dir);
    }

    // Makes a zone with one IPv4 master and returns its slot. The three intervals differ widely so
    // that z_time tells which of them was applied: 77 seconds ahead is a retry, 500 to 1000 a
    // refresh.
    int secondary(const char* origin, const char* master = "10.9.9.9", uint8_t type = Z_SECONDARY)
    {
        int z = zone_slot(origin, type, C_IN);
        zoneinfo* zp = &zones[z];
        zp->z_addr[0] = addr(master);
        zp->z_addrcnt = 1;
        zp->z_source = savestr((dir + "/db." + origin).c_str());
        zp->z_refresh = 1000;
        zp->z_retry = 77;
        zp->z_expire = 100000;
        return z;
    }

    // Must be called before the transfer is queued, as the agent may start and look for the file
    // right away.
    void how(const char* origin, const std::string& script)
    {
        write_file(dir + "/" + origin + ".how", script + "\n");
    }

    std::string args(const char* origin) { return read_file(dir + "/" + origin + ".args"); }

    // Waits for every agent, acts on their ends, and again for those that
    // the ends started.
    void finish_all()
    {
        // Collecting an end can start a waiting zone, so one round is not enough when limits hold
        // some back: four zones at one at a time take four rounds. The bound of ten turns an
        // endless restart into a failure.
        for (int round = 0; round < 10; round++) {
            ASSERT_TRUE(xfer_wait_idle(20000));
            xfer_collect();
            if (transfers_running == 0)
                return;
        }
        FAIL() << "agents keep running";
    }

    int master_count(const char* master) { return maint_master_transfer_count_addr(addr(master), 0); }
};

// ---- serial answers ------------------------------------------------------------

// An answer of the zone's serial query, from 10.9.9.9 (or 10.9.9.8).
void answer(int zone, uint32_t serial, const char* from = "10.9.9.9")
{
    pending_query q{};
    q.q_kind = QF_SYSTEM | QF_ZSERIAL;
    q.q_serialzone = zone;
    zones[zone].z_flags |= ZONE_QSERIAL;
    serial_queries_running++;
    qserial_answer(&q, serial, serial != 0 ? na_from_v4(addr(from)) : net_addr{});
    EXPECT_EQ(q.q_kind & QF_ZSERIAL, 0);
    EXPECT_EQ(zones[zone].z_flags & ZONE_QSERIAL, 0);
}

TEST_F(Maint, SerialAnswersInSequenceArithmetic)
{
    transfers_in_limit = 0;  // a wanted transfer stays queued
    // The comparison is on the difference modulo 2^32. From 4294967290 to 5 it is 11, a step
    // forward; from 10 to 2147483658 it is exactly 2^31, which must not count as newer; from 10 to
    // 9 it is a step back. A held serial of 0 means no copy yet and skips the comparison.
    struct row {
        uint32_t held, answered;
        bool wants_transfer;
    } rows[] = {
        {4294967290u, 5, true},  // 5 comes after 4294967290
        {0, 3, true},            // nothing held: anything is newer
        {10, 11, true},
        {10, 2147483658u, false},  // half the circle away: behind
        {10, 9, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.held) + " " + std::to_string(r.answered));
        int z = secondary("s.test");
        zones[z].z_serial = r.held;
        answer(z, r.answered, "10.9.9.8");
        EXPECT_EQ((zones[z].z_flags & ZONE_NEED_XFER) != 0, r.wants_transfer);
        // The address of the master that answered is kept only when a transfer follows, for the
        // agent to ask that one.
        EXPECT_EQ(zones[z].z_xaddr, r.wants_transfer ? na_from_v4(addr("10.9.9.8")) : net_addr{});
        EXPECT_EQ(transfers_deferred, r.wants_transfer ? 1 : 0);
        EXPECT_EQ(serial_queries_running, 0);
        ASSERT_EQ(db_tables_new(), 0);
        // The queued zone went with the tables, but its count did not, and the next row expects to
        // start from none.
        transfers_deferred = 0;
    }
}

TEST_F(Maint, SerialAnswerEqualConfirmsTheZone)
{
    int z = secondary("eq.test");
    write_file(zones[z].z_source, "; backup\n");
    // An old time on the file makes the touch by the server visible.
    struct timespec old[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, zones[z].z_source, old, 0), 0);
    zones[z].z_serial = 42;
    zones[z].z_flags |= ZONE_SYSLOGGED;
    zones[z].z_ftime = 1000;
    answer(z, 42);
    const zoneinfo* zp = &zones[z];
    // Equal serials restore authority and end the period in which failures are not logged again,
    // with no transfer.
    EXPECT_EQ(zp->z_flags & (ZONE_AUTH | ZONE_SYSLOGGED | ZONE_NEED_XFER), ZONE_AUTH);
    EXPECT_EQ(zp->z_lastupdate, tt.tv_sec);
    // The next check is spread over the second half of the refresh interval: with 1000 it falls
    // 500 to 999 seconds ahead.
    EXPECT_GE(zp->z_time, tt.tv_sec + 500);
    EXPECT_LT(zp->z_time, tt.tv_sec + 1000);
    struct stat st {};
    ASSERT_EQ(stat(zp->z_source, &st), 0);
    EXPECT_GE(st.st_mtime, tt.tv_sec - 1);
    // The remembered file time has to follow the touch, or the two would differ with no change to
    // the contents.
    EXPECT_EQ(zp->z_ftime, st.st_mtime);

    // A zone whose file had errors is confirmed without authority.
    zones[z].z_flags = ZONE_DB_BAD;
    answer(z, 42);
    EXPECT_EQ(zones[z].z_flags & ZONE_AUTH, 0);
}

TEST_F(Maint, SerialAnswerBehindIsLoggedOncePerPeriod)
{
    int z = secondary("back.test");
    zones[z].z_serial = 100;
    // Keeps the scheduled time for the last check: an answer behind ours must not move the next
    // refresh.
    time_t before = zones[z].z_time = tt.tv_sec + 50;
    answer(z, 99, "10.9.9.7");
    // Still behind, but with another number; the message must stay at one although the text would
    // differ.
    answer(z, 98, "10.9.9.7");
    int lines = 0;
    for (const log_line& l : captured_log)
        lines += l.text.find("SOA serial# (") != std::string::npos;
    EXPECT_EQ(lines, 1);
    EXPECT_TRUE(log_has(LOG_NOTICE,
                        "Zone \"back.test\" (class 1) SOA serial# (99) rcvd from "
                        "[10.9.9.7] is < ours (100)"));
    EXPECT_EQ(zones[z].z_flags & (ZONE_NEED_XFER | ZONE_AUTH), 0);
    EXPECT_EQ(zones[z].z_time, before);
}

TEST_F(Maint, FailedSerialQueryLeavesItToTheAgent)
{
    transfers_in_limit = 0;
    int z = secondary("err.test");
    zones[z].z_serial = 7;
    // One below the limit, so the count is at its maximum while this query is open and ending it
    // frees a place.
    serial_queries_running = MAX_SERIAL_QUERIES - 1;  // answer() adds the last
    answer(z, 0);
    EXPECT_TRUE(log_has(LOG_INFO, "Err/TO getting serial# for \"err.test\""));
    // With no serial to compare, the transfer is wanted anyway, and no master is preferred.
    EXPECT_TRUE(zones[z].z_flags & ZONE_NEED_XFER);
    EXPECT_EQ(zones[z].z_xaddr, net_addr{});
    EXPECT_EQ(serial_queries_running, MAX_SERIAL_QUERIES - 1);
    // The queries were at their limit: the zones left waiting get a pass.
    EXPECT_TRUE(need_maint);
}

// ---- starting agents ------------------------------------------------------------

TEST_F(Maint, AgentCommandLine)
{
    qdatagram self{-1, 0, nullptr, na_from_v4(addr("127.0.0.1")), 53, -1, {}};
    qdatagram* saved = datagramq;
    datagramq = &self;
    ns_port = htons(5300);
    const uint16_t saved_local = ns_local_port;
    ns_local_port = ns_port;  // the server's own port: 127.0.0.1 is itself
    int z = secondary("stub.test", "127.0.0.1", Z_STUB);
    zoneinfo* zp = &zones[z];
    zp->z_class = C_HS;
    // Above 2^31, to show that the serial is written to the command line as an unsigned number.
    zp->z_serial = 4294967290u;
    zp->z_addr[1] = addr("10.1.1.1");
    zp->z_addr[2] = addr("10.1.1.2");
    zp->z_addrcnt = 3;
    // The failure was already logged, which the agent is told with -q.
    zp->z_flags |= ZONE_SYSLOGGED;
    queue_transfer(z);
    finish_all();
    // The entry lives on this function's stack, so the global list must not keep pointing to it.
    datagramq = saved;
    char port[16];
    // The port is handed over as the number its network order bytes make. On a little-endian
    // machine 5300, hex 14B4, turns into hex B414 and prints as 46100.
    std::snprintf(port, sizeof port, "%u", unsigned(htons(5300)));
    // The new copy goes beside the backup file, for the server to load.
    EXPECT_EQ(args("stub.test"), "-z stub.test -f " + dir + "/db.stub.test -s 4294967290 -C 4 -q -P " +
                                     port + " -S -n " + dir + "/db.stub.test.new 10.1.1.1 10.1.1.2\n");
    EXPECT_TRUE(log_has(LOG_NOTICE, "attempted to fetch zone stub.test from self (127.0.0.1)"));

    // Once a master had a newer serial, only that master is asked.
    std::filesystem::remove(dir + "/stub.test.args");
    zones[z].z_xaddr = na_from_v4(addr("10.1.1.2"));
    // With the logged flag and the stub type gone, -q and -S must disappear from the command line
    // as well.
    zones[z].z_flags = 0;
    zones[z].z_type = Z_SECONDARY;
    zones[z].z_serial = 0;
    queue_transfer(z);
    finish_all();
    EXPECT_EQ(args("stub.test"),
              "-z stub.test -f " + dir + "/db.stub.test -s 0 -C 4 -P " + port + " -n " + dir +
                  "/db.stub.test.new 10.1.1.2\n");
    EXPECT_EQ(master_count("10.1.1.2"), 0);

    // On another port than the server's own, an address of its own is
    // another server's.
    std::filesystem::remove(dir + "/stub.test.args");
    ns_local_port = htons(5301);
    zones[z].z_xaddr = net_addr{};
    zones[z].z_flags = 0;
    queue_transfer(z);
    finish_all();
    ns_local_port = saved_local;
    EXPECT_NE(args("stub.test").find(".new 127.0.0.1 10.1.1.1 10.1.1.2\n"), std::string::npos)
        << args("stub.test");
}

TEST_F(Maint, NewerSerialFromAnIpv6MasterIsTheOneAsked)
{
    int z = secondary("six.test");
    ASSERT_EQ(na_parse("fd00::53", &zones[z].z_addr6[0]), 0);
    zones[z].z_addr6cnt = 1;
    zones[z].z_serial = 5;
    pending_query q{};
    q.q_kind = QF_SYSTEM | QF_ZSERIAL;
    q.q_serialzone = z;
    zones[z].z_flags |= ZONE_QSERIAL;
    serial_queries_running++;
    qserial_answer(&q, 6, zones[z].z_addr6[0]);
    EXPECT_EQ(zones[z].z_xaddr, zones[z].z_addr6[0]);
    // The agent ends with 0 here, which confirms the held copy: the serial stays 5, and 4 is
    // behind it below.
    finish_all();
    const std::string line = args("six.test");
    EXPECT_TRUE(line.ends_with(" fd00::53\n")) << line;
    EXPECT_EQ(line.find("10.9.9.9"), std::string::npos) << line;

    // An older serial from it is logged with its address.
    zones[z].z_flags = ZONE_QSERIAL;
    serial_queries_running++;
    q.q_kind = QF_SYSTEM | QF_ZSERIAL;
    qserial_answer(&q, 4, zones[z].z_addr6[0]);
    EXPECT_TRUE(log_has(LOG_NOTICE, "SOA serial# (4) rcvd from [fd00::53] is < ours"));
}

TEST_F(Maint, NoMasterButSelfStartsNothing)
{
    qdatagram self{-1, 0, nullptr, na_from_v4(addr("127.0.0.1")), 53, -1, {}};
    qdatagram* saved = datagramq;
    datagramq = &self;
    int z = secondary("self.test", "127.0.0.1");
    queue_transfer(z);
    // Restoring the list at once is enough, because the decision is made inside queue_transfer and
    // no agent is left to wait for.
    datagramq = saved;
    EXPECT_EQ(transfers_running, 0);
    EXPECT_EQ(zones[z].z_flags & (ZONE_NEED_XFER | ZONE_XFER_RUNNING), 0);
    EXPECT_TRUE(zones[z].z_flags & ZONE_SYSLOGGED);
    EXPECT_TRUE(log_has(LOG_WARNING, "Masters for secondary zone \"self.test\" unreachable"));
    // Nothing could be asked, so the zone is put off by its retry interval as after a failed
    // transfer.
    EXPECT_TIME_IN(&zones[z], 77);
    EXPECT_EQ(master_count("127.0.0.1"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir + "/order"));
}

// The counts are raised for an agent before it is known to run; a start that fails must lower them
// again, or the limits would fill up with transfers that do not exist.
TEST_F(Maint, AgentThatCannotStartGivesItsCountsBack)
{
    xfer_set_program((dir + "/missing").c_str());
    int z = secondary("nostart.test");
    queue_transfer(z);
    EXPECT_TRUE(log_has(LOG_ERR, "CreateProcess() for xfer: "));
    EXPECT_EQ(transfers_running, 0);
    EXPECT_EQ(transfers_deferred, 0);
    EXPECT_EQ(master_count("10.9.9.9"), 0);
    EXPECT_EQ(zones[z].z_flags & (ZONE_NEED_XFER | ZONE_XFER_RUNNING), 0);
    EXPECT_TIME_IN(&zones[z], 77);
}

TEST_F(Maint, TransferLimits)
{
    // Holds each agent until the test creates the file "go", so the first wave can be counted
    // without a race.
    const std::string gate = "while [ ! -e \"$dir/go\" ]; do sleep 0.02; done";
    struct row {
        int in_limit, per_ns;
        const char* masters[4];
        int first_wave;  // agents running before the gate opens
    } rows[] = {
        {10, 2, {"10.0.0.1", "10.0.0.1", "10.0.0.1", "10.0.0.1"}, 2},
        {10, 1, {"10.0.0.1", "10.0.0.1", "10.0.0.2", "10.0.0.3"}, 3},
        {2, 2, {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}, 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.in_limit) + "/" + std::to_string(r.per_ns));
        ASSERT_EQ(db_tables_new(), 0);
        // A gate still open from the row before would let agents finish before they are counted.
        std::filesystem::remove(dir + "/go");
        std::filesystem::remove(dir + "/order");
        transfers_in_limit = r.in_limit;
        transfers_per_ns_limit = r.per_ns;
        const char* names[4] = {"a.test", "b.test", "c.test", "d.test"};
        for (int i = 0; i < 4; i++) {
            int z = secondary(names[i], r.masters[i]);
            how(names[i], gate);
            queue_transfer(z);
        }
        EXPECT_EQ(transfers_running, r.first_wave);
        EXPECT_EQ(transfers_deferred, 4 - r.first_wave);
        for (const char* m : {"10.0.0.1", "10.0.0.2"})
            EXPECT_LE(master_count(m), r.per_ns);
        write_file(dir + "/go", "");
        finish_all();
        EXPECT_EQ(transfers_deferred, 0);
        for (int i = 1; i < zone_count; i++)
            EXPECT_EQ(zones[i].z_flags & (ZONE_NEED_XFER | ZONE_XFER_RUNNING), 0) << i;
        // Every count must return to zero, also for the transfers that started only when a place
        // became free.
        for (const char* m : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"})
            EXPECT_EQ(master_count(m), 0);
        std::string order = read_file(dir + "/order");
        for (const char* n : names)
            EXPECT_NE(order.find(n), std::string::npos) << order;
    }
}

// With room for one agent, each end must start the next waiting zone. The order file shows who
// came when, as each agent writes its line before it sleeps.
TEST_F(Maint, OneAtATimeInTurn)
{
    transfers_in_limit = 1;
    int a = secondary("a.test"), b = secondary("b.test"), c = secondary("c.test");
    for (int z : {a, b, c}) {
        how(zones[z].z_origin, "sleep 0.1");
        queue_transfer(z);
    }
    EXPECT_EQ(transfers_running, 1);
    finish_all();
    // Each starts from the end of the one before, in table order.
    EXPECT_EQ(read_file(dir + "/order"), "a.test\nb.test\nc.test\n");
}

// ---- the end of an agent ------------------------------------------------------------

TEST_F(Maint, ExitCodes)
{
    // The exit code alone decides what happens to the zone: 0 confirms the held copy, 1 asks for a
    // new one to be loaded, and the others put the zone off by its retry interval with different
    // logging. Code 4 is the quiet one: neither a message nor the logged flag.
    struct row {
        const char* how;
        uint16_t flags_before;
        uint16_t flags_after;  // of AUTH, NEED_RELOAD, SYSLOGGED
        bool retry;            // z_time = now + z_retry
        const char* log;       // a line it logs, or null
        int priority;
    } rows[] = {
        {"exit 0", ZONE_SYSLOGGED, ZONE_AUTH, false, nullptr, 0},
        {"exit 1", ZONE_SYSLOGGED, ZONE_NEED_RELOAD, false, nullptr, 0},
        {"exit 2", 0, ZONE_SYSLOGGED, true,
         "zoneref: Masters for secondary zone \"x.test\" unreachable", LOG_WARNING},
        {"exit 3", 0, ZONE_SYSLOGGED, true, "(xfer for x.test failed) (child = ", LOG_WARNING},
        {"exit 4", 0, 0, true, nullptr, 0},
        {"exit 9", 0, ZONE_SYSLOGGED, true, "zonod-xfer for \"x.test\" exited 9", LOG_NOTICE},
        {"kill -USR1 $$", 0, ZONE_SYSLOGGED, true, "zonod-xfer for \"x.test\" exited 138",
         LOG_NOTICE},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.how);
        ASSERT_EQ(db_tables_new(), 0);
        captured_log.clear();
        need_loadxfer = false;
        int z = secondary("x.test");
        zones[z].z_flags = r.flags_before;
        how("x.test", r.how);
        queue_transfer(z);
        ASSERT_TRUE(zones[z].z_flags & ZONE_XFER_RUNNING);
        EXPECT_EQ(transfers_running, 1);
        EXPECT_EQ(master_count("10.9.9.9"), 1);
        // While the agent runs, z_time holds its deadline, set by xfer_time_limit, and not the
        // next refresh.
        EXPECT_TIME_IN(&zones[z], 7200);
        // Read before finish_all(), as the end of the agent sets the field back to 0.
        pid_t pid = zones[z].z_pid;
        EXPECT_GT(pid, 0);
        finish_all();
        const zoneinfo* zp = &zones[z];
        EXPECT_EQ(transfers_running, 0);
        EXPECT_EQ(master_count("10.9.9.9"), 0);
        EXPECT_EQ(zp->z_pid, 0);
        EXPECT_EQ(zp->z_flags & (ZONE_XFER_RUNNING | ZONE_NEED_XFER), 0);
        EXPECT_EQ(zp->z_flags & (ZONE_AUTH | ZONE_NEED_RELOAD | ZONE_SYSLOGGED), r.flags_after);
        EXPECT_EQ(bool(need_loadxfer), true);  // every end wakes the loop's loader
        if (r.retry) {
            EXPECT_TIME_IN(zp, 77);
        } else if (r.flags_after == ZONE_AUTH) {
            // An upper bound only: the refresh is spread below z_refresh, so the exact second is
            // not fixed.
            EXPECT_LT(zp->z_time, tt.tv_sec + 1000);
        }
        if (r.log != nullptr) {
            EXPECT_TRUE(log_has(r.priority, r.log)) << r.log;
        }
        // A failure the agent was told about is not logged by it again.
        if (r.flags_before & ZONE_SYSLOGGED) {
            EXPECT_NE(args("x.test").find(" -q "), std::string::npos);
        }
    }
}

// The first failure sets the logged flag, and that has two effects on the second: the server stays
// silent about it, and the agent gets -q.
TEST_F(Maint, RepeatedUnreachableIsLoggedOnce)
{
    int z = secondary("x.test");
    how("x.test", "exit 2");
    for (int i = 0; i < 2; i++) {
        queue_transfer(z);
        finish_all();
    }
    int lines = 0;
    for (const log_line& l : captured_log)
        lines += l.text.find("unreachable") != std::string::npos;
    EXPECT_EQ(lines, 1);
    EXPECT_NE(read_file(dir + "/x.test.args").find("-q"), std::string::npos);
}

// An abort sends SIGTERM first and kills for good when called again for the same agent. "exec"
// makes sleep take over the shell's process, so the signal reaches the process the server knows,
// and an ignored SIGTERM stays ignored across it.
TEST_F(Maint, AbortEndsTheAgent)
{
    // (what the agent does with SIGTERM, aborts needed)
    struct row {
        const char* how;
        int aborts;
    } rows[] = {
        {"exec sleep 30", 1},
        {"trap '' TERM; exec sleep 30", 2},  // deaf to the first: killed by the second
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.how);
        ASSERT_EQ(db_tables_new(), 0);
        captured_log.clear();
        int z = secondary("ab.test");
        how("ab.test", r.how);
        queue_transfer(z);
        pid_t pid = zones[z].z_pid;
        ASSERT_GT(pid, 0);
        // Aborting sooner could hit the shell before its trap is set, and the second row would
        // then end at the first signal.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the shell is in place
        for (int i = 0; i < r.aborts; i++) {
            if (i > 0) {
                // A timeout that expires is the expected outcome here, proof that the first signal
                // was ignored.
                EXPECT_FALSE(xfer_wait_idle(300));  // still running
            }
            abort_transfer(z);
        }
        EXPECT_TRUE(log_has(LOG_WARNING, "zone transfer timeout for \"ab.test\"; pid " +
                                             std::to_string(pid) + " killed"));
        finish_all();
        EXPECT_EQ(zones[z].z_flags & ZONE_XFER_RUNNING, 0);
        EXPECT_TIME_IN(&zones[z], 77);
        EXPECT_EQ(master_count("10.9.9.9"), 0);
        EXPECT_FALSE(log_has(LOG_NOTICE, "exited"));  // code 4: a kill of ours
        // Signal 0 only asks whether the process exists. A process that ended but was not waited
        // for would still answer, so -1 shows it was collected too.
        EXPECT_EQ(kill(pid, 0), -1);
    }
}

TEST_F(Maint, WaitGivesUpOnAnAgentThatRunsOn)
{
    // Short so that the whole test takes about two seconds, against the 30 for which the agent
    // would sleep.
    xfer_time_limit = 1;  // the wait gives up after twice that
    int z = secondary("long.test");
    how("long.test", "trap '' TERM; exec sleep 30");
    auto t0 = std::chrono::steady_clock::now();
    queue_transfer(z);
    pid_t pid = zones[z].z_pid;
    EXPECT_TIME_IN(&zones[z], 1);
    finish_all();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The wait should last 2 seconds; the lower bound leaves a tenth for differences between the
    // clocks.
    EXPECT_GE(secs, 1.9);
    EXPECT_TRUE(log_has(LOG_ERR, "WaitForSingleObject() on zonod-xfer process (" +
                                     std::to_string(pid) + ") status timed out!"));
    // Code 259 is what the log gives for an agent that was still running when the wait was given
    // up.
    EXPECT_TRUE(log_has(LOG_NOTICE, "zonod-xfer for \"long.test\" exited 259"));
    EXPECT_EQ(zones[z].z_flags & ZONE_XFER_RUNNING, 0);
    EXPECT_TIME_IN(&zones[z], 77);
    EXPECT_EQ(kill(pid, 0), -1);  // killed and reaped
}

// The slot is emptied while its agent still runs. The end must find the total and the master's
// count to lower without the help of the zone entry, which no longer describes that transfer.
TEST_F(Maint, EndOfAnAgentWhoseZoneWentAway)
{
    int z = secondary("gone.test");
    how("gone.test", "sleep 0.2");
    queue_transfer(z);
    ASSERT_EQ(transfers_running, 1);
    clean_zone_data(main_table, z, 1);
    zone_free_slot(z);  // as a reload removing the zone does
    finish_all();
    EXPECT_EQ(transfers_running, 0);
    EXPECT_EQ(master_count("10.9.9.9"), 0);
}

// ---- loading what came in ------------------------------------------------------------

const char* const GOOD_ZONE =
    "$ORIGIN in.test.\n"
    "@ 300 IN SOA ns1 admin 9 1000 77 100000 300\n"
    "  300 IN NS ns1\n"
    "ns1 300 IN A 10.0.0.1\n"
    "www 300 IN A 10.0.0.2\n";

// Here the agent writes the backup file itself and ends with 1, so the zone is read from that
// file. No xfer_collect() is called: loadxfer() must also deal with agents that have ended.
TEST_F(Maint, LoadxferLoadsTheNewBackupFile)
{
    write_file(dir + "/good.db", GOOD_ZONE);
    int z = secondary("in.test");
    // Marks the backup file as temporary, which is why it has to be gone after the load at the
    // end.
    zones[z].z_flags |= ZONE_TMP_FILE;
    how("in.test", "cp \"$dir/good.db\" \"$file\"; exit 1");
    queue_transfer(z);
    ASSERT_TRUE(xfer_wait_idle(20000));
    EXPECT_TRUE(need_loadxfer);
    loadxfer();
    const zoneinfo* zp = &zones[z];
    EXPECT_EQ(zp->z_flags & (ZONE_AUTH | ZONE_NEED_RELOAD), ZONE_AUTH);
    EXPECT_EQ(zp->z_serial, 9u);
    EXPECT_EQ(records_at("www.in.test", T_A).size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(zp->z_source));  // a made-up name goes
}

// The agent reports success, but the file has no NS record at the origin. The zone must end up
// without authority, with serial 0 so that the next fetch takes whatever the master has, and with
// a retry scheduled; the records already read must not stay.
TEST_F(Maint, LoadxferOfABadFileFetchesAgain)
{
    write_file(dir + "/bad.db",
               "$ORIGIN in.test.\n@ 300 IN SOA ns1 admin 9 1000 77 100000 300\n"
               "www 300 IN A 10.0.0.2\n");  // no NS
    int z = secondary("in.test");
    how("in.test", "cp \"$dir/bad.db\" \"$file\"; exit 1");
    queue_transfer(z);
    ASSERT_TRUE(xfer_wait_idle(20000));
    loadxfer();
    const zoneinfo* zp = &zones[z];
    EXPECT_EQ(zp->z_flags & ZONE_AUTH, 0);
    EXPECT_EQ(zp->z_serial, 0u);
    EXPECT_TIME_IN(zp, 77);
    EXPECT_TRUE(records_at("www.in.test", T_A).empty());
}

// ---- the differences of an incremental transfer ---------------------------------------

// The zone the secondary holds (serial 9), and the agent's new copy of
// serial 11 with a record ("marker") that no difference brings: it shows
// whether the server read the copy or applied the differences.
const char* const HELD_ZONE =
    "$ORIGIN in.test.\n"
    "@ 300 IN SOA ns1 admin 9 1000 77 100000 300\n"
    "  300 IN NS ns1\n"
    "ns1 300 IN A 10.0.0.1\n"
    "www 300 IN A 10.0.0.2\n"
    "x.deep 300 IN A 10.0.0.6\n";
// Agrees with the end of TWO_STEPS apart from the marker and the access list, so one lookup of
// "marker" tells which way was taken.
const char* const NEW_COPY =
    "$ORIGIN in.test.\n"
    "@ 300 IN SOA ns1 admin 11 1000 77 100000 300\n"
    "  300 IN NS ns1\n"
    "ns1 300 IN A 10.0.0.1\n"
    "www 300 IN A 10.0.0.3\n"
    "mail 300 IN A 10.0.0.4\n"
    "marker 300 IN A 10.9.9.9\n";

// Builds the SOA line for a serial; differences use such lines as separators, so only the serial
// may vary.
std::string soa(int serial)
{
    return "@ 300 IN SOA ns1 admin " + std::to_string(serial) + " 1000 77 100000 300\n";
}

// From 9 to 10: www changes its address, x.deep goes (and the name deep
// with it); from 10 to 11: mail comes, and an access list.
const std::string TWO_STEPS = "$ORIGIN in.test.\n" + soa(11) + soa(9) +
                              "www 300 IN A 10.0.0.2\nx.deep 300 IN A 10.0.0.6\n" + soa(10) +
                              "www 300 IN A 10.0.0.3\n" + soa(10) + soa(11) +
                              "mail 300 IN A 10.0.0.4\nsecure_zone 300 IN TXT \"10.1.1.1\"\n" +
                              soa(11);

// Starts each test with serial 9 loaded from a first transfer. transfer_with() then runs a second
// one that leaves both a full copy and a set of differences, and the tests look at which of the
// two the server used.
class Differences : public Maint {
protected:
    int z = 0;

    void SetUp() override
    {
        // Has to come first, as it creates the directory and the agent that the lines below rely
        // on.
        Maint::SetUp();
        write_file(dir + "/held.db", HELD_ZONE);
        write_file(dir + "/copy.db", NEW_COPY);
        z = secondary("in.test");
        how("in.test", "cp \"$dir/held.db\" \"$file\"; exit 1");
        queue_transfer(z);
        ASSERT_TRUE(xfer_wait_idle(20000));
        loadxfer();
        ASSERT_EQ(zones[z].z_serial, 9u);
    }

    // One more transfer that leaves the new copy and these differences.
    void transfer_with(const std::string& diffs)
    {
        write_file(dir + "/diffs", diffs);
        // The full copy goes to ".new" and the differences to ".new.ixfr", beside the backup file
        // and not over it, so the server still has the old file while it decides.
        how("in.test", "cp \"$dir/copy.db\" \"$file.new\"; cp \"$dir/diffs\" \"$file.new.ixfr\"; exit 1");
        // Drops messages of earlier transfers, so a reason found afterwards belongs to this one.
        captured_log.clear();
        queue_transfer(z);
        ASSERT_TRUE(xfer_wait_idle(20000));
        loadxfer();
    }

    std::vector<std::string> addresses(const char* name)
    {
        // Addresses are stored as four octets in network order, so they are printed in the order
        // they lie in memory.
        std::vector<std::string> out;
        for (const datum* dp : records_at(name, T_A))
            out.push_back(std::to_string(dp->d_data[0]) + "." + std::to_string(dp->d_data[1]) + "." +
                          std::to_string(dp->d_data[2]) + "." + std::to_string(dp->d_data[3]));
        return out;
    }
};

TEST_F(Differences, AppliedToTheLoadedZoneInsteadOfReadingTheCopy)
{
    // The text follows the layout of an incremental transfer: the newest SOA, then for each step
    // the old SOA with the deletions and the new SOA with the additions, and the newest SOA once
    // more to close. From 10 to 11 nothing is deleted, so soa(10) is followed directly by soa(11).
    transfer_with(TWO_STEPS);
    const zoneinfo* zp = &zones[z];
    EXPECT_EQ(zp->z_flags & (ZONE_AUTH | ZONE_NEED_RELOAD), ZONE_AUTH);
    EXPECT_EQ(zp->z_serial, 11u);
    EXPECT_EQ(addresses("www.in.test"), std::vector<std::string>{"10.0.0.3"});
    EXPECT_EQ(addresses("mail.in.test"), std::vector<std::string>{"10.0.0.4"});
    EXPECT_EQ(addresses("ns1.in.test"), std::vector<std::string>{"10.0.0.1"});
    EXPECT_TRUE(records_at("marker.in.test", T_A).empty());  // the copy was not read
    EXPECT_NE(zp->z_secure_list, nullptr);                   // the list the records give
    // A name left without records goes, and so does the empty name above it.
    EXPECT_EQ(exact_node("x.deep.in.test"), nullptr);
    // The name "deep" never held a record of its own; it existed only because x.deep was below it.
    EXPECT_EQ(exact_node("deep.in.test"), nullptr);
    // Each step replaces the SOA, so two steps must still leave a single one.
    EXPECT_EQ(records_at("in.test", T_SOA).size(), 1u);
    EXPECT_EQ(records_at("in.test", T_NS).size(), 1u);
    // The copy is the backup now; nothing is left beside it.
    EXPECT_EQ(read_file(zp->z_source), NEW_COPY);
    EXPECT_FALSE(std::filesystem::exists(std::string(zp->z_source) + ".new"));
    EXPECT_FALSE(std::filesystem::exists(std::string(zp->z_source) + ".new.ixfr"));
}

TEST_F(Differences, ThatDoNotFitTheLoadedZoneLeaveItToTheCopy)
{
    // All rows open with the same origin and announce 11 as the newest serial; what follows is
    // where each goes wrong.
    const std::string head = "$ORIGIN in.test.\n" + soa(11);
    struct row {
        std::string diffs;
        const char* why;
    };
    const row rows[] = {
        {head + soa(8) + soa(11) + "mail 300 IN A 10.0.0.4\n" + soa(11), "step from another serial"},
        {head + soa(9) + "gone 300 IN A 10.0.0.7\n" + soa(11) + soa(11),
         "deleted record not in the zone"},
        {head + soa(9) + "www 300 IN A 10.0.0.9\n" + soa(11) + soa(11),
         "deleted record not in the zone"},
        {head + "www 300 IN A 10.0.0.3\n" + soa(11), "a whole zone, not differences"},
        {head + soa(9) + soa(11) + "mail 300 IN A 10.0.0.4\n", "no last SOA"},
        {head + soa(9) + soa(8) + soa(8) + soa(11) + soa(11), "step to an older serial"},
        {head + soa(9) + "@ 300 IN NS ns1\n" + soa(11) + soa(11), "SOA or NS gone from the origin"},
        {head + soa(9) + soa(11) + soa(11) + "www 300 IN A 10.0.0.8\n", "records after the last SOA"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.diffs);
        transfer_with(r.diffs);
        EXPECT_TRUE(log_has(LOG_NOTICE, std::string("differences for zone \"in.test\" not applied (") +
                                            r.why));
        // The whole copy was loaded in their place, and nothing of a half
        // applied change is left.
        const zoneinfo* zp = &zones[z];
        EXPECT_EQ(zp->z_flags & ZONE_AUTH, ZONE_AUTH);
        // The serial would be 11 either way; the marker checked next is what proves that the copy
        // was read.
        EXPECT_EQ(zp->z_serial, 11u);
        EXPECT_EQ(addresses("marker.in.test"), std::vector<std::string>{"10.9.9.9"});
        EXPECT_EQ(addresses("www.in.test"), std::vector<std::string>{"10.0.0.3"});
        EXPECT_EQ(exact_node("x.deep.in.test"), nullptr);
        EXPECT_EQ(records_at("in.test", T_SOA).size(), 1u);
        EXPECT_FALSE(std::filesystem::exists(std::string(zp->z_source) + ".new.ixfr"));
        // Back to serial 9 for the next row.
        write_file(zp->z_source, HELD_ZONE);
        how("in.test", "cp \"$dir/held.db\" \"$file\"; exit 1");
        queue_transfer(z);
        ASSERT_TRUE(xfer_wait_idle(20000));
        loadxfer();
        ASSERT_EQ(zones[z].z_serial, 9u);
    }
}

// ---- the timer and the pass ------------------------------------------------------------

TEST_F(Maint, NextDueTime)
{
    int a = secondary("a.test"), b = secondary("b.test");
    zones[a].z_time = 5000;
    zones[b].z_time = 0;  // nothing scheduled
    cache_time = 1000;
    EXPECT_EQ(maint_next_due(), 1000 + CACHE_INTERVAL);
    zones[b].z_time = 3000;
    EXPECT_EQ(maint_next_due(), 3000);
}

TEST_F(Maint, TimerRaisesNeedMaintNoSoonerThanTheInterval)
{
    maint_interval = 1;
    int z = secondary("t.test");
    cache_time = tt.tv_sec;
    // A due time in the past would ask for the timer at once; the minimum interval keeps an
    // overdue zone from making the passes run without a pause.
    zones[z].z_time = tt.tv_sec - 10;  // overdue: the interval still holds
    auto t0 = std::chrono::steady_clock::now();
    sched_maint();
    EXPECT_TRUE(alarm_pending);
    EXPECT_NEAR(double(next_alarm - tt.tv_sec), 0.0, 1.0);
    // The flag is raised by the timer and not by sched_maint() itself, so the test has to wait for
    // it.
    EXPECT_TRUE(wait_for([] { return bool(need_maint); }, 10.0));
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Slightly under the interval of one second, to allow for the granularity of the timer.
    EXPECT_GE(secs, 0.95);
}

// A notified zone goes to its agent at the next pass, before its refresh
// time and without a serial query of the server's own; one that is being
// transferred waits for the end of that transfer.
TEST_F(Maint, NotifiedZoneIsTransferredAtTheNextPass)
{
    gettime();
    int z = secondary("notified.test");
    // Far in the future, so that only the notification can be the reason for a transfer in this
    // pass.
    zones[z].z_time = tt.tv_sec + 5000;
    zones[z].z_serial = 7;
    zones[z].z_flags = ZONE_AUTH | ZONE_NOTIFIED;
    ns_maint();
    EXPECT_EQ(serial_queries_running, 0);
    EXPECT_FALSE(zones[z].z_flags & ZONE_NOTIFIED);
    EXPECT_TRUE(zones[z].z_flags & (ZONE_XFER_RUNNING | ZONE_NEED_XFER));
    finish_all();
    EXPECT_NE(args("notified.test").find("-z notified.test "), std::string::npos);
    // The agent gets the held serial, which leaves the comparison with the master to it.
    EXPECT_NE(args("notified.test").find(" -s 7 "), std::string::npos);

    std::filesystem::remove(dir + "/notified.test.args");
    // Pretends that a transfer is running, with no agent behind it. The notification must be kept
    // for later and not dropped.
    zones[z].z_flags = ZONE_AUTH | ZONE_XFER_RUNNING | ZONE_NOTIFIED;
    zones[z].z_time = tt.tv_sec + 5000;
    ns_maint();
    EXPECT_TRUE(zones[z].z_flags & ZONE_NOTIFIED);  // still to come
    EXPECT_EQ(transfers_running, 0);
    // Clears the pretended transfer, or TearDown would try to abort an agent that does not exist.
    zones[z].z_flags = ZONE_AUTH;
}

// Zones that wait for a load or a transfer are not started again; their times just move on by a
// spread refresh. A zone that is not due stays as it was.
TEST_F(Maint, PassMovesTheTimesOfZonesInProgress)
{
    gettime();
    const time_t now = tt.tv_sec;
    int busy = secondary("busy.test"), expired = secondary("exp.test"),
        later = secondary("later.test");
    zones[busy].z_flags = ZONE_NEED_RELOAD;
    zones[expired].z_flags = ZONE_NEED_XFER;
    zones[expired].z_serial = 12;
    // Last confirmed 200 seconds ago with an expiry of 100, so the held copy is out of date by 100
    // seconds.
    zones[expired].z_lastupdate = now - 200;
    zones[expired].z_expire = 100;
    zones[later].z_time = now + 5000;
    zones[later].z_flags = ZONE_AUTH;
    zones[later].z_serial = 3;
    ns_maint();
    for (int z : {busy, expired}) {
        EXPECT_GE(zones[z].z_time, now + 500);
        EXPECT_LT(zones[z].z_time, now + 1001);
    }
    EXPECT_EQ(zones[expired].z_serial, 0u);  // expired: whatever the master has
    EXPECT_EQ(zones[later].z_time, now + 5000);
    EXPECT_EQ(zones[later].z_serial, 3u);
    EXPECT_EQ(cache_time, now);
    EXPECT_TRUE(alarm_pending);  // armed for the next due zone
}

// Cached records carry the absolute time at which they expire, so a negative ttl gives one that is
// already stale: -10 means it ran out ten seconds ago.
datum* cached_a(const char* dotted, long ttl)
{
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    datum* dp = savedata(C_IN, T_A, uint32_t(tt.tv_sec + ttl), reinterpret_cast<uint8_t*>(&a), 4);
    dp->d_cred = DB_C_ANSWER;
    return dp;
}

void put(const char* name, datum* dp)
{
    // The ASSERT returns from this helper only; the calling test goes on, and the name in the
    // message tells which record was refused.
    ASSERT_EQ(db_update(name, dp, dp, 0, main_table), 0) << name;
}

TEST_F(Maint, HourlyCachePurge)
{
    // The cache is left alone only if the server neither recurses nor fetches glue; with either of
    // the two still on, stale records are purged.
    struct row {
        int no_recursion, no_fetch_glue;
        bool purged;
    } rows[] = {{0, 0, true}, {1, 0, true}, {1, 1, false}};
    for (const row& r : rows) {
        ASSERT_EQ(db_tables_new(), 0);
        gettime();
        no_recursion = r.no_recursion;
        no_fetch_glue = r.no_fetch_glue;
        put("old.cache.test", cached_a("10.0.0.1", -10));
        put("new.cache.test", cached_a("10.0.0.2", 1000));
        // At 0 no hour has begun yet: the pass sets the time and must leave even the stale record
        // in place.
        cache_time = 0;
        ns_maint();  // the first pass only starts the hour
        EXPECT_EQ(records_at("old.cache.test", T_A).size(), 1u);
        // Exactly one interval back, the earliest moment at which the purge is due.
        cache_time = tt.tv_sec - CACHE_INTERVAL;
        ns_maint();
        EXPECT_EQ(records_at("old.cache.test", T_A).empty(), r.purged);
        EXPECT_EQ(records_at("new.cache.test", T_A).size(), 1u);
    }
}

// ---- purge_zone ------------------------------------------------------------------------

datum* zone_rec(int zone, int cls, int type, const std::vector<uint8_t>& data)
{
    datum* dp = savedata(cls, type, 300, data.data(), int(data.size()));
    dp->d_zone = int16_t(zone);
    dp->d_cred = DB_C_ZONE;
    dp->d_clev = unsigned(db_getclev(zones[zone].z_origin));
    return dp;
}

std::vector<uint8_t> soa_form()
{
    std::vector<uint8_t> v = names_form({"ns", "admin"});
    // An SOA record ends in five 32-bit numbers, which makes 20 octets after the two names; their
    // values do not matter to these tests.
    v.resize(v.size() + 20, 0);
    return v;
}

TEST_F(Maint, PurgeZoneKeepsZonesBelowAndOtherClasses)
{
    // A zone of its own below the name to be purged; its records have to survive although they lie
    // under p.test.
    int child = zone_slot("c.p.test", Z_PRIMARY, C_IN);
    put("p.test", cached_a("10.0.0.1", 1000));
    put("a.p.test", cached_a("10.0.0.2", 1000));
    put("e.d.p.test", cached_a("10.0.0.3", 1000));
    put("q.test", cached_a("10.0.0.4", 1000));
    // A TXT string starts with its length, so 2 and "hi" make the three octets passed.
    datum* chaos = savedata(C_CHAOS, T_TXT, uint32_t(tt.tv_sec + 1000),
                            reinterpret_cast<const uint8_t*>("\x02hi"), 3);
    put("a.p.test", chaos);
    put("c.p.test", zone_rec(child, C_IN, T_SOA, soa_form()));
    put("x.c.p.test", zone_rec(child, C_IN, T_A, {10, 0, 0, 5}));

    // Only class IN is named, so the CHAOS record at a.p.test has to remain while the address at
    // the same name goes.
    purge_zone("p.test", main_table, C_IN);
    EXPECT_TRUE(records_at("p.test", T_A).empty());
    EXPECT_TRUE(records_at("a.p.test", T_A).empty());
    EXPECT_EQ(records_at("a.p.test", T_TXT).size(), 1u);  // class CHAOS
    // Never given a record, d.p.test existed for e.d.p.test alone and goes with it.
    EXPECT_EQ(exact_node("d.p.test"), nullptr);           // emptied names go
    EXPECT_EQ(records_at("c.p.test", T_SOA).size(), 1u);  // the zone below
    EXPECT_EQ(records_at("x.c.p.test", T_A).size(), 1u);
    EXPECT_EQ(records_at("q.test", T_A).size(), 1u);
    EXPECT_NE(exact_node("p.test"), nullptr);  // children remain
}

TEST_F(Maint, PurgeZoneRemovesTheEmptiedOrigin)
{
    put("r.test", cached_a("10.0.0.1", 1000));
    put("w.r.test", cached_a("10.0.0.2", 1000));
    put("s.test", cached_a("10.0.0.3", 1000));
    // A name that is not in the table must not fall back to its nearest parent, r.test, and empty
    // that.
    purge_zone("nothere.r.test", main_table, C_IN);  // not found: nothing
    EXPECT_EQ(records_at("w.r.test", T_A).size(), 1u);
    purge_zone("r.test", main_table, C_IN);
    EXPECT_EQ(exact_node("w.r.test"), nullptr);
    EXPECT_EQ(exact_node("r.test"), nullptr);
    EXPECT_EQ(records_at("s.test", T_A).size(), 1u);
    // The walk upwards over emptied names stops here, because s.test still hangs below "test".
    EXPECT_NE(exact_node("test"), nullptr);
}

}  // namespace
