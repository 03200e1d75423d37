// The error handlers spelled after the target (//IGNORE, //TRANSLIT and
// every way of combining them) beside the framework's own UTF-32BE and
// UCS-4BE decoders: each spelling, input and output room gives, call by
// call, what the framework's decoder gives on the same calls, except that a
// skip made by a call that stopped short, which the framework never
// reports, is reported by the stream's next call that completes.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"
#include "conversion_call.h"
#include "system_iconv.h"

namespace {

using namespace icv_test;

const char *const kTargets[] = {"UTF-8", "ASCII", "ISO-8859-1", "UTF-16LE"};
const char *const kSpellings[] = {"",
                                  "//IGNORE",
                                  "//TRANSLIT",
                                  "//TRANSLIT//IGNORE",
                                  "//IGNORE//TRANSLIT",
                                  "//TRANSLIT,IGNORE",
                                  "//IGNORE,TRANSLIT",
                                  "//translit,ignore"};
const size_t kRooms[] = {1, 2, 3, 4, 5, 8, 64};

// The framework's decoders each agree with the bridge on part of the
// values: UTF-32BE refuses what lies above U+10FFFF, which the bridge
// converts; UCS-4BE passes surrogates on and drops values above
// 0x7FFFFFFF under //IGNORE without ever reporting them. Each input names
// the decoders beside which it is run: UCS-4BE only where it skips nothing.
enum peer : unsigned { kUtf32 = 1, kUcs4 = 2 };

bool utf32_skips(uint32_t v) { return v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF); }
bool skips_nothing(uint32_t) { return false; }

struct peer_decoder {
    peer which;
    const char *charset;
    bool (*skips)(uint32_t);  // which values it skips under //IGNORE
};
const peer_decoder kPeers[] = {{kUtf32, "UTF-32BE", utf32_skips}, {kUcs4, "UCS-4BE", skips_nothing}};

struct input_case {
    const char *name;
    std::vector<bytes> pieces;  // handed to the stream one after another
    unsigned peers;             // the decoders that must agree
};

const bytes kIllegal = hex("FF FF FF FF");

const input_case kInputs[] = {
    {"illegal between two pairs", {be({0x41, 0x42}) + kIllegal + be({0x58, 0x59})}, kUtf32},
    {"illegal after one, then three", {be({0x41}) + kIllegal + be({0x42, 0x58, 0x59})}, kUtf32},
    {"illegal, then one to transliterate",
     {be({0x41}) + kIllegal + be({0x27E6, 0x42})},
     kUtf32},
    {"one to transliterate, then illegal",
     {be({0x41, 0x27E6}) + kIllegal + be({0x42, 0x43})},
     kUtf32},
    {"a surrogate and the euro", {be({0x41, 0xD800, 0x20AC, 0x42})}, kUtf32},
    {"two illegal in a row", {be({0x41}) + kIllegal + be({0xDFFF, 0x42})}, kUtf32},
    {"illegal first", {kIllegal + be({0x41, 0x42})}, kUtf32},
    {"illegal last", {be({0x41, 0x42}) + kIllegal}, kUtf32},
    {"illegal before a four-byte character", {be({0x41}) + kIllegal + be({0x1F600})}, kUtf32},
    {"illegal, then a character split across pieces",
     {be({0x41}) + kIllegal + hex("00 00"), hex("00 42") + be({0x43})},
     kUtf32},
    {"only characters to transliterate or skip",
     {be({0x41, 0x20AC, 0x27E6, 0xE9, 0x42})},
     kUtf32 | kUcs4},
    {"above U+10FFFF", {be({0x41, 0x110000, 0x7FFFFFFF, 0x42})}, kUcs4},
};

uint32_t value_at(const bytes &b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The calls of one stream, each recorded with where it started.
struct recorded_call {
    size_t from;  // stream offset of the call's first input byte
    call_outcome outcome;
};

// Feeds the pieces one after another, the input a call leaves passed again
// in front of the next piece, and repeats a call while it stops for room;
// a call that could do nothing at all for room gets twice the room. The
// stream ends at a failure that leaves nothing to do.
std::vector<recorded_call> run_stream(iconv_t cd, const std::vector<bytes> &pieces, size_t room) {
    std::vector<recorded_call> calls;
    bytes pending;
    size_t done = 0;
    for (const bytes &piece : pieces) {
        pending = pending + piece;
        size_t call_room = room;
        while (!pending.empty() && calls.size() < 64) {
            const call_outcome o = convert_once(cd, pending, call_room, iconv);
            calls.push_back({done, o});
            pending.erase(pending.begin(), pending.begin() + long(o.consumed));
            done += o.consumed;
            const bool progress = o.consumed != 0 || !o.written.empty();
            if (o.result != kFail || o.error == EINVAL) break;
            if (!progress && o.error != E2BIG) return calls;
            call_room = progress ? room : call_room * 2;
        }
    }
    return calls;
}

// What the bridge must give where the framework's decoder `p` gave
// `calls`: the framework loses the report of a skip made by a call that
// stopped short (for room, or at a partial character); the bridge reports
// it in the next call that completes, unless that call returns a count of
// transliterations, which stands for the report as it does in the
// framework.
std::vector<recorded_call> with_skips_reported(std::vector<recorded_call> calls,
                                               const bytes &stream, const peer_decoder &p) {
    bool unreported = false;
    for (recorded_call &c : calls) {
        call_outcome &o = c.outcome;
        if (o.result == kFail && (o.error == E2BIG || o.error == EINVAL)) {
            for (size_t at = c.from; at < c.from + o.consumed; at += 4)
                unreported |= p.skips(value_at(stream, at));
            continue;
        }
        if (unreported && o.result == 0) {
            o.result = kFail;
            o.error = EILSEQ;
        }
        unreported = false;
    }
    return calls;
}

std::string describe(const std::vector<recorded_call> &calls) {
    std::string s;
    for (const recorded_call &c : calls) s += "\n  " + describe(c.outcome);
    return s;
}

bool same_calls(const std::vector<recorded_call> &a, const std::vector<recorded_call> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i].outcome == b[i].outcome)) return false;
    return true;
}

TEST(BridgeHandlers, EverySpellingInputAndRoomMatchesTheFrameworksDecoders) {
    chain_gaps gaps;
    for (const char *target : kTargets) {
        if (!gaps.runs(target)) continue;
        for (const char *spelling : kSpellings) {
            const std::string to = std::string(target) + spelling;
            for (const input_case &in : kInputs) {
                bytes stream;
                for (const bytes &piece : in.pieces) stream = stream + piece;
                for (const size_t room : kRooms) {
                    for (const peer_decoder &p : kPeers) {
                        if (!(in.peers & p.which) || !gaps.runs(target, p.charset)) continue;
                        SCOPED_TRACE(::testing::Message() << to << ", " << in.name << ", room "
                                                          << room << ", beside " << p.charset);
                        descriptor ours(to), theirs(to, p.charset);
                        ASSERT_TRUE(ours.ok()) << "GCONV_PATH does not reach the bridge";
                        ASSERT_TRUE(theirs.ok());
                        const std::vector<recorded_call> got = run_stream(ours.get(), in.pieces, room);
                        const std::vector<recorded_call> want =
                            with_skips_reported(run_stream(theirs.get(), in.pieces, room), stream, p);
                        EXPECT_TRUE(same_calls(got, want))
                            << "bridge:" << describe(got) << "\nexpected:" << describe(want);
                    }
                }
            }
        }
    }
    ICV_SKIP_FOR_GAPS(gaps);
}

}  // namespace
