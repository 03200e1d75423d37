// One-shot conversion of a whole string: the cut at the first null
// character of the given width, the flags that survive, and what the
// caller's counts say afterwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bytes.h"
#include "common.h"
#include "conversion_call.h"
#include "guarded_block.h"

namespace {

using namespace icv_test;

struct oneshot_row {
    const char *name;
    bytes input;
    int flags;
    int width;
    size_t room;
    bytes expected;
    size_t result;
    int error;
    size_t in_len_after;
};

void check(const oneshot_row &r) {
    SCOPED_TRACE(r.name);
    bytes in = r.input;
    std::unique_ptr<unsigned char[]> out(new unsigned char[r.room]);
    for (size_t i = 0; i < r.room; ++i) out[i] = kCanary;
    char *in_str = reinterpret_cast<char *>(in.data());
    char *out_str = reinterpret_cast<char *>(out.get());
    size_t in_len = in.size(), out_len = r.room;
    errno = 0;
    const size_t result = r.width == 4
                              ? _icv_iconvstr(in_str, &in_len, out_str, &out_len, r.flags)
                              : _icv_ciconvstr(in_str, &in_len, out_str, &out_len, r.flags, r.width);
    EXPECT_EQ(result, r.result);
    if (result == kFail) EXPECT_EQ(errno, r.error);
    EXPECT_EQ(in_len, r.in_len_after);
    ASSERT_LE(out_len, r.room);
    const size_t written = r.room - out_len;
    EXPECT_EQ(show(bytes(out.get(), out.get() + written)), show(r.expected));
    for (size_t i = written; i < r.room; ++i) EXPECT_EQ(out[i], kCanary) << "byte " << i;
}

TEST(OneShot, Conversions) {
    const bytes abc = be({0x41, 0, 0x42});
    const oneshot_row rows[] = {
        {"stops at the null", abc, 0, 4, 8, hex("41"), 0, 0, 8},
        {"passes the null", abc, ICV_PASS_NUL, 4, 8, hex("41 00 42"), 0, 0, 0},
        {"null first", be({0, 0x41}), 0, 4, 8, {}, 0, 0, 8},
        {"zero bytes straddling characters", hex("00 41 00 00 00 00 42 00"), 0, 4, 16,
         hex("F8 90 90 80 80 E4 88 80"), 0, 0, 0},
        {"big-endian mark consumed", hex("00 00 FE FF") + be({0x41}), 0, 4, 8, hex("41"), 0, 0, 0},
        {"little-endian mark", hex("FF FE 00 00") + le({0x20AC}), 0, 4, 8, hex("E2 82 AC"), 0, 0, 0},
        {"illegal fails", be({0x41, 0xD800}), 0, 4, 8, hex("41"), kFail, EILSEQ, 4},
        {"illegal substituted", be({0x41, 0xD800}), ICV_SUBST_INVALID, 4, 8, hex("41 EF BF BD"), 1,
         0, 0},
        {"drop is not passed on", be({0xD800}), ICV_ILLEGAL_DROP, 4, 8, {}, kFail, EILSEQ, 4},
        {"hex is not passed on", be({0xD800}), ICV_ILLEGAL_HEX | ICV_PASS_NUL, 4, 32, {}, kFail,
         EILSEQ, 4},
        {"too little room", be({0x41, 0x20AC}), 0, 4, 3, hex("41"), kFail, E2BIG, 4},
        {"incomplete end", be({0x41}) + hex("00 00 20"), ICV_PASS_NUL, 4, 8, hex("41"), kFail,
         EINVAL, 3},
        {"empty", {}, 0, 4, 0, {}, 0, 0, 0},
        // Narrower null characters: the cut lands at the first aligned zero run.
        {"width 1 cuts inside a character", hex("01 01 01 41 02 02 00 42"), 0, 1, 8,
         hex("F9 80 90 85 81"), kFail, EINVAL, 4},
        {"width 1 without zero byte", hex("01 01 01 41"), 0, 1, 8, hex("F9 80 90 85 81"), 0, 0, 0},
        {"width 2 aligned null", hex("01 01 01 41 00 00 02 02"), 0, 2, 8, hex("F9 80 90 85 81"), 0,
         0, 4},
        {"width 2 null inside a character", hex("01 01 01 41 02 02 00 00"), 0, 2, 8,
         hex("F9 80 90 85 81"), kFail, EINVAL, 4},
        {"width 2 straddling zeros", hex("01 00 00 41"), 0, 2, 8, hex("F9 80 80 81 81"), 0, 0, 0},
        {"width 3 aligned null", be({0x01010141, 0x01010141, 0x01010141}) + hex("00 00 00"), 0, 3,
         16, hex("F9 80 90 85 81 F9 80 90 85 81 F9 80 90 85 81"), 0, 0, 3},
        {"width 3 zeros off the grid", hex("01 00 00 00 41 41 41 41"), 0, 3, 16,
         hex("F9 80 80 80 80 FD 81 90 94 85 81"), 0, 0, 0},
    };
    for (const oneshot_row &r : rows) check(r);
}

bytes times(const bytes &b, size_t n) {
    bytes all;
    for (size_t i = 0; i < n; ++i) all = all + b;
    return all;
}

// Strings of 64 bytes and more, where widths 2 and 4 search whole blocks
// of characters at a time before the block that holds the null character.
TEST(OneShot, NullCharacterSearchAcrossBlocks) {
    const bytes wide = hex("01 01 01 41"), wide_utf8 = hex("F9 80 90 85 81");  // no zero half
    const oneshot_row rows[] = {
        {"width 4 null in the second block", ucs4(std::string(20, 'A')) + be({0}) + ucs4("BBBB"), 0, 4,
         64, ascii(std::string(20, 'A')), 0, 0, 20},
        {"width 4 null closing the first block", ucs4(std::string(15, 'A')) + be({0}) + ucs4("BBBB"), 0,
         4, 64, ascii(std::string(15, 'A')), 0, 0, 20},
        {"width 4 null after the last whole block", ucs4(std::string(17, 'A')) + be({0}) + ucs4("B"),
         0, 4, 64, ascii(std::string(17, 'A')), 0, 0, 8},
        {"width 4 zero bytes straddling characters inside a block",
         ucs4("AAAAAAAA") + hex("00 41 00 00 00 00 41 00") + ucs4("AAAAAAAA"), 0, 4, 64,
         ascii("AAAAAAAA") + hex("F8 90 90 80 80 E4 84 80") + ascii("AAAAAAAA"), 0, 0, 0},
        {"width 4 no null in whole blocks", ucs4(std::string(32, 'A')), 0, 4, 64,
         ascii(std::string(32, 'A')), 0, 0, 0},
        {"width 2 null in the second block", times(wide, 20) + hex("00 00 02 02") + times(wide, 5), 0,
         2, 128, times(wide_utf8, 20), 0, 0, 24},
        {"width 2 zeros off the grid inside a block", times(wide, 8) + hex("01 00 00 41") + times(wide, 8),
         0, 2, 128, times(wide_utf8, 8) + hex("F9 80 80 81 81") + times(wide_utf8, 8), 0, 0, 0},
    };
    for (const oneshot_row &r : rows) check(r);
}

// A null character at every place that the search's steps (64, 16 and 8
// bytes at a time, a character at a time after them, the library's search
// of long byte-wide strings) could miss or find too early, for each width.
// The characters hold no zero byte; the null one is four zero bytes, so it
// ends the string at its first byte for every width that divides its place.
TEST(OneShot, TheCutLandsAtTheFirstNullCharacterWhateverTheLength) {
    const bytes wide = hex("01 01 01 41"), wide_utf8 = hex("F9 80 90 85 81");
    const size_t lengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 66, 80};
    for (int width : {1, 2, 3, 4}) {
        for (size_t length : lengths) {
            const size_t places[] = {0, 1, length / 2, length - 1, length};  // length: none
            for (size_t at : places) {
                if (width == 3 && (4 * at) % 3 != 0) continue;
                bytes in = times(wide, at);
                if (at < length) in = in + be({0}) + times(wide, length - at - 1);
                const oneshot_row r{"", in, 0, width, 5 * length, times(wide_utf8, at), 0, 0,
                                    4 * (length - at)};
                SCOPED_TRACE("width " + std::to_string(width) + ", null at " + std::to_string(at) +
                             " of " + std::to_string(length));
                check(r);
            }
        }
    }
}

