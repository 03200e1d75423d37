// Calls on a stream that has settled (its byte order read, or its first
// character written), in both directions: such a call begins by the
// bridge's plain road, and whatever stops that road mid-call must still
// end the call as the conversion call decides, with the caller's errno
// kept when the call succeeds.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "bytes.h"
#include "conversion_call.h"
#include "system_iconv.h"

namespace {

using namespace icv_test;

// One descriptor: a first call that settles the stream, then the call
// under test.
struct settled_case {
    const char *name;
    const char *to, *from;
    bytes settle;  // converted whole first, with ample room
    bytes input;
    // Output bytes offered to the call under test; the settling call has its own fixed room.
    size_t room;
    size_t result;
    // The errno expected with a kFail result, and 0 in the cases that succeed.
    int error;
    // Input bytes passed by the end of the call. On a stop this is the offset of the character
    // that was not converted; under //IGNORE it also counts skipped characters.
    size_t consumed;
    bytes written;
};

const char *const kEncodeTo = "UTF-8";
const char *const kIgnoreTo = "UTF-8//IGNORE";
const char *const kDecodeTo = kBridgeCharset;
// The cases keep a bare pointer into this string through c_str(), so it has to outlive them; a
// local string would leave them dangling.
const std::string kDecodeIgnore = std::string(kBridgeCharset) + "//IGNORE";

// `n` letters 'a' in UTF-8, and in UCS-4: long enough for the kernels.
bytes ascii_run(size_t n) { return bytes(n, 0x61); }
// Big-endian units of four bytes each, so the result is 4 * n bytes long.
bytes ucs4_run(size_t n) {
    bytes b;
    for (size_t i = 0; i < n; ++i) append_unit(b, 0x61, false);
    return b;
}

std::vector<settled_case> encode_cases() {
    // A first character without a mark settles the stream as big-endian. After it, 0xFEFF is an
    // ordinary character and comes out as EF BB BF.
    const bytes a = be({0x41});
    // Sizes follow from the character lengths. With room 3, 0x42 takes one byte and the euro needs
    // three where two are left, so the call stops with E2BIG, 4 bytes consumed and 42 written. In
    // the long cases nine letters take 36 input bytes before the stop.
    return {
        {"plain to the end", kEncodeTo, kBridgeCharset, a, be({0x42, 0x20AC}), 64, 0, 0, 8,
         hex("42 E2 82 AC")},
        {"a mark is a character", kEncodeTo, kBridgeCharset, a, be({0xFEFF}), 64, 0, 0, 4,
         hex("EF BB BF")},
        {"a five-byte value", kEncodeTo, kBridgeCharset, a, be({0x42, 0x200000}), 64, 0, 0, 8,
         hex("42 F8 88 80 80 80")},
        {"a surrogate after a character", kEncodeTo, kBridgeCharset, a, be({0x42, 0xD800, 0x43}),
         64, kFail, EILSEQ, 4, hex("42")},
        {"above 0x7FFFFFFF", kEncodeTo, kBridgeCharset, a, be({0x42}) + hex("80 00 00 00"), 64,
         kFail, EILSEQ, 4, hex("42")},
        {"the room ends inside a character", kEncodeTo, kBridgeCharset, a, be({0x42, 0x20AC}), 3,
         kFail, E2BIG, 4, hex("42")},
        {"no room for the first", kEncodeTo, kBridgeCharset, a, be({0x20AC}), 2, kFail, E2BIG, 0,
         {}},
        {"a character cut by the input's end", kEncodeTo, kBridgeCharset, a,
         be({0x42}) + hex("00 00 20"), 64, kFail, EINVAL, 4, hex("42")},
        {"long input, illegal at its end", kEncodeTo, kBridgeCharset, a,
         be({0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0xFFFE}), 64, kFail, EILSEQ,
         36, ascii("abcdefghi")},
        {"long input, the room ends", kEncodeTo, kBridgeCharset, a,
         be({0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x20AC}), 10, kFail, E2BIG, 36,
         ascii("abcdefghi")},
        {"//IGNORE: a skip after a character is reported", kIgnoreTo, kBridgeCharset, a,
         be({0x42, 0xD800, 0x43}), 64, kFail, EILSEQ, 12, hex("42 43")},
        {"//IGNORE: plain to the end", kIgnoreTo, kBridgeCharset, a, be({0x42, 0x43}), 64, 0, 0,
         8, hex("42 43")},
    };
}

std::vector<settled_case> decode_cases() {
    // Once this letter is written the start of the stream is past, so a later U+FEFF comes out as
    // one unit without a mark.
    const bytes a = hex("41");
    // Every character takes four output bytes, whatever its length in UTF-8. Room 4 * 12 + 1 holds
    // twelve of the twenty letters, and the odd byte must stay unused. Seven letters before C3 A9
    // put a non-ASCII byte at the eighth place; 7 + 2 + 9 input bytes then give 17 units.
    return {
        {"plain to the end", kDecodeTo, "UTF-8", a, hex("42 E2 82 AC F0 9F 98 80"), 64, 0, 0, 8,
         be({0x42, 0x20AC, 0x1F600})},
        {"U+FEFF gets no mark", kDecodeTo, "UTF-8", a, hex("EF BB BF"), 64, 0, 0, 3,
         be({0xFEFF})},
        {"a five- and a six-byte sequence", kDecodeTo, "UTF-8", a,
         hex("42 F8 88 80 80 80 FD BF BF BF BF BF"), 64, 0, 0, 12,
         be({0x42, 0x200000, 0x7FFFFFFF})},
        {"a surrogate after a character", kDecodeTo, "UTF-8", a, hex("42 ED A0 80 43"), 64, kFail,
         EILSEQ, 1, be({0x42})},
        {"U+FFFF", kDecodeTo, "UTF-8", a, hex("42 EF BF BF"), 64, kFail, EILSEQ, 1, be({0x42})},
        {"an overlong form", kDecodeTo, "UTF-8", a, hex("42 C0 80"), 64, kFail, EILSEQ, 1,
         be({0x42})},
        {"the room ends inside a unit", kDecodeTo, "UTF-8", a, hex("42 43"), 7, kFail, E2BIG, 1,
         be({0x42})},
        {"a sequence cut by the input's end", kDecodeTo, "UTF-8", a, hex("42 E2 82"), 64, kFail,
         EINVAL, 1, be({0x42})},
        {"ASCII by words, the room ends in the second", kDecodeTo, "UTF-8", a, ascii_run(20),
         4 * 12 + 1, kFail, E2BIG, 12, ucs4_run(12)},
        {"a word that is not all ASCII", kDecodeTo, "UTF-8", a,
         ascii_run(7) + hex("C3 A9") + ascii_run(9), 128, 0, 0, 18,
         ucs4_run(7) + be({0xE9}) + ucs4_run(9)},
        {"bad after a word of ASCII", kDecodeTo, "UTF-8", a, ascii_run(17) + hex("FF"), 128,
         kFail, EILSEQ, 17, ucs4_run(17)},
        {"a sequence cut after a word of ASCII", kDecodeTo, "UTF-8", a,
         ascii_run(8) + hex("F0 9F 98"), 128, kFail, EINVAL, 8, ucs4_run(8)},
        {"long input, bad at its end", kDecodeTo, "UTF-8", a, ascii_run(70) + hex("80"), 1024,
         kFail, EILSEQ, 70, ucs4_run(70)},
        {"long input, the room ends", kDecodeTo, "UTF-8", a, ascii_run(70), 4 * 66 + 3, kFail,
         E2BIG, 66, ucs4_run(66)},
        {"//IGNORE: a skip after a character is reported", kDecodeIgnore.c_str(), "UTF-8", a,
         hex("42 ED A0 80 43"), 64, kFail, EILSEQ, 5, be({0x42, 0x43})},
        {"//IGNORE: plain to the end", kDecodeIgnore.c_str(), "UTF-8", a, hex("42 43"), 64, 0, 0,
         2, be({0x42, 0x43})},
    };
}

// Opens a descriptor for the one case, settles it, then makes the call under test on the same
// stream. A failed ASSERT returns from this function alone, so the loops in the tests go on to the
// next case.
void run(const settled_case &c) {
    SCOPED_TRACE(::testing::Message() << c.name << " (" << c.from << " to " << c.to << ")");
    descriptor cd(c.to, c.from);
    ASSERT_TRUE(cd.ok()) << "GCONV_PATH does not reach the bridge";
    const call_outcome first = convert_once(cd.get(), c.settle, 64, iconv);
    // If the settling call failed or left input behind, the next call would not start from a
    // settled stream and its results would mean nothing.
    ASSERT_EQ(first.result, 0u);
    ASSERT_EQ(first.in_left, 0u);
    const call_outcome o = convert_once(cd.get(), c.input, c.room, iconv);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.consumed, c.consumed);
    EXPECT_EQ(show(o.written), show(c.written));
    EXPECT_TRUE(o.counts_agree);
    EXPECT_TRUE(o.tail_untouched);
}

