// The control applet under Qt's offscreen platform: dialog 103 against a
// stand-in server on the control slot (the state display in every column,
// the buttons and their messages, the Server field's blank-like rule, the
// NoLog check box, the 100-line message list, Start and Restart of a
// stand-in program), against the real zonod95 (the state display running,
// stopped and remote; Start, Stop and Restart), the library CORVIK.cpl
// through the control panel's loader, and screenshots.
#include "corvik_dialog.h"
#include "cpl_host.h"
#include "dialog_test_util.h"
#include "free_port.h"
#include "panel_window.h"

#include "compat/mailslot.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <mutex>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace dialogtest;

namespace {

// Four lines in one reply. The dialog splits them at the newlines and puts its own heading first,
// which makes the five entries of STATUS_LINES. The blanks before the newlines count in the
// comparison.
const char STATUS_REPLY[] = "zonod95 0.1\nQuery log off! \nNoLog Flag off! \nDebuging Off!";
const QStringList STATUS_LINES = {"Status of Domain Name Service:", "zonod95 0.1", "Query log off! ",
                                  "NoLog Flag off! ", "Debuging Off!"};
const QStringList STOPPED_LINES = {"Name Server stopped. ", "Warning: if the remote server is running Windows NT",
                                   " This command will be ignored!"};

// The server's side of the control slot: records each request's command
// word and replies "Ok", the status text, or what replies says (no entry
// in replies for a word: the default; an empty optional: no reply).
class fake_server {
public:
    // Port 0 leaves the server on the local slot alone. The thread starts only when all set-up
    // steps succeeded, so a test must check ok before it relies on an answer.
    explicit fake_server(uint16_t remote_port = 0)
    {
        ok = mailslot_create(&m_slot, "\\\\.\\mailslot\\sd_dovrel", 50) == MS_OK;
        if (ok && remote_port != 0) {
            in_addr lo{htonl(INADDR_LOOPBACK)};
            ok = mailslot_listen_remote(&m_slot, &lo, remote_port) == MS_OK;
        }
        if (ok)
            m_thread = std::thread([this] { serve(); });
    }
    // The thread reads m_slot until it sees m_quit, which it checks between reads, so it has to be
    // joined before the slot is closed.
    ~fake_server()
    {
        m_quit = true;
        if (m_thread.joinable())
            m_thread.join();
        mailslot_close(&m_slot);
    }
    // Replaces the answer to one command word from the next request on. The lock is needed because
    // serve() looks the word up on its own thread.
    void reply(const std::string& word, std::optional<std::string> text)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_replies[word] = std::move(text);
    }
    // Returns a copy made under the lock, as the serving thread may append at the same time.
    QStringList words()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_words;
    }
    bool ok = false;

private:
    // The command word is the third blank-separated field of a request; a shorter request counts
    // as an empty word. The word is recorded before the reply goes out, so a test that has its
    // reply finds the word in words().
    void serve()
    {
        while (!m_quit) {
            char buf[512];
            mailslot_sender from{};
            // One byte of the buffer stays free for the NUL added below. A negative result leads
            // back to the check of m_quit.
            const int n = mailslot_read(&m_slot, buf, sizeof buf - 1, &from);
            if (n < 0)
                continue;
            buf[n] = '\0';
            const QStringList fields = QString::fromLatin1(buf).split(' ', Qt::SkipEmptyParts);
            const std::string word = fields.size() >= 3 ? fields[2].toStdString() : "";
            // An entry in m_replies overrides this default, even when the entry is empty: text is
            // then empty too and nothing is sent, which makes the caller run into its time limit.
            std::optional<std::string> text = word == "status" ? STATUS_REPLY : "Ok";
            {
                std::lock_guard<std::mutex> g(m_lock);
                m_words << QString::fromStdString(word);
                if (auto it = m_replies.find(word); it != m_replies.end())
                    text = it->second;
            }
            if (text)
                (void)mailslot_reply(&m_slot, &from, text->c_str(), text->size() + 1);
        }
    }
    mailslot m_slot;
    std::thread m_thread;
    std::atomic<bool> m_quit{false};
    std::mutex m_lock;
    std::map<std::string, std::optional<std::string>> m_replies;
    QStringList m_words;
};

// True when something has bound the UDP port on 127.0.0.1.
bool udp_port_in_use(uint16_t port)
{
    const int u = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // errno is read before close() can change it. A bind that fails for another reason does not
    // count as the port being in use.
    const bool in_use = ::bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == EADDRINUSE;
    ::close(u);
    return in_use;
}

// The condition is tried before the clock, so one that already holds succeeds at once. qWait runs
// the event loop, which lets the dialog go on working between the tries, 50 ms apart.
bool wait_until(const std::function<bool()>& pred, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms)
            return false;
        QTest::qWait(50);
    }
    return true;
}

