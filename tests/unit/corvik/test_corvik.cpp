// The control applet's engine: blank-like server texts, local versus remote
// target, the button table, the message list and its line rules, reply
// checks, request identifiers, and the settings in the registry.
#include "corvik.h"

#include "compat/registry.h"
#include "tempdir.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

TEST(CorvikRules, BlankLike)
{
    // The rows follow one rule: a text is blank-like when it has fewer than three characters or
    // begins with two blanks. So "  \\HOST" is blank-like, but " \\HOST" with one blank and "a  "
    // with blanks at the end are not.
    struct row {
        const char* text;
        bool blank;
    } rows[] = {
        {"", true},
        {"a", true},
        {"\\\\", true},
        {"  ", true},
        {"  \\\\HOST", true},
        {" \\\\HOST", false},
        {"abc", false},
        {"\\\\H", false},
        {"\\\\HOST", false},
        {"a  ", false},
    };
    for (const row& r : rows)
        EXPECT_EQ(corvik_blank_like(r.text), r.blank) << '"' << r.text << '"';
}

TEST(CorvikRules, ReplyMustBeginWithOk)
{
    // Only the first two characters count, in exact case and with nothing before them, so "Okay,
    // later" passes too.
    EXPECT_TRUE(corvik_reply_ok("Ok"));
    EXPECT_TRUE(corvik_reply_ok("Okay, later"));
    EXPECT_FALSE(corvik_reply_ok("ok"));
    EXPECT_FALSE(corvik_reply_ok("OK"));
    EXPECT_FALSE(corvik_reply_ok("O"));
    EXPECT_FALSE(corvik_reply_ok(""));
    EXPECT_FALSE(corvik_reply_ok(" Ok"));
}

// The target from a computer name and a server text, as Set (server) leaves it.
void target_for(corvik_state* s, const char* computer, const char* server)
{
    std::snprintf(s->computer_name, sizeof s->computer_name, "%s", computer);
    // A blank-like text is replaced by an empty one, so the target is then built from the computer
    // name alone.
    s->use_local_name = corvik_blank_like(server);
    std::snprintf(s->server_text, sizeof s->server_text, "%s", s->use_local_name ? "" : server);
    corvik_compute_target(s);
}

TEST(CorvikRules, LocalVersusRemoteByExactComparison)
{
    struct row {
        const char* server;
        const char* target;
        bool local;
    } rows[] = {
        {"", "\\\\HOST", true},
        {"  \\\\OTHER", "\\\\HOST", true},  // blank-like
        {"\\\\HOST", "\\\\HOST", true},     // typed, and equal
        {"\\\\host", "\\\\host", false},    // same machine in other case: remote
        {"\\\\HOST ", "\\\\HOST ", false},
        {"\\\\OTHER", "\\\\OTHER", false},
        {"HOST", "HOST", false},  // not a machine path at all
    };
    for (const row& r : rows) {
        corvik_state s;
        target_for(&s, "HOST", r.server);
        EXPECT_STREQ(s.local_unc, "\\\\HOST");
        EXPECT_STREQ(s.target, r.target) << r.server;
        // Local means that the target equals local_unc character for character. A trailing blank,
        // other case or missing backslashes make the same name remote.
        EXPECT_EQ(s.is_local, r.local) << r.server;
        EXPECT_EQ(std::string(s.server_mailslot), std::string(r.target) + "\\mailslot\\sd_dovrel");
        // Start and Restart already follow the target here, before corvik_show_state has been
        // called.
        EXPECT_EQ(s.buttons.cb_start, r.local) << r.server;
        EXPECT_EQ(s.buttons.cb_restart, r.local) << r.server;
    }
}

