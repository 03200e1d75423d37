// What a program reading its input in pieces asks of the host:
// icv_ready_length, how much of a buffer may go to the converter before the
// end of the input (UCS-4 in either byte order, UTF-8, a byte-wide
// source, as the flag word changes), and icv_output_bound, the room no call can overflow.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "host_calls.h"

namespace {

using namespace icv_test;

struct ready_case {
    const char *name;
    int flags;
    bytes input;
    size_t ready;
};

constexpr int kUnhex = ICV_ILLEGAL_UNHEX;
constexpr int kUnhexNi = ICV_NI_UNHEX;

size_t ready_length(icv_t cd, const bytes &input) {
    return icv_ready_length(cd, reinterpret_cast<const char *>(input.data()), input.size());
}

void expect_ready(const char *from, const ready_case *begin, const ready_case *end,
                  const char *to = "UTF-8") {
    for (const ready_case *c = begin; c != end; ++c) {
        SCOPED_TRACE(std::string(c->name) + ": " + show(c->input));
        icv_t cd = icv_open_attr(to, from, c->flags);
        ASSERT_NE(cd, kFailed);
        EXPECT_EQ(ready_length(cd, c->input), c->ready);
        icv_close(cd);
    }
}

TEST_F(Host, ReadyLengthOfUcs4KeepsWholeCharactersAndEscapes) {
    const bytes text = ucs4("ab");  // 8 bytes
    const ready_case cases[] = {
        {"empty", 0, {}, 0},
        {"less than a character", 0, hex("00 00 00"), 0},
        {"whole characters", 0, text, 8},
        {"a partial character waits", 0, text + hex("00 00"), 8},
        {"a partial character waits, whatever the flags", ICV_SUBST_INVALID, text + hex("00"), 8},
        {"no restore: a prefix passes", 0, text + ucs4("IL--4"), 28},
        {"the longest tail that could begin an escape waits", kUnhex, text + ucs4("IL--4"), 8},
        {"a lone lead waits", kUnhex, text + ucs4("I"), 8},
        {"a prefix and a partial character wait", kUnhex, text + ucs4("IL-") + hex("00 00"), 8},
        {"a whole escape passes", kUnhex, text + ucs4("IL--41"), 32},
        {"lower-case digits count", kUnhex, text + ucs4("IL--a"), 8},
        {"not a prefix", kUnhex, text + ucs4("IL-x"), 24},
        {"not a digit", kUnhex, text + ucs4("IL--G"), 28},
        {"a digit counts by its whole value", kUnhex, text + ucs4("IL--") + be({0x134}), 28},
        {"a lead counts by its whole value", kUnhex, text + be({0x149}), 12},
        {"an escape whose restore is off passes", kUnhex, text + ucs4("NI-"), 20},
        {"NI-- under its own flag", kUnhexNi, text + ucs4("NI-"), 8},
        {"IL-- passes under the NI flag alone", kUnhexNi, text + ucs4("IL-"), 20},
        {"little-endian characters too", kUnhex, ucs4("ab", true) + ucs4("IL", true), 8},
        {"after a little-endian mark", kUnhex, hex("FF FE 00 00") + ucs4("NI-", true), 16},
        {"little-endian NI under its flag", kUnhexNi, hex("FF FE 00 00") + ucs4("NI-", true), 4},
        {"only the tail is held back", kUnhex, ucs4("IL--41IL"), 24},
    };
    expect_ready("UCS-4", std::begin(cases), std::end(cases));
}

TEST_F(Host, ReadyLengthOfUtf8KeepsWholeSequencesAndLookAlikes) {
    constexpr int kHex = ICV_ILLEGAL_HEX;
    const ready_case cases[] = {
        {"empty", 0, {}, 0},
        {"whole sequences", 0, hex("41 C3 A9 E2 82 AC"), 6},
        {"a sequence the buffer does not finish waits", 0, hex("41 E2 82"), 1},
        {"whatever the flags", ICV_SUBST_INVALID | kHex, hex("41 F0 9F 98"), 1},
        {"the longest, six bytes", 0, hex("41 FC 84 80 80 80"), 1},
        {"bytes no more input makes legal pass", 0, hex("41 E0 80"), 3},
        {"so does a lone continuation", 0, hex("41 80"), 2},
        {"a look-alike's start waits while escapes are written", kHex, ascii("abIL--4"), 2},
        {"NI too", kHex, ascii("abN"), 2},
        {"a whole look-alike passes", kHex, ascii("abIL--41"), 8},
        {"not while drop wins", kHex | ICV_ILLEGAL_DROP, ascii("abIL--4"), 7},
        {"nor without escapes", ICV_SUBST_INVALID, ascii("abIL--4"), 7},
        {"under a restore flag an escape's start waits too", kUnhex, ascii("abIL--4"), 2},
    };
    expect_ready("UTF-8", std::begin(cases), std::end(cases), "UCS-4");
}

TEST_F(Host, ReadyLengthOfAnotherSourceIsByteWide) {
    set_module_path(ICV_TEST_DECOY_DIR);
    const ready_case cases[] = {
        {"any byte ends a character", 0, ascii("abc"), 3},
        {"a prefix passes without restore", 0, ascii("abIL--4"), 7},
        {"a prefix in ASCII bytes waits", kUnhex, ascii("abIL--4"), 2},
        {"a whole escape passes", kUnhex, ascii("abIL--41"), 8},
        {"a prefix in UCS-4 is no escape here", kUnhex, ucs4("IL"), 8},
    };
    expect_ready("TEST-SOURCE", std::begin(cases), std::end(cases));
}

TEST_F(Host, ReadyLengthFollowsTheFlagWordAsItIsNow) {
    icv_t cd = icv_open("UTF-8", "UCS-4");
    ASSERT_NE(cd, kFailed);
    const bytes input = ucs4("abIL");
    EXPECT_EQ(ready_length(cd, input), 16u);
    int flags = kUnhex;
    ASSERT_EQ(icv_ctl(cd, ICV_CTL_SET_FLAGS, &flags), 0);
    EXPECT_EQ(ready_length(cd, input), 8u);
    icv_close(cd);
}

TEST_F(Host, OutputBoundIsAnEscapePerInputByteOfTheTarget) {
    set_module_path(ICV_TEST_DECOY_DIR ":" ICV_TEST_REVERSE_DIR);
    const struct {
        const char *to, *from;
        size_t length, bound;
    } cases[] = {
        {"UTF-8", "UCS-4", 0, 0},
        {"UTF-8", "UCS-4", 4, 24},
        {"UTF-8", "UCS-4", 3, 18},
        {"UTF-8", "TEST-SOURCE", 5, 30},
        {"UCS-4", "UTF-8", 1, 24},  // a target four bytes a character
        {"UTF-8", "UCS-4", SIZE_MAX / 6, SIZE_MAX / 6 * 6},
        {"UTF-8", "UCS-4", SIZE_MAX / 6 + 1, SIZE_MAX},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.to) + " <- " + c.from + ", " + std::to_string(c.length));
        icv_t cd = icv_open(c.to, c.from);
        ASSERT_NE(cd, kFailed);
        EXPECT_EQ(icv_output_bound(cd, c.length), c.bound);
        icv_close(cd);
    }
}

