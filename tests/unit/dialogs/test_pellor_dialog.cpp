// The lookup tool's dialog under Qt's offscreen platform: the echo of a
// lookup, Show Settings, the server commit before a query, the server
// history from NS records, Copy, Hide and Enlarge, the list's line rules,
// the check boxes and the capture file; screenshots of both windows.
#include "dialog.h"
#include "dialog_test_util.h"
#include "pellor.h"
#include "res_test_util.h"

#include "resolver/res.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace dialogtest;

namespace {

// The separator is compared as a whole string, so its length matters as much as its characters.
// Tests look for it as the last line of a command's output and, in one case, directly above the
// next echo.
const char* const DASHES = "-------------------------------------------------------------------";

// A multimap, because host1.test and zone.test each hold two records. The capitals in NS2 let a
// test see that the history keeps the case it was given. ns.other.test resolves to loopback, so a
// query sent after switching to it still reaches the same responder. nowhere.test is left out on
// purpose, as the name that fails.
std::multimap<std::string, record> test_zone()
{
    return {
        {"host1.test", {T_A, a_data("192.0.2.1")}},
        {"host1.test", {T_MX, mx_data(10, "mail.host1.test")}},
        {"zone.test", {T_NS, wire_name("ns1.zone.test")}},
        {"zone.test", {T_NS, wire_name("NS2.zone.test")}},
        {"ns.other.test", {T_A, a_data("127.0.0.1")}},
    };
}

}  // namespace

// The engine (resolver, default_server, server_port) and the dialog's session state are globals,
// so the tests share them and cannot overlap. Each test calls open_first to set them up, drives
// the window through mouse and key events, then checks the list rows and the globals; cleanup
// tears everything down again.
class PellorDialogTest : public QObject {
    Q_OBJECT

private:
    // One responder serves the whole run; open_first reads its port again for each test.
    std::unique_ptr<zone_responder> m_dns;
    // The directory outlives the single tests, so whatever a test leaves at capture_path is met by
    // the next one.
    QTemporaryDir m_dir;
    // The window that ctl, lines and click act on. Pointers returned by open_first and open_next
    // are borrowed from here and dangle after the next open_next or reset.
    std::unique_ptr<PellorDialog> m_window;

    QString capture_path() const { return m_dir.filePath("pellor.tmp"); }

