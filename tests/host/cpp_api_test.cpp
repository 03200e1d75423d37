// icv::converter: whole buffers, streaming through small spans (a partial
// character held back until the caller says the input has ended), empty
// spans, the errno and offset carried by conversion_error, and ownership
// of the handle.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "bytes.h"
#include "icv/icv.hpp"

namespace {

using namespace icv_test;

std::string str(const bytes &b) { return std::string(b.begin(), b.end()); }

// Multilingual text with a mark, and the UTF-8 it gives.
const bytes kText = hex("00 00 FE FF") + be({0x47, 0xFC, 0x3B1, 0x416, 0x3053, 0x4F60, 0x1F30D,
                                             0x7FFFFFFF, 0x0A});
const std::string kTextUtf8 =
    str(hex("47 C3 BC CE B1 D0 96 E3 81 93 E4 BD A0 F0 9F 8C 8D FD BF BF BF BF BF 0A"));

TEST(CppApi, WholeBuffers) {
    icv::converter c("UTF-8", "UCS-4");
    EXPECT_EQ(c.convert(str(kText)), kTextUtf8);
    EXPECT_EQ(c.convert(""), "");
    // Each call is a stream of its own: a little-endian mark is honoured again.
    EXPECT_EQ(c.convert(str(hex("FF FE 00 00 AC 20 00 00"))), "\xE2\x82\xAC");
    // If the order of the call before were kept, 00 00 20 AC would be read as 0xAC200000 instead
    // of the euro sign.
    EXPECT_EQ(c.convert(str(be({0x20AC}))), "\xE2\x82\xAC");
    // Output far larger than the input's size guess.
    const std::string hexes = icv::converter("UTF-8", "UCS-4", ICV_ILLEGAL_HEX)
                                  .convert(str(be({0xD800, 0xD800, 0xD800})));
    // 0xD800 is the bytes 00 00 D8 00, and each byte becomes a six-character escape: 12 bytes in,
    // 72 out.
    EXPECT_EQ(hexes, "IL--00IL--00IL--D8IL--00IL--00IL--00IL--D8IL--00IL--00IL--00IL--D8IL--00");
}

TEST(CppApi, ErrorsCarryErrnoAndOffset) {
    struct {
        const char *name;
        bytes input;
        int error;
        size_t offset;
    } const cases[] = {
        {"illegal after mark", hex("00 00 FE FF") + be({0x41, 0xDFFF, 0x42}), EILSEQ, 8},
        {"illegal first", be({0xFFFE}), EILSEQ, 0},
        {"incomplete end", be({0x41, 0x42}) + hex("00 00"), EINVAL, 8},
        {"incomplete after a little-endian mark", hex("FF FE 00 00") + le({0x41}) + hex("42 00"),
         EINVAL, 8},
        {"only two bytes", hex("00 00"), EINVAL, 0},
    };
    // One converter serves all the cases, so an exception must not leave its byte order or offset
    // behind: after the little-endian case, the last one reports offset 0 again. Offsets count the
    // mark, which is why the first case gives 4 + 4 = 8.
    icv::converter c("UTF-8", "UCS-4");
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        try {
            c.convert(str(k.input));
            ADD_FAILURE() << "no exception";
        } catch (const icv::conversion_error &e) {
            EXPECT_EQ(e.error(), k.error);
            EXPECT_EQ(e.code(), std::errc(k.error));
            EXPECT_EQ(e.offset(), k.offset);
        }
    }
    // A whole-buffer call takes the end of the string as the end of the stream, so the lone 00
    // gets its own replacement after the one for 0xD800.
    EXPECT_EQ(icv::converter("UTF-8", "UCS-4", ICV_SUBST_INVALID).convert(str(be({0xD800}) + hex("00"))),
              "\xEF\xBF\xBD\xEF\xBF\xBD");
}

// The multilingual text in little-endian order after its mark.
const bytes kTextLE = hex("FF FE 00 00") + le({0x47, 0xFC, 0x3B1, 0x416, 0x3053, 0x4F60, 0x1F30D,
                                             0x7FFFFFFF, 0x0A});
