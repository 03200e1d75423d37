// icvconv run as a process: the samples against their expected output,
// standard input, several files, every --illegal mode, messages, offsets,
// exit status and partial output, read-buffer sizes, -o, and write errors.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "run_tool.h"

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

namespace {

using namespace icv_test;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Memcheck runs the tool too (it follows children); it needs standard
// error open, and takes fault signals sent by kill() for its own.
#if __has_include(<valgrind/valgrind.h>)
bool under_valgrind() { return RUNNING_ON_VALGRIND; }
#else
bool under_valgrind() { return false; }
#endif

std::string sample(const std::string &name) { return std::string(ICV_EXAMPLES_DIR) + "/" + name; }
std::string sample_data(const std::string &name) { return read_file(sample(name)); }

tool_result run_args(std::vector<std::string> args) {
    tool_run run;
    run.args = std::move(args);
    return run_icvconv(run);
}

const std::string kIllegal = sample("illegal.ucs4");
const std::string kIllegalMessage =
    "icvconv: " + kIllegal + ": illegal character at byte offset 68 (bytes 00 00 D8 00)\n";

struct sample_case {
    std::vector<std::string> args;
    std::string expected_file;
    int status;
    std::string message;  // the whole of stderr
};

const std::vector<sample_case> kSampleCases = {
    {{sample("multilingual-be.ucs4")}, "multilingual.utf8", 0, ""},
    {{sample("multilingual-le.ucs4")}, "multilingual.utf8", 0, ""},
    {{"-f", "ucs4", "-t", "utf8", sample("multilingual-be.ucs4")}, "multilingual.utf8", 0, ""},
    {{kIllegal}, "illegal.fail.utf8", 1, kIllegalMessage},
    {{"--illegal=fail", kIllegal}, "illegal.fail.utf8", 1, kIllegalMessage},
    {{"-s", kIllegal}, "illegal.fail.utf8", 1, ""},
    {{"--illegal=drop", kIllegal}, "illegal.drop.utf8", 0, ""},
    {{"-c", kIllegal}, "illegal.drop.utf8", 0, ""},
    {{"--illegal=hex", kIllegal}, "illegal.hex.utf8", 0, ""},
    {{"--illegal=replace", kIllegal}, "illegal.replace.utf8", 0, ""},
    {{"-v", "--illegal=replace", kIllegal}, "illegal.replace.utf8", 0,
     "icvconv: " + kIllegal + ": 1 substitution\n"},
    {{"-v", sample("multilingual-be.ucs4")}, "multilingual.utf8", 0,
     "icvconv: " + sample("multilingual-be.ucs4") + ": 0 substitutions\n"},
    {{"--unhex", sample("escapes.ucs4")}, "escapes.unhex.utf8", 0, ""},
};

TEST(Tool, SamplesGiveTheirExpectedOutput) {
    for (const sample_case &c : kSampleCases) {
        std::string shown;
        for (const std::string &a : c.args) shown += " " + a;
        SCOPED_TRACE("icvconv" + shown);
        const tool_result r = run_args(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, sample_data(c.expected_file));
        EXPECT_EQ(r.err, c.message);
    }
}

TEST(Tool, EscapesStayTextWithoutUnhex) {
    const std::string ucs4 = sample_data("escapes.ucs4");
    std::string ascii;
    for (size_t i = 3; i < ucs4.size(); i += 4) ascii += ucs4[i];
    const tool_result r = run_args({sample("escapes.ucs4")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, ascii);
}

TEST(Tool, StandardInputToStandardOutput) {
    for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"-"}}) {
        tool_run run;
        run.args = args;
        run.stdin_path = sample("multilingual-le.ucs4");
        const tool_result r = run_icvconv(run);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, sample_data("multilingual.utf8"));
    }
    tool_run failing;
    failing.stdin_path = kIllegal;
    const tool_result r = run_icvconv(failing);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "icvconv: standard input: illegal character at byte offset 68 (bytes 00 00 D8 00)\n");
}

TEST(Tool, EachFileIsAStreamOfItsOwn) {
    // A little-endian file after a big-endian one, with standard input between.
    tool_run run;
    run.args = {sample("multilingual-be.ucs4"), "-", sample("multilingual-le.ucs4")};
    run.stdin_path = sample("multilingual-le.ucs4");
    tool_result r = run_icvconv(run);
    const std::string text = sample_data("multilingual.utf8");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, text + text + text);

    // The offset counts from the start of the failing file; earlier files are kept.
    r = run_args({sample("multilingual-be.ucs4"), kIllegal, sample("multilingual-be.ucs4")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, text + sample_data("illegal.fail.utf8"));
    EXPECT_EQ(r.err, kIllegalMessage);

}

