// The control channel's requests, commands, status reply and access rules.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compat/debug.h"
#include "compat/paths.h"
#include "compat/registry.h"
#include "ctl.h"
#include "flags.h"
#include "log_capture.h"
#include "settings.h"
#include "tempdir.h"

namespace {

// Exercises the control channel's functions directly, with no running daemon. Request text becomes
// a ctl_request, its command word a ctl_command, ctl_act carries that out and fills the reply, and
// ctl_check_request decides whether the named machine and the actual sender may command at all.
// The flags, log switches, debug level and debug file are process-wide globals shared by the
// tests, so tests set the values they depend on and do not count on what an earlier one left. The
// access tests use a fixture that replaces the computer name and the registry file.
int parse(const std::string& text, ctl_request* rq)
{
    // The length goes along with the bytes, so a zero byte inside the text reaches the parser
    // instead of ending the string here.
    return ctl_parse_request(reinterpret_cast<const uint8_t*>(text.data()), text.size(), rq);
}

TEST(CtlRequest, FieldsAndTheirLimits)
{
    ctl_request rq{};
    // The count of 30 keeps the written zero byte: 29 characters of text plus the terminator.
    // Building the string from the literal alone would drop it.
    ASSERT_EQ(parse(std::string("HOST sd_corvikcp status 12345\0", 30), &rq), 0);
    EXPECT_STREQ(rq.cr_machine, "HOST");
    EXPECT_STREQ(rq.cr_slot, "sd_corvikcp");
    EXPECT_STREQ(rq.cr_command, "status");
    EXPECT_EQ(rq.cr_id, 12345);

    // The longest machine, slot and command that are accepted. Each refused row below lengthens
    // just one of them by one character, so a failure points at a single limit.
    const std::string m59(59, 'm'), s19(19, 's'), c43(43, 'c');
    struct row {
        std::string text;
        int result;
        int32_t id;
    } rows[] = {
        {m59 + " " + s19 + " " + c43 + " 1", 0, 1},
        {m59 + "m " + s19 + " " + c43 + " 1", -1, 0},  // machine of 60
        {m59 + " " + s19 + "s " + c43 + " 1", -1, 0},  // reply slot of 20
        {m59 + " " + s19 + " " + c43 + "c 1", -1, 0},  // command of 44
        {"\t\n H\r\vs\fc  -7 and more", 0, -7},        // any white space; the rest ignored
        {"H s c 2147483647", 0, 2147483647},
        {"H s c -2147483648", 0, INT32_MIN},
        {"H s c 2147483648", -1, 0},
        {"H s c 12a", -1, 0},
        {"H s c +", -1, 0},
        {"H s c", -1, 0},
        {"", -1, 0},
        {std::string("H s c\0 5", 8), -1, 0},  // the text ends at the zero byte
        {"H s c 5", 0, 5},                     // or with the message
    };
    for (const row& r : rows) {
        // A fresh request for each row, so an id left by an earlier row cannot satisfy the check.
        ctl_request q{};
        EXPECT_EQ(parse(r.text, &q), r.result) << r.text;
        // The id counts only after success; the 0 in the refused rows is a filler and is not
        // compared.
        if (r.result == 0) {
            EXPECT_EQ(q.cr_id, r.id) << r.text;
        }
    }
}

TEST(CtlRequest, CommandWordsByPrefixInOrder)
{
    // A command word matches when the text begins with it, so "stopnow" is a stop while "xstop"
    // and the shortened "reloa" are unknown. Case matters: "Stop" is unknown. "stat" is the common
    // start of "status" and "stats" but completes neither.
    struct row {
        const char* command;
        ctl_command cmd;
    } rows[] = {
        {"stop", CTL_STOP},
        {"stopnow", CTL_STOP},
        {"status", CTL_STATUS},
        {"dumpdb", CTL_DUMPDB},
        {"reload", CTL_RELOAD},
        {"stats", CTL_STATS},
        {"statsX", CTL_STATS},
        {"stat", CTL_UNKNOWN},
        {"trace", CTL_TRACE},
        {"notrace", CTL_NOTRACE},
        {"querylog", CTL_QUERYLOG},
        {"qrylog", CTL_QRYLOG},
        {"nolog", CTL_NOLOG},
        {"log", CTL_LOG},
        {"logfoo", CTL_LOG},
        {"lo", CTL_UNKNOWN},
        {"Stop", CTL_UNKNOWN},
        {"reloa", CTL_UNKNOWN},
        {"xstop", CTL_UNKNOWN},
    };
    for (const row& r : rows)
        EXPECT_EQ(ctl_lookup_command(r.command), r.cmd) << r.command;
}

TEST(CtlStatus, ReplyText)
{
    // All three globals appear in the reply, so they are set here whatever other tests did to
    // them.
    debug = 0;
    query_log = 1;
    no_log = 0;
    char buf[CTL_REPLY_MAX];
    ctl_status_text(buf, sizeof buf);
    EXPECT_EQ(std::string(buf),
              std::string(ZONOD_VERSION_TEXT) + "\nQuery log on! \nNoLog Flag off! \nDebuging Off!");
    // Every switch is now the opposite of the first round, so both wordings of each line are
    // covered. A level above 0 is printed as a number.
    debug = 3;
    query_log = 0;
    no_log = 1;
    ctl_status_text(buf, sizeof buf);
    EXPECT_EQ(std::string(buf),
              std::string(ZONOD_VERSION_TEXT) + "\nQuery log off! \nNoLog Flag on! \nDebug Level 3 enabled.");
    debug = 0;
    char small[10];
    // Ten bytes hold nine characters and the terminator. The result is the length actually stored,
    // not the length the full text would have needed, as snprintf would return.
    EXPECT_EQ(ctl_status_text(small, sizeof small), 9u);
    EXPECT_EQ(std::strlen(small), 9u);
}

// ctl_act returns true for the commands that change a flag or setting, and false for status and
// unknown words, which change nothing.
TEST(CtlAct, FlagsSettingsLogLinesAndWakeUps)
{
    char reply[CTL_REPLY_MAX];
    need_stop = need_reload = need_dump = need_stats = false;
    struct row {
        ctl_command cmd;
        std::atomic<bool>* flag;
    } rows[] = {{CTL_STOP, &need_stop}, {CTL_DUMPDB, &need_dump}, {CTL_RELOAD, &need_reload}, {CTL_STATS, &need_stats}};
    for (const row& r : rows) {
        EXPECT_TRUE(ctl_act(r.cmd, reply, sizeof reply));
        EXPECT_STREQ(reply, "Ok");
        // Reads the flag and clears it in one step, so the check after the loop starts with all
        // four down.
        EXPECT_TRUE(r.flag->exchange(false));
    }
    // An unknown command still gets the reply "Ok"; only the false result tells it apart.
    EXPECT_FALSE(ctl_act(CTL_UNKNOWN, reply, sizeof reply));
    EXPECT_STREQ(reply, "Ok");
    EXPECT_FALSE(ctl_act(CTL_STATUS, reply, sizeof reply));
    // The extra 1 takes in the newline, so the version must be the whole first line. The lines
    // after it depend on the current settings and are not compared.
    EXPECT_EQ(std::strncmp(reply, ZONOD_VERSION_TEXT "\n", std::strlen(ZONOD_VERSION_TEXT) + 1), 0);
    EXPECT_FALSE(need_stop || need_reload || need_dump || need_stats);

    // Starts from off, so that the 1 seen below can only come from the command.
    query_log = 0;
    EXPECT_TRUE(ctl_act(CTL_QUERYLOG, reply, sizeof reply));
    EXPECT_EQ(query_log, 1);
    EXPECT_TRUE(log_has(LOG_NOTICE, "querylog on"));
    // The two similar words are opposites: querylog turns the query log on, qrylog turns it off.
    EXPECT_TRUE(ctl_act(CTL_QRYLOG, reply, sizeof reply));
    EXPECT_EQ(query_log, 0);
    EXPECT_TRUE(log_has(LOG_NOTICE, "querylog off"));

    EXPECT_TRUE(ctl_act(CTL_NOLOG, reply, sizeof reply));
    EXPECT_EQ(no_log, 1);
    EXPECT_TRUE(log_has(LOG_WARNING, "NoLog Flag is Enabled/On (No Informational messages will be logged!)"));
    EXPECT_TRUE(ctl_act(CTL_LOG, reply, sizeof reply));
    EXPECT_EQ(no_log, 0);
    EXPECT_TRUE(log_has(LOG_NOTICE, "NoLog Flag off!"));
}

TEST(CtlAct, TraceOpensTheDebugFileAndNotraceTurnsTracingOff)
{
    temp_dir dir;
    char reply[CTL_REPLY_MAX];
    std::snprintf(path_debug, sizeof path_debug, "%s", dir.file("ZONOD.RUN").c_str());
    debug = 0;
    // Each trace command raises the level by one and writes its own line. The second must go on in
    // the file already open, since both lines are expected there.
    EXPECT_TRUE(ctl_act(CTL_TRACE, reply, sizeof reply));
    EXPECT_TRUE(ctl_act(CTL_TRACE, reply, sizeof reply));
    EXPECT_EQ(debug, 2);
    ASSERT_NE(ddt, nullptr);
    // The stream is buffered; without the flush the file read next could lack the lines.
    std::fflush(ddt);
    EXPECT_EQ(read_file(dir.file("ZONOD.RUN")), "Debug turned ON, Level 1\nDebug turned ON, Level 2\n");
    EXPECT_TRUE(ctl_act(CTL_NOTRACE, reply, sizeof reply));
    EXPECT_EQ(debug, 0);  // the main loop closes the file
    // The test does the main loop's part here. The null pointer also lets the later check show
    // that a failed open leaves no stream behind.
    std::fclose(ddt);
    ddt = nullptr;

    // A debug file that cannot be opened leaves the level at 0.
    std::snprintf(path_debug, sizeof path_debug, "%s", dir.file("missing/ZONOD.RUN").c_str());
    // The directory "missing" does not exist, so the open fails even for root. The command still
    // returns true; the failure shows in the level, the null stream and the log.
    EXPECT_TRUE(ctl_act(CTL_TRACE, reply, sizeof reply));
    EXPECT_EQ(debug, 0);
    EXPECT_EQ(ddt, nullptr);
    EXPECT_TRUE(log_has(LOG_NOTICE, "can't open debug file"));
}

TEST(CtlPrintable, ControlAndHighBytesEscaped)
{
    char out[64];
    // Escapes are three decimal digits, not octal: 0x7f gives \127, 0xe9 gives \233 and the
    // newline \010. A backslash is doubled so that it cannot be taken for the start of an escape.
    ctl_printable("a\x01\\b\x7f\xe9\n", out, sizeof out);
    EXPECT_STREQ(out, "a\\001\\\\b\\127\\233\\010");
    char cut[6];
    // "ab" and the four characters of \001 need seven bytes with the terminator, one more than
    // there are.
    ctl_printable("ab\x01", cut, sizeof cut);
    EXPECT_STREQ(cut, "ab");  // an escape that does not fit is left out whole
}

// ---- who may command ----------------------------------------------------------

class CtlAccess : public ::testing::Test {
protected:
    temp_dir dir;
    // Only the path is set here; the file does not exist until registry() writes it, which gives
    // the first part of SettingTextAndDefault its case without a registry.
    void SetUp() override
    {
        setenv("ZONOD_COMPUTER_NAME", "CtlHost", 1);
        reg_set_file(dir.file("REGISTRY.REG").c_str());
    }
    void TearDown() override
    {
        for (int fd : fds)
            close(fd);
        reg_set_file(nullptr);
        unsetenv("ZONOD_COMPUTER_NAME");
    }
    // Replaces the whole file, so values from an earlier call are gone. The argument is one or
    // more complete lines in registry file syntax, quotes included.
    void registry(const std::string& values)
    {
        FILE* f = std::fopen(dir.file("REGISTRY.REG").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\DomainNameService\\Parameters]\n%s\n",
                     values.c_str());
        std::fclose(f);
    }
    // Fills the fields directly, past the parser, so the access check can be given names of any
    // form that fit.
    static ctl_request request(const char* machine, const char* slot = "sd_corvikcp")
    {
        ctl_request rq{};
        std::snprintf(rq.cr_machine, sizeof rq.cr_machine, "%s", machine);
        std::snprintf(rq.cr_slot, sizeof rq.cr_slot, "%s", slot);
        std::snprintf(rq.cr_command, sizeof rq.cr_command, "status");
        rq.cr_id = 1;
        return rq;
    }
    // With cred false the uid is still filled in, so a refusal shows that the uid is not used
    // without credentials.
    static mailslot_sender local(uid_t uid, bool cred = true)
    {
        mailslot_sender s{};
        s.ms_has_cred = cred;
        s.ms_uid = uid;
        return s;
    }
    // A colon in the text selects IPv6. The port is given in host order and stored in network
    // order.
    static mailslot_sender remote(const char* addr, uint16_t port)
    {
        mailslot_sender s{};
        s.ms_remote = true;
        if (std::strchr(addr, ':') != nullptr) {
            s.ms_in.sin6.sin6_family = AF_INET6;
            s.ms_in.sin6.sin6_port = htons(port);
            inet_pton(AF_INET6, addr, &s.ms_in.sin6.sin6_addr);
        } else {
            s.ms_in.sin.sin_family = AF_INET;
            s.ms_in.sin.sin_port = htons(port);
            inet_pton(AF_INET, addr, &s.ms_in.sin.sin_addr);
        }
        return s;
    }
    // A UDP socket of this process bound to addr; its port.
    uint16_t bound(const char* addr)
    {
        // The port is left at 0, so the kernel picks a free one, and getsockname reads back which.
        // The socket stays open until TearDown, so the port belongs to this process throughout the
        // test.
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        inet_pton(AF_INET, addr, &sin.sin_addr);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
        socklen_t len = sizeof sin;
        getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
        fds.push_back(fd);
        return ntohs(sin.sin_port);
    }
    std::vector<int> fds;
};

