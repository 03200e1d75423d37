// One conversion call on a fresh handle: every row gives the input bytes,
// the flag word, the output room, and what must come out: the bytes, the
// result, errno and how far the input cursor moved.

#include <gtest/gtest.h>

#include "bytes.h"
#include "conversion_call.h"
#include "conversion_row.h"

namespace {

using namespace icv_test;

// The three treatments can be joined with |, as in HEX | SUBST; which one then acts is settled by
// precedence, not by bit order. A flag word of 0 selects none, so an illegal value ends the call.
constexpr int SUBST = ICV_SUBST_INVALID;
constexpr int DROP = ICV_ILLEGAL_DROP;
constexpr int HEX = ICV_ILLEGAL_HEX;

// U+FEFF as four big-endian bytes. It counts as a mark only at the very start of a stream;
// anywhere later the same bytes are an ordinary character.
const bytes kMarkBE = hex("00 00 FE FF");
// The same mark in little-endian order. Once the stream is being read as big-endian, these bytes
// are the value 0xFFFE0000, which is illegal.
const bytes kMarkLE = hex("FF FE 00 00");
// One six-character escape for each input byte 00 00 D8 00, so a single illegal value needs 4 * 6
// = 24 bytes of room.
const bytes kEscapesD800BE = ascii("IL--00IL--00IL--D8IL--00");

// Neighbouring values on both sides of a length boundary catch an off-by-one in the choice of
// form: 0x7FF is the last two-byte value (DF BF), 0x800 the first of three bytes (E0 A0 80).
// Values past U+10FFFF are still encoded, up to 0x7FFFFFFF in six bytes.
TEST(Conversion, Utf8EncodingAtEveryLengthBoundary) {
    const row rows[] = {
        {"U+0000", be({0x00}), 0, 8, hex("00"), 0, 0, 4},
        {"U+007F", be({0x7F}), 0, 8, hex("7F"), 0, 0, 4},
        {"U+0080", be({0x80}), 0, 8, hex("C2 80"), 0, 0, 4},
        {"U+07FF", be({0x7FF}), 0, 8, hex("DF BF"), 0, 0, 4},
        {"U+0800", be({0x800}), 0, 8, hex("E0 A0 80"), 0, 0, 4},
        {"U+D7FF", be({0xD7FF}), 0, 8, hex("ED 9F BF"), 0, 0, 4},
        {"U+E000", be({0xE000}), 0, 8, hex("EE 80 80"), 0, 0, 4},
        {"U+FDD0 noncharacter", be({0xFDD0}), 0, 8, hex("EF B7 90"), 0, 0, 4},
        {"U+FFFD", be({0xFFFD}), 0, 8, hex("EF BF BD"), 0, 0, 4},
        {"U+10000", be({0x10000}), 0, 8, hex("F0 90 80 80"), 0, 0, 4},
        {"U+1FFFE noncharacter", be({0x1FFFE}), 0, 8, hex("F0 9F BF BE"), 0, 0, 4},
        {"U+10FFFF", be({0x10FFFF}), 0, 8, hex("F4 8F BF BF"), 0, 0, 4},
        {"0x110000", be({0x110000}), 0, 8, hex("F4 90 80 80"), 0, 0, 4},
        {"0x1FFFFF", be({0x1FFFFF}), 0, 8, hex("F7 BF BF BF"), 0, 0, 4},
        {"0x200000", be({0x200000}), 0, 8, hex("F8 88 80 80 80"), 0, 0, 4},
        {"0x3FFFFFF", be({0x3FFFFFF}), 0, 8, hex("FB BF BF BF BF"), 0, 0, 4},
        {"0x4000000", be({0x4000000}), 0, 8, hex("FC 84 80 80 80 80"), 0, 0, 4},
        {"0x7FFFFFFF", be({0x7FFFFFFF}), 0, 8, hex("FD BF BF BF BF BF"), 0, 0, 4},
        {"several", be({0x41, 0xE9, 0x20AC, 0x1F600}), 0, 16,
         hex("41 C3 A9 E2 82 AC F0 9F 98 80"), 0, 0, 16},
    };
    for (const row &r : rows) check(r);
}

// The input cursor must stop at the start of the bad value, with the output before it kept: 0x41
// then 0xD800 leaves one byte written and 4 consumed.
TEST(Conversion, IllegalValuesFailAtTheCharacter) {
    const row rows[] = {
        {"U+D800", be({0x41, 0xD800}), 0, 8, hex("41"), kFail, EILSEQ, 4},
        {"U+DFFF", be({0xDFFF}), 0, 8, {}, kFail, EILSEQ, 0},
        {"U+FFFE", be({0xFFFE}), 0, 8, {}, kFail, EILSEQ, 0},
        {"U+FFFF", be({0xFFFF}), 0, 8, {}, kFail, EILSEQ, 0},
        {"0x80000000", be({0x80000000}), 0, 8, {}, kFail, EILSEQ, 0},
        {"0xFFFFFFFF", be({0xFFFFFFFF}), 0, 8, {}, kFail, EILSEQ, 0},
        {"swapped mark mid-stream", be({0x41}) + kMarkLE, 0, 8, hex("41"), kFail, EILSEQ, 4},
        {"pass-nul is no treatment", be({0xD800}), ICV_PASS_NUL, 32, {}, kFail, EILSEQ, 0},
    };
    for (const row &r : rows) check(r);
}

TEST(Conversion, ByteOrderMarks) {
    // Without a mark, 41 00 00 00 is read as 0x41000000, which is below 0x80000000 and so legal,
    // hence the six-byte form FD 81 80 80 80 80. A mark stays consumed even when the character
    // after it fails, so those rows end at 4, not 0.
    const row rows[] = {
        {"typical road", kMarkBE + be({0x41, 0x20AC}), 0, 16, hex("41 E2 82 AC"), 0, 0, 12},
        {"little-endian mark", kMarkLE + le({0x41, 0x20AC}), 0, 16, hex("41 E2 82 AC"), 0, 0, 12},
        {"mark alone", kMarkBE, 0, 16, {}, 0, 0, 4},
        {"little mark alone", kMarkLE, 0, 16, {}, 0, 0, 4},
        {"no mark reads big-endian", le({0x41}), 0, 16, hex("FD 81 80 80 80 80"), 0, 0, 4},
        {"mark mid-stream is U+FEFF", be({0x41, 0xFEFF}), 0, 16, hex("41 EF BB BF"), 0, 0, 8},
        {"second mark is U+FEFF", kMarkBE + kMarkBE, 0, 16, hex("EF BB BF"), 0, 0, 8},
        {"mark consumed before E2BIG", kMarkBE + be({0x41}), 0, 0, {}, kFail, E2BIG, 4},
        {"little-endian illegal", kMarkLE + le({0xD800}), 0, 16, {}, kFail, EILSEQ, 4},
    };
    for (const row &r : rows) check(r);
}

// One to three leftover bytes are EINVAL and stay unconsumed unless SUBST is set, which takes them
// all for one counted U+FFFD: 4 + 3 = 7 consumed. With room 3, 0x41 leaves 2 bytes, too few for EF
// BF BD, so the tail stays and the call ends with E2BIG.
TEST(Conversion, IncompleteInput) {
    const row rows[] = {
        {"3 trailing bytes", be({0x41}) + hex("00 00 00"), 0, 16, hex("41"), kFail, EINVAL, 4},
        {"3 trailing, substituted", be({0x41}) + hex("00 00 00"), SUBST, 16,
         hex("41 EF BF BD"), 1, 0, 7},
        {"1 byte at the mark check", hex("00"), 0, 16, {}, kFail, EINVAL, 0},
        {"3 bytes at the mark check", hex("00 00 FE"), 0, 16, {}, kFail, EINVAL, 0},
        {"2 bytes at the mark check, substituted", hex("00 00"), SUBST, 16, hex("EF BF BD"), 1, 0,
         2},
        {"drop does not apply", be({0x41}) + hex("00"), DROP, 16, hex("41"), kFail, EINVAL, 4},
        {"hex does not apply", be({0x41}) + hex("00"), HEX, 16, hex("41"), kFail, EINVAL, 4},
        {"drop and hex at the mark check", hex("00 00"), DROP | HEX, 16, {}, kFail, EINVAL, 0},
        {"drop with subst substitutes", be({0x41}) + hex("00 00"), DROP | SUBST, 16,
         hex("41 EF BF BD"), 1, 0, 6},
        {"subst without room", be({0x41}) + hex("00"), SUBST, 3, hex("41"), kFail, E2BIG, 4},
        {"empty input", {}, 0, 16, {}, 0, 0, 0},
        {"empty input, all flags", {}, SUBST | DROP | HEX, 0, {}, 0, 0, 0},
    };
    for (const row &r : rows) check(r);
}

// Drop goes before escapes, and escapes before substitution. The choice is made before room is
// considered: HEX | SUBST with 23 bytes fails with E2BIG although U+FFFD would fit. Only
// substitutions add to the result; dropped and escaped values leave it 0.
TEST(Conversion, IllegalInputTreatmentsAndPrecedence) {
    // Escapes follow the input's byte order, not the value's: little-endian 0xD800 arrives as 00
    // D8 00 00 and is escaped in that order.
    const row rows[] = {
        {"escapes in input order", be({0xD800}), HEX, 24, kEscapesD800BE, 0, 0, 4},
        {"escapes of little-endian bytes", kMarkLE + le({0xD800}), HEX, 24,
         ascii("IL--00IL--D8IL--00IL--00"), 0, 0, 8},
        {"escapes of 0xFFFFFFFF", be({0xFFFFFFFF}), HEX, 24, ascii("IL--FFIL--FFIL--FFIL--FF"), 0,
         0, 4},
        {"escapes need 24 bytes", be({0xD800}), HEX, 23, {}, kFail, E2BIG, 0},
        {"no fallback to U+FFFD", be({0xD800}), HEX | SUBST, 23, {}, kFail, E2BIG, 0},
        {"drop wins over all", be({0xD800}), DROP | HEX | SUBST, 24, {}, 0, 0, 4},
        {"escapes win over subst", be({0xD800}), HEX | SUBST, 24, kEscapesD800BE, 0, 0, 4},
        {"subst alone", be({0xD800}), SUBST, 24, hex("EF BF BD"), 1, 0, 4},
        {"subst needs 3 bytes", be({0xD800}), SUBST, 2, {}, kFail, E2BIG, 0},
        {"drop between legal", be({0x41, 0xDFFF, 0x42}), DROP, 8, hex("41 42"), 0, 0, 12},
        {"drop of swapped mark", kMarkBE + be({0xFFFE0000, 0x41}), DROP, 8, hex("41"), 0, 0, 12},
        {"subst counts every one", be({0xD800, 0x41, 0xFFFF, 0x80000000}), SUBST, 16,
         hex("EF BF BD 41 EF BF BD EF BF BD"), 3, 0, 16},
        {"subst of illegal and incomplete", be({0xFFFE}) + hex("00 00"), SUBST, 16,
         hex("EF BF BD EF BF BD"), 2, 0, 6},
        {"unknown bits ignored", be({0xD800}), 0x10000 | 0x8000 | 0x1000, 8, {}, kFail, EILSEQ, 0},
    };
    for (const row &r : rows) check(r);
}

// A character is written whole or not at all. In 3 bytes, 0x41 takes one and the two left cannot
// hold E2 82 AC, so the cursor stays at 4. Legality is tested before room, so 0xD800 with no room
// gives EILSEQ, not E2BIG.
TEST(Conversion, OutputFullStopsBeforeTheCharacter) {
    const row rows[] = {
        {"U+20AC in 2 bytes", be({0x20AC}), 0, 2, {}, kFail, E2BIG, 0},
        {"second character does not fit", be({0x41, 0x20AC}), 0, 3, hex("41"), kFail, E2BIG, 4},
        {"exact fit", be({0x41, 0x20AC}), 0, 4, hex("41 E2 82 AC"), 0, 0, 8},
        {"no room at all", be({0x41}), 0, 0, {}, kFail, E2BIG, 0},
        {"illegal still reported first", be({0xD800}), 0, 0, {}, kFail, EILSEQ, 0},
    };
    for (const row &r : rows) check(r);
}

TEST(Conversion, NullHandleIsBadDescriptor) {
    char buf[4] = {};
    char *in = buf, *out = buf;
    size_t in_left = 4, room = 4;
    // Cleared first, so that an EBADF left by an earlier call cannot satisfy the check below.
    errno = 0;
    EXPECT_EQ(_icv_iconv(nullptr, &in, &in_left, &out, &room), kFail);
    EXPECT_EQ(errno, EBADF);
    // A refused call must leave the caller's cursor and counts as they were.
    EXPECT_EQ(in, buf);
    EXPECT_EQ(in_left, 4u);
    EXPECT_EQ(room, 4u);
}

}  // namespace