TEST(CorvikRules, ButtonTable)
{
    // Running or stopped decides the buttons only for a local target that is not NT. A remote or
    // NT target has Start, Restart and the log button off in both states.
    struct row {
        bool local, nt, running;
        bool start, stop, restart, edit_log;
    } rows[] = {
        // running
        {true, false, true, false, true, true, true},
        {false, false, true, false, false, false, false},  // Stop unchanged (was off)
        {true, true, true, false, false, false, false},
        // stopped
        {true, false, false, true, false, false, true},
        {false, false, false, false, false, false, false},
        {true, true, false, false, false, false, false},
    };
    for (const row& r : rows) {
        corvik_state s;
        target_for(&s, "HOST", r.local ? "" : "\\\\OTHER");
        s.is_nt = r.nt;
        // Stop is set off beforehand because four of the six rows leave it untouched. Their
        // expected false is this value, not one set by corvik_show_state.
        s.buttons.cb_stop = false;
        corvik_show_state(&s, r.running);
        EXPECT_EQ(s.running, r.running);
        EXPECT_EQ(s.buttons.cb_start, r.start) << r.local << r.nt << r.running;
        EXPECT_EQ(s.buttons.cb_stop, r.stop) << r.local << r.nt << r.running;
        EXPECT_EQ(s.buttons.cb_restart, r.restart) << r.local << r.nt << r.running;
        EXPECT_EQ(s.buttons.cb_edit_log, r.edit_log) << r.local << r.nt << r.running;
    }
    // Stop stays as it was for a remote or NT target in either state.
    corvik_state s;
    target_for(&s, "HOST", "\\\\OTHER");
    // With Stop on beforehand, a call that switched it off would show. The table above cannot tell
    // "left alone" from "switched off".
    s.buttons.cb_stop = true;
    corvik_show_state(&s, false);
    EXPECT_TRUE(s.buttons.cb_stop);
}

std::vector<std::string> lines_of(const char* text)
{
    // The list is used without callbacks here, so adding must work when none has been set.
    corvik_list list;
    corvik_list_add(&list, text);
    return {list.cl_lines.begin(), list.cl_lines.end()};
}

TEST(CorvikList, LineRules)
{
    using v = std::vector<std::string>;
    EXPECT_EQ(lines_of("one line"), v{"one line"});
    // A text always gives at least one line, so an empty one gives one empty line.
    EXPECT_EQ(lines_of(""), v{""});
    EXPECT_EQ(lines_of("a\nb\n c"), (v{"a", "b", " c"}));
    // A newline ends a line and does not begin another, so the last one adds nothing, while two in
    // a row give an empty line between them.
    EXPECT_EQ(lines_of("a\n"), v{"a"});
    EXPECT_EQ(lines_of("a\n\nb"), (v{"a", "", "b"}));
    EXPECT_EQ(lines_of("\n"), v{""});
    // A tab becomes five blanks, whatever its column.
    EXPECT_EQ(lines_of("x\ty"), v{"x     y"});
    // A carriage return becomes one blank and does not end a line, so "\r\n" leaves a blank at the
    // end of the line.
    EXPECT_EQ(lines_of("x\r\ny\rz"), (v{"x ", "y z"}));
    EXPECT_EQ(lines_of("zonod95 0.1\nQuery log on! \nNoLog Flag off! \nDebuging Off!"),
              (v{"zonod95 0.1", "Query log on! ", "NoLog Flag off! ", "Debuging Off!"}));

    // A line is assembled in 3000 characters: the rest of it is cut, the
    // next line is whole.
    std::string longline(4000, 'a');
    std::vector<std::string> got = lines_of((longline + "\nnext").c_str());
    ASSERT_EQ(got.size(), 2u);
    // One character less than CORVIK_LINE_MAX, which leaves room for the terminating null.
    EXPECT_EQ(got[0], std::string(CORVIK_LINE_MAX - 1, 'a'));
    EXPECT_EQ(got[1], "next");
    // The cut applies to the expanded text: 2000 tabs would be 10000 blanks. As 2999 is not a
    // multiple of five, the last tab that fits is itself cut, to four blanks.
    got = lines_of(std::string(2000, '\t').c_str());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), CORVIK_LINE_MAX - 1);
}

TEST(CorvikList, KeepsTheNewestHundredLines)
{
    struct counts {
        int added = 0, dropped = 0;
        std::string last;
    } c;
    corvik_list list;
    // The callbacks capture nothing and reach the counters only through this pointer, so it is set
    // before the first line is added.
    list.cl_ctx = &c;
    list.cl_on_add = [](void* ctx, const char* line) {
        static_cast<counts*>(ctx)->added++;
        static_cast<counts*>(ctx)->last = line;
    };
    list.cl_on_drop = [](void* ctx) { static_cast<counts*>(ctx)->dropped++; };
    for (int i = 1; i <= 99; i++)
        corvik_list_add(&list, ("line " + std::to_string(i)).c_str());
    corvik_list_add(&list, "line 100\nline 101\nline 102");
    EXPECT_EQ(list.cl_lines.size(), CORVIK_LIST_LINES);
    EXPECT_EQ(c.added, 102);
    EXPECT_EQ(c.dropped, 2);
    EXPECT_EQ(list.cl_lines.front(), "line 3");
    EXPECT_EQ(list.cl_lines.back(), "line 102");
    EXPECT_EQ(c.last, "line 102");
}