const std::string kReplacement = "\xEF\xBF\xBD";

// Feeds `input` in pieces of `in_piece` bytes, the POSIX way: what a call
// leaves in `rest` is passed again in front of the next piece, and a call
// that fills the output is repeated with fresh room. The last piece goes
// through finish().
std::string stream_in_pieces(icv::converter &c, const std::string &input, size_t in_piece,
                             size_t room) {
    // `pending` owns the bytes that `rest` views, so it may change only between inner loops;
    // `rest` is rebuilt after each append.
    std::string pending, output;
    std::vector<char> out(room);
    for (size_t at = 0; at < input.size(); at += in_piece) {
        pending += input.substr(at, in_piece);
        // For 10 bytes in pieces of 4 the pieces start at 0, 4 and 8, and 8 + 4 >= 10 marks the
        // last. Empty input skips the loop and never reaches finish().
        const bool last = at + in_piece >= input.size();
        icv::span<const char> rest(pending.data(), pending.size());
        for (;;) {
            // Every call writes to the same buffer, so its output has to be appended before the
            // next one. `room` must hold the longest output for one character, or a call could
            // make no headway.
            const icv::span<char> room_span(out.data(), out.size());
            const icv::step s = last ? c.finish(rest, room_span) : c.convert(rest, room_span);
            output.append(s.written.data(), s.written.size());
            rest = s.rest;
            // Without output_full the call stopped for want of input, so what is left is a
            // character to be completed by the next piece.
            if (!s.output_full) break;
        }
        pending.erase(0, pending.size() - rest.size());  // carry the partial character
    }
    EXPECT_EQ(pending, "") << "finish left input";
    return output;
}

TEST(CppApi, StreamingThroughSmallSpansGivesTheWholeResult) {
    // The first escape case ends in IL, the start of an escape that never completes; it has to be
    // held back until finish() gives it out as plain letters. IL--FF itself turns into the single
    // byte FF.
    struct {
        const char *name;
        int flags;
        bytes input;
        std::string expected;
    } const cases[] = {
        {"big-endian mark", 0, kText, kTextUtf8},
        {"big-endian mark, substituting", ICV_SUBST_INVALID, kText, kTextUtf8},
        {"little-endian mark, substituting", ICV_SUBST_INVALID, kTextLE, kTextUtf8},
        {"illegal, then a partial character at the end, substituting", ICV_SUBST_INVALID,
         be({0x41, 0xD800, 0x42}) + hex("00 00"), "A" + kReplacement + "B" + kReplacement},
        {"escapes restored wherever the pieces split them", ICV_ILLEGAL_UNHEX | ICV_NI_UNHEX,
         ucs4("aIL--FFbNI--feIL"), "a\xFF" "b\xFE" "IL"},
        {"escapes after a little-endian mark", ICV_ILLEGAL_UNHEX,
         hex("FF FE 00 00") + ucs4("IL--C0IL", true), "\xC0" "IL"},
    };
    for (const auto &k : cases) {
        for (size_t in_piece = 1; in_piece <= 9; ++in_piece) {
            // The longest sequence, for 0x7FFFFFFF, takes six bytes, so 6 is the least room that
            // lets every call advance; 64 holds each whole result.
            for (size_t room : {6, 7, 64}) {
                SCOPED_TRACE(std::string(k.name) + ", input pieces of " +
                             std::to_string(in_piece) + ", room " + std::to_string(room));
                icv::converter c("utf8", "ucs4", k.flags);
                EXPECT_EQ(stream_in_pieces(c, str(k.input), in_piece, room), k.expected);
                // finish() ended the stream: the next one has its mark examined afresh.
                EXPECT_EQ(stream_in_pieces(c, str(kTextLE), in_piece, room), kTextUtf8);
            }
        }
    }
}

