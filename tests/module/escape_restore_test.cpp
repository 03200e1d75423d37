// Escape restore: "IL--XX" / "NI--XX" in UCS-4 input become the raw byte
// they name, inside the conversion call and through the two shared
// routines that read the digits.

#include <gtest/gtest.h>

#include "bytes.h"
#include "common.h"
#include "conversion_call.h"
#include "conversion_row.h"

namespace {

using namespace icv_test;

constexpr int UNHEX = ICV_ILLEGAL_UNHEX;
constexpr int NI_UNHEX = ICV_NI_UNHEX;
// The byte order mark of little-endian UCS-4. It is consumed but yields no output, so a marked row
// with one escape uses 4 + 24 = 28 bytes.
const bytes kMarkLE = hex("FF FE 00 00");

TEST(EscapeRestore, InTheConversionCall) {
    // Same field order as the decoding rows, but the input is UCS-4, big-endian unless marked, and
    // the output is UTF-8. An escape takes 6 * 4 = 24 input bytes and gives one raw byte, so
    // IL--C3 yields C3 alone, not the two-byte form of U+00C3. Anything that does not match in
    // full, or is cut off by the end of input, converts as plain text. In the mismatched-order
    // row, 'I' reads as 0x49000000, hence FD 89 80 80 80 80.
    const row rows[] = {
        {"IL--41", ucs4("IL--41"), UNHEX, 8, hex("41"), 0, 0, 24},
        {"IL--C3 stays a raw byte", ucs4("IL--C3"), UNHEX, 8, hex("C3"), 0, 0, 24},
        {"IL--00", ucs4("IL--00"), UNHEX, 8, hex("00"), 0, 0, 24},
        {"lowercase digits", ucs4("IL--a0"), UNHEX, 8, hex("A0"), 0, 0, 24},
        {"two in a row", ucs4("IL--41IL--fF"), UNHEX, 8, hex("41 FF"), 0, 0, 48},
        {"text around", ucs4("xIL--41y"), UNHEX, 8, hex("78 41 79"), 0, 0, 32},
        {"not a digit", ucs4("IL--4g"), UNHEX, 8, ascii("IL--4g"), 0, 0, 24},
        {"other prefix", ucs4("IX--41"), UNHEX, 8, ascii("IX--41"), 0, 0, 24},
        {"cut at the end of input", ucs4("IL--4"), UNHEX, 8, ascii("IL--4"), 0, 0, 20},
        {"no restore flag", ucs4("IL--41"), 0, 8, ascii("IL--41"), 0, 0, 24},
        {"NI-- with its flag", ucs4("NI--41"), NI_UNHEX, 8, hex("41"), 0, 0, 24},
        {"NI-- without its flag", ucs4("NI--41"), UNHEX, 8, ascii("NI--41"), 0, 0, 24},
        {"IL-- without its flag", ucs4("IL--41"), NI_UNHEX, 8, ascii("IL--41"), 0, 0, 24},
        {"both kinds", ucs4("NI--42IL--43"), UNHEX | NI_UNHEX, 8, hex("42 43"), 0, 0, 48},
        {"little-endian stream", kMarkLE + ucs4("IL--41", true), UNHEX, 8, hex("41"), 0, 0, 28},
        {"big-endian pattern in a little-endian stream", kMarkLE + ucs4("IL--41"), UNHEX, 64,
         hex("FD 89 80 80 80 80 FD 8C 80 80 80 80 FC AD 80 80 80 80 FC AD 80 80 80 80"
             "FC B4 80 80 80 80 FC B1 80 80 80 80"),
         0, 0, 28},
        {"restored bytes are not counted", ucs4("IL--41") + be({0xD800}), UNHEX | ICV_SUBST_INVALID,
         8, hex("41 EF BF BD"), 1, 0, 28},
        {"no room at the escape", ucs4("IL--41"), UNHEX, 0, {}, kFail, E2BIG, 0},
        {"no room after the escape", ucs4("IL--41B"), UNHEX, 1, hex("41"), kFail, E2BIG, 24},
        // A digit is judged by its whole value: U+0141 is not 'A'.
        {"digit above 0xFF", ucs4("IL--") + be({0x141}) + ucs4("0"), UNHEX, 8,
         hex("49 4C 2D 2D C5 81 30"), 0, 0, 24},
        {"digit 0x130 is not '0'", ucs4("IL--4") + be({0x130}), UNHEX, 8, hex("49 4C 2D 2D 34 C4 B0"),
         0, 0, 24},
    };
    for (const row &r : rows) check(r);
}

// An escape whose digit is an illegal character: the prefix converts as
// text, then the illegal character gets the treatment the flags choose.
TEST(EscapeRestore, IllegalDigitGetsItsTreatment) {
    // The bad character stands where the second digit belongs. The five characters before it
    // become text, so a failure is reported at offset 5 * 4 = 20 with the prefix already written.
    const bytes input = ucs4("IL--4") + be({0xD800});
    const bytes prefix = ascii("IL--4");
    // In the escaped row, 0xD800 is written as its four big-endian input bytes 00 00 D8 00, one
    // escape each. That makes 5 + 4 * 6 = 29 output bytes, within the room of 32.
    const row rows[] = {
        {"fails at the digit", input, UNHEX, 32, prefix, kFail, EILSEQ, 20},
        {"substituted", input, UNHEX | ICV_SUBST_INVALID, 32, prefix + hex("EF BF BD"), 1, 0, 24},
        {"dropped", input, UNHEX | ICV_ILLEGAL_DROP, 32, prefix, 0, 0, 24},
        {"escaped", input, UNHEX | ICV_ILLEGAL_HEX, 32, prefix + ascii("IL--00IL--00IL--D8IL--00"), 0,
         0, 24},
    };
    for (const row &r : rows) check(r);
}

TEST(EscapeRestore, EscapesWrittenForIllegalInputRestoreToItsBytes) {
    // 0xDF12 is a surrogate, hence illegal. Its four bytes become four escapes of six ASCII
    // characters, exactly the 24 bytes of room given.
    const bytes illegal = hex("00 00 DF 12");
    const call_outcome escaped = convert_fresh(ICV_ILLEGAL_HEX, illegal, 24);
    // Escapes do not count in the result, so 0 is the success value here. The check is fatal
    // because the second half feeds on this output.
    ASSERT_EQ(escaped.result, 0u);
    const std::string text(escaped.written.begin(), escaped.written.end());
    // The ASCII text has to be widened to UCS-4 before it can be input again: 24 characters become
    // 96 bytes, which restore to the original 4.
    const call_outcome restored = convert_fresh(UNHEX, ucs4(text), 8);
    EXPECT_EQ(show(restored.written), show(illegal));
}

// Both calls share one handle, yet no partial escape is carried between them: "IL--4" is written
// as text by the first call, and the second sees a lone "1". A caller that wants an escape
// restored must pass all 24 bytes in one call.
TEST(EscapeRestore, SplitAcrossCallsIsText) {
    void *h = _icv_open_attr(UNHEX, nullptr);
    const call_outcome first = convert_once(h, ucs4("IL--4"), 8);
    const call_outcome second = convert_once(h, ucs4("1"), 8);
    EXPECT_EQ(show(first.written + second.written), show(ascii("IL--41")));
    _icv_close(h);
}

// The byte-wide routine: cursor at the escape, the caller compared the prefix.
TEST(EscapeRestore, ByteWideRoutine) {
    struct case_ {
        const char *input;
        size_t inleft, room;
        int result, error;
        bytes written;
    };
    // Result 1 means a byte was restored, 0 that this is no escape, -1 failure with errno set. The
    // second row has the same six bytes in memory but says inleft 5, so the length passed in
    // decides, not the data.
    const case_ cases[] = {
        {"IL--4a", 6, 1, 1, 0, hex("4A")},
        {"IL--4a", 5, 1, 0, 0, {}},
        {"IL--4a", 6, 0, -1, E2BIG, {}},
        {"IL--zz", 6, 0, -1, E2BIG, {}},  // room is judged before the digits
        {"IL--G0", 6, 1, 0, 0, {}},
        {"????7F", 6, 1, 1, 0, hex("7F")},  // the prefix is not read
    };
    for (const case_ &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.input << " inleft " << c.inleft << " room " << c.room);
        unsigned char in[6], out[1] = {kCanary};
        for (int i = 0; i < 6; ++i) in[i] = static_cast<unsigned char>(c.input[i]);
        unsigned char *ip = in, *op = out;
        errno = 0;
        EXPECT_EQ(_icv_restore_hex(&ip, c.inleft, &op, c.room), c.result);
        // errno carries meaning only on failure, so results 0 and 1 leave it unchecked.
        if (c.result < 0) EXPECT_EQ(errno, c.error);
        // The input cursor moves over the whole escape or not at all, which lets the caller treat
        // the same bytes as text after a 0.
        EXPECT_EQ(ip - in, c.result == 1 ? 6 : 0);
        EXPECT_EQ(show(bytes(out, op)), show(c.written));
    }
}