// The way back, UTF-8 to UCS-4, with every treatment of illegal input.
TEST(Tool, Utf8DecodesWithEveryIllegalMode) {
    const std::string illegal = sample("illegal.utf8");
    const std::string message =
        "icvconv: " + illegal + ": illegal character at byte offset 17 (bytes ED A0 80 20)\n";
    const std::vector<std::string> back = {"-f", "UTF-8", "-t", "UCS-4"};
    const std::vector<sample_case> cases = {
        {{sample("multilingual.utf8")}, "multilingual.utf8.ucs4", 0, ""},
        {{illegal}, "illegal.utf8.fail.ucs4", 1, message},
        {{"--illegal=drop", illegal}, "illegal.utf8.drop.ucs4", 0, ""},
        {{"-c", illegal}, "illegal.utf8.drop.ucs4", 0, ""},
        {{"--illegal=hex", illegal}, "illegal.utf8.hex.ucs4", 0, ""},
        {{"--illegal=replace", illegal}, "illegal.utf8.replace.ucs4", 0, ""},
        {{"-v", "--illegal=replace", illegal}, "illegal.utf8.replace.ucs4", 0,
         "icvconv: " + illegal + ": 3 substitutions\n"},
    };
    for (const sample_case &c : cases) {
        std::vector<std::string> args = back;
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.expected_file + " " + args.back() + " " + c.args.front());
        const tool_result r = run_args(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, sample_data(c.expected_file));
        EXPECT_EQ(r.err, c.message);
    }
}

TEST(Tool, Utf8CutShortAtTheEnd) {
    scratch_dir dir;
    const std::string truncated = dir / "truncated.utf8";
    write_file(truncated, "A\xE2\x82");
    tool_result r = run_args({"-f", "UTF-8", "-t", "UCS-4", truncated});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string("\0\0\0A", 4));
    EXPECT_EQ(r.err, "icvconv: " + truncated +
                         ": incomplete character at end of input, byte offset 1 (bytes E2 82)\n");
    r = run_args({"-f", "UTF-8", "-t", "UCS-4", "--illegal=replace", truncated});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("\0\0\0A\0\0\xFF\xFD", 8));
}

// Any file decoded with escapes and restored by the forward conversion is
// the same file, byte for byte: text, a binary, random bytes, text full of
// escapes and their look-alikes, files that end inside a sequence, in reads
// of any size.
TEST(Tool, AnyFileComesBackThroughUcs4Escapes) {
    scratch_dir dir;
    std::string random(1 << 16, '\0');
    std::mt19937 rng(15);
    for (char &c : random) c = char(rng());
    std::string look_alikes;
    for (int i = 0; i < 300; ++i)
        look_alikes += std::string(i % 2 ? "IL--" : "NI--") + "0123456789abcdefG"[i % 17] +
                       "FEDCBA9876543210x"[i % 17] + (i % 5 ? "" : "\xFF");
    write_file(dir / "random", random);
    write_file(dir / "look-alikes", look_alikes + "IL--4");
    write_file(dir / "cut-mark", std::string("\x00\x01\xFF\xEF\xBB", 5));  // ends inside U+FEFF
    write_file(dir / "cut-long", std::string("caf\xC3\xA9 \xFC\x84\x80", 9));  // inside six bytes
    const std::vector<std::string> files = {sample("multilingual.utf8"), sample("illegal.utf8"),
                                            dir / "look-alikes", dir / "random", dir / "cut-mark",
                                            dir / "cut-long", ICVCONV_PATH};
    for (const std::string &file : files)
        for (const char *size : {"", "--buffer-size=1", "--buffer-size=5", "--buffer-size=4096"}) {
            if (read_file(file).size() > 20000 && (size == std::string("--buffer-size=1") ||
                                                   size == std::string("--buffer-size=5")))
                continue;  // small reads of a large file take long and show nothing new
            SCOPED_TRACE(file + " " + size);
            tool_run there;
            there.args = {"-f", "UTF-8", "-t", "UCS-4", "--illegal=hex", file};
            if (*size) there.args.insert(there.args.begin(), size);
            there.stdout_path = dir / "ucs4";
            ASSERT_EQ(run_icvconv(there).status, 0);
            tool_run back;
            back.args = {"--unhex", "--unhex-ni", dir / "ucs4"};
            if (*size) back.args.insert(back.args.begin(), size);
            const tool_result r = run_icvconv(back);
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(r.out == read_file(file)) << "the round trip changed the bytes";
        }
}

