// Every output room from 0 up to what one character needs: too little
// fails with E2BIG, writes nothing and leaves both cursors where they were;
// the exact size succeeds.

#include <gtest/gtest.h>

#include "bytes.h"
#include "conversion_call.h"

namespace {

using namespace icv_test;

// One character, whole or cut short, with its complete converted form: the size of `output` is
// also the need that the rooms are measured against.
struct needs {
    const char *name;
    bytes input;
    int flags;
    bytes output;
};

TEST(OutputRoom, EverySizeBelowTheNeedFailsCleanly) {
    const needs cases[] = {
        {"1-byte", be({0x41}), 0, hex("41")},
        {"2-byte", be({0x7FF}), 0, hex("DF BF")},
        {"3-byte", be({0xFFFD}), 0, hex("EF BF BD")},
        {"4-byte", be({0x10FFFF}), 0, hex("F4 8F BF BF")},
        {"5-byte", be({0x3FFFFFF}), 0, hex("FB BF BF BF BF")},
        {"6-byte", be({0x7FFFFFFF}), 0, hex("FD BF BF BF BF BF")},
        {"U+FFFD for illegal", be({0xDC00}), ICV_SUBST_INVALID, hex("EF BF BD")},
        {"U+FFFD for incomplete", hex("00 00 41"), ICV_SUBST_INVALID, hex("EF BF BD")},
        {"escapes", be({0xFFFE}), ICV_ILLEGAL_HEX, ascii("IL--00IL--00IL--FFIL--FE")},
    };
    for (const needs &c : cases) {
        // The bound is inclusive, so the last pass is the exact fit: a 3-byte form must fail in
        // rooms 0, 1 and 2 and succeed in 3.
        for (size_t room = 0; room <= c.output.size(); ++room) {
            SCOPED_TRACE(::testing::Message() << c.name << ", room " << room);
            const call_outcome o = convert_fresh(c.flags, c.input, room);
            EXPECT_TRUE(o.counts_agree);
            EXPECT_TRUE(o.tail_untouched);
            if (room < c.output.size()) {
                EXPECT_EQ(o.result, kFail);
                EXPECT_EQ(o.error, E2BIG);
                // A character's output is all or nothing: the escapes row needs 24 bytes, and a
                // room of 6, 12 or 18 would hold whole escapes, yet none may be written.
                EXPECT_TRUE(o.written.empty());
                EXPECT_EQ(o.consumed, 0u);
                EXPECT_EQ(o.room_left, room);
            } else {
                // Not compared with 0, because a substituted character is counted in the result:
                // the U+FFFD rows succeed with a nonzero value.
                EXPECT_NE(o.result, kFail);
                EXPECT_EQ(show(o.written), show(c.output));
                EXPECT_EQ(o.in_left, 0u);
            }
        }
    }
}

}  // namespace