// A string is not searched for its null character first: the lean road
// and the kernel stop at it as at a character they refuse. Wherever the
// null character stands in strings of each kind, short and long, after a
// mark or not, under each flag the one-shot call keeps and in rooms at and
// short of the output, the call ends as the cut string's conversion would.
TEST(OneShot, AShortStringEndsAtItsNullCharacterWhereverItStands) {
    struct character {
        uint32_t value;
        bytes form;  // empty: illegal
    };
    const character a{'a', hex("61")}, e_acute{0xE9, hex("C3 A9")}, han{0x4E2D, hex("E4 B8 AD")},
        emoji{0x1F600, hex("F0 9F 98 80")}, five{0x200000, hex("F8 88 80 80 80")}, surrogate{0xD800, {}};
    const character nul{0, hex("00")}, replacement{0xFFFD, hex("EF BF BD")};
    const character comma{0x3001, hex("E3 80 81")}, first3{0x800, hex("E0 A0 80")},
        below_surrogates{0xD7FF, hex("ED 9F BF")}, noncharacter{0xFFFE, {}};
    struct text {
        const char *name;
        std::vector<character> cycle;  // repeated to the string's length
    };
    const text texts[] = {{"ASCII", {a}},
                          {"CJK", {han}},
                          {"three bytes, each lane its own", {han, comma, first3, below_surrogates, han, first3, comma}},
                          {"three bytes, then an illegal one", {han, comma, han, han, han, han, noncharacter}},
                          {"mixed", {a, a, a, e_acute, a, han, a, a, emoji, a, a, a, a, five, a, a}},
                          {"an illegal character", {a, a, a, a, a, surrogate}}};
    std::vector<size_t> lengths = {31, 64, 100};  // and beyond the lean road, by the kernel
    for (size_t length = 1; length <= 17; ++length) lengths.push_back(length);
    for (const text &t : texts)
        for (size_t length : lengths)
            for (size_t at = 0; at <= length; ++at)  // at == length: no null character
                for (bool mark : {false, true})
                    for (int flags : {0, ICV_SUBST_INVALID, ICV_PASS_NUL}) {
                        std::vector<character> chars;
                        for (size_t i = 0; i < length; ++i) chars.push_back(i == at ? nul : t.cycle[i % t.cycle.size()]);
                        bytes input = mark ? hex("00 00 FE FF") : bytes();
                        for (const character &c : chars) input = input + be({c.value});
                        // The conversion of the string as the null character cuts it.
                        bytes out;
                        size_t consumed = mark ? 4 : 0, result = 0;
                        int error = 0;
                        for (size_t i = 0; i < chars.size(); ++i) {
                            if (i == at && !(flags & ICV_PASS_NUL)) break;
                            const bool legal = !chars[i].form.empty();
                            if (!legal && !(flags & ICV_SUBST_INVALID)) {
                                result = kFail;
                                error = EILSEQ;
                                break;
                            }
                            out = out + (legal ? chars[i] : replacement).form;
                            consumed += 4;
                            result += legal ? 0 : 1;
                        }
                        const size_t need = out.size();
                        for (size_t room : {4 * length + 4, need, need - 1}) {
                            if (room == size_t(-1)) continue;
                            oneshot_row r{"", input, flags, 4, room, out, result, error, input.size() - consumed};
                            if (room < need) {  // the room ends at the last character
                                size_t fit = 0, in = mark ? 4 : 0, n = 0;
                                for (size_t i = 0;; ++i, in += 4) {
                                    const bytes &f = chars[i].form.empty() ? replacement.form : chars[i].form;
                                    if (fit + f.size() > room) break;
                                    fit += f.size();
                                    n += chars[i].form.empty() ? 1 : 0;
                                }
                                r.expected = bytes(out.begin(), out.begin() + long(fit));
                                r.result = kFail;
                                r.error = E2BIG;
                                r.in_len_after = input.size() - in;
                            }
                            SCOPED_TRACE(::testing::Message()
                                         << t.name << ", null at " << at << " of " << length << (mark ? ", a mark" : "")
                                         << ", flags " << flags << ", room " << room);
                            check(r);
                        }
                    }
}