TEST_F(CtlAccess, SettingTextAndDefault)
{
    ctl_controllers cc;
    // Blanks, tabs and commas all separate, and the empty entries between repeated commas are not
    // counted.
    EXPECT_EQ(ctl_parse_controllers(" alpha,beta\tgamma,, ", &cc), 3);
    EXPECT_STREQ(cc.cc_names[2], "gamma");
    std::string many;
    for (int i = 0; i < 40; i++)
        many += "h" + std::to_string(i) + " ";
    // The 40 generated names overfill the list, so the count stops at the limit. The 60-character
    // name takes no place, which puts "ok" first.
    EXPECT_EQ(ctl_parse_controllers((std::string(60, 'x') + " ok " + many).c_str(), &cc), int(CTL_CONTROLLERS_MAX));
    EXPECT_STREQ(cc.cc_names[0], "ok");  // a name too long is skipped

    // The default permits this machine alone, under its name in any case or as ".".
    ctl_read_controllers(&cc);  // no registry file
    EXPECT_TRUE(ctl_permitted(cc, "."));
    EXPECT_TRUE(ctl_permitted(cc, "ctlhost"));
    EXPECT_FALSE(ctl_permitted(cc, "other"));

    registry("\"PermittedControllers\"=\"hostb, CtlHost\"");
    ctl_read_controllers(&cc);
    EXPECT_TRUE(ctl_permitted(cc, "HOSTB"));
    EXPECT_TRUE(ctl_permitted(cc, "."));
    EXPECT_FALSE(ctl_permitted(cc, "hostc"));

    // The dot has no right of its own: it stands for this machine and is refused along with its
    // name once a list leaves that out.
    registry("\"PermittedControllers\"=\"hostb\"");  // this machine left out
    ctl_read_controllers(&cc);
    EXPECT_FALSE(ctl_permitted(cc, "CtlHost"));
    EXPECT_FALSE(ctl_permitted(cc, "."));

    // A value of the wrong type is logged as an error and replaced by the default, not taken as an
    // empty list.
    registry("\"PermittedControllers\"=dword:00000001");  // not a text: this machine only
    ctl_read_controllers(&cc);
    EXPECT_TRUE(ctl_permitted(cc, "."));
    EXPECT_FALSE(ctl_permitted(cc, "hostb"));
    EXPECT_TRUE(log_has(LOG_ERR, "PermittedControllers:"));
}

