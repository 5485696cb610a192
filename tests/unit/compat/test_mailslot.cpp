// Mailslots: path syntax, whole messages and their size limits, time-outs,
// the sender's credentials and address, replies to the real sender, the
// slot directory's permissions, and the remote channel over loopback UDP.
#include "compat/mailslot.h"
#include "compat/registry.h"
#include "tempdir.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Exercises mailslots, which carry whole datagrams between processes over Unix sockets in a
// private directory, and over UDP when a port is configured. The fixture points the environment at
// a temporary directory, and its helpers open a path, send a text and read one message back. A
// test usually creates a server slot and a reply slot, sends from one to the other, checks what
// the read reports about the sender, and answers through that sender record. Child processes stand
// in for other senders, other users and a process that dies without closing its slot.
constexpr const char* SERVER_PATH = "\\\\.\\mailslot\\sd_dovrel";
constexpr const char* REPLY_PATH = "\\\\.\\mailslot\\sd_corvikcp";
// One test gives the system directory to this account and uses NOBODY - 1 as the outsider.
constexpr uid_t NOBODY = 65534;

class MailslotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("windir", dir.path().c_str(), 1);
        setenv("ZONOD_SYSTEM_DIR", dir.path().c_str(), 1);
        setenv("ZONOD_COMPUTER_NAME", "TestHost", 1);
        // Without this override the slots lie in MAILSLOT below the system directory, which is the
        // path slot_dir() builds.
        unsetenv("ZONOD_MAILSLOT_DIR");
        reg_set_file(nullptr);
    }
    void TearDown() override
    {
        unsetenv("windir");
        unsetenv("ZONOD_SYSTEM_DIR");
        unsetenv("ZONOD_COMPUTER_NAME");
        unsetenv("ZONOD_MAILSLOT_DIR");
    }
    std::string slot_dir() const { return dir.path() + "/MAILSLOT"; }
    // Returns the error of the open or else the result of the write, so one check covers both
    // steps. With from set, the message leaves from that slot and can be answered; with null it
    // carries no reply address.
    static int send_text(mailslot* from, const char* path, const std::string& text)
    {
        mailslot_target t;
        int rc = mailslot_open(path, &t);
        if (rc != MS_OK)
            return rc;
        return from != nullptr ? mailslot_write_from(from, &t, text.data(), text.size())
                               : mailslot_write(&t, text.data(), text.size());
    }
    // An error and an empty message both give an empty string, so a caller that must tell them
    // apart has to look at rc: 0 is an empty message, a negative value is an error.
    static std::string read_text(mailslot* slot, size_t bufsiz, int* rc, mailslot_sender* from = nullptr)
    {
        std::string buf(bufsiz, '\0');
        *rc = mailslot_read(slot, buf.data(), buf.size(), from);
        return *rc >= 0 ? buf.substr(0, static_cast<size_t>(*rc)) : std::string();
    }
    // Stores the value that mailslot_remote_port() is then expected to return; until it is set the
    // remote channel is off.
    void set_port(int port)
    {
        reg_key k;
        ASSERT_EQ(reg_create_key(nullptr, "SOFTWARE\\DomainNameService\\Parameters", &k), REG_OK);
        ASSERT_EQ(reg_set_dword(&k, "MailslotPort", static_cast<uint32_t>(port)), REG_OK);
    }
    temp_dir dir;
};

// A UDP port on 127.0.0.1 that was free a moment ago.
int free_udp_port()
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The address has port 0, so the system picks a free port and getsockname tells which one. The
    // socket is closed before returning, because the slot under test has to bind that port itself.
    // A result of 0 means failure.
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(s);
        return 0;
    }
    close(s);
    return ntohs(a.sin_port);
}