TEST(Tool, IncompleteEnd) {
    scratch_dir dir;
    const std::string truncated = dir / "truncated.ucs4";
    const std::string whole = sample_data("multilingual-be.ucs4");
    write_file(truncated, whole + std::string("\0\0\x20", 3));
    tool_result r = run_args({truncated});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, sample_data("multilingual.utf8"));
    EXPECT_EQ(r.err, "icvconv: " + truncated + ": incomplete character at end of input, byte offset " +
                         std::to_string(whole.size()) + " (bytes 00 00 20)\n");

    r = run_args({"--illegal=replace", truncated});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, sample_data("multilingual.utf8") + "\xEF\xBF\xBD");
    r = run_args({"-c", truncated});  // dropping applies to illegal characters only
    EXPECT_EQ(r.status, 1);

    write_file(truncated, std::string("\0\0", 2));  // too short even for the mark
    r = run_args({truncated});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "icvconv: " + truncated + ": incomplete character at end of input, byte offset 0 (bytes 00 00)\n");
}

std::string ucs4_repeated(uint32_t value, size_t count) {
    const char unit[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    std::string text;
    for (size_t i = 0; i < count; ++i) text.append(unit, 4);
    return text;
}

// -v counts every U+FFFD written, also those made by a call that stopped
// because the output buffer was full.
TEST(Tool, EverySubstitutionIsCounted) {
    const std::string surrogate = ucs4_repeated(0xD800, 1);
    std::string spread;  // one illegal character every 10000, across many output buffers
    for (int i = 0; i < 40; ++i) spread += ucs4_repeated('A', 9999) + surrogate;
    const struct {
        const char *what;
        std::string input;
        std::vector<std::string> options;
        std::string count;
    } cases[] = {
        {"one, where the output buffer fills", ucs4_repeated('A', 3 * 16384) + surrogate + ucs4_repeated('A', 16383),
         {}, "1 substitution"},
        {"forty, spread", spread, {}, "40 substitutions"},
        {"forty, spread, small reads", spread, {"--buffer-size=4093"}, "40 substitutions"},
        {"six-byte characters around one", ucs4_repeated(0x7FFFFFFF, 5000) + surrogate + ucs4_repeated(0x7FFFFFFF, 10000),
         {}, "1 substitution"},
    };
    scratch_dir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir / "in", c.input);
        std::vector<std::string> args = {"-v", "--illegal=replace"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir / "in");
        const tool_result r = run_args(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "icvconv: " + (dir / "in") + ": " + c.count + "\n");
    }
}

TEST(Tool, SmallReadBuffersGiveTheSameResult) {
    scratch_dir dir;
    const std::string truncated = dir / "truncated.ucs4";
    write_file(truncated, sample_data("escapes.ucs4") + std::string("\0\0", 2));
    const std::vector<std::vector<std::string>> runs = {
        {sample("multilingual-be.ucs4"), sample("multilingual-le.ucs4")},
        {kIllegal},
        {"--illegal=hex", kIllegal},
        {"--illegal=replace", kIllegal, truncated},
        {"--unhex", sample("escapes.ucs4")},
        {"--unhex", "--unhex-ni", "--illegal=replace", truncated},
        {truncated},
        {"-f", "UTF-8", "-t", "UCS-4", "--illegal=hex", sample("illegal.utf8"), sample("multilingual.utf8")},
        {"-f", "UTF-8", "-t", "UCS-4", sample("illegal.utf8")},
    };
    for (const auto &args : runs) {
        const tool_result expected = run_args(args);
        for (int size = 1; size <= 9; ++size) {
            SCOPED_TRACE("run " + std::to_string(&args - runs.data()) + ", --buffer-size=" +
                         std::to_string(size));
            std::vector<std::string> with_size{"--buffer-size=" + std::to_string(size)};
            with_size.insert(with_size.end(), args.begin(), args.end());
            const tool_result r = run_args(with_size);
            EXPECT_EQ(r.status, expected.status);
            EXPECT_EQ(r.out, expected.out);
            EXPECT_EQ(r.err, expected.err);
        }
    }
}