// A string and its room that end right at a page nobody may touch, of
// every length in bytes (a cut last character too) and every room up to
// the output: the call reads nothing past the string, looking for its null
// character or not, writes nothing past the room, and ends as it does with
// the string and the room on the heap.
TEST(OneShot, NothingIsReadPastTheStringOrWrittenPastTheRoom) {
    guarded_block in_block, out_block;
    ASSERT_TRUE(in_block.ok() && out_block.ok());
    bytes han;
    for (int i = 0; i < 40; ++i) han = han + be({0x4E2D});
    const bytes texts[] = {ucs4(std::string(40, 'a')), han,
                           be({'a', 0xE9, 0x4E2D, 'b', 0x1F600, 0x200000, 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j',
                               'k', 'l', 'm', 0x4E2D, 'n', 'o', 'p', 'q', 'r', 's', 't'})};
    for (const bytes &text : texts)
        for (size_t length = 0; length <= text.size(); ++length)
            for (int flags : {0, ICV_SUBST_INVALID, ICV_PASS_NUL}) {
                const bytes input(text.begin(), text.begin() + long(length));
                size_t need_left = input.size(), need_room = 6 * input.size();
                bytes heap_in = input, heap_out(need_room);
                _icv_iconvstr(reinterpret_cast<char *>(heap_in.data()), &need_left,
                              reinterpret_cast<char *>(heap_out.data()), &need_room, flags);
                const size_t need = 6 * input.size() - need_room;
                for (size_t room = 0; room <= need; ++room) {
                    SCOPED_TRACE(::testing::Message() << length << " bytes, flags " << flags << ", room " << room);
                    unsigned char *in = in_block.tail(input.size());
                    std::copy(input.begin(), input.end(), in);
                    unsigned char *out = out_block.tail(room);
                    size_t in_len = input.size(), out_len = room;
                    errno = 0;
                    const size_t result = _icv_iconvstr(reinterpret_cast<char *>(in), &in_len,
                                                        reinterpret_cast<char *>(out), &out_len, flags);
                    bytes heap_in2 = input, heap_out2(room + 1);
                    size_t want_len = input.size(), want_room = room;
                    const size_t want = _icv_iconvstr(reinterpret_cast<char *>(heap_in2.data()), &want_len,
                                                      reinterpret_cast<char *>(heap_out2.data()), &want_room, flags);
                    EXPECT_EQ(result, want);
                    EXPECT_EQ(in_len, want_len);
                    EXPECT_EQ(out_len, want_room);
                    EXPECT_EQ(show(bytes(out, out + (room - out_len))),
                              show(bytes(heap_out2.begin(), heap_out2.begin() + long(room - want_room))));
                }
            }
}

TEST(OneShot, NulWidthOutsideOneToFourIsRefused) {
    for (int width : {0, 5, -1, 8}) {
        SCOPED_TRACE(width);
        char in[8] = {0, 0, 0, 0x41};
        char out[4] = {};
        size_t in_len = 4, out_len = sizeof out;
        errno = 0;
        EXPECT_EQ(_icv_ciconvstr(in, &in_len, out, &out_len, 0, width), kFail);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(in_len, 4u);
        EXPECT_EQ(out_len, sizeof out);
        EXPECT_EQ(out[0], 0);
    }
}

}  // namespace