// Runs fn in a child process and returns its exit status (fn's result).
template <typename F>
int in_child(F fn)
{
    // The child leaves through _exit, so it runs no destructors. Otherwise its copies of the
    // parent's slots and temporary directory would be cleaned up while the parent still uses them.
    pid_t pid = fork();
    if (pid == 0)
        _exit(fn());
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives 100, apart from the 0, 1 and 10 that the callers' functions
    // return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(MailslotPath, Syntax)
{
    // The literals double each backslash, so the first path begins with two of them and a dot. The
    // second row shows that the word "mailslot" matches in any case and that the host comes back
    // as it was written.
    struct row {
        const char* path;
        int rc;
        const char* host;
        const char* name;
    } rows[] = {
        {"\\\\.\\mailslot\\sd_dovrel", MS_OK, ".", "sd_dovrel"},
        {"\\\\HOST\\MailSlot\\sd_corvikcp", MS_OK, "HOST", "sd_corvikcp"},
        {"\\\\192.0.2.1\\mailslot\\a-b.c", MS_OK, "192.0.2.1", "a-b.c"},
        {"\\.\\mailslot\\x", MS_E_NAME, "", ""},   // one backslash
        {"\\\\\\mailslot\\x", MS_E_NAME, "", ""},  // no machine
        {"\\\\.\\mailbox\\x", MS_E_NAME, "", ""},
        {"\\\\.\\mailslot\\", MS_E_NAME, "", ""},      // no name
        {"\\\\.\\mailslot\\a\\b", MS_E_NAME, "", ""},  // nested name
        {"\\\\.\\mailslot\\..", MS_E_NAME, "", ""},
        {"\\\\.\\mailslot\\a/b", MS_E_NAME, "", ""},
        {"\\\\*\\mailslot\\x", MS_E_NAME, "", ""},  // no broadcast
        {"\\\\a b\\mailslot\\x", MS_E_NAME, "", ""},
        {"//./mailslot/x", MS_E_NAME, "", ""},
    };
    for (const row& r : rows) {
        char host[MAILSLOT_HOST_MAX + 1] = "";
        char name[MAILSLOT_NAME_MAX + 1] = "";
        EXPECT_EQ(mailslot_parse_path(r.path, host, sizeof host, name, sizeof name), r.rc) << r.path;
        // The output buffers are compared for accepted paths only; what a refused path leaves in
        // them is not fixed here.
        if (r.rc == MS_OK) {
            EXPECT_STREQ(host, r.host) << r.path;
            EXPECT_STREQ(name, r.name) << r.path;
        }
    }
    // The limit does not count the terminator: a name of exactly MAILSLOT_NAME_MAX characters is
    // accepted and one more is refused. Eight octets are enough for the host, which is just ".".
    std::string longest = "\\\\.\\mailslot\\" + std::string(MAILSLOT_NAME_MAX, 'n');
    char host[8], name[MAILSLOT_NAME_MAX + 1];
    EXPECT_EQ(mailslot_parse_path(longest.c_str(), host, sizeof host, name, sizeof name), MS_OK);
    EXPECT_EQ(mailslot_parse_path((longest + "n").c_str(), host, sizeof host, name, sizeof name), MS_E_NAME);
}

TEST_F(MailslotTest, ComputerNameIsLocalInAnyCase)
{
    EXPECT_TRUE(mailslot_host_is_local("."));
    EXPECT_TRUE(mailslot_host_is_local("TestHost"));
    EXPECT_TRUE(mailslot_host_is_local("TESTHOST"));
    EXPECT_FALSE(mailslot_host_is_local("TestHost2"));
    EXPECT_FALSE(mailslot_host_is_local("127.0.0.1"));

    // A slot made as "\\.\..." is reached through the computer name, and a
    // name in upper case is the same slot.
    mailslot server;
    ASSERT_EQ(mailslot_create(&server, "\\\\.\\mailslot\\SD_DOVREL", 1000), MS_OK);
    // The file name is the slot name in lower case, which is how two spellings reach one socket.
    EXPECT_EQ(std::string(server.m_path), slot_dir() + "/sd_dovrel");
    ASSERT_EQ(send_text(nullptr, "\\\\testhost\\mailslot\\sd_dovrel", "hi"), MS_OK);
    int rc;
    EXPECT_EQ(read_text(&server, 120, &rc), "hi");
}

TEST_F(MailslotTest, WholeMessagesInOrderWithSenderAndReply)
{
    mailslot server, reply;
    ASSERT_EQ(mailslot_create(&server, SERVER_PATH, 1000), MS_OK);
    ASSERT_EQ(mailslot_create(&reply, REPLY_PATH, 1000), MS_OK);

    // The length is given because the text holds zero octets: 26 characters and two zeros make 28.
    // Built without a length, the string would end at the first zero.
    ASSERT_EQ(send_text(&reply, SERVER_PATH, std::string("HOST sd_corvikcp status 17\0\0", 28)), MS_OK);
    ASSERT_EQ(send_text(&reply, SERVER_PATH, ""), MS_OK);
    ASSERT_EQ(send_text(&reply, SERVER_PATH, "second"), MS_OK);

    size_t next = 0;
    int count = 0;
    ASSERT_EQ(mailslot_info(&server, &next, &count), MS_OK);
    // Three messages are queued and the count is still 1, so it tells that something waits, not
    // how much. The size is that of the first message.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(next, 28u);

    mailslot_sender from;
    int rc;
    EXPECT_EQ(read_text(&server, 120, &rc, &from), std::string("HOST sd_corvikcp status 17\0\0", 28));
    EXPECT_FALSE(from.ms_remote);
    ASSERT_TRUE(from.ms_has_cred);
    EXPECT_EQ(from.ms_uid, geteuid());
    EXPECT_EQ(from.ms_pid, getpid());
    // Sender and reader run under the same user here, which is enough to be trusted; a reader
    // running as root does not trust a sender with another user id.
    EXPECT_TRUE(mailslot_sender_trusted(&from));
    char text[200];
    mailslot_sender_text(&from, text, sizeof text);
    EXPECT_NE(std::string(text).find(slot_dir() + "/sd_corvikcp"), std::string::npos) << text;

    EXPECT_EQ(read_text(&server, 120, &rc), "");
    // A message of length zero is delivered as a message of its own. The result 0 sets it apart
    // from a time-out, which is negative.
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(read_text(&server, 120, &rc), "second");

    // The reply goes to the real sender's slot, and that slot sees it came
    // from the slot it wrote to.
    ASSERT_EQ(mailslot_reply(&server, &from, "Ok", 3), MS_OK);
    mailslot_sender back;
    EXPECT_EQ(read_text(&reply, 160, &rc, &back), std::string("Ok\0", 3));
    mailslot_target target;
    ASSERT_EQ(mailslot_open(SERVER_PATH, &target), MS_OK);
    // A client uses this comparison to tell the server's answer from other messages in its slot:
    // the sender must match the target the request went to. The reply slot's own path serves as
    // the counterexample.
    EXPECT_TRUE(mailslot_sender_is(&back, &target));
    mailslot_target other;
    ASSERT_EQ(mailslot_open(REPLY_PATH, &other), MS_OK);
    EXPECT_FALSE(mailslot_sender_is(&back, &other));
}

TEST_F(MailslotTest, SizeLimits)
{
    mailslot server, reply;
    ASSERT_EQ(mailslot_create(&server, SERVER_PATH, 1000), MS_OK);
    ASSERT_EQ(mailslot_create(&reply, REPLY_PATH, 1000), MS_OK);
    int rc;

    // A request buffer of 120 takes 120 bytes; 121 is dropped whole and the
    // slot goes on with the next message.
    ASSERT_EQ(send_text(&reply, SERVER_PATH, std::string(120, 'a')), MS_OK);
    ASSERT_EQ(send_text(&reply, SERVER_PATH, std::string(121, 'b')), MS_OK);
    ASSERT_EQ(send_text(&reply, SERVER_PATH, "next"), MS_OK);
    EXPECT_EQ(read_text(&server, 120, &rc), std::string(120, 'a'));
    // Cleared first, so that credentials found after the failed read must come from that read.
    mailslot_sender from{};
    read_text(&server, 120, &rc, &from);
    EXPECT_EQ(rc, MS_E_TOO_BIG);
    EXPECT_EQ(errno, EMSGSIZE);
    EXPECT_TRUE(from.ms_has_cred);  // the sender of a dropped message is still known
    EXPECT_EQ(read_text(&server, 120, &rc), "next");

    // A reply buffer of 160.
    mailslot_sender to;
    ASSERT_EQ(send_text(&reply, SERVER_PATH, "x"), MS_OK);
    read_text(&server, 120, &rc, &to);
    std::string r160(160, 'r');
    std::string r161(161, 's');
    ASSERT_EQ(mailslot_reply(&server, &to, r160.data(), r160.size()), MS_OK);
    // Sending 161 octets succeeds, because the writer does not know the size of the reader's
    // buffer. The excess shows when the reader tries to take the message into 160.
    ASSERT_EQ(mailslot_reply(&server, &to, r161.data(), r161.size()), MS_OK);
    EXPECT_EQ(read_text(&reply, 160, &rc), r160);
    read_text(&reply, 160, &rc);
    EXPECT_EQ(rc, MS_E_TOO_BIG);

    // Writers refuse what no reader of this layer takes.
    mailslot_target t;
    ASSERT_EQ(mailslot_open(SERVER_PATH, &t), MS_OK);
    std::string big(MAILSLOT_WRITE_MAX + 1, 'z');
    // The limit is inclusive and holds for both ways of writing: MAILSLOT_WRITE_MAX octets pass
    // and one more is refused.
    EXPECT_EQ(mailslot_write(&t, big.data(), big.size()), MS_E_TOO_BIG);
    EXPECT_EQ(mailslot_write_from(&reply, &t, big.data(), big.size()), MS_E_TOO_BIG);
    EXPECT_EQ(mailslot_write(&t, big.data(), MAILSLOT_WRITE_MAX), MS_OK);
}

TEST_F(MailslotTest, ReadTimeOuts)
{
    mailslot slot;
    // A time-out of 0 makes a read of an empty slot return at once instead of waiting.
    ASSERT_EQ(mailslot_create(&slot, SERVER_PATH, 0), MS_OK);
    char buf[16];
    EXPECT_EQ(mailslot_read(&slot, buf, sizeof buf, nullptr), MS_E_TIMEOUT);
    EXPECT_EQ(errno, ETIMEDOUT);
    // The odd start values show that mailslot_info sets both results to 0 when nothing waits.
    size_t next = 99;
    int count = 99;
    ASSERT_EQ(mailslot_info(&slot, &next, &count), MS_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(next, 0u);

    // A message that comes during the wait ends it.
    mailslot_set_timeout(&slot, 5000);
    pid_t pid = fork();
    if (pid == 0) {
        // The pause lets the parent enter its read before the message is sent. The parent's limit
        // of 5 seconds leaves ample room for the 100 milliseconds.
        usleep(100 * 1000);
        mailslot_target t;
        _exit(mailslot_open(SERVER_PATH, &t) == MS_OK && mailslot_write(&t, "late", 4) == MS_OK ? 0 : 1);
    }
    int rc;
    EXPECT_EQ(read_text(&slot, 16, &rc), "late");
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // The queue is empty again, so this read has to run through its 150 milliseconds and then give
    // up.
    mailslot_set_timeout(&slot, 150);
    EXPECT_EQ(mailslot_read(&slot, buf, sizeof buf, nullptr), MS_E_TIMEOUT);
}

TEST_F(MailslotTest, CredentialsOfAnotherProcess)
{
    mailslot server;
    ASSERT_EQ(mailslot_create(&server, SERVER_PATH, 2000), MS_OK);
    pid_t pid = fork();
    // The exit codes tell the failed step: 1 for creating the slot, 2 for sending.
    if (pid == 0) {
        mailslot mine;
        if (mailslot_create(&mine, "\\\\.\\mailslot\\child", 0) != MS_OK)
            _exit(1);
        _exit(send_text(&mine, SERVER_PATH, "from child") == MS_OK ? 0 : 2);
    }
    int status = 0;
    // The child has ended before its message is read. The message stays in the server's queue, and
    // the credentials still name the process that sent it.
    waitpid(pid, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    mailslot_sender from;
    int rc;
    EXPECT_EQ(read_text(&server, 120, &rc, &from), "from child");
    ASSERT_TRUE(from.ms_has_cred);
    EXPECT_EQ(from.ms_pid, pid);
    EXPECT_EQ(from.ms_uid, geteuid());
    // The child's slot is gone with it: the reply finds no reader.
    EXPECT_EQ(mailslot_reply(&server, &from, "Ok", 3), MS_E_NOT_FOUND);

    // A sender without a slot can be heard but not answered.
    ASSERT_EQ(send_text(nullptr, SERVER_PATH, "anonymous"), MS_OK);
    EXPECT_EQ(read_text(&server, 120, &rc, &from), "anonymous");
    EXPECT_TRUE(from.ms_has_cred);
    // This error differs from the one above: there the sender had an address with nobody behind
    // it, here it had no address at all.
    EXPECT_EQ(mailslot_reply(&server, &from, "Ok", 3), MS_E_NO_ADDRESS);
}

TEST_F(MailslotTest, DirectoryAndSocketModes)
{
    mailslot slot;
    ASSERT_EQ(mailslot_create(&slot, SERVER_PATH, 0), MS_OK);
    struct stat st;
    ASSERT_EQ(stat(slot_dir().c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions together with the setuid, setgid
    // and sticky bits, so an extra one of those would fail the comparison too.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(lstat(slot.m_path, &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // A directory others may write to is refused for reading and writing.
    ASSERT_EQ(chmod(slot_dir().c_str(), 0770), 0);
    mailslot other;
    EXPECT_EQ(mailslot_create(&other, REPLY_PATH, 0), MS_E_ACCESS);
    mailslot_target t;
    EXPECT_EQ(mailslot_open(SERVER_PATH, &t), MS_E_ACCESS);
    ASSERT_EQ(chmod(slot_dir().c_str(), 0700), 0);
    EXPECT_EQ(mailslot_open(SERVER_PATH, &t), MS_OK);

    // No slot directory yet: opening finds nothing and creates nothing.
    setenv("ZONOD_MAILSLOT_DIR", dir.file("elsewhere").c_str(), 1);
    EXPECT_EQ(mailslot_open(SERVER_PATH, &t), MS_E_NOT_FOUND);
    EXPECT_NE(stat(dir.file("elsewhere").c_str(), &st), 0);
}

TEST_F(MailslotTest, OnlyTheOwnerAndRootWrite)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other users";
    // The system directory belongs to the server's account (here nobody);
    // root makes the slot directory and its slots for that account.
    ASSERT_EQ(chown(dir.path().c_str(), NOBODY, NOBODY), 0);
    mailslot server;
    ASSERT_EQ(mailslot_create(&server, SERVER_PATH, 2000), MS_OK);
    struct stat st;
    ASSERT_EQ(stat(slot_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, NOBODY);
    ASSERT_EQ(lstat(server.m_path, &st), 0);
    EXPECT_EQ(st.st_uid, NOBODY);

    // The owner writes; another user can neither open nor write.
    EXPECT_EQ(in_child([] {
                  // The group is changed first, because after giving up root the process could no
                  // longer change it. The code 10 marks a failed switch of user, apart from a
                  // failed check.
                  if (setgid(NOBODY) != 0 || setuid(NOBODY) != 0)
                      return 10;
                  return send_text(nullptr, SERVER_PATH, "owner") == MS_OK ? 0 : 1;
              }),
              0);
    EXPECT_EQ(in_child([] {
                  if (setgid(NOBODY - 1) != 0 || setuid(NOBODY - 1) != 0)
                      return 10;
                  mailslot_target t;
                  return mailslot_open(SERVER_PATH, &t) == MS_E_ACCESS ? 0 : 1;
              }),
              0);
    // Even with the socket's own mode opened up, the directory keeps others out.
    ASSERT_EQ(chmod(server.m_path, 0666), 0);
    EXPECT_EQ(in_child([this] {
                  if (setgid(NOBODY - 1) != 0 || setuid(NOBODY - 1) != 0)
                      return 10;
                  // Sends through a plain socket, past the checks in mailslot_open, so the refusal
                  // has to come from the system. The socket is now open to everyone, but the
                  // directory with mode 0700 cannot be searched by this user, which gives EACCES.
                  sockaddr_un a{};
                  a.sun_family = AF_UNIX;
                  std::snprintf(a.sun_path, sizeof a.sun_path, "%s/sd_dovrel", slot_dir().c_str());
                  int s = socket(AF_UNIX, SOCK_DGRAM, 0);
                  ssize_t n = sendto(s, "x", 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
                  return n < 0 && errno == EACCES ? 0 : 1;
              }),
              0);

    int rc;
    mailslot_sender from;
    EXPECT_EQ(read_text(&server, 120, &rc, &from), "owner");
    EXPECT_EQ(from.ms_uid, NOBODY);
    EXPECT_FALSE(mailslot_sender_trusted(&from));  // this process is root, the sender is not
    // With a time-out of 0 the read reports at once whether anything besides "owner" is still
    // queued.
    mailslot_set_timeout(&server, 0);
    char buf[8];
    EXPECT_EQ(mailslot_read(&server, buf, sizeof buf, nullptr), MS_E_TIMEOUT) << "the refused sends delivered nothing";
}

TEST_F(MailslotTest, SlotInUseStaleSocketAndClose)
{
    mailslot a;
    ASSERT_EQ(mailslot_create(&a, SERVER_PATH, 0), MS_OK);
    mailslot b;
    EXPECT_EQ(mailslot_create(&b, SERVER_PATH, 0), MS_E_EXISTS);
    // Copied because the path is still needed after the slot is closed.
    std::string path = a.m_path;

    // A socket file whose process ended is taken over.
    pid_t pid = fork();
    if (pid == 0) {
        mailslot c;
        if (mailslot_create(&c, "\\\\.\\mailslot\\stale", 0) == MS_OK)
            kill(getpid(), SIGKILL);  // ends without closing the slot
        _exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    struct stat st;
    ASSERT_EQ(lstat((slot_dir() + "/stale").c_str(), &st), 0) << "the killed process left its socket";
    mailslot_target t;
    EXPECT_EQ(mailslot_open("\\\\.\\mailslot\\stale", &t), MS_E_NOT_FOUND);
    // The file exists but no process has the socket open, so connecting is refused. The open
    // reports this as a missing slot, and a create on the same path may take the file over.
    EXPECT_EQ(errno, ECONNREFUSED);
    mailslot d;
    EXPECT_EQ(mailslot_create(&d, "\\\\.\\mailslot\\stale", 0), MS_OK);

    // A file that is not a socket is never removed.
    write_file(slot_dir() + "/plain", "data");
    mailslot e;
    // A create may replace a stale socket, so it must look at the type of the file first; a plain
    // file counts as a name in use and keeps its contents.
    EXPECT_EQ(mailslot_create(&e, "\\\\.\\mailslot\\plain", 0), MS_E_EXISTS);
    EXPECT_EQ(read_file(slot_dir() + "/plain"), "data");

    // Closing removes the slot's own file only.
    mailslot_close(&a);
    EXPECT_NE(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(mailslot_open(SERVER_PATH, &t), MS_E_NOT_FOUND);
    // The failed create above left b usable, and the path is free again now that its first owner
    // has closed.
    ASSERT_EQ(mailslot_create(&b, SERVER_PATH, 0), MS_OK);
    {
        mailslot old;
        ASSERT_EQ(mailslot_create(&old, "\\\\.\\mailslot\\other", 0), MS_OK);
        // The destructor closes the old slot at the end of this block. It now holds b's path, so a
        // close that removed whatever lies there would delete the socket of a live slot.
        std::strcpy(old.m_path, b.m_path);  // as if the old slot had lived at b's path
    }
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << "a newer slot's file survives the older one's close";
}

TEST_F(MailslotTest, RemoteChannelOverLoopback)
{
    mailslot server, reply;
    ASSERT_EQ(mailslot_create(&server, SERVER_PATH, 2000), MS_OK);
    ASSERT_EQ(mailslot_create(&reply, REPLY_PATH, 2000), MS_OK);
    const char* remote = "\\\\127.0.0.1\\mailslot\\sd_dovrel";

    // Off by default: a remote machine cannot be reached.
    mailslot_target t;
    EXPECT_EQ(mailslot_remote_port(), 0);
    EXPECT_EQ(mailslot_open(remote, &t), MS_E_BAD_NETPATH);
    EXPECT_EQ(errno, ENETUNREACH);

    int port = free_udp_port();
    ASSERT_GT(port, 0);
    set_port(port);
    // The new setting takes effect at once, without any call to reload it.
    EXPECT_EQ(mailslot_remote_port(), port);
    in_addr lo{htonl(INADDR_LOOPBACK)};
    // The UDP socket is added to the slot, whose reads then take datagrams from the network.
    ASSERT_EQ(mailslot_listen_remote(&server, &lo, static_cast<uint16_t>(port)), MS_OK);
    // IPv6 beside it, where the machine has it.
    const bool have_v6 = mailslot_listen_remote6(&server, &in6addr_loopback, static_cast<uint16_t>(port)) == MS_OK;

    // An IPv6 host may be written with or without square brackets, and both forms must lead to the
    // same address.
    struct way {
        const char* path;
        int family;
        const char* text;  // of the sender's address
    } ways[] = {{remote, AF_INET, "127.0.0.1"},
                {"\\\\::1\\mailslot\\sd_dovrel", AF_INET6, "::1"},
                {"\\\\[::1]\\mailslot\\sd_dovrel", AF_INET6, "::1"}};
    for (const way& w : ways) {
        if (w.family == AF_INET6 && !have_v6)
            continue;
        SCOPED_TRACE(w.path);
        ASSERT_EQ(mailslot_open(w.path, &t), MS_OK);
        EXPECT_TRUE(t.mt_remote);
        EXPECT_EQ(t.mt_in.sa.sa_family, w.family);
        // The text has 25 characters, and the length of 26 takes in the zero octet after it.
        std::string request("HOST sd_corvikcp status 5\0", 26);
        ASSERT_EQ(mailslot_write_from(&reply, &t, request.data(), request.size()), MS_OK);
        // The reply slot has a separate UDP socket for each address family. The write has to go
        // out through it, because the answer comes back to that socket's port.
        const int mine_fd = w.family == AF_INET6 ? reply.m_udp6 : reply.m_udp;
        ASSERT_GE(mine_fd, 0);

        mailslot_sender from;
        int rc;
        EXPECT_EQ(read_text(&server, 120, &rc, &from), request);
        EXPECT_TRUE(from.ms_remote);
        // A datagram from the network carries no process credentials, so its sender is not trusted
        // even when it comes from this same machine.
        EXPECT_FALSE(from.ms_has_cred);
        EXPECT_FALSE(mailslot_sender_trusted(&from));
        ASSERT_EQ(from.ms_in.sa.sa_family, w.family);
        // ms_to is the address the request was sent to, as opposed to ms_in, where it came from.
        if (w.family == AF_INET)
            EXPECT_EQ(ntohl(from.ms_to.sin.sin_addr.s_addr), INADDR_LOOPBACK);
        else
            EXPECT_TRUE(IN6_IS_ADDR_LOOPBACK(&from.ms_to.sin6.sin6_addr));
        sockaddr_storage mine{};
        socklen_t len = sizeof mine;
        ASSERT_EQ(getsockname(mine_fd, reinterpret_cast<sockaddr*>(&mine), &len), 0);
        const uint16_t mine_port = reinterpret_cast<const sockaddr_in*>(&mine)->sin_port;  // same place in both
        // Both ports are in network byte order and can be compared directly; the text below needs
        // ntohs.
        EXPECT_EQ(from.ms_in.sin.sin_port, mine_port) << "the source port is the reply slot's";
        char text[64];
        mailslot_sender_text(&from, text, sizeof text);
        EXPECT_EQ(std::string(text), std::string(w.text) + " port " + std::to_string(ntohs(mine_port)));

        // The reply comes back from the mailslot port to the requester.
        ASSERT_EQ(mailslot_reply(&server, &from, "Ok", 3), MS_OK);
        mailslot_sender back;
        EXPECT_EQ(read_text(&reply, 160, &rc, &back), std::string("Ok\0", 3));
        EXPECT_TRUE(back.ms_remote);
        // The answer must come from the address and port the request was sent to, or the client
        // could not recognise it.
        EXPECT_TRUE(mailslot_sender_is(&back, &t));
    }
    // After the loop t may hold an IPv6 target, so it is set back to the IPv4 one that the
    // remaining checks use.
    ASSERT_EQ(mailslot_open(remote, &t), MS_OK);
    int rc;
    mailslot_sender back;
    sockaddr_in mine{};
    socklen_t len = sizeof mine;
    ASSERT_EQ(getsockname(reply.m_udp, reinterpret_cast<sockaddr*>(&mine), &len), 0);

    // Oversized remote messages are dropped like local ones.
    std::string big(200, 'x');
    ASSERT_EQ(mailslot_write_from(&reply, &t, big.data(), big.size()), MS_OK);
    read_text(&server, 120, &rc);
    EXPECT_EQ(rc, MS_E_TOO_BIG);

    // A datagram from another port is not the server's answer.
    mailslot stranger;
    ASSERT_EQ(mailslot_create(&stranger, "\\\\.\\mailslot\\stranger", 0), MS_OK);
    mailslot_target to_reply;
    to_reply.mt_remote = true;
    to_reply.mt_in.sin = mine;
    // Just the port is taken from getsockname; the address is set to loopback so that the datagram
    // has a definite destination.
    to_reply.mt_in.sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(mailslot_write_from(&stranger, &to_reply, "Ok", 3), MS_OK);
    // The read delivers the stranger's "Ok" like any other message and does not filter by sender.
    // Telling it from a real answer is left to the caller, through mailslot_sender_is: the address
    // is the same as the server's, but the port differs.
    EXPECT_EQ(read_text(&reply, 160, &rc, &back), std::string("Ok\0", 3));
    EXPECT_FALSE(mailslot_sender_is(&back, &t));
}

}  // namespace
