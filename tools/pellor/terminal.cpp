// The terminal interactive mode: the dialog's Query line, settings,
// server box and Help button as typed commands.
//
//   set KEYWORD[=VALUE]      a setting ("set all" lists them)
//   server NAME, lserver NAME   a new default server (lserver asks the
//                            server chosen at start-up)
//   ls [OPTION] DOMAIN, ls -t TYPE DOMAIN   zone listing (to FILE with
//                            "> FILE", appended with ">> FILE")
//   view FILE                a listing file, its records sorted
//   finger [USER]            finger on the last host looked up
//   help, ?                  the help file
//   exit                     end (as does the end of the input)
//   anything else            a host lookup (\NAME looks up a name that
//                            reads like a command)
#include "terminal.h"

#include "pellor.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

constexpr size_t QUERY_LINE_MAX = 1024;  // longer lines are cut

void show_text(const char* text)
{
    std::fputs(text, stdout);
}

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// One line of input without its line end; false at the end of the input.
bool read_line(FILE* in, std::string* line)
{
    line->clear();
    int c;
    bool any = false;
    while ((c = std::getc(in)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        if (line->size() < QUERY_LINE_MAX)
            line->push_back(char(c));
    }
    while (!line->empty() && (line->back() == '\r' || line->back() == '\n'))
        line->pop_back();
    return any;
}

// Runs one line; false when it asks to end.
bool run_line(const std::string& line)
{
    const char* p = line.c_str();
    while (is_space(*p))
        ++p;
    const char* end = p;
    while (*end != '\0' && !is_space(*end))
        ++end;
    const std::string word(p, end);
    const bool alone = *end == '\0' || std::strspn(end, " \t") == std::strlen(end);
    if (word.empty())
        return true;
    if (word == "exit")
        return false;
    if (word == "set") {
        (void)ApplySetting(p);
    } else if (word == "server" || word == "lserver") {
        (void)SetDefaultServer(p, word == "lserver");
    } else if (word == "help" || word == "?") {
        ShowHelp();
    } else if ((word == "ls" || word == "finger") && alone) {
        // The command word alone still names the command.
        (void)RunQueryLine((word + " ").c_str());
    } else {
        (void)RunQueryLine(p);
    }
    return true;
}

}  // namespace

int run_terminal(FILE* in)
{
    result_stream = stdout;
    result_list_hook = show_text;
    std::string line;
    while (read_line(in, &line)) {
        if (!run_line(line))
            break;
        std::fflush(result_stream);
        std::fflush(stderr);
        std::fputs("> ", stdout);
        std::fflush(stdout);
    }
    return 0;
}