TEST_F(CtlAccess, RealSenderChecks)
{
    ctl_controllers cc;
    ctl_parse_controllers(". 127.0.0.5 192.0.2.7 2001:db8:7::7 2001:db8:5::/48 198.51.100.0/24 ::1 v6host", &cc);
    uid_t me = geteuid();
    // Must differ from the test's own uid and from 0, as both of those are accepted. 65533 steps
    // in when the test itself runs as 65534.
    uid_t other = me == 65534 ? 65533 : 65534;  // neither this user nor root
    uint16_t here = bound("127.0.0.1");         // a socket of this process
    struct row {
        const char* machine;
        mailslot_sender from;
        bool accepted;
    } rows[] = {
        {"CtlHost", local(me), true},
        {".", local(0), true},
        {"CtlHost", local(other), false},
        {"CtlHost", local(me, false), false},             // no credentials
        {"stranger", local(me), false},                   // not permitted
        {"192.0.2.7", remote("192.0.2.7", 4000), true},   // another machine, a controller
        {"192.0.2.7", remote("192.0.2.8", 4000), false},  // named a controller it is not
        {"stranger", remote("192.0.2.7", 4000), false},
        // From this machine the remote channel is never taken, whoever
        // holds the sending socket: the local slot is the way.
        {"127.0.0.5", remote("127.0.0.5", here), false},
        {"CtlHost", remote("127.0.0.1", here), false},
        {".", remote("127.0.0.1", here), false},
        {"stranger", remote("127.0.0.1", here), false},
        // IPv6 addresses and prefixes of either family admit their source
        // addresses, whatever computer they name, but never this machine.
        {"v6host", remote("2001:db8:7::7", 4000), true},
        {"stranger", remote("2001:db8:5:9::1", 4000), true},
        {"stranger", remote("198.51.100.9", 4000), true},
        {"stranger", remote("2001:db8:7::8", 4000), false},
        {"stranger", remote("198.51.101.9", 4000), false},
        {"127.0.0.5", remote("2001:db8:6::1", 4000), false},  // a name, not its address
        {"192.0.2.7", remote("2001:db8:7::8", 4000), false},  // an IPv4 form stays a name
        {"CtlHost", remote("2001:db8:7::7", 4000), false},
        {".", remote("2001:db8:5::1", 4000), false},
        {"v6host", remote("::1", here), false},                   // listed, but this machine
        {"2001:db8:7::7", remote("2001:db8:7::7", 4000), false},  // no colon in the machine field
    };
    for (const row& r : rows) {
        ctl_request rq = request(r.machine);
        // A null result means accepted; otherwise it is the reason for the refusal, which the
        // failure message prints.
        const char* why = ctl_check_request(cc, rq, r.from);
        EXPECT_EQ(why == nullptr, r.accepted) << r.machine << " remote " << r.from.ms_remote << " uid "
                                              << r.from.ms_uid << ": " << (why ? why : "accepted");
    }
    // Path separators, colons and wildcards are refused in the slot name. The machine and sender
    // are the ones accepted in the first row above, so the slot alone causes that refusal.
    for (const char* slot : {"a\\b", "a/b", "c:", "*"}) {
        EXPECT_NE(ctl_check_request(cc, request("CtlHost", slot), local(me)), nullptr) << slot;
        EXPECT_NE(ctl_check_request(cc, request((std::string("x") + slot).c_str()), local(me)), nullptr) << slot;
    }
}

}  // namespace