TEST(BridgeSettledStream, EncodeStopsWhereTheConversionCallDecides) {
    for (const settled_case &c : encode_cases()) run(c);
}

// The same checks as for encoding, on cases where the bridge's charset is the target.
TEST(BridgeSettledStream, DecodeStopsWhereTheConversionCallDecides) {
    for (const settled_case &c : decode_cases()) run(c);
}

// A skip made by a call that stopped for room is reported by the stream's
// next call that completes, even when that call holds nothing but plain
// characters.
TEST(BridgeSettledStream, ACarriedSkipIsReportedByAPlainCall) {
    struct carried_case {
        const char *name;
        std::string to;
        const char *from;
        bytes stopped;  // skips, converts after the skip, then runs out of room
        size_t room;
        size_t stopped_consumed;
        // Starts with the character that the stopped call left unconsumed, as a caller of iconv
        // would go on.
        bytes plain;
        bytes plain_written;
    };
    // To encode, room 3 takes 42, passes over the surrogate, takes 43, and has one byte left for
    // the three of the euro: 12 bytes are consumed. To decode, room 8 holds the units for 42 and
    // 43, so the call stops before 44 with 1 + 3 + 1 bytes consumed.
    const carried_case cases[] = {
        {"encode", kIgnoreTo, kBridgeCharset, be({0x42, 0xD800, 0x43, 0x20AC}), 3, 12,
         be({0x20AC}), hex("E2 82 AC")},
        {"decode", kDecodeIgnore, "UTF-8", hex("42 ED A0 80 43 44"), 8, 5, hex("44 45"),
         be({0x44, 0x45})},
    };
    for (const carried_case &c : cases) {
        SCOPED_TRACE(c.name);
        descriptor cd(c.to, c.from);
        ASSERT_TRUE(cd.ok());
        const call_outcome stopped = convert_once(cd.get(), c.stopped, c.room, iconv);
        EXPECT_EQ(stopped.result, kFail);
        // Lack of room takes the place of the skip's report here, since one call can return a
        // single errno; the skip has to be carried over.
        EXPECT_EQ(stopped.error, E2BIG);
        EXPECT_EQ(stopped.consumed, c.stopped_consumed);
        const call_outcome plain = convert_once(cd.get(), c.plain, 64, iconv);
        EXPECT_EQ(plain.result, kFail);
        EXPECT_EQ(plain.error, EILSEQ) << "the carried skip went unreported";
        // The failure is only a report: all the input is consumed and the output is complete.
        EXPECT_EQ(plain.in_left, 0u);
        EXPECT_EQ(show(plain.written), show(c.plain_written));
        // The same input again, now with nothing carried, so the call must succeed.
        const call_outcome after = convert_once(cd.get(), c.plain, 64, iconv);
        EXPECT_EQ(after.result, 0u) << "a skip was reported twice";
    }
}