TEST(CorvikRules, RequestIdentifiers)
{
    corvik_state s;
    int32_t prev = corvik_next_id(&s);
    // The loop runs far faster than a clock tick, so identifiers must differ even when the time
    // has not moved. Only neighbours are compared.
    for (int i = 0; i < 1000; i++) {
        int32_t id = corvik_next_id(&s);
        EXPECT_NE(id, prev);
        EXPECT_NE(id, 0);
        prev = id;
    }
    // One more than -1 would be 0, so the step has to pass over it.
    s.last_id = -1;  // the tick count wrapped: 0 is never sent
    EXPECT_NE(corvik_next_id(&s), 0);
}

TEST(CorvikRules, EditorWords)
{
    std::deque<std::string> w;
    corvik_split_words("  gedit\t--new-window  -s ", &w);
    EXPECT_EQ(std::vector<std::string>(w.begin(), w.end()), (std::vector<std::string>{"gedit", "--new-window", "-s"}));
    // The result replaces the former words and is not added to them. A text of blanks leaves the
    // list empty, so a caller cannot count on a first word.
    corvik_split_words("   ", &w);
    EXPECT_TRUE(w.empty());
}

class CorvikSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("windir", dir.path().c_str(), 1);
        setenv("ZONOD_SYSTEM_DIR", dir.path().c_str(), 1);
        setenv("ZONOD_COMPUTER_NAME", "HOST", 1);
        // Comes after the variables are set, so that the registry is looked for in this test's
        // directory, where write_registry puts it.
        reg_set_file(nullptr);
    }
    void TearDown() override
    {
        unsetenv("windir");
        unsetenv("ZONOD_SYSTEM_DIR");
        unsetenv("ZONOD_COMPUTER_NAME");
    }
    void write_registry(const std::string& values)
    {
        write_file(dir.file("REGISTRY.REG"),
                   "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\DomainNameService\\Parameters]\n" + values);
    }
    std::string stored(const char* value)
    {
        reg_key k;
        char buf[256];
        size_t n = sizeof buf;
        if (reg_open_key(nullptr, "SOFTWARE\\DomainNameService\\Parameters", &k) != REG_OK ||
            reg_query_string(&k, value, buf, &n) != REG_OK)
            return "<none>";
        return buf;
    }
    void start(corvik_state* s)
    {
        corvik_init(s);
        corvik_read_settings(s);
        // Comes last because the target depends on the server text that the settings have just
        // supplied.
        corvik_determine_target(s);
    }
    temp_dir dir;
};

TEST_F(CorvikSettings, DefaultsWithoutRegistry)
{
    corvik_state s;
    start(&s);
    EXPECT_STREQ(s.editor, "notepad.exe");
    EXPECT_STREQ(s.server_text, "");
    EXPECT_TRUE(s.use_local_name);
    EXPECT_STREQ(s.target, "\\\\HOST");
    EXPECT_TRUE(s.is_local);
    EXPECT_EQ(std::string(s.system_dir), dir.path() + "/");
    EXPECT_EQ(s.waits.cw_reply, 7000);
    EXPECT_EQ(s.waits.cw_failed_start, 10000);
    EXPECT_STREQ(s.settings_error, "");
    // Here read_file gives an empty text for a file that is not there, so the comparison also
    // shows that no registry file was created.
    EXPECT_EQ(read_file(dir.file("REGISTRY.REG")), "") << "reading the settings writes nothing";
}

TEST_F(CorvikSettings, StoredTextsAndTheirCorrections)
{
    struct row {
        const char* values;  // registry lines
        const char* editor;
        const char* server;
        const char* stored_editor;
        const char* stored_server;
        bool local;
    } rows[] = {
        {"\"Editor\"=\"gedit\"\n\"Server\"=\"\\\\\\\\OTHER\"\n", "gedit", "\\\\OTHER", "gedit", "\\\\OTHER", false},
        {"\"Editor\"=\"  vi\"\n", "notepad.exe", "", "notepad.exe", "<none>", true},
        {"\"Editor\"=\" vi\"\n\"Server\"=\"ab\"\n", " vi", "", " vi", "", true},
        {"\"Server\"=\"  \\\\\\\\OTHER\"\n", "notepad.exe", "", "<none>", "", true},
        {"\"Server\"=\"\\\\\\\\HOST\"\n", "notepad.exe", "\\\\HOST", "<none>", "\\\\HOST", true},
        {"\"Server\"=dword:00000001\n", "notepad.exe", "", "<none>", "<none>", true},
    };
    for (const row& r : rows) {
        // Each row starts from a new registry file, so corrections stored by the row before do not
        // carry over.
        write_registry(r.values);
        corvik_state s;
        start(&s);
        EXPECT_STREQ(s.editor, r.editor) << r.values;
        EXPECT_STREQ(s.server_text, r.server) << r.values;
        EXPECT_EQ(s.is_local, r.local) << r.values;
        EXPECT_EQ(stored("Editor"), r.stored_editor) << r.values;
        EXPECT_EQ(stored("Server"), r.stored_server) << r.values;
    }
}

