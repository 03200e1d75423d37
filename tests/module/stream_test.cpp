// Streams that span several calls on one handle: the byte-order check
// happens once per stream, failures leave the stream resumable, and a null
// input pointer starts a new stream with the flag word kept.

#include <gtest/gtest.h>

#include <vector>

#include "bytes.h"
#include "conversion_call.h"
#include "ucs_to_utf8.h"

namespace {

using namespace icv_test;

const bytes kMarkBE = hex("00 00 FE FF");
const bytes kMarkLE = hex("FF FE 00 00");

// One call of a stream: input, room, and what it must give.
struct step {
    bytes input;
    size_t room;
    bytes expected;
    size_t result;
    int error;
    size_t consumed;
};

struct stream_case {
    const char *name;
    int flags;
    std::vector<step> steps;  // an empty input vector means a reset call
};

void reset(void *h, bool null_pointer_itself) {
    size_t left = 0;
    char *null_in = nullptr;
    errno = 0;
    const size_t r = null_pointer_itself ? _icv_iconv(h, nullptr, &left, nullptr, nullptr)
                                         : _icv_iconv(h, &null_in, &left, nullptr, nullptr);
    EXPECT_EQ(r, 0u);
}

constexpr size_t kReset = 0xFFFF;  // room value that marks a reset step

void run(const stream_case &c) {
    SCOPED_TRACE(c.name);
    void *h = _icv_open_attr(c.flags, nullptr);
    ASSERT_NE(h, reinterpret_cast<void *>(-1));
    int n = 0;
    for (const step &s : c.steps) {
        SCOPED_TRACE(::testing::Message() << "call " << n++);
        if (s.room == kReset) {
            reset(h, n % 2 == 0);
            continue;
        }
        const call_outcome o = convert_once(h, s.input, s.room);
        EXPECT_EQ(show(o.written), show(s.expected));
        EXPECT_EQ(o.result, s.result);
        EXPECT_EQ(o.error, s.error);
        EXPECT_EQ(o.consumed, s.consumed);
        EXPECT_TRUE(o.counts_agree);
        EXPECT_TRUE(o.tail_untouched);
    }
    _icv_close(h);
}

TEST(Stream, MarkIsExaminedOncePerStream) {
    const stream_case cases[] = {
        {"mark in the second call is a character", 0,
         {{be({0x41}), 8, hex("41"), 0, 0, 4}, {kMarkBE, 8, hex("EF BB BF"), 0, 0, 4}}},
        {"empty first call leaves the check pending", 0,
         {{{}, 8, {}, 0, 0, 0}, {kMarkLE + le({0x41}), 8, hex("41"), 0, 0, 8}}},
        {"little-endian order holds across calls", 0,
         {{kMarkLE + le({0x41}), 8, hex("41"), 0, 0, 8}, {le({0x20AC}), 8, hex("E2 82 AC"), 0, 0, 4}}},
        {"E2BIG after the mark does not look again", 0,
         {{kMarkBE + be({0x41}), 0, {}, kFail, E2BIG, 4},
          {be({0x41}) + kMarkBE, 8, hex("41 EF BB BF"), 0, 0, 8}}},
        {"short first call keeps the check pending", ICV_SUBST_INVALID,
         {{hex("00 00"), 8, hex("EF BF BD"), 1, 0, 2},
          {kMarkLE + le({0x42}), 8, hex("42"), 0, 0, 8}}},
    };
    for (const stream_case &c : cases) run(c);
}

TEST(Stream, ResumesAfterFailures) {
    const stream_case cases[] = {
        {"E2BIG then more room", 0,
         {{be({0x41, 0x20AC, 0x42}), 3, hex("41"), kFail, E2BIG, 4},
          {be({0x20AC, 0x42}), 8, hex("E2 82 AC 42"), 0, 0, 8}}},
        {"EINVAL then the rest of the character", 0,
         {{be({0x41}) + hex("00 00 20"), 8, hex("41"), kFail, EINVAL, 4},
          {hex("00 00 20 AC"), 8, hex("E2 82 AC"), 0, 0, 4}}},
        {"EILSEQ then skipping the character", 0,
         {{be({0x41, 0xD800, 0x42}), 8, hex("41"), kFail, EILSEQ, 4},
          {be({0x42}), 8, hex("42"), 0, 0, 4}}},
        {"substitution count is per call", ICV_SUBST_INVALID,
         {{be({0xD800, 0xD800}), 8, hex("EF BF BD EF BF BD"), 2, 0, 8},
          {be({0x41}), 8, hex("41"), 0, 0, 4}}},
    };
    for (const stream_case &c : cases) run(c);
}

TEST(Stream, ResetStartsANewStreamAndKeepsFlags) {
    const stream_case cases[] = {
        {"after little-endian, big-endian again", 0,
         {{kMarkLE + le({0x41}), 8, hex("41"), 0, 0, 8},
          {{}, kReset, {}, 0, 0, 0},
          {le({0x41}), 8, hex("FD 81 80 80 80 80"), 0, 0, 4}}},
        {"a mark is honoured again after reset", 0,
         {{be({0x41}), 8, hex("41"), 0, 0, 4},
          {{}, kReset, {}, 0, 0, 0},
          {kMarkLE + le({0x42}), 8, hex("42"), 0, 0, 8}}},
        {"flags survive the reset", ICV_SUBST_INVALID,
         {{kMarkLE + le({0xD800}), 8, hex("EF BF BD"), 1, 0, 8},
          {{}, kReset, {}, 0, 0, 0},
          {{}, kReset, {}, 0, 0, 0},
          {be({0xD800}), 8, hex("EF BF BD"), 1, 0, 4}}},
    };
    for (const stream_case &c : cases) run(c);
}

// A short call goes first through its ASCII characters, four at a time;
// wherever that stops, what follows is decided as in any call.
TEST(Stream, ShortCallsStopWhereTheLoopWould) {
    const stream_case cases[] = {
        {"a mark, then ASCII", 0,
         {{kMarkBE + be({0x41, 0x42, 0x43, 0x44, 0x45}), 8, hex("41 42 43 44 45"), 0, 0, 24}}},
        {"only a mark", 0, {{kMarkBE, 8, {}, 0, 0, 4}}},
        {"a little-endian mark, then ASCII", 0,
         {{kMarkLE + le({0x41, 0x42, 0x43, 0x44, 0x45}), 8, hex("41 42 43 44 45"), 0, 0, 24}}},
        {"a group of four, then an illegal character", 0,
         {{be({0x41, 0x42, 0x43, 0x44, 0xD800, 0x45}), 8, hex("41 42 43 44"), kFail, EILSEQ, 16}}},
        {"ASCII, then an illegal character inside a group", 0,
         {{be({0x41, 0x42, 0xFFFE, 0x43, 0x44}), 8, hex("41 42"), kFail, EILSEQ, 8}}},
        {"ASCII, then longer forms", 0,
         {{be({0x41, 0x42, 0x43, 0x44, 0x20AC, 0x7FFFFFFF}), 16,
           hex("41 42 43 44 E2 82 AC FD BF BF BF BF BF"), 0, 0, 24}}},
        {"the room ends inside a group", 0,
         {{be({0x41, 0x42, 0x43, 0x44, 0x45}), 3, hex("41 42 43"), kFail, E2BIG, 12}}},
        {"the room ends at a longer form", 0,
         {{be({0x41, 0x42, 0x43, 0x44, 0x45, 0xE9}), 6, hex("41 42 43 44 45"), kFail, E2BIG, 20}}},
        {"ASCII, then an incomplete character", 0,
         {{be({0x41, 0x42, 0x43, 0x44, 0x45}) + hex("00 00"), 8, hex("41 42 43 44 45"), kFail,
           EINVAL, 20}}},
        {"ASCII, then an illegal character substituted", ICV_SUBST_INVALID,
         {{be({0x41, 0x42, 0x43, 0x44, 0x45, 0xD800, 0x46}), 16, hex("41 42 43 44 45 EF BF BD 46"),
           1, 0, 28}}},
        {"escape leads are plain without restore", 0,
         {{be({'I', 'L', '-', '-', '4', '1'}), 8, hex("49 4C 2D 2D 34 31"), 0, 0, 24}}},
        {"an escape is restored after ASCII", ICV_ILLEGAL_UNHEX,
         {{be({0x41, 0x42, 'I', 'L', '-', '-', 'F', 'F'}), 8, hex("41 42 FF"), 0, 0, 32}}},
    };
    for (const stream_case &c : cases) run(c);
}

// A short call with room for four bytes a character takes each character
// of one to four bytes in one step, without a test of the room; a call of
// one character has a road of its own. Whatever that refuses (an illegal
// value, a form of five or six bytes, a room that may not hold the worst
// case, a cut character) is taken from there as in any call; and below the
// worst-case room, every character by the room it needs.
TEST(Stream, LeanRoadStopsWhereTheLoopWould) {
    const bytes ascii8 = be({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'});
    const stream_case cases[] = {
        {"one character of each length", 0,
         {{be({0x41}), 8, hex("41"), 0, 0, 4},
          {be({0x7FF}), 8, hex("DF BF"), 0, 0, 4},
          {be({0x800}), 8, hex("E0 A0 80"), 0, 0, 4},
          {be({0x4E2D}), 8, hex("E4 B8 AD"), 0, 0, 4},
          {be({0xD7FF}), 8, hex("ED 9F BF"), 0, 0, 4},
          {be({0xE000}), 8, hex("EE 80 80"), 0, 0, 4},
          {be({0xFFFD}), 8, hex("EF BF BD"), 0, 0, 4},
          {be({0x10000}), 8, hex("F0 90 80 80"), 0, 0, 4},
          {be({0x10FFFF}), 8, hex("F4 8F BF BF"), 0, 0, 4},
          {be({0x1FFFFF}), 8, hex("F7 BF BF BF"), 0, 0, 4},
          {be({0x200000}), 8, hex("F8 88 80 80 80"), 0, 0, 4},
          {be({0x7FFFFFFF}), 8, hex("FD BF BF BF BF BF"), 0, 0, 4}}},
        {"one illegal character of each kind", 0,
         {{be({0xD800}), 8, {}, kFail, EILSEQ, 0},
          {be({0xDFFF}), 8, {}, kFail, EILSEQ, 0},
          {be({0xFFFE}), 8, {}, kFail, EILSEQ, 0},
          {be({0xFFFF}), 8, {}, kFail, EILSEQ, 0},
          {be({0x80000000}), 8, {}, kFail, EILSEQ, 0}}},
        {"one character, the room below four bytes", 0,
         {{be({0x4E2D}), 3, hex("E4 B8 AD"), 0, 0, 4},
          {be({0x4E2D}), 2, {}, kFail, E2BIG, 0},
          {be({0x1F600}), 3, {}, kFail, E2BIG, 0},
          {be({0x41}), 0, {}, kFail, E2BIG, 0},
          {be({0x41}), 1, hex("41"), 0, 0, 4}}},
        {"an empty call on a settled stream", 0,
         {{be({0x41}), 8, hex("41"), 0, 0, 4}, {{}, 8, {}, 0, 0, 0}}},
        {"a mark, then one character", 0, {{kMarkBE + be({0x4E2D}), 8, hex("E4 B8 AD"), 0, 0, 8}}},
        {"characters, then an illegal one", 0,
         {{be({0x4E2D, 0xE9, 0xD800, 0x41}), 16, hex("E4 B8 AD C3 A9"), kFail, EILSEQ, 8}}},
        {"characters, then one of five bytes and more", 0,
         {{be({0x4E2D, 0x200000, 0x1F600}), 16, hex("E4 B8 AD F8 88 80 80 80 F0 9F 98 80"), 0, 0,
           12}}},
        {"a whole group of ASCII, then longer forms", 0,
         {{ascii8 + be({0x4E2D, 0x1F600, 0x42}), 48,
           hex("61 62 63 64 65 66 67 68 E4 B8 AD F0 9F 98 80 42"), 0, 0, 44}}},
        {"two whole groups of ASCII", 0, {{ascii8 + ascii8, 64, hex("61 62 63 64 65 66 67 68 61 62 63 64 65 66 67 68"), 0, 0, 64}}},
        {"a group that ends in a longer form", 0,
         {{be({'a', 'b', 'c', 'd', 'e', 'f', 'g', 0xE9, 'i'}), 36,
           hex("61 62 63 64 65 66 67 C3 A9 69"), 0, 0, 36}}},
        {"groups of eight and four, then longer forms", 0,
         {{be({'a', 'b', 'c', 'd', 0x4E2D}), 20, hex("61 62 63 64 E4 B8 AD"), 0, 0, 20},
          {ascii8 + be({'i', 'j', 'k', 'l', 0x3B1}), 52,
           hex("61 62 63 64 65 66 67 68 69 6A 6B 6C CE B1"), 0, 0, 52}}},
        {"a group of ASCII, then an illegal character", 0,
         {{ascii8 + be({0xFFFE}), 36, hex("61 62 63 64 65 66 67 68"), kFail, EILSEQ, 32}}},
        {"the room below four bytes a character", 0,
         {{be({0x4E2D, 0x4E2D}), 6, hex("E4 B8 AD E4 B8 AD"), 0, 0, 8},
          {be({0x4E2D, 0x4E2D, 0x4E2D}), 8, hex("E4 B8 AD E4 B8 AD"), kFail, E2BIG, 8},
          {ascii8 + be({0x4E2D}), 10, hex("61 62 63 64 65 66 67 68"), kFail, E2BIG, 32}}},
        {"characters, then a cut one", 0,
         {{be({0x4E2D}) + hex("00 00"), 8, hex("E4 B8 AD"), kFail, EINVAL, 4},
          {hex("00 00 4E 2D 00"), 8, hex("E4 B8 AD"), kFail, EINVAL, 4}}},
        {"sixteen characters, the last of six bytes", 0,
         {{ascii8 + be({'a', 'b', 'c', 'd', 'e', 'f', 'g', 0x7FFFFFFF}), 64,
           hex("61 62 63 64 65 66 67 68 61 62 63 64 65 66 67 FD BF BF BF BF BF"), 0, 0, 64}}},
        {"an illegal character substituted", ICV_SUBST_INVALID,
         {{be({0x4E2D, 0xDC00, 0x41}), 16, hex("E4 B8 AD EF BF BD 41"), 1, 0, 12}}},
    };
    for (const stream_case &c : cases) run(c);
}

// One call of `input` on a settled big-endian stream, so that it takes the
// lean road, in the room the road asks for and in the room the output
// needs: `want` written, and unless `legal`, the call refused at character
// `at` as the loop would refuse it.
void expect_lean_call(const bytes &input, const bytes &want, bool legal, size_t at) {
    for (size_t room : {input.size() + 2, want.size()}) {
        void *h = _icv_open();
        convert_once(h, kMarkBE, 8);
        const call_outcome o = convert_once(h, input, room);
        EXPECT_EQ(show(o.written), show(want));
        EXPECT_EQ(o.result, legal ? 0 : kFail);
        EXPECT_EQ(o.error, legal ? 0 : EILSEQ);
        EXPECT_EQ(o.consumed, legal ? input.size() : 4 * at);
        EXPECT_TRUE(o.counts_agree);
        EXPECT_TRUE(o.tail_untouched);
        _icv_close(h);
    }
}

// The lean road takes a short call's leading ASCII in groups of sixteen,
// eight and four: one character that is not ASCII, at every place of every
// short call, ends the groups there and is taken as the loop would, in the
// room the road asks for and in the room the output needs.
TEST(Stream, LeanRoadGroupsEndAtTheFirstCharacterThatIsNotAscii) {
    struct odd_character {
        uint32_t value;
        bytes form;  // empty: illegal
    };
    const odd_character odd[] = {{0xE9, hex("C3 A9")},       {0x4E2D, hex("E4 B8 AD")},
                                 {0x1F600, hex("F0 9F 98 80")}, {0x200000, hex("F8 88 80 80 80")},
                                 {0xD800, {}},               {0, hex("00")}};
    for (size_t length = 1; length <= 17; ++length)
        for (size_t at = 0; at < length; ++at)
            for (const odd_character &c : odd) {
                SCOPED_TRACE(::testing::Message() << "U+" << std::hex << c.value << std::dec << " at " << at
                                                  << " of " << length);
                std::string text;
                for (size_t i = 0; i < length; ++i) text += char('a' + i);
                bytes input = ucs4(text.substr(0, at)) + be({c.value}) + ucs4(text.substr(at + 1));
                const bool legal = !c.form.empty();
                const bytes want =
                    ascii(text.substr(0, at)) + (legal ? c.form + ascii(text.substr(at + 1)) : bytes());
                expect_lean_call(input, want, legal, at);
            }
}

// After its ASCII groups the lean road takes characters of three bytes in
// groups of four: one character of another length or an illegal one, at
// every place of every short call of three-byte text with none to four or
// eight ASCII characters in front, ends the groups there and is taken as
// the loop would, in the room the road asks for and in the room the output
// needs. The group's characters differ, so a lane out of order shows.
TEST(Stream, LeanRoadThreeByteGroupsEndAtTheFirstCharacterOfAnotherLength) {
    struct character {
        uint32_t value;
        bytes form;  // empty: illegal
    };
    const character three[] = {{0x4E2D, hex("E4 B8 AD")}, {0x0800, hex("E0 A0 80")}, {0x3001, hex("E3 80 81")},
                               {0xD7FF, hex("ED 9F BF")}, {0x9FA5, hex("E9 BE A5")}};
    const character odd[] = {{0x41, hex("41")},           {0x7FF, hex("DF BF")},
                             {0xE000, hex("EE 80 80")},   {0xFFFD, hex("EF BF BD")},
                             {0x10000, hex("F0 90 80 80")}, {0x200000, hex("F8 88 80 80 80")},
                             {0xD800, {}},                {0xDFFF, {}},
                             {0xFFFE, {}},                {0xFFFF, {}},
                             {0x80000000, {}},            {0xFFFFFFFF, {}}};
    for (size_t lead : {0, 4, 8})
        for (size_t length = lead + 1; length <= 17; ++length)
            for (size_t at = lead; at < length; ++at)
                for (const character &c : odd) {
                    SCOPED_TRACE(::testing::Message() << "U+" << std::hex << c.value << std::dec << " at " << at
                                                      << " of " << length << ", " << lead << " ASCII first");
                    bytes input, want;
                    bool legal = true;
                    for (size_t i = 0; i < length; ++i) {
                        const character ch = i < lead ? character{uint32_t('a' + i), bytes{uint8_t('a' + i)}}
                                             : i == at ? c
                                                       : three[i % 5];
                        append_unit(input, ch.value, false);
                        legal = legal && !ch.form.empty();
                        if (legal) want = want + ch.form;
                    }
                    expect_lean_call(input, want, legal, at);
                }
}

TEST(Stream, SmallRoomsAssembleTheOneCallOutput) {
    const bytes input = kMarkLE + le({0x41, 0xE9, 0x20AC, 0x1F600, 0x7FFFFFFF, 0x42});
    const call_outcome whole = convert_fresh(0, input, 64);
    ASSERT_EQ(whole.result, 0u);
    for (size_t room = 6; room <= 13; ++room) {  // 6: the longest sequence
        SCOPED_TRACE(room);
        void *h = _icv_open();
        bytes rest = input, out;
        for (int guard = 0; !rest.empty() && guard < 100; ++guard) {
            const call_outcome o = convert_once(h, rest, room);
            out = out + o.written;
            rest.erase(rest.begin(), rest.begin() + long(o.consumed));
            if (o.result == kFail) EXPECT_EQ(o.error, E2BIG);
        }
        EXPECT_EQ(show(out), show(whole.written));
        _icv_close(h);
    }
}

TEST(Handle, OpenCloseAndBadHandles) {
    void *h = _icv_open();
    ASSERT_NE(h, reinterpret_cast<void *>(-1));
    ASSERT_NE(h, nullptr);
    const auto *st = static_cast<const icv_state *>(h);
    EXPECT_EQ(st->flags, 0);
    EXPECT_EQ(st->bom_examined, 0);
    EXPECT_EQ(st->little_endian, 0);
    _icv_close(h);

    const int odd = ICV_ILLEGAL_DROP | ICV_ILLEGAL_HEX | ICV_SUBST_INVALID | 0x10000 | int(0x80000000u);
    h = _icv_open_attr(odd, reinterpret_cast<void *>(0x1));
    EXPECT_EQ(static_cast<const icv_state *>(h)->flags, odd);
    _icv_close(h);

    errno = 0;
    _icv_close(nullptr);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
