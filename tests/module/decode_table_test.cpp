// Decoding tables: the legal forms at every length boundary, every class of
// illegal input and its maximal bad subparts, and each treatment of
// illegal input with its precedence, on every decoder.

#include <gtest/gtest.h>

#include "decode_row.h"

namespace {

using namespace icv_test;

// Large enough that output room is not what stops a row: the longest output here, four escaped
// bytes and a letter, takes 4 * 24 + 4 = 100 bytes. Rows about room give their own smaller number.
constexpr size_t kRoom = 512;

// The parameter is the decoder under test, so each TEST_P body below runs once for each decoder
// and expects the same results from all of them.
class DecodeTable : public decoder_test {};

// A legal sequence converts with result 0 and is consumed whole. Values above U+10FFFF are legal
// here up to 31 bits: FD carries 1 payload bit and its five continuation bytes 6 each, 1 + 30 =
// 31, which gives 0x7FFFFFFF. The pairs of rows sit on both sides of each length change, as with
// DF BF for 0x7FF and E0 A0 80 for 0x800.
TEST_P(DecodeTable, LegalFormsAtEveryLengthBoundary) {
    // Fields after the name: input, flags, output room in bytes, expected output as big-endian
    // UCS-4, result, error, input bytes consumed.
    const decode_row rows[] = {
        {"U+0000", hex("00"), 0, kRoom, be({0}), 0, 0, 1},
        {"U+007F", hex("7F"), 0, kRoom, be({0x7F}), 0, 0, 1},
        {"U+0080", hex("C2 80"), 0, kRoom, be({0x80}), 0, 0, 2},
        {"U+07FF", hex("DF BF"), 0, kRoom, be({0x7FF}), 0, 0, 2},
        {"U+0800", hex("E0 A0 80"), 0, kRoom, be({0x800}), 0, 0, 3},
        {"U+D7FF below the surrogates", hex("ED 9F BF"), 0, kRoom, be({0xD7FF}), 0, 0, 3},
        {"U+E000 above them", hex("EE 80 80"), 0, kRoom, be({0xE000}), 0, 0, 3},
        {"U+FFFD", hex("EF BF BD"), 0, kRoom, be({0xFFFD}), 0, 0, 3},
        {"U+FDD0, a noncharacter", hex("EF B7 90"), 0, kRoom, be({0xFDD0}), 0, 0, 3},
        {"U+10000", hex("F0 90 80 80"), 0, kRoom, be({0x10000}), 0, 0, 4},
        {"U+10FFFF", hex("F4 8F BF BF"), 0, kRoom, be({0x10FFFF}), 0, 0, 4},
        {"0x110000", hex("F4 90 80 80"), 0, kRoom, be({0x110000}), 0, 0, 4},
        {"0x140000 from F5", hex("F5 80 80 80"), 0, kRoom, be({0x140000}), 0, 0, 4},
        {"0x1FFFFF", hex("F7 BF BF BF"), 0, kRoom, be({0x1FFFFF}), 0, 0, 4},
        {"0x200000", hex("F8 88 80 80 80"), 0, kRoom, be({0x200000}), 0, 0, 5},
        {"0x3FFFFFF", hex("FB BF BF BF BF"), 0, kRoom, be({0x3FFFFFF}), 0, 0, 5},
        {"0x4000000", hex("FC 84 80 80 80 80"), 0, kRoom, be({0x4000000}), 0, 0, 6},
        {"0x7FFFFFFF", hex("FD BF BF BF BF BF"), 0, kRoom, be({0x7FFFFFFF}), 0, 0, 6},
        {"one of each length", hex("41 C3 A9 E2 82 AC F0 9F 98 80 F8 88 80 80 80 FC 84 80 80 80 80"),
         0, kRoom, be({0x41, 0xE9, 0x20AC, 0x1F600, 0x200000, 0x4000000}), 0, 0, 21},
        {"empty", {}, 0, kRoom, {}, 0, 0, 0},
    };
    for (const decode_row &r : rows) check_row(GetParam(), r);
}

// Each class with U+FFFD on, so that the count of replacements shows the
// maximal bad subparts; and each fails at its first byte without flags.
TEST_P(DecodeTable, EveryIllegalClassInMaximalBadSubparts) {
    struct illegal {
        const char *name;
        bytes input;
        // Number of U+FFFD expected for the bad bytes alone. It is also the expected result of the
        // call, because substitutions are counted there.
        size_t subparts;
    };
    // A subpart is the longest run that could still begin a legal form, or else a single byte.
    // After E0 only A0 to BF can follow, so E0 80 80 breaks at once into three. E2 82 does begin a
    // legal form, so E2 82 41 has one subpart and the 41 decodes as a letter. ED takes only 80 to
    // 9F next, which makes a surrogate three subparts, and F8 needs at least 88, which makes F8 87
    // BF BF BF five.
    const illegal cases[] = {
        {"lone continuation 80", hex("80"), 1},
        {"lone continuation BF", hex("BF"), 1},
        {"overlong two-byte C0 80", hex("C0 80"), 2},
        {"overlong two-byte C1 BF", hex("C1 BF"), 2},
        {"overlong three-byte E0 80 80", hex("E0 80 80"), 3},
        {"overlong three-byte E0 9F BF", hex("E0 9F BF"), 3},
        {"overlong four-byte F0 80 80 80", hex("F0 80 80 80"), 4},
        {"overlong four-byte F0 8F BF BF", hex("F0 8F BF BF"), 4},
        {"overlong five-byte F8 80 80 80 80", hex("F8 80 80 80 80"), 5},
        {"overlong five-byte F8 87 BF BF BF", hex("F8 87 BF BF BF"), 5},
        {"overlong six-byte FC 80 80 80 80 80", hex("FC 80 80 80 80 80"), 6},
        {"overlong six-byte FC 83 BF BF BF BF", hex("FC 83 BF BF BF BF"), 6},
        {"surrogate U+D800", hex("ED A0 80"), 3},
        {"surrogate U+DFFF", hex("ED BF BF"), 3},
        {"U+FFFE: EF BF could begin U+FFFD, BE cannot follow", hex("EF BF BE"), 2},
        {"U+FFFF", hex("EF BF BF"), 2},
        {"FE", hex("FE"), 1},
        {"FF", hex("FF"), 1},
        {"FE FF as a little-endian mark", hex("FE FF"), 2},
        {"two-byte cut short by a letter", hex("C3 41"), 1},
        {"three-byte cut short after two", hex("E2 82 41"), 1},
        {"four-byte cut short after three", hex("F0 9F 98 41"), 1},
        {"five-byte cut short after four", hex("F8 88 80 80 41"), 1},
        {"six-byte cut short after five", hex("FC 84 80 80 80 41"), 1},
        {"cut short by another lead", hex("E2 82 E2 82 AC"), 1},
    };
    for (const illegal &c : cases) {
        SCOPED_TRACE(c.name);
        // What follows the bad bytes: the letters the cut-short cases hold,
        // or the last legal character, decoded after the replacements.
        const call_outcome whole = decode_fresh(GetParam(), ICV_SUBST_INVALID, c.input, kRoom);
        // Fatal, because the slice below takes 4 * subparts bytes from the output, which a failed
        // call need not have written. A failure here also leaves the remaining cases unrun for
        // this decoder.
        ASSERT_EQ(whole.error, 0);
        EXPECT_EQ(whole.result, c.subparts);
        // The bad bytes and whatever follows them are both consumed: E2 82 E2 82 AC gives one
        // replacement, then U+20AC, and all 5 bytes are used.
        EXPECT_EQ(whole.consumed, c.input.size());
        // Each replacement is one 4-byte character, so only the first 4 * subparts bytes are
        // compared. For C3 41 that is 4 of the 8 bytes written, and the letter after them is left
        // out.
        const bytes head(whole.written.begin(), whole.written.begin() + long(4 * c.subparts));
        EXPECT_EQ(show(head), show(replacements(c.subparts)));

        // Two good letters in front make the stopping place visible: a failure has to leave the
        // input at offset 2, on the first bad byte, and keep the output already made for "ab".
        const bytes text = ascii("ab") + c.input;
        const call_outcome failed = decode_fresh(GetParam(), 0, text, kRoom);
        EXPECT_EQ(failed.error, EILSEQ);
        EXPECT_EQ(failed.result, kFail);
        EXPECT_EQ(failed.consumed, 2u);
        EXPECT_EQ(show(failed.written), show(ucs4("ab")));
    }
}

TEST_P(DecodeTable, EachTreatmentAndItsPrecedence) {
    // A surrogate between two letters. It has three one-byte subparts, so the treatments differ
    // clearly: nothing for drop, 3 * 24 = 72 bytes for escapes, 3 * 4 = 12 bytes for U+FFFD.
    const bytes input = hex("41 ED A0 80 42");
    const bytes a = be({0x41}), b = be({0x42});
    const bytes escaped = a + escapes(hex("ED A0 80")) + b;
    const int all = ICV_ILLEGAL_DROP | ICV_ILLEGAL_HEX | ICV_SUBST_INVALID;
    // Drop comes before escapes, and escapes before U+FFFD; only U+FFFD adds to the result. An
    // escape is six UCS-4 characters, 24 bytes, and a subpart's escapes are written together or
    // not at all. With room 4 + 71, the letter takes 4 and F0 9F 98 needs 72, so the call stops
    // with E2BIG after 1 byte consumed. Too little room for an escape does not fall through to
    // U+FFFD, though 23 bytes would hold one. Drop writes nothing and so succeeds with room 0.
    const decode_row rows[] = {
        {"no flag: fails at the bad bytes", input, 0, kRoom, a, kFail, EILSEQ, 1},
        {"drop", input, ICV_ILLEGAL_DROP, kRoom, a + b, 0, 0, 5},
        {"escapes, one a byte", input, ICV_ILLEGAL_HEX, kRoom, escaped, 0, 0, 5},
        {"U+FFFD for each subpart, counted", input, ICV_SUBST_INVALID, kRoom,
         a + replacements(3) + b, 3, 0, 5},
        {"drop wins over all", input, all, kRoom, a + b, 0, 0, 5},
        {"drop wins over escapes", input, ICV_ILLEGAL_DROP | ICV_ILLEGAL_HEX, kRoom, a + b, 0, 0, 5},
        {"drop wins over U+FFFD", input, ICV_ILLEGAL_DROP | ICV_SUBST_INVALID, kRoom, a + b, 0, 0, 5},
        {"escapes win over U+FFFD", input, ICV_ILLEGAL_HEX | ICV_SUBST_INVALID, kRoom, escaped, 0, 0,
         5},
        {"the restore bits change nothing here", input, ICV_ILLEGAL_UNHEX | ICV_NI_UNHEX, kRoom, a,
         kFail, EILSEQ, 1},
        {"nor the one-shot's bit", input, ICV_PASS_NUL, kRoom, a, kFail, EILSEQ, 1},
        {"nor the drop pair's other half", input, ICV_NI_DROP, kRoom, a, kFail, EILSEQ, 1},
        {"escapes of a five-byte subpart", hex("F8 88 80 80 41"), ICV_ILLEGAL_HEX, kRoom,
         escapes(hex("F8 88 80 80")) + a, 0, 0, 5},
        {"escapes of a lone FF", hex("FF"), ICV_ILLEGAL_HEX, kRoom, escapes(hex("FF")), 0, 0, 1},
        {"escapes need all their room: 23 of 24", hex("FF"), ICV_ILLEGAL_HEX, 23, {}, kFail, E2BIG,
         0},
        {"escapes of a subpart all or nothing", hex("41 F0 9F 98 41"), ICV_ILLEGAL_HEX, 4 + 71, a,
         kFail, E2BIG, 1},
        {"escapes fall back to nothing", hex("FF"), ICV_ILLEGAL_HEX | ICV_SUBST_INVALID, 23, {}, kFail,
         E2BIG, 0},
        {"U+FFFD needs 4 bytes", hex("FF"), ICV_SUBST_INVALID, 3, {}, kFail, E2BIG, 0},
        {"drop needs no room", hex("FF FE"), ICV_ILLEGAL_DROP, 0, {}, 0, 0, 2},
        {"a NUL byte is a character", hex("00 FF"), ICV_PASS_NUL | ICV_SUBST_INVALID, kRoom,
         be({0}) + replacements(1), 1, 0, 2},
    };
    for (const decode_row &r : rows) check_row(GetParam(), r);
}

// TEST_P bodies run only through an instantiation. The lambda makes each decoder's name the suffix
// of its test names, so those names must be unique and contain only letters, digits and
// underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(EveryDecoder, DecodeTable, every_decoder_param(),
                         [](const auto &info) { return info.param.name; });

}  // namespace