mode_t mode_of(const std::string &path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

std::vector<std::string> entries(const scratch_dir &dir) {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A run whose -o target, where there is one, is the file kTarget stands
// for, holding "keep" before; some of the tool's descriptors 0-2 may be
// closed. The target's content and the tool's output are checked after.
const std::string kTarget = "TARGET";

struct target_case {
    std::vector<int> closed;
    std::vector<std::string> args;
    int status;
    std::string target;  // after the run
    std::string out, err;
};

void run_target_cases(const std::vector<target_case> &cases) {
    for (const target_case &c : cases) {
        std::string shown;
        for (int fd : c.closed) shown += std::to_string(fd) + ">&- ";
        for (const std::string &arg : c.args) shown += arg + " ";
        if (under_valgrind() && std::count(c.closed.begin(), c.closed.end(), 2) > 0) {
            printf("skip under valgrind, which needs standard error: %s\n", shown.c_str());
            continue;
        }
        SCOPED_TRACE(shown);
        scratch_dir dir;
        write_file(dir / "o", "keep");
        tool_run run;
        for (const std::string &arg : c.args) run.args.push_back(arg == kTarget ? dir / "o" : arg);
        run.closed = c.closed;
        const tool_result r = run_icvconv(run);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(read_file(dir / "o"), c.target);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(entries(dir), std::vector<std::string>{"o"});  // no temporary left
    }
}

// An input that cannot be opened or read is reported and the run goes on
// with the next; the status tells at the end, and an -o target is replaced
// only when every input converted.
TEST(Tool, AnUnreadableInputIsReportedAndTheRestConverted) {
    const std::string a = sample("multilingual-be.ucs4");
    const std::string text = sample_data("multilingual.utf8");
    const std::string missing = "icvconv: /nonexistent.ucs4: No such file or directory\n";
    const std::string &T = kTarget;
    run_target_cases({
        {{}, {a, "/nonexistent.ucs4", a}, 2, "keep", text + text, missing},
        {{}, {a, "/", a}, 2, "keep", text + text, "icvconv: /: read error: Is a directory\n"},
        {{}, {"/nonexistent.ucs4", a, "/nonexistent.ucs4"}, 2, "keep", text, missing + missing},
        {{0}, {a, "-", a}, 2, "keep", text + text, "icvconv: standard input: Bad file descriptor\n"},
        {{}, {"-o", T, a, "/nonexistent.ucs4", a}, 2, "keep", "", missing},
        {{}, {"-v", "-o", T, "/nonexistent.ucs4", a}, 2, "keep", "", missing + "icvconv: " + a + ": 0 substitutions\n"},
        {{}, {"/nonexistent.ucs4", kIllegal, a}, 2, "keep", sample_data("illegal.fail.utf8"), missing + kIllegalMessage},
        {{}, {"-s", "/nonexistent.ucs4"}, 2, "keep", "", missing},  // -s quiets only bad input
    });
}

TEST(Tool, OutputFileIsReplacedOnlyOnSuccess) {
    scratch_dir dir;
    const std::string target = dir / "out.txt";
    write_file(target, "keep me");
    chmod(target.c_str(), 0640);

    tool_result r = run_args({"-o", target, sample("multilingual-be.ucs4"), kIllegal});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(target), "keep me");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"out.txt"});  // no temporary left

    r = run_args({"-o", target, dir / "missing.ucs4"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(read_file(target), "keep me");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"out.txt"});

    r = run_args({"-o", target, sample("multilingual-be.ucs4")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(target), sample_data("multilingual.utf8"));
    EXPECT_EQ(mode_of(target), 0640u);  // an existing target keeps its mode
}

TEST(Tool, OutputFileMayBeAnInput) {
    scratch_dir dir;
    const std::string file = dir / "text";
    write_file(file, sample_data("multilingual-le.ucs4"));
    chmod(file.c_str(), 0600);
    const tool_result r = run_args({"-o", file, file});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(file), sample_data("multilingual.utf8"));
    EXPECT_EQ(mode_of(file), 0600u);
}

// A symbolic link is kept: the file it leads to (through any chain of
// links, relative to each link's folder) is replaced, or created when it
// does not exist yet, as shell redirection would.
TEST(Tool, OutputThroughASymlinkWritesWhereItLeads) {
    const struct {
        const char *what;
        std::vector<std::pair<std::string, std::string>> links;  // {link, its text}
        std::string written;  // the file that gets the output, "" for none
        int status;
        std::string message;  // after "icvconv: DIR/link: "
    } cases[] = {
        {"to a file", {{"link", "real/file"}}, "real/file", 0, ""},
        {"dangling", {{"link", "real/new"}}, "real/new", 0, ""},
        {"a relative chain, dangling", {{"link", "real/next"}, {"real/next", "../other/new"}}, "other/new", 0, ""},
        {"absolute", {{"link", "ABS/real/new"}}, "real/new", 0, ""},
        {"into a missing folder", {{"link", "missing/new"}}, "", 2,
         "cannot create a temporary file: No such file or directory"},
        {"in a loop", {{"link", "real/loop"}, {"real/loop", "../link"}}, "", 2, "Too many levels of symbolic links"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        std::filesystem::create_directory(dir / "real");
        std::filesystem::create_directory(dir / "other");
        write_file(dir / "real/file", "old");
        chmod((dir / "real/file").c_str(), 0600);
        for (const auto &[link, text] : c.links)
            std::filesystem::create_symlink(text.rfind("ABS/", 0) == 0 ? dir / text.substr(4) : text, dir / link);
        tool_run run;
        run.args = {"-o", dir / "link", sample("multilingual-be.ucs4")};
        run.umask_value = 022;
        const tool_result r = run_icvconv(run);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.message.empty() ? "" : "icvconv: " + (dir / "link") + ": " + c.message + "\n");
        for (const auto &link : c.links) EXPECT_TRUE(std::filesystem::is_symlink(dir / link.first));
        for (const auto &e : std::filesystem::recursive_directory_iterator(dir.path()))
            EXPECT_NE(e.path().filename().string().rfind(".icvconv-", 0), 0u) << e.path();
        if (c.written != "real/file") EXPECT_EQ(read_file(dir / "real/file"), "old");
        if (c.written.empty()) continue;
        EXPECT_EQ(read_file(dir / c.written), sample_data("multilingual.utf8"));
        EXPECT_EQ(mode_of(dir / c.written), c.written == "real/file" ? 0600u : 0644u);  // kept, or 0666 less the umask
    }
}