// kill() with signal 0 also succeeds for a process that has ended but was not yet collected by its
// parent, so the state letter in /proc decides: Z counts as dead. Zero and negative numbers are
// refused first, as kill() takes them for process groups.
bool process_alive(pid_t pid)
{
    if (pid <= 0 || ::kill(pid, 0) != 0)
        return false;
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The program name stands in parentheses and may itself contain one, so the last ')' is
    // searched: in "12 (a) b) S 1" the state letter S stands two characters after it.
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) != "Z";
}

}  // namespace

// Each test runs in a temporary Windows folder and system folder that init() makes known through
// the environment. A test first writes the registry file and starts its server, then calls
// open_dialog(), because the dialog reads the settings and asks for the server's status while it
// starts. run() clicks a control and returns the new message lines; cleanup() undoes everything.
class CorvikDialogTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_windir, m_sysdir;
    std::unique_ptr<DovrelDialog> m_dialog;
    std::vector<pid_t> m_servers;  // zonod95 processes this test started, by their PID files

    // Replaces the whole file, so values left out are gone. Each value is a finished line in
    // REGEDIT4 notation, where a backslash inside a string must be doubled.
    void registry(const QStringList& values, const char* key = "SOFTWARE\\DomainNameService\\Parameters")
    {
        QFile f(m_windir + "/REGISTRY.REG");
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\" + QString(key) + "]\n" + values.join('\n') + "\n").toUtf8());
    }
    QString registry_text() const
    {
        QFile f(m_windir + "/REGISTRY.REG");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // A new dialog 103, started; its waits as the environment scales them,
    // or reply_ms for the reply when given.
    DovrelDialog* open_dialog(int reply_ms = 0)
    {
        // Destroys the old dialog first; the assignment below alone would construct the new one
        // while the old still existed.
        m_dialog.reset();
        m_dialog = std::make_unique<DovrelDialog>(nullptr);
        // Has to precede DLG_INITDIALOG, since the status request sent during the start already
        // uses this wait.
        if (reply_ms > 0)
            m_dialog->state().waits.cw_reply = reply_ms;
        (void)DovrelDlgProc(m_dialog.get(), DLG_INITDIALOG, 0, -1);
        m_dialog->show();
        return m_dialog.get();
    }
    QStringList lines() const
    {
        QStringList out;
        for (int i = 0; i < m_dialog->messages()->count(); ++i)
            out << m_dialog->messages()->item(i)->text();
        return out;
    }
    // The lines added by a command.
    QStringList run(int id)
    {
        // Commands finish within the click, so the lines after the old count are the new ones.
        // This holds while the list is not full: at 100 lines the count no longer grows and the
        // result is empty, and a click that takes it from 96 to 100 returns four lines of five. A
        // disabled button yields no lines.
        const int before = m_dialog->messages()->count();
        // A Qt check box takes clicks on its mark and text, which the centre of a wide control can
        // miss; a point near the corner hits both kinds of button.
        if (auto* b = qobject_cast<QAbstractButton*>(m_dialog->control(id)))
            QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(4, 4));
        return lines().mid(before);
    }
    bool enabled(int id) const { return m_dialog->control(id)->isEnabled(); }
    // Both radio buttons must agree, so a false result does not by itself prove that Stopped is
    // checked.
    bool shows_running() const
    {
        return static_cast<QRadioButton*>(m_dialog->control(CVK_RUNNING))->isChecked() &&
               !static_cast<QRadioButton*>(m_dialog->control(CVK_STOPPED))->isChecked();
    }
    QLineEdit* field(int id) const { return static_cast<QLineEdit*>(m_dialog->control(id)); }
    void set_server(const QString& text)
    {
        field(CVK_SERVER)->setText(text);
        run(CVK_SET_SERVER);
    }

    // ---- the real server ----
    QString server_binary() const { return QString(qgetenv("ZONOD_BUILD_DIR")) + "/zonod/zonod95"; }
    QString slot_path() const { return m_sysdir + "/MAILSLOT/sd_dovrel"; }
    // Finds out by opening the slot as a sender, without sending a request, so a server that is
    // listening records nothing.
    bool slot_open() const
    {
        mailslot_target t;
        return mailslot_open("\\\\.\\mailslot\\sd_dovrel", &t) == MS_OK;
    }
    // The first field of the PID file; 0 when the file is missing or does not begin with a number,
    // which callers treat as no server.
    pid_t server_pid() const
    {
        QFile f(m_windir + "/ZONOD.PID");
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        return pid_t(f.readAll().trimmed().split(' ').value(0).toInt());
    }
    // The log lies in the system folder made for this test, so a line from an earlier test cannot
    // satisfy the search.
    bool server_ready() const
    {
        QFile f(m_sysdir + "/zonod95.log");
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("Ready to answer queries.");
    }
    // Boot file, zone and a wrapper that runs zonod95 on port; its path.
    QString prepare_server(uint16_t port)
    {
        // The boot file names the folder and one small zone. Both files are flushed when their
        // QFile objects go out of scope at the return, before the caller can start the server.
        QFile boot(m_windir + "/ZONOD.BOOT");
        boot.open(QIODevice::WriteOnly);
        boot.write(("directory " + m_windir + "\nprimary corvik.test db.corvik\n").toUtf8());
        QFile zone(m_windir + "/db.corvik");
        zone.open(QIODevice::WriteOnly);
        zone.write(
            "$TTL 3600\n@ IN SOA ns.corvik.test. admin.corvik.test. 1 3600 600 86400 300\n"
            "  IN NS ns.corvik.test.\nns IN A 127.0.0.1\n");
        const QString wrapper = m_root->filePath("zonod95");
        QFile w(wrapper);
        w.open(QIODevice::WriteOnly);
        // The wrapper is needed because the dialog is given just a program path, while the server
        // must get its port as an argument. With exec the shell turns into the server and no extra
        // process stays behind.
        w.write(("#!/bin/sh\nexec '" + server_binary() + "' -p " + QString::number(port) + "\n").toUtf8());
        // Closing writes out the buffered script, and a file still open for writing may be refused
        // when it is run.
        w.close();
        w.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return wrapper;
    }
    // Must follow each start of the real server: the PID file names the latest one, while
    // end_servers() has to know them all. A number already noted is not added twice.
    void remember_server()
    {
        const pid_t pid = server_pid();
        if (pid > 0 && std::find(m_servers.begin(), m_servers.end(), pid) == m_servers.end())
            m_servers.push_back(pid);
    }
    // Starts the real server directly; false when it does not get ready.
    bool start_server(const QString& wrapper)
    {
        // Success here means just that the wrapper was launched, so the log line and the PID file
        // are awaited as well, for up to 20 seconds.
        if (!QProcess::startDetached(wrapper, {}, m_windir))
            return false;
        const bool ready = wait_until([this] { return server_ready() && server_pid() > 0; }, 20000);
        // Done even when the wait failed, so that a server which came up halfway is still ended in
        // cleanup().
        remember_server();
        return ready;
    }
    // Whether the real server serves the control slot; the test skips
    // itself when it does not.  The server is left running when it does.
    bool control_channel_or_skip(const QString& wrapper, bool keep)
    {
        // A missing program, a server that does not get ready and a missing slot all give false,
        // and the calling test then skips itself.
        if (!QFileInfo(server_binary()).isExecutable()) {
            qWarning("zonod95 not built at %s", qPrintable(server_binary()));
            return false;
        }
        if (!start_server(wrapper)) {
            qWarning("zonod95 did not get ready");
            return false;
        }
        const bool slot = wait_until([this] { return slot_open(); }, 3000);
        // With keep false the server has served its purpose once the slot was seen; it is ended so
        // that the test can begin in the stopped state.
        if (!slot || !keep)
            end_servers();
        return slot;
    }
    // Asks each server to end with SIGTERM, gives it 10 seconds and then uses SIGKILL. One that
    // has already gone gets no signal and costs no waiting.
    void end_servers()
    {
        for (pid_t pid : m_servers) {
            if (process_alive(pid))
                ::kill(pid, SIGTERM);
            if (!wait_until([pid] { return !process_alive(pid); }, 10000))
                ::kill(pid, SIGKILL);
        }
        m_servers.clear();
    }