// A call that succeeds leaves errno as the caller set it, whichever road
// it took: the first call of a stream, a plain one, one that is plain only
// in part, and one that converts its input by the kernel.
TEST(BridgeSettledStream, ASuccessfulCallKeepsErrno) {
    struct errno_case {
        const char *to, *from;
        bytes input;
    };
    // The value 0x200000 between two letters makes a call plain only in part; the nine letters and
    // the run of 70 are the long inputs. The largest output is 70 * 4 = 280 bytes, well within the
    // buffer of 512.
    const errno_case cases[] = {
        {kEncodeTo, kBridgeCharset, be({0x41, 0x20AC})},
        {kEncodeTo, kBridgeCharset, be({0x42, 0x200000, 0x43})},
        {kEncodeTo, kBridgeCharset, be({0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69})},
        {kDecodeTo, "UTF-8", hex("41 E2 82 AC")},
        {kDecodeTo, "UTF-8", hex("42 F8 88 80 80 80 43")},
        {kDecodeTo, "UTF-8", ascii_run(70)},
    };
    for (const errno_case &c : cases) {
        descriptor cd(c.to, c.from);
        ASSERT_TRUE(cd.ok());
        // Both calls share the descriptor: the first one starts the stream, the second finds it
        // settled.
        for (int call = 0; call < 2; ++call) {
            SCOPED_TRACE(::testing::Message() << c.from << " to " << c.to << ", call " << call);
            unsigned char out[512];
            // iconv moves the pointers and lowers the counts, so they are set up again for each
            // call.
            char *in = const_cast<char *>(reinterpret_cast<const char *>(c.input.data()));
            char *op = reinterpret_cast<char *>(out);
            size_t in_left = c.input.size(), room = sizeof out;
            // EDOM is not an error that iconv reports, so a changed value shows that the call
            // wrote errno, even if it wrote 0. It is set after the trace message is built, because
            // that work could change errno too.
            errno = EDOM;
            EXPECT_EQ(iconv(cd.get(), &in, &in_left, &op, &room), 0u);
            EXPECT_EQ(errno, EDOM);
            EXPECT_EQ(in_left, 0u);
        }
    }
}

}  // namespace