// A target that names a descriptor the tool was given is written through
// that descriptor: what the caller wrote before and after stays around the
// conversion, in the same file, whether it is opened for appending or shares
// its offset, even when it has no name left.
TEST(Tool, OutputNamingAnOpenDescriptorIsWrittenThroughIt) {
    const struct {
        const char *target;
        int number;  // the tool's descriptor that holds the file
        int flags;   // besides O_RDWR | O_CREAT
        bool deleted;
    } cases[] = {
        {"/proc/self/fd/1", 1, O_APPEND, false},
        {"/dev/fd/1", 1, 0, false},
        {"/proc/self/fd/1", 1, O_APPEND, true},
        {"/proc/self/fd/1", 1, 0, true},
        {"/proc/self/fd/2", 2, O_APPEND, false},
        {"/dev/fd/3", 3, O_APPEND, false},
        {"/proc/self/fd/3", 3, 0, true},
    };
    const std::string text = sample_data("multilingual.utf8");
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.target) + " on descriptor " + std::to_string(c.number) +
                     (c.flags & O_APPEND ? ", appending" : ", shared offset") +
                     (c.deleted ? ", deleted" : ""));
        scratch_dir dir;
        const std::string file = dir / "log";
        const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | c.flags, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "before\n", 7), 7);
        struct stat before {};
        fstat(fd, &before);
        if (c.deleted) unlink(file.c_str());

        tool_run run;
        run.args = {"-o", c.target, sample("multilingual-be.ucs4")};
        run.descriptors = {{c.number, fd}};
        const tool_result r = run_icvconv(run);
        ASSERT_EQ(write(fd, "after\n", 6), 6);

        EXPECT_EQ(r.status, 0) << r.err;
        std::string content(size_t(lseek(fd, 0, SEEK_END)), '\0');
        EXPECT_EQ(pread(fd, content.data(), content.size(), 0), ssize_t(content.size()));
        EXPECT_EQ(content, "before\n" + text + "after\n");
        EXPECT_EQ(entries(dir), c.deleted ? std::vector<std::string>{} : std::vector<std::string>{"log"});
        struct stat now {};
        if (!c.deleted) {
            stat(file.c_str(), &now);
            EXPECT_EQ(now.st_ino, before.st_ino);  // the same file, not a new one renamed over it
        }
        close(fd);
    }
}

// A target that is the very file standard output or error is open on is
// written through that descriptor rather than replaced under it.
TEST(Tool, OutputThatIsTheFileOfStandardOutputIsWrittenThroughIt) {
    scratch_dir dir;
    const std::string file = dir / "log";
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "before\n", 7), 7);
    tool_run run;
    run.args = {"-o", file, sample("multilingual-be.ucs4")};
    run.descriptors = {{1, fd}};
    const tool_result r = run_icvconv(run);
    close(fd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(file), "before\n" + sample_data("multilingual.utf8"));
    EXPECT_EQ(entries(dir), std::vector<std::string>{"log"});
}

