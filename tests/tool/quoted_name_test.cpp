// The quoting of names in icvconv's messages: printable UTF-8 as it is,
// everything else in the shell's $'...' form, and a shell reading the
// quoted form back gets the very bytes of the name.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "quoted_name.h"

namespace {

using icvconv::quoted;

struct quoting_case {
    std::string name;
    std::string shown;
};

const quoting_case kCases[] = {
    {"in.ucs4", "in.ucs4"},
    {"", ""},
    {"my file's.ucs4", "my file's.ucs4"},  // printable: shown as it is
    {"K\xC3\xB6ln \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8C\x8D", "K\xC3\xB6ln \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8C\x8D"},
    {"a\033]0;x\007b", "'a'$'\\033'']0;x'$'\\a''b'"},  // sets a terminal's title
    {"\033[2J", "$'\\033''[2J'"},                     // clears the screen
    {"x\n", "'x'$'\\n'"},
    {"it's\t", "'it'\\''s'$'\\t'"},
    {"\x7F", "$'\\177'"},
    {"\xFF\xFE", "$'\\377\\376'"},                     // not UTF-8
    {"\xC2\x9B" "1m", "$'\\302\\233''1m'"},            // a C1 control (CSI)
    {"\xC0\xAF", "$'\\300\\257'"},                     // an overlong '/'
    {"\xED\xA0\x80", "$'\\355\\240\\200'"},             // a surrogate
    {"\xF4\x90\x80\x80", "$'\\364\\220\\200\\200'"},    // above U+10FFFF
    {"a\xE2\x82", "'a'$'\\342\\202'"},                 // cut short
};

// What bash prints for `printf %s SHOWN`: the word the quoted form stands for.
std::string read_back_by_shell(const std::string &shown) {
    int out[2];
    if (pipe(out) != 0) return "(no pipe)";
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        const std::string script = "printf %s " + shown;
        execl("/bin/bash", "bash", "-c", script.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    close(out[0]);
    waitpid(pid, nullptr, 0);
    return text;
}

TEST(QuotedName, ControlsAndBytesThatAreNotUtf8AreQuoted) {
    for (const quoting_case &c : kCases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(quoted(c.name), c.shown);
        if (c.shown != c.name) EXPECT_EQ(read_back_by_shell(c.shown), c.name);
    }
}

}  // namespace