// A reader for the UCS routine that counts its calls and can be told to
// report a wide character or an incomplete one.
int reader_calls = 0;
// These are globals because the reader's parameters have no place for test data. They persist
// between cases, so the loop below sets all three before each call.
int reader_extra = 0;
int reader_result = 0;
// Returns 0 for a character, -2 for a surrogate with the value still stored, and -1 with EINVAL
// for an incomplete one. It leaves *in where it was, so moving the cursor is up to the routine
// under test.
int counting_reader(int order, unsigned char **in, ptrdiff_t avail, uint32_t *value, int *extra) {
    ++reader_calls;
    *extra = reader_extra;
    if (reader_result == -1 || avail < 4) {
        errno = EINVAL;
        *value = 0;
        return -1;
    }
    // A nonzero order means little-endian. The byte shifted by 24 is cast first, since a value of
    // 0x80 or more would not fit a signed int after the shift.
    const unsigned char *p = *in;
    *value = order ? uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24
                   : uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
    return (*value >= 0xD800 && *value <= 0xDFFF) ? -2 : 0;
}

TEST(EscapeRestore, UcsRoutine) {
    struct case_ {
        const char *name;
        bytes input;
        size_t room;
        int order, extra, reader, result, error, calls;
        bytes written;
    };
    // The call counts pin down the order of work. Length and room are judged before the reader
    // runs, giving 0 calls, even for the bad digits "zz". A wide character or a reader failure
    // stops at the first digit, giving 1. Otherwise both digits are read before they are judged,
    // so 0x141 as first digit still gives 2. An illegal digit returns 0, leaving its treatment to
    // the caller, while a reader failure is passed on as -1.
    const case_ cases[] = {
        {"restores", ucs4("IL--4a"), 1, 0, 0, 0, 1, 0, 2, hex("4A")},
        {"little-endian", ucs4("IL--4a", true), 1, 1, 0, 0, 1, 0, 2, hex("4A")},
        {"20 bytes: reader not called", ucs4("IL--4"), 1, 0, 0, 0, 0, 0, 0, {}},
        {"no room before digits", ucs4("IL--zz"), 0, 0, 0, 0, -1, E2BIG, 0, {}},
        {"illegal digit", ucs4("IL--4") + be({0xD800}), 1, 0, 0, 0, 0, 0, 2, {}},
        {"digit above 0xFF", ucs4("IL--") + be({0x141}) + ucs4("0"), 1, 0, 0, 0, 0, 0, 2, {}},
        {"wide character", ucs4("IL--41"), 1, 0, 1, 0, 0, 0, 1, {}},
        {"reader failure", ucs4("IL--41"), 1, 0, 0, -1, -1, EINVAL, 1, {}},
        {"prefix not read", ucs4("????41"), 1, 0, 0, 0, 1, 0, 2, hex("41")},
    };
    for (const case_ &c : cases) {
        SCOPED_TRACE(c.name);
        reader_calls = 0;
        reader_extra = c.extra;
        reader_result = c.reader;
        // A copy, because the routine takes a cursor to non-const bytes and the case table is
        // const.
        bytes in = c.input;
        unsigned char out[1] = {kCanary};
        unsigned char *ip = in.data(), *op = out;
        // Cleared so that an error code left by an earlier case cannot satisfy the errno check
        // below.
        errno = 0;
        EXPECT_EQ(_icv_ucs_restore_hex(counting_reader, &ip, in.size(), &op, c.room, 4, c.order),
                  c.result);
        if (c.result < 0) EXPECT_EQ(errno, c.error);
        EXPECT_EQ(reader_calls, c.calls);
        // As in the byte-wide routine, the cursor moves by the full 24 bytes on a restore and
        // stays put on 0 or -1.
        EXPECT_EQ(size_t(ip - in.data()), c.result == 1 ? in.size() : 0u);
        EXPECT_EQ(show(bytes(out, op)), show(c.written));
    }
}

}  // namespace