// An input that is the very file the output is written into in place would
// be read while it grows: it is reported and passed over, as an input that
// cannot be read. A regular -o target may still be an input (it is written
// through a temporary).
TEST(Tool, AnInputThatIsTheOutputFileIsPassedOver) {
    const std::string ucs4 = sample_data("multilingual-be.ucs4");
    const std::string text = sample_data("multilingual.utf8");
    const struct {
        const char *what;
        bool as_stdin;  // the file is standard input rather than named
        std::vector<std::string> before, after;  // arguments around the file
        size_t others;                           // inputs converted besides it
    } cases[] = {
        {"named", false, {}, {}, 0},
        {"named, between others", false, {sample("multilingual-be.ucs4")}, {sample("multilingual-be.ucs4")}, 2},
        {"named through -o /proc/self/fd/1", false, {"-o", "/proc/self/fd/1"}, {}, 0},
        {"as standard input", true, {}, {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        const std::string file = dir / "both";
        write_file(file, ucs4);
        const int fd = open(file.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        tool_run run;
        run.args = c.before;
        if (!c.as_stdin) run.args.push_back(file);
        run.args.insert(run.args.end(), c.after.begin(), c.after.end());
        if (c.as_stdin) run.stdin_path = file;
        run.descriptors = {{1, fd}};
        const tool_result r = run_icvconv(run);
        close(fd);
        const std::string shown = c.as_stdin ? "standard input" : file;
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "icvconv: " + shown + ": input file is output file\n");
        std::string converted;
        for (size_t i = 0; i < c.others; ++i) converted += text;
        EXPECT_EQ(read_file(file), ucs4 + converted);
    }
}

// Descriptors 0-2 closed by the caller: no file the tool opens may take
// their place (the temporary read as input, messages written into the
// output), and a closed one that is used is reported as closed.
TEST(Tool, ClosedStandardDescriptorsAreNeverTakenByFiles) {
    const std::string a = sample("multilingual-be.ucs4");
    const std::string text = sample_data("multilingual.utf8");
    const std::string bad_stdin = "icvconv: standard input: Bad file descriptor\n";
    const std::string &T = kTarget;
    run_target_cases({
        {{0}, {"-o", T}, 2, "keep", "", bad_stdin},
        {{0}, {a, "-"}, 2, "keep", text, bad_stdin},
        {{0}, {"-o", T, a, "-"}, 2, "keep", "", bad_stdin},
        {{0}, {"-o", T, "/proc/self/fd/0"}, 2, "keep", "", "icvconv: /proc/self/fd/0: Bad file descriptor\n"},
        {{1}, {a}, 2, "keep", "", "icvconv: standard output: Bad file descriptor\n"},
        {{1}, {"-o", "/proc/self/fd/1", a}, 2, "keep", "", "icvconv: /proc/self/fd/1: Bad file descriptor\n"},
        {{1}, {"-o", T, a}, 0, text, "", ""},
        {{2}, {"-v", "-o", T, a}, 0, text, "", ""},
        {{2}, {"--progress", "-o", T, a}, 0, text, "", ""},
        {{1, 2}, {"-v", "-o", T, a}, 0, text, "", ""},
        {{0, 1, 2}, {"-v", "--progress", "-o", T, a}, 0, text, "", ""},
    });
}

bool wait_until(const std::function<bool()> &done) {
    for (int i = 0; i < 2000; ++i, usleep(5000))
        if (done()) return true;
    return false;
}

// True once the tool, writing into `dir` with -o, has read everything fed
// through `feed_fd` so far: it reads only after its temporary is set up.
bool wait_until_writing_temp(const std::atomic<int> &feed_fd, const scratch_dir &dir) {
    return wait_until([&] {
        int queued = -1;
        const std::vector<std::string> names = entries(dir);
        return feed_fd >= 0 && ioctl(feed_fd, FIONREAD, &queued) == 0 && queued == 0 &&
               std::any_of(names.begin(), names.end(),
                           [](const std::string &n) { return n.rfind(".icvconv-", 0) == 0; });
    });
}

// Every signal whose default action ends the process, sent while -o writes
// its temporary file: the tool dies by that signal, the temporary is gone
// and the target holds what it held. Faults that a sanitizer or memcheck
// takes for its own are sent only to plain builds.
TEST(Tool, TerminatingSignalsRemoveTheTemporaryFile) {
    std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM,  SIGPIPE,
                                SIGTERM, SIGXFSZ, SIGXCPU,   SIGVTALRM, SIGPROF, SIGPWR, SIGIO,
                                SIGRTMIN, SIGRTMIN + 1};
    const std::vector<int> faults = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
    if (kSanitized || under_valgrind())
        printf("skip: fault signals, which this build's runtime takes for its own\n");
    else
        signals.insert(signals.end(), faults.begin(), faults.end());
    for (int sig : signals) {
        SCOPED_TRACE(std::string("signal ") + std::to_string(sig) + " (" + strsignal(sig) + ")");
        scratch_dir dir;
        write_file(dir / "out", "keep");
        std::atomic<int> feed_fd{-1};
        tool_run run;
        run.args = {"-o", dir / "out"};
        run.feed = [&feed_fd](int fd) {
            const std::string chunk(4096, '\0');
            if (write(fd, chunk.data(), chunk.size()) != ssize_t(chunk.size())) return;
            feed_fd = fd;
            pollfd p{fd, 0, 0};
            poll(&p, 1, 30000);  // until the tool is gone: POLLERR
        };
        run.while_running = [&](pid_t pid) {
            EXPECT_TRUE(wait_until_writing_temp(feed_fd, dir));
            kill(pid, sig);
        };
        const tool_result r = run_icvconv(run);
        EXPECT_EQ(r.status, 128 + sig) << r.err;
        EXPECT_EQ(entries(dir), std::vector<std::string>{"out"});
        EXPECT_EQ(read_file(dir / "out"), "keep");
    }
}

// A signal the caller had ignored (as nohup does) stays ignored.
TEST(Tool, SignalsIgnoredAtStartStayIgnored) {
    scratch_dir dir;
    std::atomic<int> feed_fd{-1};
    std::atomic<bool> sent{false};
    tool_run run;
    run.args = {"-o", dir / "out"};
    run.ignored = {SIGHUP, SIGUSR1};
    run.feed = [&](int fd) {
        if (write(fd, std::string(4096, '\0').data(), 4096) != 4096) return;
        feed_fd = fd;
        wait_until([&] { return sent.load(); });
    };
    run.while_running = [&](pid_t pid) {
        EXPECT_TRUE(wait_until_writing_temp(feed_fd, dir));
        kill(pid, SIGHUP);
        kill(pid, SIGUSR1);
        sent = true;
    };
    const tool_result r = run_icvconv(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "out"), std::string(1024, '\0'));
    EXPECT_EQ(entries(dir), std::vector<std::string>{"out"});
}

