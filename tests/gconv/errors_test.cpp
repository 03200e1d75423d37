// Failures through the C library's iconv(3) and the bridge: a split
// character stops with EINVAL and resumes; an illegal character, ours or one
// the chained target cannot take, stops with EILSEQ with the input cursor
// exactly at it, however many rounds of the bridge's buffer came before;
// //IGNORE and //TRANSLIT after many rounds behave as with the framework's
// own decoders.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytes.h"
#include "conversion_call.h"
#include "system_iconv.h"

namespace {

using namespace icv_test;

const bytes kMarkLE = hex("FF FE 00 00");

// Enough characters to pass through the bridge's step buffer many times.
constexpr size_t kMany = 100000;

bytes many_a(size_t count, bool little = false) {
    bytes b;
    for (size_t i = 0; i < count; ++i) append_unit(b, 0x41, little);
    return b;
}

bytes repeated(const bytes &unit, size_t count) {
    bytes b;
    for (size_t i = 0; i < count; ++i) b.insert(b.end(), unit.begin(), unit.end());
    return b;
}

struct split_case {
    const char *name;
    const char *target;
    bytes first;
    bytes first_out;
    size_t first_consumed;
    bytes rest;
    bytes rest_out;
};

TEST(BridgeErrors, SplitCharacterIsEinvalAndResumes) {
    const split_case cases[] = {
        {"split after a character", "UTF-8", be({0x41}) + hex("00 00 20"), hex("41"), 4,
         hex("00 00 20 AC"), hex("E2 82 AC")},
        {"split inside the mark", "UTF-8", hex("FF FE"), {}, 0, kMarkLE + le({0x41}), hex("41")},
        {"one byte of a little-endian character", "UTF-16LE", kMarkLE + le({0x41}) + hex("AC"),
         hex("41 00"), 8, le({0x20AC}), hex("AC 20")},
        {"split after many rounds", "UTF-16LE", many_a(kMany) + hex("00 01 F6"),
         repeated(hex("41 00"), kMany), 4 * kMany, be({0x1F600}), hex("3D D8 00 DE")},
    };
    chain_gaps gaps;
    for (const split_case &c : cases) {
        if (!gaps.runs(c.target)) continue;
        SCOPED_TRACE(c.name);
        descriptor cd(c.target);
        ASSERT_TRUE(cd.ok());
        const call_outcome first = convert_once(cd.get(), c.first, 1 << 20, iconv);
        EXPECT_EQ(first.result, kFail);
        EXPECT_EQ(first.error, EINVAL);
        EXPECT_EQ(first.consumed, c.first_consumed);
        EXPECT_EQ(show(first.written), show(c.first_out));
        const call_outcome rest = convert_once(cd.get(), c.rest, 64, iconv);
        EXPECT_EQ(rest.result, 0u) << "errno " << rest.error;
        EXPECT_EQ(show(rest.written), show(c.rest_out));
    }
    ICV_SKIP_FOR_GAPS(gaps);
}

struct illegal_case {
    const char *name;
    const char *target;
    bytes input;
    size_t room;
    size_t consumed;  // where the input cursor must stop
    size_t written;
};

TEST(BridgeErrors, IllegalCharacterIsEilseqAtTheCharacter) {
    const illegal_case cases[] = {
        {"surrogate", "UTF-8", be({0x41, 0xD800, 0x42}), 64, 4, 1},
        {"U+FFFF", "UTF-16LE", be({0x41, 0x42, 0xFFFF}), 64, 8, 4},
        {"above 0x7FFFFFFF", "UTF-8", be({0x20AC}) + hex("80 00 00 00"), 64, 4, 3},
        {"U+FFFE after a little-endian mark", "UTF-16LE", kMarkLE + le({0x41, 0xFFFE}), 64, 8, 2},
        {"U+110000 cannot be UTF-16LE", "UTF-16LE", be({0x41, 0x110000, 0x42}), 64, 4, 2},
        {"the euro cannot be ISO-8859-1", "ISO-8859-1", be({0x41, 0xE9, 0x20AC, 0x42}), 64, 8, 2},
        {"euro after many rounds of the step buffer", "ISO-8859-1",
         many_a(kMany) + be({0x20AC}), 1 << 20, 4 * kMany, kMany},
        {"U+110000 after many rounds, little-endian", "UTF-16LE",
         kMarkLE + many_a(kMany, true) + le({0x110000}), 1 << 20, 4 + 4 * kMany, 2 * kMany},
        {"surrogate after many rounds, chained", "UTF-16LE", many_a(kMany) + be({0xDFFF}),
         1 << 20, 4 * kMany, 2 * kMany},
    };
    chain_gaps gaps;
    for (const illegal_case &c : cases) {
        if (!gaps.runs(c.target)) continue;
        SCOPED_TRACE(c.name);
        descriptor cd(c.target);
        ASSERT_TRUE(cd.ok());
        const call_outcome o = convert_once(cd.get(), c.input, c.room, iconv);
        EXPECT_EQ(o.result, kFail);
        EXPECT_EQ(o.error, EILSEQ);
        EXPECT_EQ(o.consumed, c.consumed);
        EXPECT_EQ(o.written.size(), c.written);
        EXPECT_TRUE(o.counts_agree);
    }
    ICV_SKIP_FOR_GAPS(gaps);
}

// E2BIG from the user's buffer stops the bridge where the last step
// stopped: the next call goes on from there without loss or repetition.
TEST(BridgeErrors, FullUserBufferInAChainResumesExactly) {
    chain_gaps gaps;
    if (!gaps.runs("UTF-16LE")) ICV_SKIP_FOR_GAPS(gaps);
    descriptor cd("UTF-16LE");
    ASSERT_TRUE(cd.ok());
    const bytes input = be({0x41, 0x1F600, 0x20AC, 0x42});
    const call_outcome first = convert_once(cd.get(), input, 5, iconv);
    EXPECT_EQ(first.result, kFail);
    EXPECT_EQ(first.error, E2BIG);
    EXPECT_EQ(show(first.written), "41 00");
    EXPECT_EQ(first.consumed, 4u);
    const call_outcome rest = convert_once(cd.get(), be({0x1F600, 0x20AC, 0x42}), 64, iconv);
    EXPECT_EQ(show(rest.written), "3D D8 00 DE AC 20 42 00");
}

// After many rounds of the step buffer the bridge still gives what the
// framework's own UTF-32BE decoder gives (every spelling and room of short
// inputs is in handlers_test.cpp): a skip by the target in the last round
// is EILSEQ with all input consumed, and a skip with a transliteration in
// the same call returns the count.
TEST(BridgeErrors, IgnoreAfterManyRoundsLikeTheFrameworksOwnDecoders) {
    struct ignore_case {
        const char *name;
        const char *target;
        bytes input;
        bytes expected;
    };
    const ignore_case cases[] = {
        {"the euro to ISO-8859-1 at the end", "ISO-8859-1//IGNORE",
         many_a(kMany) + be({0x20AC, 0x42}), repeated(hex("41"), kMany) + hex("42")},
        {"illegal first, one to transliterate at the end", "ASCII//TRANSLIT,IGNORE",
         hex("FF FF FF FF") + many_a(kMany) + be({0x27E6}), repeated(hex("41"), kMany) + hex("3F")},
    };
    chain_gaps gaps;
    for (const ignore_case &c : cases) {
        if (!gaps.runs(c.target) || !gaps.runs(c.target, "UTF-32BE")) continue;
        SCOPED_TRACE(c.name);
        descriptor ours(c.target), theirs(c.target, "UTF-32BE");
        ASSERT_TRUE(ours.ok());
        ASSERT_TRUE(theirs.ok());
        const call_outcome a = convert_once(ours.get(), c.input, 1 << 20, iconv);
        const call_outcome b = convert_once(theirs.get(), c.input, 1 << 20, iconv);
        EXPECT_EQ(show(a.written), show(c.expected));
        EXPECT_EQ(show(b.written), show(c.expected));
        EXPECT_EQ(a.result, b.result);
        EXPECT_EQ(a.error, b.error);
        EXPECT_EQ(a.in_left, 0u);
        EXPECT_EQ(b.in_left, 0u);
    }
    ICV_SKIP_FOR_GAPS(gaps);
}

// A skipped character is reported however many rounds of the step buffer
// follow it in the same call (the framework's own decoders report it only
// when it falls in their last round).
TEST(BridgeErrors, IgnoreDropsOurOwnIllegalValues) {
    struct drop_case {
        const char *name;
        const char *target;
        bytes input;
        bytes expected;
        bytes next;  // the stream's next call, which skips nothing
        bytes next_expected;
    };
    const drop_case cases[] = {
        {"little-endian", "UTF-8//IGNORE", kMarkLE + le({0x41, 0xD800, 0xFFFE, 0x42}),
         hex("41 42"), le({0x43}), hex("43")},
        {"many rounds after it, chained", "UTF-16LE//IGNORE", be({0xD800}) + many_a(kMany),
         repeated(hex("41 00"), kMany), be({0x43}), hex("43 00")},
    };
    chain_gaps gaps;
    for (const drop_case &c : cases) {
        if (!gaps.runs(c.target)) continue;
        SCOPED_TRACE(c.name);
        descriptor cd(c.target);
        ASSERT_TRUE(cd.ok());
        const call_outcome o = convert_once(cd.get(), c.input, 1 << 20, iconv);
        EXPECT_EQ(show(o.written), show(c.expected));
        EXPECT_EQ(o.result, kFail);
        EXPECT_EQ(o.error, EILSEQ);
        EXPECT_EQ(o.in_left, 0u);
        const call_outcome next = convert_once(cd.get(), c.next, 64, iconv);
        EXPECT_EQ(next.result, 0u);
        EXPECT_EQ(show(next.written), show(c.next_expected));
    }
    ICV_SKIP_FOR_GAPS(gaps);
}

TEST(BridgeErrors, TranslitToIso88591) {
    chain_gaps gaps;
    if (!gaps.runs("ISO-8859-1") || !gaps.runs("ISO-8859-1", "UCS-4")) ICV_SKIP_FOR_GAPS(gaps);
    descriptor ours("ISO-8859-1//TRANSLIT"), theirs("ISO-8859-1//TRANSLIT", "UCS-4");
    ASSERT_TRUE(ours.ok());
    const bytes input = be({0x41, 0x20AC, 0xE9, 0x42});
    const call_outcome a = convert_once(ours.get(), input, 64, iconv);
    const call_outcome b = convert_once(theirs.get(), input, 64, iconv);
    EXPECT_EQ(show(a.written), show(ascii("AEUR\xE9" "B")));
    EXPECT_EQ(a.result, b.result);
    EXPECT_EQ(a.in_left, 0u);
}

}  // namespace
