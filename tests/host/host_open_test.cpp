// The host library as a program uses it: which names open which module,
// where modules are looked for, what is refused, and opening and closing
// many times and from several threads at once.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host_calls.h"

namespace {

using namespace icv_test;

TEST_F(Host, AliasesInAnyCaseOpenTheModule) {
    const char *sources[] = {"UCS-4", "ucs-4", "UCS4", "ucs4", "UCS-4BE", "Ucs-4be",
                             "ISO-10646-UCS-4", "iso-10646-ucs-4", "UCS-4-BIG-ENDIAN"};
    const char *targets[] = {"UTF-8", "utf-8", "UTF8", "Utf8"};
    for (const char *from : sources)
        for (const char *to : targets) {
            SCOPED_TRACE(std::string(to) + " <- " + from);
            EXPECT_EQ(open_and_convert(to, from), kReal);
        }
}

// The way back: UTF-8 to UCS-4 opens the decoding module under every name.
TEST_F(Host, AliasesInAnyCaseOpenTheDecoder) {
    const char *targets[] = {"UCS-4", "ucs4", "UCS-4BE", "ISO-10646-UCS-4", "ucs-4-big-endian"};
    const char *sources[] = {"UTF-8", "utf8"};
    for (const char *from : sources)
        for (const char *to : targets) {
            SCOPED_TRACE(std::string(to) + " <- " + from);
            icv_t cd = icv_open(to, from);
            ASSERT_NE(cd, kFailed);
            EXPECT_EQ(convert(cd, kSampleUtf8), as_string(kSample));
            EXPECT_EQ(icv_close(cd), 0);
        }
}

TEST_F(Host, RefusedNamesAndMissingModulesAreEinval) {
    const std::string longest(64, 'A'), too_long(65, 'A');
    const char *const names[][2] = {
        {"UTF-8", "../x"},         {"UTF-8", "a/b"},       {"UTF-8", ""},
        {"", "UCS-4"},             {"UTF-8", ".hidden"},   {"UTF-8", too_long.c_str()},
        {"UTF-8", longest.c_str()},  // safe, but no such module
        {"UTF-16", "UCS-4"},       {"UTF-16", "UTF-8"},    {"UTF-8", "UCS-4LE"},
        {"../lib/icv/UCS-4-BIG-ENDIAN+UTF-8", "x"},
    };
    for (const auto &pair : names) {
        SCOPED_TRACE(std::string(pair[0]) + " <- " + pair[1]);
        EXPECT_EQ(open_and_convert(pair[0], pair[1]), kRefused);
        errno = 0;
        EXPECT_EQ(icv_open_attr(pair[0], pair[1], ICV_SUBST_INVALID), kFailed);
        EXPECT_EQ(errno, EINVAL);
    }
}

TEST_F(Host, ModulePathIsSearchedFirstInOrder) {
    struct {
        std::string setting;
        std::string expected;
    } const cases[] = {
        {ICV_TEST_DECOY_DIR, kDecoy},
        {"/nonexistent:" ICV_TEST_DECOY_DIR, kDecoy},
        {"::" ICV_TEST_DECOY_DIR "::", kDecoy},
        {ICV_TEST_EMPTY_DIR ":" ICV_TEST_DECOY_DIR, kDecoy},
        {ICV_TEST_EMPTY_DIR, kReal},  // nothing there: the folder beside libicv
        {"", kReal},
        // The first folder holding the file decides, even when it is unusable.
        {ICV_TEST_LACKING_DIR ":" ICV_TEST_DECOY_DIR, kRefused},
        {ICV_TEST_DECOY_DIR ":" ICV_TEST_LACKING_DIR, kDecoy},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("ICV_MODULE_PATH=" + c.setting);
        set_module_path(c.setting);
        EXPECT_EQ(open_and_convert("UTF-8", "UCS-4"), c.expected);
    }
    unsetenv("ICV_MODULE_PATH");
    EXPECT_EQ(open_and_convert("UTF-8", "UCS-4"), kReal);
}

TEST_F(Host, ModuleLackingAnEntryPointIsRefused) {
    set_module_path(ICV_TEST_LACKING_DIR);
    EXPECT_EQ(open_and_convert("UTF-8", "UCS-4"), kRefused);
    char in[] = "x", out[4];
    size_t inlen = 1, outlen = sizeof out;
    errno = 0;
    EXPECT_EQ(icv_iconvstr("UTF-8", "UCS-4", in, &inlen, out, &outlen, 0), size_t(-1));
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(Host, NamesOutsideTheAliasTableFindModulesInUpperCase) {
    set_module_path(ICV_TEST_DECOY_DIR);
    EXPECT_EQ(open_and_convert("utf-8", "test-source"), kDecoy);
    unsetenv("ICV_MODULE_PATH");
    EXPECT_EQ(open_and_convert("utf-8", "test-source"), kRefused);
}

TEST_F(Host, CallsPassThroughToTheModule) {
    icv_t cd = icv_open_attr("UTF-8", "UCS-4", ICV_SUBST_INVALID | ICV_ILLEGAL_HEX);
    ASSERT_NE(cd, kFailed);
    int flags = 0;
    EXPECT_EQ(icv_ctl(cd, ICV_CTL_GET_FLAGS, &flags), 0);
    EXPECT_EQ(flags, ICV_SUBST_INVALID | ICV_ILLEGAL_HEX);
    EXPECT_EQ(icv_ctl(cd, 99, &flags), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(convert(cd, be({0x41, 0xD800})), "AIL--00IL--00IL--D8IL--00");
    // The stream goes on: a mark now is an illegal character, not a mark.
    EXPECT_EQ(convert(cd, hex("FF FE 00 00")), "IL--FFIL--FEIL--00IL--00");
    // A reset starts a new stream: a little-endian one, then after another
    // reset a big-endian one.
    EXPECT_EQ(icv_iconv(cd, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(convert(cd, hex("FF FE 00 00 41 00 00 00")), "A");
    EXPECT_EQ(icv_iconv(cd, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(convert(cd, be({0x42})), "B");
    EXPECT_EQ(icv_close(cd), 0);

    bytes text = be({0x41, 0, 0x42});
    char out[16];
    size_t inlen = text.size(), outlen = sizeof out;
    EXPECT_EQ(icv_iconvstr("utf8", "ucs4", reinterpret_cast<char *>(text.data()), &inlen, out,
                           &outlen, 0),
              0u);
    EXPECT_EQ(std::string(out, sizeof out - outlen), "A");
    EXPECT_EQ(inlen, 8u);  // the null character and what follows stay unconsumed
}

TEST_F(Host, BadHandlesAreEbadf) {
    for (icv_t cd : {kFailed, static_cast<icv_t>(nullptr)}) {
        char *in = nullptr;
        size_t left = 0;
        int flags;
        errno = 0;
        EXPECT_EQ(icv_iconv(cd, &in, &left, &in, &left), size_t(-1));
        EXPECT_EQ(errno, EBADF);
        errno = 0;
        EXPECT_EQ(icv_ctl(cd, ICV_CTL_GET_FLAGS, &flags), -1);
        EXPECT_EQ(errno, EBADF);
        errno = 0;
        EXPECT_EQ(icv_close(cd), -1);
        EXPECT_EQ(errno, EBADF);
    }
}

TEST_F(Host, RepeatedOpenAndCloseKeepWorking) {
    for (int i = 0; i < 2000; ++i) {
        icv_t cd = icv_open_attr(i % 2 ? "utf8" : "UTF-8", "UCS-4", i);
        ASSERT_NE(cd, kFailed) << "open " << i;
        ASSERT_EQ(convert(cd, kSample), kReal) << "conversion " << i;
        ASSERT_EQ(icv_close(cd), 0);
    }
}

TEST_F(Host, ConcurrentOpensFromManyThreads) {
    constexpr int kThreads = 8, kRounds = 300;
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < kRounds && failures[t].empty(); ++i) {
                icv_t cd = icv_open(t % 2 ? "UTF8" : "utf-8", t % 3 ? "UCS-4" : "ucs4");
                if (cd == kFailed) {
                    failures[t] = "open failed, errno " + std::to_string(errno);
                    break;
                }
                if (convert(cd, kSample) != kReal) failures[t] = "wrong output";
                if (icv_close(cd) != 0) failures[t] = "close failed";
            }
        });
    }
    for (std::thread &th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

TEST_F(Host, ListingReportsModulesInSearchOrder) {
    struct found {
        std::vector<std::string> entries;
    } seen;
    auto collect = [](const char *from, const char *to, const char *folder, void *arg) {
        static_cast<found *>(arg)->entries.push_back(std::string(folder) + "/" + from + "+" + to);
        return 0;
    };
    set_module_path(ICV_TEST_DECOY_DIR);
    EXPECT_EQ(icv_list_conversions(collect, &seen), 0);
    ASSERT_GE(seen.entries.size(), 3u);
    const std::set<std::string> decoys(seen.entries.begin(), seen.entries.begin() + 2);
    EXPECT_EQ(decoys, (std::set<std::string>{ICV_TEST_DECOY_DIR "/UCS-4-BIG-ENDIAN+UTF-8",
                                             ICV_TEST_DECOY_DIR "/TEST-SOURCE+UTF-8"}));
    const std::set<std::string> beside(seen.entries.begin() + 2, seen.entries.end());
    EXPECT_EQ(beside.count(ICV_TEST_BESIDE_DIR "/UCS-4-BIG-ENDIAN+UTF-8"), 1u);

    int calls = 0;
    auto stop = [](const char *, const char *, const char *, void *arg) {
        ++*static_cast<int *>(arg);
        return 7;
    };
    EXPECT_EQ(icv_list_conversions(stop, &calls), 7);
    EXPECT_EQ(calls, 1);
}

}  // namespace