TEST(Tool, NewOutputFileGetsModeLessUmask) {
    scratch_dir dir;
    tool_run run;
    run.args = {"-o", dir / "new.txt", sample("multilingual-be.ucs4")};
    run.umask_value = 027;
    const tool_result r = run_icvconv(run);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(mode_of(dir / "new.txt"), 0640u);
}

TEST(Tool, FullDiskIsReported) {
    tool_run to_stdout;
    to_stdout.args = {sample("multilingual-be.ucs4")};
    to_stdout.stdout_path = "/dev/full";
    tool_result r = run_icvconv(to_stdout);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "icvconv: write error on standard output: No space left on device\n");

    r = run_args({"-o", "/dev/full", sample("multilingual-be.ucs4")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "icvconv: write error on /dev/full: No space left on device\n");
}

TEST(Tool, UsageAndSetupErrorsExit2) {
    const struct {
        std::vector<std::string> args;
        std::string message_start;
    } cases[] = {
        {{"--bogus"}, "icvconv: unknown option: --bogus\n"},
        {{"-f"}, "icvconv: option needs an argument: -f\n"},
        {{"--illegal=maybe"}, "icvconv: unknown --illegal mode: maybe\n"},
        {{"--buffer-size=0"}, "icvconv: bad buffer size: 0\n"},
        {{"-t", "UTF-16", sample("multilingual-be.ucs4")},
         "icvconv: conversion from UCS-4 to UTF-16 is not supported\n"},
        {{"-f", "../UCS-4"}, "icvconv: conversion from ../UCS-4 to UTF-8 is not supported\n"},
        {{"/nonexistent/in.ucs4"}, "icvconv: /nonexistent/in.ucs4: No such file or directory\n"},
        {{"/"}, "icvconv: /: read error: Is a directory\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.front());
        const tool_result r = run_args(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.substr(0, c.message_start.size()), c.message_start);
    }
}

// A name holding control characters or bytes that are not UTF-8 reaches
// the terminal quoted, wherever the tool prints it.
TEST(Tool, NamesWithControlCharactersAreQuoted) {
    scratch_dir dir;
    const std::string clear = "\033[2J";  // would clear the screen
    const std::string shown = "'" + dir.path() + "/'$'\\033''[2J";
    const std::string bad_file = dir / clear, good_file = dir / ("m" + clear);
    const std::string shown_good = "'" + dir.path() + "/m'$'\\033''[2J'";
    const std::string illegal_file = dir / ("i" + clear);
    const std::string shown_illegal = "'" + dir.path() + "/i'$'\\033''[2J'";
    write_file(good_file, sample_data("multilingual-be.ucs4"));
    write_file(illegal_file, sample_data("illegal.ucs4"));
    std::filesystem::create_directory(dir / "folder\n");
    std::filesystem::create_symlink(ICV_MODULE_DIR "/UCS-4-BIG-ENDIAN+UTF-8.so",
                                    dir / "folder\n/UCS-4-BIG-ENDIAN+UTF-8.so");
    const struct {
        const char *what;
        std::vector<std::string> args;
        std::string err;  // the start of standard error
        std::string out;  // a part of standard output
    } cases[] = {
        {"a missing input", {bad_file}, "icvconv: " + shown + "': No such file or directory\n", ""},
        {"-v", {"-v", good_file}, "icvconv: " + shown_good + ": 0 substitutions\n", ""},
        {"an illegal character", {illegal_file},
         "icvconv: " + shown_illegal + ": illegal character at byte offset 68 (bytes 00 00 D8 00)\n", ""},
        {"-o into a missing folder", {"-o", bad_file + "/out", good_file},
         "icvconv: " + shown + "/out': cannot create a temporary file: No such file or directory\n", ""},
        {"-f", {"-f", clear, good_file}, "icvconv: conversion from $'\\033''[2J' to UTF-8 is not supported\n", ""},
        {"an unknown option", {"--" + clear}, "icvconv: unknown option: '--'$'\\033''[2J'\n", ""},
        {"-l", {"-l"}, "", "\t('" + dir.path() + "/folder'$'\\n')\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        tool_run run;
        run.args = c.args;
        run.environment = {{"ICV_MODULE_PATH", dir / "folder\n"}};
        const tool_result r = run_icvconv(run);
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
}

// The names people try first for this module's encodings are not its
// names (UTF-32 stops at U+10FFFF; little-endian input is read through a
// byte-order mark): the refusal says what is installed instead.
TEST(Tool, AnUnsupportedConversionSaysWhatIsInstalled) {
    const std::string installed =
        "icvconv: this installation converts UCS-4-BIG-ENDIAN to UTF-8, UTF-8 to UCS-4-BIG-ENDIAN "
        "(icvconv -l lists the conversions, icvconv(1) the other names of each)\n"
        "icvconv: little-endian UCS-4 is read as UCS-4 when it starts with the byte-order mark "
        "FF FE 00 00\n";
    const struct {
        std::vector<std::string> args;
        std::string refused;
    } cases[] = {
        {{"-f", "UTF-32"}, "UTF-32 to UTF-8"},
        {{"-f", "UTF-32BE"}, "UTF-32BE to UTF-8"},
        {{"-f", "UCS-4LE"}, "UCS-4LE to UTF-8"},
        {{"-t", "UTF-16"}, "UCS-4 to UTF-16"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.refused);
        std::vector<std::string> args = c.args;
        args.push_back(sample("multilingual-le.ucs4"));
        const tool_result r = run_args(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "icvconv: conversion from " + c.refused + " is not supported\n" + installed);
    }
}

TEST(Tool, InformationOptions) {
    tool_result r = run_args({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("--illegal=MODE"), std::string::npos);
    EXPECT_EQ(r.out.find("buffer-size"), std::string::npos);  // for tests only

    r = run_args({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "icvconv " ICVCONV_VERSION "\n");

    r = run_args({"-l"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("UCS-4-BIG-ENDIAN -> UTF-8\t(" ICV_MODULE_DIR ")\n"), std::string::npos)
        << r.out;

    r = run_args({"--progress", sample("multilingual-be.ucs4"), sample("multilingual-le.ucs4")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, sample_data("multilingual.utf8") + sample_data("multilingual.utf8"));
    EXPECT_NE(r.err.find("icvconv: 968 B  100%"), std::string::npos) << r.err;
}

TEST(Tool, AnUnusableModuleFileIsNamedWithItsReason) {
    scratch_dir modules;
    const std::string file = modules / "UCS-4-BIG-ENDIAN+UTF-8.so";
    write_file(file, "not a module\n");
    tool_run run;
    run.module_path = modules.path();
    run.args = {sample("multilingual-be.ucs4")};
    tool_result r = run_icvconv(run);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "icvconv: conversion from UCS-4 to UTF-8 is not supported: " + file +
                         ": not an ELF file\n");
    run.args = {"-l"};
    r = run_icvconv(run);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("UCS-4-BIG-ENDIAN -> UTF-8\t(" + modules.path() + ")\tunusable: " + file +
                         ": not an ELF file\n"),
              std::string::npos)
        << r.out;
}


// --progress on standard error that is not a terminal (a file here) writes
// whole lines, never lines rewritten with carriage returns.
TEST(Tool, ProgressToAFileIsPlainLines) {
    const tool_result r = run_args({"--progress", "-o", "/dev/null", sample("multilingual-be.ucs4"),
                                    sample("multilingual-le.ucs4")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.back(), '\n');
    const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
    EXPECT_EQ(last.rfind("icvconv: 968 B  100%  ", 0), 0u) << r.err;
}

TEST(Tool, MemoryStaysBoundedOnALargeStream) {
    if (kSanitized) GTEST_SKIP() << "sanitizer runtimes dominate the process size";
    if (under_emulator()) GTEST_SKIP() << "the emulator's own size is what it would measure";
    constexpr size_t kChunk = 1 << 16, kChunks = 2048;  // 128 MiB of input
    tool_run run;
    run.stdout_path = "/dev/null";
    run.feed = [](int fd) {
        std::string chunk;
        for (size_t i = 0; i < kChunk / 4; ++i) chunk += std::string("\0\0\x4E\x2D", 4);  // U+4E2D
        for (size_t i = 0; i < kChunks; ++i)
            if (write(fd, chunk.data(), chunk.size()) != ssize_t(chunk.size())) return;
    };
    const tool_result r = run_icvconv(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_LT(r.peak_rss_kib, 16 * 1024);
}

}  // namespace