    // A fresh engine pointed at the responder, a session and its first window.
    PellorDialog* open_first()
    {
        // Engine settings must be in place before the session begins and the window starts,
        // because the controls show them: the timeout field, for example, opens with "1".
        restest::clear_env();
        (void)restest::init_from_text("search test\n");
        pellor_state_reset();
        // One second and one retry keep a failing lookup short. Tests also rely on the exact
        // values, in the "timeout=1 retry=1" settings line and where typing "3" after the "1"
        // gives 13.
        resolver.retrans_time = 1;
        resolver.retry_count = 1;
        server_port = m_dns->port();
        // The address is held in network byte order, hence htonl.
        startup_server_address = na_from_v4(htonl(INADDR_LOOPBACK));
        default_server.name = "localhost";
        default_server.addresses = {startup_server_address};
        std::snprintf(default_server_name, sizeof default_server_name, "localhost");
        dialog_session_begin(capture_path().toUtf8().constData());
        return open_next();
    }
    PellorDialog* open_next()
    {
        // The old window is destroyed before the new one is constructed. Assigning make_unique
        // alone would build the second while the first still existed. What the next window shows
        // of earlier settings therefore comes from state kept outside the window.
        m_window.reset();
        m_window = std::make_unique<PellorDialog>();
        m_window->start();
        m_window->show();
        return m_window.get();
    }
    // Returns a copy taken now; rows added by later clicks need another call.
    QStringList lines() const
    {
        QStringList out;
        for (int i = 0; i < m_window->results()->rowCount(); ++i)
            out << m_window->results()->line(i);
        return out;
    }
    template <class W>
    W* ctl(int id) const
    {
        // The cast gives null both for a control this window lacks and for one of another class.
        // qFatal then ends the whole run, so a test that expects a control to be absent asks
        // control() directly instead.
        auto* w = qobject_cast<W*>(m_window->control(id));
        if (w == nullptr)
            qFatal("no control %d of that kind", id);
        return w;
    }
    QLineEdit* server_edit() const { return ctl<QComboBox>(IDC_SERVER)->lineEdit(); }
    // QAbstractButton is the common base of push buttons and check boxes, so one helper serves
    // both; on a check box a click toggles the state.
    void click(int id) { QTest::mouseClick(ctl<QAbstractButton>(id), Qt::LeftButton); }

private slots:
    // Qt Test runs this once before the first test, and a failure here skips the tests.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_dns = std::make_unique<zone_responder>(test_zone());
    }

    // Qt Test runs this after each test, failed ones included. The window goes first, while the
    // session and resolver it uses still exist. A test may already have reset the window and ended
    // the session itself, so both steps have to tolerate being repeated.
    void cleanup()
    {
        m_window.reset();
        dialog_session_end();
        resolver_reset();
    }

    void lookup_echoes_its_type_and_class()
    {
        open_first();
        choose(ctl<QComboBox>(IDC_TYPE), "MX");
        QCOMPARE(query_type, T_MX);
        QTest::keyClicks(ctl<QLineEdit>(IDC_QUERY_LINE), "host1.test");
        // Typing marks the query as pending, and running it clears the mark.
        QVERIFY(dialog.pending_query);
        click(IDC_QUERY);
        QVERIFY(!dialog.pending_query);
        const QStringList l = lines();
        QVERIFY2(l.size() >= 8, qPrintable(l.join('|')));
        QCOMPARE(l[0], QString("> host1.test [MX IN]"));
        QCOMPARE(l[1], QString(""));
        QCOMPARE(l[2], QString("Server:  localhost"));
        QVERIFY2(l.contains("host1.test     preference = 10, mail exchanger = mail.host1.test"),
                 qPrintable(l.join('|')));
        QCOMPARE(l.last(), QString(DASHES));
        // A command's output closes with an empty line and then the separator, so the empty one is
        // second from the end.
        QCOMPARE(l[l.size() - 2], QString(""));
        QCOMPARE(dialog.line_count, int(l.size()));
        // Each command's text reaches the list once: the capture file is empty again.
        QFileInfo capture(capture_path());
        QVERIFY(capture.exists());
        QCOMPARE(capture.size(), qint64(0));

        // Enter in the Query line runs it; a list of a zone and finger echo
        // without type and class; the list scrolls to the new output.
        m_window->add_to_list(std::string(100, '\n').c_str());
        // The 100 newlines add 100 empty rows, so the next echo lands at the old size plus 100:
        // with 8 rows before, rows 8 to 107 are filler and the echo is row 108. The filler also
        // pushes the echo out of the first screenful, so it is visible only if the list scrolled.
        const int before = int(l.size()) + 100;
        ctl<QLineEdit>(IDC_QUERY_LINE)->clear();
        // The trailing space is part of the command and must survive into the echo.
        QTest::keyClicks(ctl<QLineEdit>(IDC_QUERY_LINE), "finger ");
        QTest::keyClick(ctl<QLineEdit>(IDC_QUERY_LINE), Qt::Key_Return);
        QCOMPARE(lines().value(before), QString("> finger "));
        // Scrolled to the new output (as far as the list's end allows).
        QListView* view = m_window->result_view();
        // indexAt gives the topmost visible row, or -1 where there is none, which fails the check
        // too.
        QVERIFY(view->indexAt(QPoint(2, 2)).row() > 50);
        QVERIFY(view->viewport()->rect().contains(view->visualRect(m_window->results()->index(before))));
    }

    void show_settings_lists_before_the_server_block()
    {
        open_first();
        click(IDC_SETTINGS);
        const QStringList l = lines();
        QVERIFY2(!l.isEmpty(), "nothing listed");
        QCOMPARE(l[0], QString("Set options:"));
        const int server = int(l.indexOf("Default Server:  localhost"));
        QVERIFY2(server > l.indexOf(QRegularExpression("^  srchlist=test$")), qPrintable(l.join('|')));
        // Greater than 0 rejects both a missing line (-1) and one in first place, where the
        // heading belongs. The pattern accepts any number of spaces between columns.
        QVERIFY(l.indexOf(QRegularExpression("^  querytype=A +class=IN +timeout=1 +retry=1$")) > 0);
        QCOMPARE(l.last(), QString(DASHES));
    }

    void server_is_committed_before_the_query()
    {
        open_first();
        QTest::keyClicks(ctl<QLineEdit>(IDC_QUERY_LINE), "host1.test");
        // Selecting the text first makes the typed name replace "localhost" instead of being added
        // to it.
        server_edit()->selectAll();
        QTest::keyClicks(server_edit(), "ns.other.test");
        QVERIFY(dialog.pending_server);
        click(IDC_QUERY);
        const QStringList l = lines();
        const int committed = int(l.indexOf("Default Server:  ns.other.test"));
        // The type is A because this test leaves the type box alone.
        const int echo = int(l.indexOf("> host1.test [A IN]"));
        QVERIFY2(committed >= 0 && echo > committed, qPrintable(l.join('|')));
        QCOMPARE(l.mid(echo - 1, 1), QStringList{DASHES});  // the commit's own separator
        QVERIFY(l.contains("Server:  ns.other.test"));
        QCOMPARE(QString(default_server_name), QString("ns.other.test"));
        QCOMPARE(dialog.server_text, std::string("ns.other.test"));
        // The committed name takes the first place in the drop-down list.
        QCOMPARE(ctl<QComboBox>(IDC_SERVER)->itemText(0), QString("ns.other.test"));
        QVERIFY(!dialog.pending_server);

        // A name that does not resolve: the complaint, the old server stays.
        server_edit()->selectAll();
        QTest::keyClicks(server_edit(), "nowhere.test");
        // Enter in the server field commits it without any query being run.
        QTest::keyClick(server_edit(), Qt::Key_Return);
        QVERIFY(lines().contains("*** Can't find address for server nowhere.test: Non-existent host/domain"));
        QCOMPARE(QString(default_server_name), QString("ns.other.test"));
    }

    void ns_records_join_the_server_history()
    {
        open_first();
        choose(ctl<QComboBox>(IDC_TYPE), "NS");
        QTest::keyClicks(ctl<QLineEdit>(IDC_QUERY_LINE), "zone.test");
        click(IDC_QUERY);
        auto* box = ctl<QComboBox>(IDC_SERVER);
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        // The names from the NS answer follow the current server, in their original case, and the
        // selection stays on localhost.
        QCOMPARE(items, (QStringList{"localhost", "ns1.zone.test", "NS2.zone.test"}));
        QCOMPARE(box->currentIndex(), 0);
        // A name that an entry already begins with (in any case) is not added again.
        m_window->add_server_to_history("ns2.ZONE");
        // "ns2.ZONE" is the start of "NS2.zone.test" when case is ignored, so the count stays at
        // 3.
        QCOMPARE(box->count(), 3);
        for (int i = 0; i < 12; ++i)
            m_window->add_server_to_history(qPrintable(QString("h%1.test").arg(i)));
        // Three entries plus twelve new names exceed the limit, and the newest is still at the
        // back, so room is made by dropping older ones. None of the twelve is lost to the prefix
        // rule: "h1.test" is not the start of "h10.test".
        QCOMPARE(int(dialog.server_history.size()), DIALOG_HISTORY_MAX);
        QCOMPARE(dialog.server_history.back(), std::string("h11.test"));
    }

    void copy_refuses_5001_lines_and_copies_a_few()
    {
        open_first();
        std::string text;
        // 5001 is the smallest count over the limit. The newline after the last line does not open
        // another, empty row.
        for (int i = 0; i < 5001; ++i)
            text += "line " + std::to_string(i) + "\n";
        m_window->add_to_list(text.c_str());
        QCOMPARE(m_window->results()->rowCount(), 5001);
        // A marker text, which shows that the refused copy leaves the clipboard untouched.
        QGuiApplication::clipboard()->setText("before");
        m_window->result_view()->selectAll();
        click(IDC_COPY);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("before"));
        // Rows 0 to 5000 are the test's own lines, so everything from 5001 on is the refusal:
        // exactly four rows.
        QCOMPARE(lines().mid(5001),
                 (QStringList{"", "", "Can only copy a maximum of 5000 lines to the Clipboard!", ""}));

        auto* sel = m_window->result_view()->selectionModel();
        sel->clearSelection();
        // Selected out of order on purpose: the copy must come out in row order, 3, 5, 7.
        for (int row : {7, 3, 5})
            sel->select(m_window->results()->index(row), QItemSelectionModel::Select);
        click(IDC_COPY);
        // Each line ends in line feed then carriage return, in that order, the last one included.
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("line 3\n\rline 5\n\rline 7\n\r"));
        // A successful copy clears the selection, which also sets up the next step, where nothing
        // is selected.
        QVERIFY(!sel->hasSelection());
        // Nothing selected: nothing happens.
        const int rows = m_window->results()->rowCount();
        click(IDC_COPY);
        QCOMPARE(m_window->results()->rowCount(), rows);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("line 3\n\rline 5\n\rline 7\n\r"));
    }

    void hide_and_enlarge_keep_settings_and_empty_the_list()
    {
        PellorDialog* full = open_first();
        QVERIFY(!full->is_small());
        // Both clicks are toggles: VC goes from off to on, recursion from on to off.
        click(IDC_VC);
        click(IDC_RECURSIVE);
        QVERIFY((resolver.options & RES_OPT_USEVC) && !(resolver.options & RES_OPT_RECURSE));
        // The key lands behind the existing "1", and the value applies as it is typed, with no
        // command needed.
        QTest::keyClicks(ctl<QLineEdit>(IDC_TIMEOUT), "3");  // "1" becomes "13"
        QCOMPARE(resolver.retrans_time, 13);
        click(IDC_LSERVER);
        choose(ctl<QComboBox>(IDC_CLASS), "CHAOS");
        choose(ctl<QComboBox>(IDC_ROOT), "c.root-servers.net");
        click(IDC_SETTINGS);
        QVERIFY(full->results()->rowCount() > 0);
        full->move(40, 30);
        // The position is read back and not assumed to be 40,30, since the window system may place
        // the window elsewhere.
        const QPoint full_at = full->pos();

        click(IDC_HIDE);
        // Hide ends the window but does not destroy it, so its result can still be read. From
        // open_next on, full is no longer valid until it is assigned again.
        QCOMPARE(full->how_ended(), PellorDialog::ending::hide);
        QVERIFY(!full->isVisible());
        PellorDialog* small = open_next();
        QVERIFY(small->is_small());
        QCOMPARE(small->windowTitle(), QString("Gui - Pellor "));
        QCOMPARE(small->results()->rowCount(), 0);
        QVERIFY(small->control(IDC_VC) == nullptr && small->control(IDC_HIDE) == nullptr);
        QVERIFY(ctl<QCheckBox>(IDC_LSERVER)->isChecked());
        QCOMPARE(ctl<QComboBox>(IDC_TYPE)->currentText(), QString("A"));
        small->move(300, 200);
        const QPoint small_at = small->pos();
        click(IDC_SETTINGS);  // the small window works the same
        // The root was chosen in the full window, so the setting has crossed into the small one.
        QVERIFY(lines().contains("  root=c.root-servers.net"));

        click(IDC_ENLARGE);
        QCOMPARE(small->how_ended(), PellorDialog::ending::enlarge);
        full = open_next();
        QVERIFY(!full->is_small());
        QCOMPARE(full->results()->rowCount(), 0);
        // The full and small windows remember their places separately; moving the small one did
        // not shift this one.
        QCOMPARE(full->pos(), full_at);
        QVERIFY(ctl<QCheckBox>(IDC_VC)->isChecked());
        QVERIFY(!ctl<QCheckBox>(IDC_RECURSIVE)->isChecked());
        QVERIFY(!ctl<QCheckBox>(IDC_DEBUG)->isChecked());
        QCOMPARE(ctl<QLineEdit>(IDC_TIMEOUT)->text(), QString("13"));
        QCOMPARE(ctl<QComboBox>(IDC_CLASS)->currentText(), QString("CHAOS"));
        QCOMPARE(ctl<QComboBox>(IDC_ROOT)->currentText(), QString("c.root-servers.net"));
        QVERIFY(ctl<QCheckBox>(IDC_LSERVER)->isChecked());
        click(IDC_HIDE);
        QCOMPARE(open_next()->pos(), small_at);  // the small window where it was left
    }

    void check_boxes_apply_their_settings()
    {
        open_first();
        click(IDC_D2);
        // D2 brings debug with it: one click sets both bits and checks the Debug box as well.
        QCOMPARE(resolver.options & (RES_OPT_DEBUG | PELLOR_OPT_DEBUG2), RES_OPT_DEBUG | PELLOR_OPT_DEBUG2);
        QVERIFY(ctl<QCheckBox>(IDC_DEBUG)->isChecked());
        click(IDC_D2);  // off: debug stays
        QCOMPARE(resolver.options & (RES_OPT_DEBUG | PELLOR_OPT_DEBUG2), RES_OPT_DEBUG);
        click(IDC_D2);
        click(IDC_DEBUG);  // off: both levels off, D2 unchecked
        QCOMPARE(resolver.options & (RES_OPT_DEBUG | PELLOR_OPT_DEBUG2), 0u);
        QVERIFY(!ctl<QCheckBox>(IDC_D2)->isChecked());
        click(IDC_IGNORE_TC);
        QVERIFY(resolver.options & RES_OPT_IGNTC);
        // A number field holding 0 applies nothing; the port applies at once.
        ctl<QLineEdit>(IDC_RETRIES)->clear();
        QTest::keyClicks(ctl<QLineEdit>(IDC_RETRIES), "0");
        // Neither the emptied field nor the 0 reaches retry_count, which keeps the 1 from
        // open_first.
        QCOMPARE(resolver.retry_count, 1);
        ctl<QLineEdit>(IDC_PORT)->clear();
        QTest::keyClicks(ctl<QLineEdit>(IDC_PORT), "53");
        QCOMPARE(int(server_port), 53);
        // Puts the global back on the responder's port after the typed 53.
        server_port = m_dns->port();
        // The domain is committed at the next command of another control.
        ctl<QLineEdit>(IDC_DOMAIN)->clear();
        QTest::keyClicks(ctl<QLineEdit>(IDC_DOMAIN), "a.b.c");
        QVERIFY(dialog.pending_domain);
        QCOMPARE(QString(resolver.default_domain), QString("test"));
        // Clear serves here merely as a command of another control; it commits the pending domain
        // on its way.
        click(IDC_CLEAR);
        QVERIFY(!dialog.pending_domain);
        QCOMPARE(QString(resolver.default_domain), QString("a.b.c"));
        // The search list is rebuilt from the domain: for "a.b.c" the second entry is the parent,
        // with the first label removed.
        QCOMPARE(QString(resolver.search_list[1]), QString("b.c"));
        // The nod2 messages went to the capture file; they come out with the next command.
        click(IDC_SETTINGS);
        QVERIFY(lines().contains("d2 mode disabled; still in debug mode"));
    }

    void list_lines_follow_the_rules()
    {
        open_first();
        const char text[] = "a\tb\rc\0d\nsecond\nlast";
        // The length is passed because the text holds a NUL in the middle; minus 1 leaves out the
        // array's own terminator. The tab becomes five spaces, the carriage return one, and the
        // NUL vanishes, giving "a     b cd". "last" has no newline and still gets a row, hence
        // three.
        m_window->add_to_list(text, sizeof text - 1);
        QCOMPARE(lines(), (QStringList{"a     b cd", "second", "last"}));
        QCOMPARE(dialog.line_count, 3);
        // A line longer than the 3000-character buffer is cut.
        m_window->add_to_list((std::string(3500, 'x') + "\n").c_str());
        // One place in the buffer is kept for the terminator. The cut-off rest does not turn up as
        // a further row, or it would be the last line here.
        QCOMPARE(lines().last().size(), qsizetype(DIALOG_LINE_MAX - 1));
        // The horizontal range follows the widest line.
        QApplication::processEvents();
        // The view works out its scroll range during event handling, so pending events are
        // processed before the bar is read.
        QScrollBar* bar = m_window->result_view()->horizontalScrollBar();
        QVERIFY2(bar->maximum() > 1000, qPrintable(QString::number(bar->maximum())));
        const QFontMetrics fm(m_window->result_view()->font());
        // The stored width is the text's advance plus one average character, measured in the
        // view's own font.
        QCOMPARE(dialog.widest_line, fm.horizontalAdvance(lines().last()) + fm.averageCharWidth());
        click(IDC_CLEAR);
        QCOMPARE(m_window->results()->rowCount(), 0);
        QCOMPARE(dialog.line_count, 0);
        QCOMPARE(dialog.widest_line, 0);
    }

    void capture_file_is_made_safely_and_removed_at_done()
    {
        // Done removes the capture file.
        open_first();
        QVERIFY(QFileInfo::exists(capture_path()));
        click(IDC_DONE);
        QCOMPARE(m_window->how_ended(), PellorDialog::ending::done);
        // The window still exists here, so it is ending the session that removes the file; cleanup
        // will call this again.
        dialog_session_end();
        QVERIFY(!QFileInfo::exists(capture_path()));

        // A link planted at the name is neither followed nor removed; the
        // output goes to an unnamed file and still reaches the list.
        const QString victim = m_dir.filePath("victim");
        {
            QFile f(victim);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("keep me\n");
        }
        // symlink fails if the name is taken, so this depends on the session above having removed
        // its file.
        QVERIFY(::symlink(victim.toUtf8().constData(), capture_path().toUtf8().constData()) == 0);
        open_first();
        QVERIFY(!dialog.capture.cf_named);
        click(IDC_SETTINGS);
        QVERIFY(lines().contains("Default Server:  localhost"));
        m_window.reset();
        dialog_session_end();
        // isSymLink looks at the link itself, whereas exists would follow it to the victim.
        QCOMPARE(QFileInfo(capture_path()).isSymLink(), true);
        QFile f(victim);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("keep me\n"));
        // Removes the link, not its target; the name has to be free for the hard link below.
        QVERIFY(QFile::remove(capture_path()));

        // So is a file with a second name.
        QVERIFY(::link(victim.toUtf8().constData(), capture_path().toUtf8().constData()) == 0);
        capture_file cf;
        // The name is now a second hard link to the victim, and opening it must be refused with
        // -1. The 8 bytes checked below are "keep me\n", so the file was neither emptied nor
        // written to.
        QCOMPARE(capture_open(&cf, capture_path().toUtf8().constData()), -1);
        capture_close(&cf, true);
        QCOMPARE(QFileInfo(victim).size(), qint64(8));
        // The directory is shared, so the name is freed for the session of the next test.
        QVERIFY(QFile::remove(capture_path()));
    }

    void screenshots()
    {
        PellorDialog* full = open_first();
        choose(ctl<QComboBox>(IDC_TYPE), "MX");
        QTest::keyClicks(ctl<QLineEdit>(IDC_QUERY_LINE), "host1.test");
        click(IDC_QUERY);
        click(IDC_SETTINGS);
        m_window->result_view()->scrollToTop();
        screenshot(full, "pellorgui-full");
        // The About box, while it runs modally.
        QTimer::singleShot(0, [] {
            // The click on About does not return while the box is open, so the timer is set
            // beforehand and fires inside the box's own event loop. If some other window or none
            // is active, it does nothing.
            QWidget* about = QApplication::activeModalWidget();
            if (about == nullptr || about->objectName() != "about")
                return;
            screenshot(about, "pellorgui-about");
            // Pressing the box's button ends the modal loop, which lets the click on About return.
            about->findChild<QPushButton*>()->click();
        });
        click(IDC_ABOUT);
        click(IDC_HIDE);
        PellorDialog* small = open_next();
        choose(ctl<QComboBox>(IDC_TYPE), "NS");
        QTest::keyClicks(ctl<QLineEdit>(IDC_QUERY_LINE), "zone.test");
        click(IDC_QUERY);
        screenshot(small, "pellorgui-small");
    }
};

// Supplies main with a QApplication and runs the private slots as tests. The moc output is
// included below because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(PellorDialogTest)
#include "test_pellor_dialog.moc"