// The way back: UTF-8 cut anywhere into pieces, a sequence held back until
// its bytes are all there, and one cut short at the end replaced by
// finish() under ICV_SUBST_INVALID.
TEST(CppApi, StreamingUtf8ThroughSmallSpans) {
    const std::string text = kTextUtf8.substr(0, kTextUtf8.size() - 7) + "\n";
    const std::string decoded = str(be({0x47, 0xFC, 0x3B1, 0x416, 0x3053, 0x4F60, 0x1F30D, 0x0A}));
    const std::string fffd = str(be({0xFFFD}));
    // The three bytes F0 9F 8C are one truncated sequence and give one U+FFFD. In the look-alike
    // case the text IL--41 could be taken for an escape, so its I (0x49) is itself escaped:
    // IL--49, then L--41.
    struct {
        const char *name;
        int flags;
        std::string input, expected;
    } const cases[] = {
        {"every length", 0, text, decoded},
        {"cut short at the end, substituting", ICV_SUBST_INVALID, text + "\xF0\x9F\x8C", decoded + fffd},
        {"look-alikes wherever the pieces cut them", ICV_ILLEGAL_HEX, "IL--41",
         str(ucs4("IL--49L--41"))},
    };
    for (const auto &k : cases)
        for (size_t in_piece = 1; in_piece <= 9; ++in_piece)
            for (size_t room : {24, 25, 64}) {  // an escape takes 24 bytes
                SCOPED_TRACE(std::string(k.name) + ", input pieces of " +
                             std::to_string(in_piece) + ", room " + std::to_string(room));
                icv::converter c("UCS-4", "UTF-8", k.flags);
                EXPECT_EQ(stream_in_pieces(c, k.input, in_piece, room), k.expected);
            }
    icv::converter strict("UCS-4", "UTF-8");
    EXPECT_THROW(strict.convert("A\xE2\x82"), icv::conversion_error);
}

// One streaming call: what it is given and what it must give back.
struct stream_call {
    // Selects finish(), which treats the end of `input` as the end of the stream, over convert(),
    // which leaves a partial character in `rest`.
    bool finish;
    bytes input;
    size_t room;
    std::string written;
    size_t rest;  // bytes of the input left over
    size_t substitutions;
    // Tells the two reasons for leftovers apart: true when more output room is needed, false when
    // the remaining bytes need more input.
    bool output_full;
};

