// icv::converter: whole buffers, streaming through small spans and empty
// ones, the errno and offset carried by conversion_error, and ownership of
// the handle.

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
    EXPECT_EQ(c.convert(str(be({0x20AC}))), "\xE2\x82\xAC");
    // Output far larger than the input's size guess.
    const std::string hexes = icv::converter("UTF-8", "UCS-4", ICV_ILLEGAL_HEX)
                                  .convert(str(be({0xD800, 0xD800, 0xD800})));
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
        {"only two bytes", hex("00 00"), EINVAL, 0},
    };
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
    EXPECT_EQ(icv::converter("UTF-8", "UCS-4", ICV_SUBST_INVALID).convert(str(be({0xD800}) + hex("00"))),
              "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(CppApi, StreamingThroughSmallSpansGivesTheWholeResult) {
    const std::string input = str(kText);
    for (size_t in_piece = 1; in_piece <= 9; ++in_piece) {
        for (size_t room : {6, 7, 64}) {
            SCOPED_TRACE("input pieces of " + std::to_string(in_piece) + ", room " +
                         std::to_string(room));
            icv::converter c("utf8", "ucs4");
            std::string pending, output;
            std::vector<char> out(room);
            for (size_t at = 0; at < input.size(); at += in_piece) {
                pending += input.substr(at, in_piece);
                icv::span<const char> rest(pending.data(), pending.size());
                for (;;) {
                    const icv::step s = c.convert(rest, icv::span<char>(out.data(), out.size()));
                    output.append(s.written.data(), s.written.size());
                    rest = s.rest;
                    if (!s.output_full) break;
                }
                pending.erase(0, pending.size() - rest.size());  // carry the incomplete tail
            }
            EXPECT_EQ(pending, "");
            EXPECT_EQ(output, kTextUtf8);
        }
    }
}

// One streaming call: what it is given and what it must give back.
struct stream_call {
    bytes input;
    size_t room;
    std::string written;
    size_t rest;  // bytes of the input left over
    size_t substitutions;
    bool output_full;
};

TEST(CppApi, StreamingCallsOnOneStream) {
    struct {
        const char *name;
        int flags;
        std::vector<stream_call> calls;
    } const cases[] = {
        {"an empty span between two calls",
         0,
         {{hex("FF FE 00 00") + le({0x41}), 8, "A", 0, 0, false},
          {{}, 8, "", 0, 0, false},
          {le({0x42}), 8, "B", 0, 0, false}}},
        {"no output room and an empty input", 0, {{{}, 0, "", 0, 0, false}}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        icv::converter c("UTF-8", "UCS-4", k.flags);
        int n = 0;
        for (const stream_call &call : k.calls) {
            SCOPED_TRACE("call " + std::to_string(n++));
            const std::vector<char> in(call.input.begin(), call.input.end());  // empty: null data
            std::vector<char> out(call.room);
            const icv::step s = c.convert(in, icv::span<char>(out.data(), out.size()));
            EXPECT_EQ(std::string(s.written.data(), s.written.size()), call.written);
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
    EXPECT_EQ(a.native_handle(), reinterpret_cast<icv_t>(-1));
    EXPECT_EQ(b.convert(str(be({0x41, 0xD800, 0x42}))), "AB");
    b.set_flags(ICV_SUBST_INVALID);
    EXPECT_EQ(b.convert(str(be({0xD800}))), "\xEF\xBF\xBD");
    icv::converter c("UTF-8", "UCS-4");
    c = std::move(b);
    EXPECT_EQ(c.flags(), ICV_SUBST_INVALID);
    EXPECT_THROW(a.flags(), icv::conversion_error);  // moved-from: EBADF
}

}  // namespace
