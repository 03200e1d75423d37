// The way back through the bridge: UTF-8, and UTF-16LE through the C
// library's own steps, into UCS-4-ICV. Any split of the input and any
// output room give the reference decoder's one-call output; a leading
// U+FEFF gets its mark, once a stream, until a reset; illegal input fails
// with EILSEQ, and //IGNORE leaves it out.

#include <gtest/gtest.h>

#include <vector>

#include "bytes.h"
#include "conversion_call.h"
#include "reference_decoder.h"
#include "system_iconv.h"

namespace {

using namespace icv_test;

// The values stand on both sides of the points where UTF-8 grows by a byte: 0x7F and 0x80, 0x7FF
// and 0x800, 0xFFFD and 0x10000. U+FEFF stands in the middle, where it is not a leading one and
// gets no mark.
const std::vector<uint32_t> kValues = {0x41, 0x00, 0x7F, 0x80, 0x7FF, 0x800, 0x20AC, 0xFEFF,
                                       0xFFFD, 0x10000, 0x1F600, 0x10FFFF, 0x0A};

// Encodes through the C library's own UCS-4BE decoder, not the bridge. The result of iconv is not
// checked, so pass only values it can convert; a failure would show up as shorter output.
bytes utf8_of(const std::vector<uint32_t> &values) {
    bytes ucs4;
    for (uint32_t v : values) append_unit(ucs4, v, false);
    descriptor cd("UTF-8", "UCS-4BE");
    bytes out(ucs4.size() * 2);
    char *in = reinterpret_cast<char *>(ucs4.data()), *op = reinterpret_cast<char *>(out.data());
    size_t in_left = ucs4.size(), room = out.size();
    iconv(cd.get(), &in, &in_left, &op, &room);
    out.resize(out.size() - room);
    return out;
}

// The reference decoder's output for a whole stream in one call.
bytes reference_ucs4(const bytes &utf8, int flags = 0) {
    reference_decoder_state st{flags, 0};
    // A one-byte character becomes a four-byte unit, so 24 bytes of room for each input byte is
    // ample; the 8 added bytes keep the buffer non-empty for empty input.
    bytes out(utf8.size() * 24 + 8);
    char *in = const_cast<char *>(reinterpret_cast<const char *>(utf8.data()));
    char *op = reinterpret_cast<char *>(out.data());
    size_t in_left = utf8.size(), room = out.size();
    reference_decode(&st, &in, &in_left, &op, &room);
    out.resize(out.size() - room);
    return out;
}

TEST(BridgeDecode, AnySplitAndRoomGiveTheReferenceOutput) {
    chain_gaps gaps;
    // The two sequences added by hand are 0x200000 in five bytes and 0x7FFFFFFF in six, so small
    // chunks cut them at many places.
    const bytes utf8 = utf8_of(kValues) + hex("F8 88 80 80 80 FD BF BF BF BF BF");
    const bytes expected = reference_ucs4(utf8);
    for (size_t chunk = 1; chunk <= 9; ++chunk)
        for (size_t room = 1; room <= 9; ++room) {
            SCOPED_TRACE(::testing::Message() << "chunk " << chunk << ", room " << room);
            // A stream keeps its state between calls, so each pair of chunk and room starts on a
            // new descriptor.
            descriptor cd(kBridgeCharset, "UTF-8");
            ASSERT_TRUE(cd.ok()) << "GCONV_PATH does not reach the bridge";
            EXPECT_EQ(show(convert_in_pieces(cd.get(), utf8, chunk, room)), show(expected));
        }
    // Guards the chained half alone: the direct UTF-8 checks above have run by now, whatever the
    // answer here.
    if (gaps.runs(kBridgeCharset, "UTF-16LE")) {
        descriptor cd(kBridgeCharset, "UTF-16LE");
        ASSERT_TRUE(cd.ok());
        bytes utf16;
        for (uint32_t v : kValues) {
            // Above 0xFFFF the value is split into a surrogate pair: 0x1F600 less 0x10000 is
            // 0xF600, which gives 0xD83D and 0xDE00, stored as 3D D8 00 DE.
            const uint32_t u = v < 0x10000 ? v : 0xD800 + ((v - 0x10000) >> 10);
            utf16.push_back(uint8_t(u));
            utf16.push_back(uint8_t(u >> 8));
            if (v >= 0x10000) {
                const uint32_t low = 0xDC00 + ((v - 0x10000) & 0x3FF);
                utf16.push_back(uint8_t(low));
                utf16.push_back(uint8_t(low >> 8));
            }
        }
        // UTF-16 cannot hold the two long sequences, so the expected output is made anew from
        // kValues. Chunks of 5 bytes cut through code units, and a room of 7 ends inside the
        // second UCS-4 unit.
        EXPECT_EQ(show(convert_in_pieces(cd.get(), utf16, 5, 7)), show(reference_ucs4(utf8_of(kValues))));
    }
    ICV_SKIP_FOR_GAPS(gaps);
}

TEST(BridgeDecode, ALeadingUFEFFGetsItsMarkOnceAStream) {
    descriptor cd(kBridgeCharset, "UTF-8");
    ASSERT_TRUE(cd.ok());
    const bytes feff = hex("EF BB BF");
    const bytes mark = be({0xFEFF});
    EXPECT_EQ(show(convert_once(cd.get(), feff, 64, iconv).written), show(mark + mark));
    EXPECT_EQ(show(convert_once(cd.get(), feff, 64, iconv).written), show(mark));
    // With null arguments iconv resets the stream, so the next U+FEFF counts as leading again and
    // gives eight bytes instead of four.
    iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(show(convert_once(cd.get(), feff, 64, iconv).written), show(mark + mark));
}

TEST(BridgeDecode, IllegalInputFailsOrIsLeftOut) {
    // ED A0 80 is the surrogate U+D800 spelled in UTF-8, between two plain letters.
    const bytes input = hex("41 ED A0 80 42");
    descriptor strict(kBridgeCharset, "UTF-8");
    ASSERT_TRUE(strict.ok());
    const call_outcome failed = convert_once(strict.get(), input, 64, iconv);
    EXPECT_EQ(failed.error, EILSEQ);
    EXPECT_EQ(failed.consumed, 1u);
    EXPECT_EQ(show(failed.written), show(be({0x41})));

    descriptor ignoring(std::string(kBridgeCharset) + "//IGNORE", "UTF-8");
    ASSERT_TRUE(ignoring.ok());
    const call_outcome skipped = convert_once(ignoring.get(), input, 64, iconv);
    EXPECT_EQ(skipped.error, EILSEQ);  // the framework's way to say input was left out
    // Unlike the strict stream, which stops at offset 1, this one reports EILSEQ with all five
    // bytes consumed.
    EXPECT_EQ(skipped.in_left, 0u);
    EXPECT_EQ(show(skipped.written), show(be({0x41, 0x42})));
}

}  // namespace