TEST_F(CorvikSettings, LongTextsAreCut)
{
    write_registry("\"Editor\"=\"" + std::string(150, 'e') + "\"\n\"Server\"=\"\\\\\\\\" + std::string(80, 's') +
                   "\"\n");
    corvik_state s;
    start(&s);
    EXPECT_EQ(std::string(s.editor), std::string(CORVIK_EDITOR_MAX - 1, 'e'));
    // The two backslashes count towards the limit: 2 + (CORVIK_SERVER_MAX - 3) is
    // CORVIK_SERVER_MAX - 1 characters, and the null takes the last place.
    EXPECT_EQ(std::string(s.server_text), "\\\\" + std::string(CORVIK_SERVER_MAX - 3, 's'));

    // The same cut is made on the way into the registry, so the stored text is no longer than the
    // one that would be read back.
    ASSERT_EQ(corvik_set_editor(&s, std::string(120, 'x').c_str()), 0);
    EXPECT_EQ(stored("Editor"), std::string(CORVIK_EDITOR_MAX - 1, 'x'));
}

TEST_F(CorvikSettings, MalformedRegistryGivesDefaultsAndSaysWhy)
{
    write_file(dir.file("REGISTRY.REG"), "not a registry file\n");
    corvik_state s;
    start(&s);
    EXPECT_STREQ(s.editor, "notepad.exe");
    EXPECT_TRUE(s.is_local);
    EXPECT_NE(std::string(s.settings_error).find("REGISTRY.REG"), std::string::npos) << s.settings_error;
    // When storing fails, the editor in the state stays as it was, so state and registry do not
    // drift apart.
    EXPECT_EQ(corvik_set_editor(&s, "gedit"), -1);
    EXPECT_STREQ(s.editor, "notepad.exe");
}

TEST_F(CorvikSettings, SetServer)
{
    corvik_state s;
    start(&s);
    // The last argument asks for the text to be stored. The target and the buttons follow within
    // the same call.
    ASSERT_EQ(corvik_set_server(&s, "\\\\OTHER", true), 0);
    EXPECT_EQ(stored("Server"), "\\\\OTHER");
    EXPECT_FALSE(s.is_local);
    EXPECT_FALSE(s.buttons.cb_start);
    EXPECT_FALSE(s.buttons.cb_edit_log);
    EXPECT_FALSE(s.buttons.cb_nolog_box);
    EXPECT_STREQ(s.server_mailslot, "\\\\OTHER\\mailslot\\sd_dovrel");

    // Blank-like: stored as typed, but this machine is addressed.
    ASSERT_EQ(corvik_set_server(&s, "x", true), 0);
    // Reading the settings corrects a blank-like server in the registry, but setting one does not:
    // "x" stays stored while server_text is emptied.
    EXPECT_EQ(stored("Server"), "x");
    EXPECT_STREQ(s.server_text, "");
    EXPECT_TRUE(s.is_local);
    EXPECT_TRUE(s.buttons.cb_start);

    // Without storing (the command line's -s).
    ASSERT_EQ(corvik_set_server(&s, "\\\\THIRD", false), 0);
    // The "x" is still the one stored by the call before, while the target has already moved on.
    EXPECT_EQ(stored("Server"), "x");
    EXPECT_STREQ(s.target, "\\\\THIRD");
}

TEST_F(CorvikSettings, WaitsScale)
{
    // The percentage is read by corvik_init, so it must be set before. 10 percent of 7000 is 700,
    // and of 10000 it is 1000.
    setenv("CORVIK_WAIT_PERCENT", "10", 1);
    corvik_state s;
    corvik_init(&s);
    EXPECT_EQ(s.waits.cw_reply, 700);
    EXPECT_EQ(s.waits.cw_failed_start, 1000);
    setenv("CORVIK_WAIT_PERCENT", "0", 1);  // out of range: the defaults
    corvik_state d;
    corvik_init(&d);
    EXPECT_EQ(d.waits.cw_reply, 7000);
    unsetenv("CORVIK_WAIT_PERCENT");
}

}  // namespace