private slots:
    // Qt Test calls this before each test function and before each row of a data-driven one, so
    // settings changed by one row do not reach the next.
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        m_windir = m_root->filePath("win");
        m_sysdir = m_root->filePath("sys");
        QVERIFY(QDir().mkpath(m_windir) && QDir().mkpath(m_sysdir));
        qputenv("windir", m_windir.toUtf8());
        qputenv("ZONOD_SYSTEM_DIR", m_sysdir.toUtf8());
        qputenv("TMPDIR", m_root->path().toUtf8());
        qputenv("ZONOD_COMPUTER_NAME", "CorvikHost");
        qputenv("CORVIK_WAIT_PERCENT", "10");
        // Removes values that the calling environment may hold, and the ZONOD_IS_NT that some
        // state_display rows set.
        qunsetenv("ZONOD_MAILSLOT_DIR");
        qunsetenv("ZONOD_IS_NT");
        registry({"\"Editor\"=\"/bin/true\""});
    }

    // Runs after failed tests too. The folder goes last, since the dialog and the servers have
    // their files in it.
    void cleanup()
    {
        m_dialog.reset();
        end_servers();
        m_root.reset();
    }

    // Each character of buttons stands for one control, in the order named below: "10011" means
    // Start, Edit Log and the NoLog box enabled, Stop and Restart disabled.
    void state_display_data()
    {
        QTest::addColumn<bool>("serving");
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("nt");
        QTest::addColumn<bool>("running");
        // start, stop, restart, edit log, NoLog box
        QTest::addColumn<QString>("buttons");
        QTest::newRow("running, local") << true << "" << false << true << "01111";
        QTest::newRow("stopped, local") << false << "" << false << false << "10011";
        // For a remote server Stop alone is enabled, whether or not the server answers.
        QTest::newRow("running, remote") << true << "\\\\127.0.0.1" << false << true << "01000";
        QTest::newRow("stopped, remote") << false << "\\\\127.0.0.1" << false << false << "01000";
        // The computer name is CorvikHost and the comparison minds the case, so this spelling gets
        // the buttons of a remote server.
        QTest::newRow("running, local name in lower case") << true << "\\\\corvikhost" << false << true << "01000";
        QTest::newRow("running, NT") << true << "" << true << true << "01001";
        QTest::newRow("stopped, NT") << false << "" << true << false << "01001";
    }

    void state_display()
    {
        QFETCH(bool, serving);
        QFETCH(QString, server);
        QFETCH(bool, nt);
        QFETCH(bool, running);
        QFETCH(QString, buttons);
        const uint16_t port = test_free_port();
        // The registry text doubles the backslashes of the server name and holds the port as eight
        // hex digits: 5353 becomes 000014e9.
        registry({"\"Editor\"=\"/bin/true\"", "\"Server\"=\"" + QString(server).replace("\\", "\\\\") + "\"",
                  "\"MailslotPort\"=dword:" + QString::number(port, 16).rightJustified(8, '0')});
        if (nt)
            qputenv("ZONOD_IS_NT", "1");
        std::unique_ptr<fake_server> srv;
        if (serving) {
            // The server has to be up before the dialog opens, because the state shown at first
            // comes from the status request sent then.
            srv = std::make_unique<fake_server>(port);
            QVERIFY(srv->ok);
        }
        open_dialog();
        QCOMPARE(lines().value(0), QString("Ready for Request"));
        QCOMPARE(shows_running(), running);
        QString got;
        for (int id : {CVK_START, CVK_STOP, CVK_RESTART, CVK_EDIT_LOG, CVK_NOLOG_BOX})
            got += enabled(id) ? '1' : '0';
        QCOMPARE(got, buttons);
        QCOMPARE(field(CVK_SERVER)->text(), server);
        QCOMPARE(field(CVK_EDITOR)->text(), QString("/bin/true"));
        if (serving)
            QCOMPARE(srv->words(), QStringList{"status"});  // the quiet probe
        // A notification of another control repeats the state display.
        QTest::mouseClick(static_cast<QRadioButton*>(m_dialog->control(running ? CVK_STOPPED : CVK_RUNNING)),
                          Qt::LeftButton);
        // The click went to the wrong radio button, yet the display still tells the server's
        // state: the user cannot change it by hand.
        QCOMPARE(shows_running(), running);
    }

    void buttons_send_their_commands()
    {
        fake_server srv;
        QVERIFY(srv.ok);
        open_dialog();
        const struct {
            int id;
            const char* word;
            QStringList lines;
        } rows[] = {
            {CVK_STATUS, "status", STATUS_LINES},
            {CVK_RELOAD, "reload", {"Database reloaded."}},
            {CVK_TRACE, "trace", {"Tracing Level Incremented."}},
            {CVK_TRACE_OFF, "notrace", {"Tracing turned off."}},
            {CVK_QUERYLOG, "querylog", {"Query Logging toggled."}},
            {CVK_DISABLE_LOGGING, "nolog", {"NoLog Flag Enabled."}},
            {CVK_ENABLE_LOGGING, "log", {"NoLog Flag Cleared."}},
            {CVK_DUMPDB, "dumpdb", {"Database dumped to file 'zondump.db'."}},
            {CVK_STATS, "stats", {"Current Stats. written to file 'zonod.sts'."}},
            {CVK_STOP, "stop", STOPPED_LINES},
        };
        // Begins with the status request of the dialog's start. Since the whole list is compared
        // after each row, a command that sent a second request would fail the test as well.
        QStringList words = {"status"};
        for (const auto& r : rows) {
            QCOMPARE(run(r.id), r.lines);
            words << r.word;
            QVERIFY(wait_until([&] { return srv.words() == words; }, 2000));
        }
        QVERIFY(!shows_running());                                        // Stop shows Stopped
        QVERIFY(!QFileInfo::exists(m_sysdir + "/MAILSLOT/sd_corvikcp"));  // every exchange closed
        // The registry names /bin/true as the editor; it ends at once, and Edit Log adds no line
        // to the list.
        QCOMPARE(run(CVK_EDIT_LOG), QStringList{});
        // A reply that does not begin with Ok, and none at all.
        srv.reply("reload", "No");
        // The server's text appears in both lines, once from the exchange and once from the
        // command that needed it.
        QCOMPARE(run(CVK_RELOAD), (QStringList{"reload Command Failed: (received invalid respose = No)!",
                                               "Reload request failed: No  0"}));
        srv.reply("trace", std::nullopt);
        const QStringList none = run(CVK_TRACE);
        QCOMPARE(none.value(0), QString("trace Command Failed: (trying to get response) 110!"));
        // Only the start is compared; the first line above already pins down the kind of failure.
        QVERIFY(none.value(1).startsWith("Trace request failed: "));
        srv.reply("status", std::nullopt);
        run(CVK_STATUS);
        QVERIFY(!shows_running());
        QVERIFY(enabled(CVK_START));
    }

    // The box starts from the stored value 1. Clearing it sends "log" and stores 0, setting it
    // sends "nolog" and stores 1. The file is read right after each click, so the value has to be
    // written before the click returns.
    void nolog_check_box_is_stored()
    {
        fake_server srv;
        QVERIFY(srv.ok);
        registry({"\"Editor\"=\"/bin/true\"", "\"NoLogFlagSet\"=dword:00000001"});
        open_dialog();
        auto* box = static_cast<QCheckBox*>(m_dialog->control(CVK_NOLOG_BOX));
        QVERIFY(box->isChecked());
        QCOMPARE(run(CVK_NOLOG_BOX), QStringList{"NoLog Flag Cleared."});
        QVERIFY(registry_text().contains("\"NoLogFlagSet\"=dword:00000000"));
        QCOMPARE(run(CVK_NOLOG_BOX), QStringList{"NoLog Flag Enabled."});
        QVERIFY(registry_text().contains("\"NoLogFlagSet\"=dword:00000001"));
        QVERIFY(wait_until([&] { return srv.words() == QStringList({"status", "log", "nolog"}); }, 2000));
    }

    // A text counts as blank when it has fewer than three characters or begins with two blanks:
    // the field is emptied and the server taken as local, though the registry keeps what was
    // typed. The stored column is the file's notation, hence its doubled backslashes.
    void server_field_blank_like_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("local");
        QTest::newRow("empty") << ""
                               << ""
                               << "" << true;
        QTest::newRow("one character") << "x"
                                       << ""
                                       << "x" << true;
        QTest::newRow("two characters") << "ab"
                                        << ""
                                        << "ab" << true;
        QTest::newRow("two blanks first") << "  \\\\elsewhere"
                                          << ""
                                          << "  \\\\\\\\elsewhere" << true;
        QTest::newRow("three characters") << "abc"
                                          << "abc"
                                          << "abc" << false;
        QTest::newRow("another machine") << "\\\\elsewhere"
                                         << "\\\\elsewhere"
                                         << "\\\\\\\\elsewhere" << false;
        // The two leading backslashes and the exact computer name make the machine local; the next
        // row shows that another case makes it remote.
        QTest::newRow("this machine by name") << "\\\\CorvikHost"
                                              << "\\\\CorvikHost"
                                              << "\\\\\\\\CorvikHost" << true;
        QTest::newRow("this machine in lower case") << "\\\\corvikhost"
                                                    << "\\\\corvikhost"
                                                    << "\\\\\\\\corvikhost"
                                                    << false;
    }

    void server_field_blank_like()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(QString, stored);
        QFETCH(bool, local);
        open_dialog();  // nothing serves: Stopped
        set_server(typed);
        QCOMPARE(lines().last(), QString("Ready for Request"));
        QCOMPARE(field(CVK_SERVER)->text(), shown);
        QVERIFY2(registry_text().contains("\"Server\"=\"" + stored + "\""), qPrintable(registry_text()));
        QCOMPARE(m_dialog->state().is_local, local);
        // With nothing serving, being local is all that decides these three controls.
        QCOMPARE(enabled(CVK_START), local);
        QCOMPARE(enabled(CVK_EDIT_LOG), local);
        QCOMPARE(enabled(CVK_NOLOG_BOX), local);
        // Holds in each row: a local server is stopped and has nothing to restart, and for a
        // remote one the button is off anyway.
        QVERIFY(!enabled(CVK_RESTART));
        // A blank-like text stored by hand is cleared at the next start.
        if (shown.isEmpty() && !typed.isEmpty()) {
            open_dialog();
            QCOMPARE(field(CVK_SERVER)->text(), QString());
            QVERIFY(registry_text().contains("\"Server\"=\"\""));
        }
    }

    void message_list_keeps_100_lines()
    {
        fake_server srv;
        QVERIFY(srv.ok);
        open_dialog();
        QListWidget* list = m_dialog->messages();
        for (int i = 0; i < 19; ++i)  // 5 lines each, after "Ready for Request"
            run(CVK_STATUS);
        // The opening line and 19 times 5 status lines: 1 + 95 = 96.
        QCOMPARE(list->count(), 96);
        QCOMPARE(list->item(0)->text(), QString("Ready for Request"));
        run(CVK_STATUS);
        // The 20th status would make 101 lines, so one is dropped from the top: "Ready for
        // Request". The list now holds exactly 20 status blocks of five.
        QCOMPARE(list->count(), 100);
        // The dialog's state keeps the lines as well, and its copy has to be cut together with the
        // list shown.
        QCOMPARE(int(m_dialog->state().list.cl_lines.size()), 100);
        QCOMPARE(list->item(0)->text(), STATUS_LINES[0]);  // the oldest line went
        run(CVK_STATUS);
        QCOMPARE(list->count(), 100);
        // Five lines came and five went, so the top is again the heading of a block. The newest
        // line, row 99, is the one selected.
        QCOMPARE(list->item(0)->text(), STATUS_LINES[0]);
        QCOMPARE(list->currentRow(), 99);
        QVERIFY(list->item(99)->isSelected());
        QCOMPARE(list->item(99)->text(), QString("Debuging Off!"));
        // Set (editor) stores the text and shows nothing.
        field(CVK_EDITOR)->setText("gedit --wait");
        QCOMPARE(run(CVK_SET_EDITOR), QStringList{});
        QVERIFY(registry_text().contains("\"Editor\"=\"gedit --wait\""));
    }

    void start_and_restart_a_stand_in_program()
    {
        // A stand-in zonod95 that serves the slot until "stop".
        const QString records = m_root->filePath("records");
        QVERIFY(QDir().mkpath(records));
        const QString script = m_root->filePath("fake-zonod95");
        QFile w(script);
        QVERIFY(w.open(QIODevice::WriteOnly));
        w.write(("#!/bin/sh\nexec /usr/bin/python3 '" + QString(qgetenv("ZONOD_SOURCE_DIR")) +
                 "/tests/blackbox/corviktest.py' fake-zonod '" + records + "'\n")
                    .toUtf8());
        w.close();
        w.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Set before open_dialog(), since a new dialog takes its waits from the environment.
        qputenv("CORVIK_WAIT_PERCENT", "30");
        open_dialog();
        QVERIFY(!shows_running());
        // Points the dialog at the script instead of the real server; snprintf cuts a path that
        // would not fit the fixed buffer.
        std::snprintf(m_dialog->state().server_program, sizeof m_dialog->state().server_program, "%s",
                      script.toUtf8().constData());
        m_dialog->state().waits.cw_idle = 15000;  // until the stand-in serves its slot, however slow
        QCOMPARE(run(CVK_START), QStringList{"Name Server Started."});
        QVERIFY(shows_running());
        QVERIFY(!enabled(CVK_START) && enabled(CVK_STOP) && enabled(CVK_RESTART));
        // The button is disabled now; its command still finds the server running.
        (void)DovrelDlgProc(m_dialog.get(), DLG_COMMAND, CVK_START, 0);
        QCOMPARE(lines().last(), QString("Domain Name Service already running!"));
        QCOMPARE(run(CVK_RESTART), (QStringList{"Server stop signal sent...waiting for shutdown...",
                                                "Starting up server... Waiting for acknowledgement...",
                                                "Name Server Restarted."}));
        // One record from Start and one from Restart, which shows that Restart really ran the
        // program a second time.
        QCOMPARE(QDir(records).entryList({"*.json"}).size(), 2);
        QCOMPARE(run(CVK_STOP), STOPPED_LINES);
        // The lines of Stop appear once the request is answered; the program may need a little
        // longer to give up its slot.
        QVERIFY(wait_until([this] { return !slot_open(); }, 10000));
        QVERIFY(!shows_running());
        QVERIFY(enabled(CVK_START) && !enabled(CVK_STOP) && !enabled(CVK_RESTART));
        // Without a program to start.
        std::snprintf(m_dialog->state().server_program, sizeof m_dialog->state().server_program, "%s",
                      m_root->filePath("missing").toUtf8().constData());
        // Start is enabled again at this point, as checked above; a disabled button would ignore
        // the click and leave no lines to compare. The error code 2 is that of a missing file.
        const QStringList failed = run(CVK_START);
        QCOMPARE(failed.value(0), QString("Startup of zonod95.exe failed errorcode = 2 (FILE_NOT_FOUND)"));
        QCOMPARE(failed.last(), QString("Unable to start the Domain Name Service: 2 (No such file or directory)"));
    }

    // ---- against the real server ----

    void real_server_state_display()
    {
        // The port goes into the registry before the server and the dialog start. Whether the
        // server listens on it is found out further down.
        const uint16_t mailslot_port = test_free_port();
        registry({"\"Editor\"=\"/bin/true\"",
                  "\"MailslotPort\"=dword:" + QString::number(mailslot_port, 16).rightJustified(8, '0')});
        const QString wrapper = prepare_server(test_free_port());
        // The server is kept running here, because the first state to be shown is the running one.
        if (!control_channel_or_skip(wrapper, true))
            QSKIP("zonod95 serves no control slot (its control channel is not in this build)");
        // The real server reads its slot every few seconds: the applet's own reply wait.
        open_dialog(7000);
        QVERIFY(shows_running());
        QVERIFY(!enabled(CVK_START) && enabled(CVK_STOP) && enabled(CVK_RESTART) && enabled(CVK_EDIT_LOG));
        const QStringList status = run(CVK_STATUS);
        QCOMPARE(status.value(0), QString("Status of Domain Name Service:"));
        // The rest of the line belongs to the real program and may differ, so its beginning is
        // enough.
        QVERIFY2(status.value(1).startsWith("zonod95"), qPrintable(status.join('|')));

        // Remote: the same server over the mailslot port, when it listens
        // there.  From this machine it takes no request that way (any local
        // user could send one): the local slot is the way.
        set_server("\\\\127.0.0.1");
        QVERIFY(!m_dialog->state().is_local);
        QVERIFY(!enabled(CVK_START) && !enabled(CVK_RESTART) && !enabled(CVK_EDIT_LOG));
        if (udp_port_in_use(mailslot_port)) {
            // No reply is expected on this path, so the wait is cut to 1.5 seconds. It goes back
            // to 7 seconds afterwards, which the local slot needs.
            m_dialog->state().waits.cw_reply = 1500;
            QCOMPARE(run(CVK_STATUS).value(0), QString("status Command Failed: (trying to get response) 110!"));
            // The display follows the last exchange: without an answer it shows Stopped although
            // the server is still running.
            QVERIFY(!shows_running());
            m_dialog->state().waits.cw_reply = 7000;
        } else {
            qWarning("zonod95 does not listen on the mailslot port: the remote state is not checked");
        }

        // Stopped: the local server told to stop (seen running first: the
        // refused remote status left the Stop button off).
        set_server("");
        QCOMPARE(run(CVK_STATUS).value(0), QString("Status of Domain Name Service:"));
        QCOMPARE(run(CVK_STOP), STOPPED_LINES);
        const pid_t pid = server_pid();
        // The server answers the request before it has ended, so the process itself is awaited
        // before a new dialog asks for the state.
        QVERIFY(wait_until([pid] { return !process_alive(pid); }, 20000));
        open_dialog(7000);
        QVERIFY(!shows_running());
        // A stopped local server still leaves its log to read, so Edit Log stays enabled.
        QVERIFY(enabled(CVK_START) && !enabled(CVK_STOP) && !enabled(CVK_RESTART) && enabled(CVK_EDIT_LOG));
    }

    void real_server_start_stop_restart()
    {
        const QString wrapper = prepare_server(test_free_port());
        // This first start just proves that the control slot works; the server is ended again, so
        // the dialog opens in the stopped state and its own Start is put to the test.
        if (!control_channel_or_skip(wrapper, false))
            QSKIP("zonod95 serves no control slot (its control channel is not in this build)");
        open_dialog(7000);
        QVERIFY(!shows_running());
        corvik_state& s = m_dialog->state();
        std::snprintf(s.server_program, sizeof s.server_program, "%s", wrapper.toUtf8().constData());
        s.waits.cw_start = 500;
        s.waits.cw_shutdown = 7000;
        s.waits.cw_idle = 10000;

        QCOMPARE(run(CVK_START), QStringList{"Name Server Started."});
        remember_server();
        const pid_t first = server_pid();
        QVERIFY(process_alive(first));
        QVERIFY(shows_running());

        QCOMPARE(run(CVK_RESTART), (QStringList{"Server stop signal sent...waiting for shutdown...",
                                                "Starting up server... Waiting for acknowledgement...",
                                                "Name Server Restarted."}));
        remember_server();
        const pid_t second = server_pid();
        // A new process number together with the end of the old process shows that Restart
        // replaced the server and did not just report success.
        QVERIFY(second != first && process_alive(second));
        QVERIFY(!process_alive(first));

        QCOMPARE(run(CVK_STOP), STOPPED_LINES);
        QVERIFY(wait_until([second] { return !process_alive(second); }, 20000));
        QVERIFY(!shows_running());
        QVERIFY(enabled(CVK_START));
    }

    // ---- the library and the control panel ----

    void control_panel_loads_the_applet()
    {
        cpl_panel panel;
        std::string error;
        // Goes through the same loader as the control panel, so the library's entry point is found
        // and asked for its applets. One module with one applet must result.
        QCOMPARE(cpl_load(&panel, CORVIK_CPL_PATH, &error), 0);
        QCOMPARE(panel.cp_modules.size(), size_t(1));
        QCOMPARE(panel.cp_modules[0].cm_count, 1);
        QCOMPARE(panel.cp_applets.size(), size_t(1));
        const cpl_newinfo& info = panel.cp_applets[0].ca_info;
        QCOMPARE(info.ni_size, 244u);
        QCOMPARE(info.ni_flags, 0u);
        QCOMPARE(info.ni_help_context, 0u);
        QCOMPARE(info.ni_data, 0u);
        QCOMPARE(info.ni_icon, 100u);
        QCOMPARE(QString(info.ni_name), QString("DNS Controller (MAILSLOT-WIN95)"));
        QCOMPARE(QString(info.ni_info), QString("Control the WIN95\\(NT MAILSLOT) DOVREL Domain Name Service"));
        QCOMPARE(QString(info.ni_help_file), QString());
        // The lookup gives an applet's index, 0 for the only one here, or -1 for an unknown word.
        // The lower-case name is found too, so case does not matter.
        QCOMPARE(cpl_lookup(&panel, "corvik"), 0L);
        QCOMPARE(cpl_lookup(&panel, "dns controller (mailslot-win95)"), 0L);
        QCOMPARE(cpl_lookup(&panel, "other"), -1L);
        const cpl_entry_fn entry = panel.cp_modules[0].cm_entry;
        // Calls the entry point directly: a repeated CPL_INIT must still succeed, and a message it
        // does not know, 99, must give 0.
        QCOMPARE(entry(nullptr, CPL_INIT, 0, 0), 1L);  // a second initialisation
        QCOMPARE(entry(nullptr, CPL_GETCOUNT, 0, 0), 1L);
        QCOMPARE(entry(nullptr, CPL_INQUIRE, 0, 0), 0L);
        QCOMPARE(entry(nullptr, 99, 0, 0), 0L);
        QCOMPARE(entry(nullptr, CPL_EXIT, 0, 0), 0L);

        // Double click runs dialog 103 modally over the panel's window.
        ControlPanelWindow window(&panel);
        window.show();
        QString caption;
        QWidget* owner = nullptr;
        // cpl_open() returns only when the modal dialog has closed, so its inspection is queued
        // beforehand and runs inside the dialog's own event loop. Without a modal dialog the
        // caption stays empty and the comparison below fails.
        QTimer::singleShot(0, [&] {
            QWidget* d = QApplication::activeModalWidget();
            if (d == nullptr)
                return;
            caption = d->windowTitle();
            owner = d->parentWidget();
            if (auto* ok = d->findChild<QPushButton*>(); ok != nullptr) {
                // Pressing OK ends the modal loop; without it cpl_open() would go on waiting.
                for (QPushButton* b : d->findChildren<QPushButton*>())
                    if (b->text() == "OK")
                        b->click();
            }
        });
        QCOMPARE(cpl_open(&panel, 0, &window), 0L);
        QCOMPARE(caption, QString(dovrel_caption()));
        QCOMPARE(owner, static_cast<QWidget*>(&window));
        screenshot(&window, "controlpanel");
        cpl_release(&panel);

        std::string why;
        // A library that cannot be loaded gives -1 and a text that says why, rather than an empty
        // message.
        QCOMPARE(cpl_load(&panel, "/nonexistent/X.cpl", &why), -1);
        QVERIFY(!why.empty());
    }

    void screenshots()
    {
        fake_server srv;
        QVERIFY(srv.ok);
        open_dialog();
        // The picture shows seven lines: the opening one, five of the status and one of the
        // reload.
        run(CVK_STATUS);
        run(CVK_RELOAD);
        screenshot(m_dialog.get(), "corvik-dialog");
    }
};

// Creates the QApplication that the widgets need and runs the private slots as tests, pairing each
// with the _data slot of the same name. The moc file is included below because the Q_OBJECT class
// is defined in this source file.
QTEST_MAIN(CorvikDialogTest)
#include "test_corvik_dialog.moc"
