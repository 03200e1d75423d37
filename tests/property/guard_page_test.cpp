// Output and input that end right at a page mapped PROT_NONE: for every
// room from 0 to what the input needs, no byte is written past the room and
// no byte is read past the input, and the module's entry point and each
// bulk kernel agree with the reference.

#include <gtest/gtest.h>

#include <cstring>

#include "bytes.h"
#include "conversion_call.h"
#include "guarded_block.h"
#include "implementations.h"
#include "reference_iconv.h"
#include "skip_unless_runs.h"
#include "stream_runs.h"

namespace {

using namespace icv_test;

// What a caller can see of one conversion call. Comparing two of these checks the status, how far
// the input pointer moved and the exact bytes together, so a converter that stops at a different
// character when room runs out is caught even if its result and error match.
struct guarded_outcome {
    size_t result;
    int error;
    size_t consumed;
    bytes written;
    bool operator==(const guarded_outcome &o) const {
        return result == o.result && error == o.error && consumed == o.consumed &&
               written == o.written;
    }
};

// Lets googletest print both outcomes in readable form when the comparison in the test fails.
std::ostream &operator<<(std::ostream &os, const guarded_outcome &o) {
    return os << "{result " << o.result << ", error " << o.error << ", consumed " << o.consumed
              << ", written " << show(o.written) << "}";
}

// Makes one call on a new handle, with input and room each placed at the end of their block. An
// access past either end hits the protected page and kills the process instead of failing an
// assertion. With room 0 the output pointer is already at that page, so even one byte written
// would fault.
guarded_outcome convert_guarded(iconv_fn fn, int flags, const bytes &input, size_t room,
                                guarded_block &in_block, guarded_block &out_block) {
    unsigned char *in_start = in_block.tail(input.size());
    memcpy(in_start, input.data(), input.size());
    unsigned char *out_start = out_block.tail(room);
    char *in = reinterpret_cast<char *>(in_start);
    char *out = reinterpret_cast<char *>(out_start);
    size_t in_left = input.size(), room_left = room;
    void *h = _icv_open_attr(flags, nullptr);
    // Cleared so that a failure that sets no errno shows as 0, not as a leftover from an earlier
    // call.
    errno = 0;
    const size_t result = fn(h, &in, &in_left, &out, &room_left);
    // Read before the handle is closed, since closing may change errno, and only on failure, since
    // errno means nothing after success.
    const int error = result == kFail ? errno : 0;
    _icv_close(h);
    const size_t produced = size_t(reinterpret_cast<unsigned char *>(out) - out_start);
    // The written bytes are copied out, so the caller can reuse the same blocks for the next call
    // while keeping this outcome.
    return {result, error, size_t(reinterpret_cast<unsigned char *>(in) - in_start),
            bytes(out_start, out_start + produced)};
}

struct guard_case {
    const char *name;
    int flags;
    // A view of an array that lives as long as the kCases entry, so a copy of a guard_case must
    // not outlive the table.
    std::initializer_list<uint32_t> characters;
    const char *tail;  // raw bytes after the characters, as hex
};

constexpr int SUBST = ICV_SUBST_INVALID;
constexpr int HEX = ICV_ILLEGAL_HEX;
constexpr int UNHEX = ICV_ILLEGAL_UNHEX | ICV_NI_UNHEX;

const guard_case kCases[] = {
    {"1-byte", 0, {0x41}, ""},
    {"2-byte", 0, {0x7FF}, ""},
    {"3-byte", 0, {0xFFFD}, ""},
    {"4-byte", 0, {0x10FFFF}, ""},
    {"5-byte", 0, {0x3FFFFFF}, ""},
    {"6-byte", 0, {0x7FFFFFFF}, ""},
    {"every length in a row", 0, {0x41, 0x7FF, 0xFFFD, 0x10FFFF, 0x3FFFFFF, 0x7FFFFFFF}, ""},
    {"U+FFFD for illegal", SUBST, {0x41, 0xD800, 0x42}, ""},
    {"U+FFFD for incomplete", SUBST, {0x41}, "00 00 41"},
    {"incomplete alone", SUBST, {}, "00"},
    {"escapes for illegal", HEX, {0x41, 0xFFFE, 0x42}, ""},
    {"escapes win over U+FFFD", HEX | SUBST, {0x80000000}, ""},
    {"restored escape", UNHEX, {0x41, 'I', 'L', '-', '-', 'C', '3', 0x42}, ""},
    {"restored NI escape", UNHEX, {'N', 'I', '-', '-', 'f', 'f'}, ""},
    {"escape with a bad digit", UNHEX, {'I', 'L', '-', '-', '4', 'g'}, ""},
    {"escape cut by the input end", UNHEX, {'I', 'L', '-', '-', '4'}, ""},
    {"escape with an illegal digit", UNHEX | SUBST, {'I', 'L', '-', '-', '4', 0xDC00}, ""},
    {"long run of every length", 0,
     {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
      0x50, 0xE9, 0x7FF, 0x20AC, 0xFFFD, 0x10348, 0x10FFFF, 0x3FFFFFF, 0x7FFFFFFF, 0x41, 0xE9,
      0x20AC, 0x1F600, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48},
     ""},
    {"long ASCII run ending illegal", SUBST,
     {0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
      0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x30, 0x31, 0x32, 0x33,
      0x34, 0x35, 0xD800},
     ""},
};

// Little-endian input needs the leading mark, as a new stream starts out big-endian. The tail is
// appended as it stands, in neither byte order.
bytes encode_case(const guard_case &c, bool little) {
    bytes b;
    if (little) append_unit(b, 0xFEFF, true);
    for (uint32_t v : c.characters) append_unit(b, v, little);
    return b + hex(c.tail);
}

// The module's entry point and each bulk kernel (a kernel this processor
// cannot run is reported skipped).
class GuardPage : public ::testing::TestWithParam<implementation> {
protected:
    // Skipping here keeps the test body from running, so an unsupported kernel is never called.
    void SetUp() override { ICV_SKIP_UNLESS_RUNS_HERE(GetParam()); }
};

TEST_P(GuardPage, NothingIsWrittenPastTheRoomOrReadPastTheInput) {
    const implementation &m = GetParam();
    guarded_block in_block, out_block;
    ASSERT_TRUE(in_block.ok() && out_block.ok());
    for (const guard_case &c : kCases)
        for (bool little : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << (little ? " little" : " big") << "-endian");
            const bytes input = encode_case(c, little);
            // The reference's output size sets the range of rooms: "every length in a row" needs
            // 1+2+3+4+5+6 = 21 bytes, so it runs with rooms 0 to 21.
            const size_t needed = run_whole(reference_iconv, c.flags, input).output.size();
            for (size_t room = 0; room <= needed; ++room) {
                const guarded_outcome r =
                    convert_guarded(reference_iconv, c.flags, input, room, in_block, out_block);
                // Checks the reference itself: each room below the full size must give E2BIG, and
                // the exact fit must not. For "3-byte", rooms 0, 1 and 2 fail and 3 does not.
                EXPECT_EQ(r.error == E2BIG, room < needed) << "room " << room;
                ASSERT_EQ(convert_guarded(m.fn, c.flags, input, room, in_block, out_block), r)
                    << m.name << ", room " << room;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(EveryImplementation, GuardPage, ::testing::ValuesIn(every_implementation()),
                         [](const auto &info) { return info.param.name; });

}  // namespace