// The real module's widest output, illegal characters as escapes, fills
// the bound exactly: a byte less of room and the call stops short.
TEST_F(Host, OutputBoundIsReachedAndSuffices) {
    const bytes input = be({0xD800, 0xFFFE, 0x80000000});
    icv_t cd = icv_open_attr("UTF-8", "UCS-4", ICV_ILLEGAL_HEX);
    ASSERT_NE(cd, kFailed);
    const size_t bound = icv_output_bound(cd, input.size());
    for (size_t room : {bound, bound - 1}) {
        SCOPED_TRACE("room " + std::to_string(room));
        bytes in = input;
        std::vector<char> out(room);
        char *ip = reinterpret_cast<char *>(in.data()), *op = out.data();
        size_t in_left = in.size(), out_left = room;
        icv_iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const size_t r = icv_iconv(cd, &ip, &in_left, &op, &out_left);
        EXPECT_EQ(r == size_t(-1), room < bound);
        EXPECT_EQ(in_left == 0, room == bound);
    }
    icv_close(cd);
}

TEST_F(Host, PieceQuestionsOfAConversionNotOpenAreEbadf) {
    const char buf[4] = {};
    for (icv_t cd : {kFailed, static_cast<icv_t>(nullptr)}) {
        errno = 0;
        EXPECT_EQ(icv_ready_length(cd, buf, sizeof buf), size_t(-1));
        EXPECT_EQ(errno, EBADF);
        errno = 0;
        EXPECT_EQ(icv_output_bound(cd, sizeof buf), size_t(-1));
        EXPECT_EQ(errno, EBADF);
    }
}

}  // namespace