TEST(CppApi, StreamingCallsOnOneStream) {
    // Leftover bytes are repeated at the head of the next call's input, as a caller must pass
    // them. In the held-back case, four bytes of room take one three-byte euro sign, so 4 + 1
    // bytes stay and output_full is set; the next call converts the second sign and leaves the
    // lone 00 with output_full false.
    struct {
        const char *name;
        int flags;
        std::vector<stream_call> calls;
    } const cases[] = {
        {"an empty span between two calls",
         0,
         {{false, hex("FF FE 00 00") + le({0x41}), 8, "A", 0, 0, false},
          {false, {}, 8, "", 0, 0, false},
          {false, le({0x42}), 8, "B", 0, 0, false},
          {true, {}, 8, "", 0, 0, false}}},
        {"a partial mark waits for its bytes", ICV_SUBST_INVALID,
         {{false, hex("FF FE"), 8, "", 2, 0, false},
          {false, hex("FF FE 00 00 41"), 8, "", 1, 0, false},
          {true, hex("41 00 00 00"), 8, "A", 0, 0, false}}},
        {"a character split after a little-endian mark", ICV_SUBST_INVALID,
         {{false, hex("FF FE 00 00 AC 20"), 8, "", 2, 0, false},
          {true, hex("AC 20 00 00"), 8, "\xE2\x82\xAC", 0, 0, false}}},
        {"the end substituted only by finish", ICV_SUBST_INVALID,
         {{false, be({0x41}) + hex("00 00 20"), 8, "A", 3, 0, false},
          {true, hex("00 00 20"), 8, kReplacement, 0, 1, false}}},
        {"finish with too little room, then the rest", ICV_SUBST_INVALID,
         {{true, be({0x20AC}) + hex("00"), 3, "\xE2\x82\xAC", 1, 0, true},
          {true, hex("00"), 3, kReplacement, 0, 1, false}}},
        {"the output full before a held-back character", 0,
         {{false, be({0x20AC, 0x20AC}) + hex("00"), 4, "\xE2\x82\xAC", 5, 0, true},
          {false, be({0x20AC}) + hex("00"), 4, "\xE2\x82\xAC", 1, 0, false}}},
        {"no output room and an empty input", 0, {{false, {}, 0, "", 0, 0, false}}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        icv::converter c("UTF-8", "UCS-4", k.flags);
        int n = 0;
        for (const stream_call &call : k.calls) {
            SCOPED_TRACE("call " + std::to_string(n++));
            const std::vector<char> in(call.input.begin(), call.input.end());  // empty: null data
            std::vector<char> out(call.room);
            const icv::span<char> room(out.data(), out.size());
            const icv::step s = call.finish ? c.finish(in, room) : c.convert(in, room);
            EXPECT_EQ(std::string(s.written.data(), s.written.size()), call.written);
            // `written` starts at the given buffer even when it is empty, and `rest` is a view of
            // the input's tail, not a copy: with 9 bytes and 5 left it starts at byte 4.
            EXPECT_EQ(s.written.data(), out.data());
            EXPECT_EQ(s.rest.size(), call.rest);
            EXPECT_EQ(s.rest.data(), in.data() + (in.size() - call.rest));
            EXPECT_EQ(s.substitutions, call.substitutions);
            EXPECT_EQ(s.output_full, call.output_full);
        }
    }
}

TEST(CppApi, StreamingErrorOffsetCountsFromTheStreamStart) {
    icv::converter c("UTF-8", "UCS-4");
    const std::string first = str(be({0x41, 0x42}));
    const std::string second = str(be({0x43, 0xD800}));
    char out[16];
    EXPECT_TRUE(c.convert(icv::span<const char>(first.data(), first.size()), out).rest.empty());
    try {
        c.convert(icv::span<const char>(second.data(), second.size()), out);
        ADD_FAILURE() << "no exception";
    } catch (const icv::conversion_error &e) {
        EXPECT_EQ(e.error(), EILSEQ);
        // The 8 bytes of the first call plus the 4 of 0x43 in the second; counted within the
        // second span alone it would be 4.
        EXPECT_EQ(e.offset(), 12u);
    }
    c.reset();
    EXPECT_EQ(c.convert(icv::span<const char>(first.data(), first.size()), out).written.size(), 2u);
}

TEST(CppApi, OwnershipAndFlags) {
    try {
        icv::converter bad("UTF-8", "../x");
        ADD_FAILURE() << "no exception";
    } catch (const icv::conversion_error &e) {
        EXPECT_EQ(e.error(), EINVAL);
        EXPECT_EQ(e.offset(), 0u);
    }
    icv::converter a("UTF-8", "UCS-4", ICV_ILLEGAL_DROP);
    EXPECT_EQ(a.flags(), ICV_ILLEGAL_DROP);
    icv::converter b(std::move(a));
    // The moved-from object holds icv_open's failure value, so only `b` is left with the open
    // handle.
    EXPECT_EQ(a.native_handle(), reinterpret_cast<icv_t>(-1));
    EXPECT_EQ(b.convert(str(be({0x41, 0xD800, 0x42}))), "AB");
    // `b` came with ICV_ILLEGAL_DROP, under which 0xD800 vanished; the same open converter now
    // replaces it.
    b.set_flags(ICV_SUBST_INVALID);
    EXPECT_EQ(b.convert(str(be({0xD800}))), "\xEF\xBF\xBD");
    icv::converter c("UTF-8", "UCS-4");
    c = std::move(b);
    // The flags travel with the handle: `c` was opened without any.
    EXPECT_EQ(c.flags(), ICV_SUBST_INVALID);
    EXPECT_THROW(a.flags(), icv::conversion_error);  // moved-from: EBADF
}

}  // namespace
