// Control requests over a bare flag word: every request code against the
// trait words 0 to 3, and the control entry point on a live handle.

#include <gtest/gtest.h>

#include <climits>

#include "bytes.h"
#include "common.h"
#include "conversion_call.h"

namespace {

using namespace icv_test;

constexpr int kAnyTraits = -1;  // the row holds for trait words 0 to 3

struct request_row {
    int request;
    int traits;
    int flags_before, value_before;
    int result, error;
    int flags_after, value_after;  // unused when the request fails
};

const request_row kRows[] = {
    // Readers leave the word alone.
    {ICV_CTL_GET_FLAGS, kAnyTraits, 0x4B03, 99, 0, 0, 0x4B03, 0x4B03},
    {ICV_CTL_GET_DROP, kAnyTraits, 0x0100, 99, 0, 0, 0x0100, 0},
    {ICV_CTL_GET_DROP, kAnyTraits, 0x0800, 99, 0, 0, 0x0800, 0},
    {ICV_CTL_GET_DROP, kAnyTraits, 0x0902, 99, 0, 0, 0x0902, 1},
    {ICV_CTL_GET_OPT_MODE, kAnyTraits, 0x4000, 99, 0, 0, 0x4000, 1},
    {ICV_CTL_GET_OPT_MODE, kAnyTraits, 0x0B03, 99, 0, 0, 0x0B03, 0},
    // Whole word: the optional mode bit is refused only by trait 2.
    {ICV_CTL_SET_FLAGS, 0, 0x0302, 0x4000, 0, 0, 0x4000, 0x4000},
    {ICV_CTL_SET_FLAGS, 1, 0x0302, 0x4000, 0, 0, 0x4000, 0x4000},
    {ICV_CTL_SET_FLAGS, 2, 0x0302, 0x4000, -1, ENOTSUP, 0, 0},
    {ICV_CTL_SET_FLAGS, 3, 0x0302, 0x4001, -1, ENOTSUP, 0, 0},
    {ICV_CTL_SET_FLAGS, kAnyTraits, 0x4302, 0x0201, 0, 0, 0x0201, 0x0201},
    // The drop pair moves together; the value is stored back unchanged.
    {ICV_CTL_SET_DROP, kAnyTraits, 0x0B02, 0, 0, 0, 0x0202, 0},
    {ICV_CTL_SET_DROP, kAnyTraits, 0x0002, 7, 0, 0, 0x0902, 7},
    {ICV_CTL_SET_DROP, kAnyTraits, 0x0102, -1, 0, 0, 0x0902, -1},
    // The optional mode bit alone.
    {ICV_CTL_SET_OPT_MODE, 0, 0x0002, 1, 0, 0, 0x4002, 1},
    {ICV_CTL_SET_OPT_MODE, 1, 0x4002, 0, 0, 0, 0x0002, 0},
    {ICV_CTL_SET_OPT_MODE, 2, 0x4002, 0, -1, ENOTSUP, 0, 0},
    {ICV_CTL_SET_OPT_MODE, 3, 0x0002, 1, -1, ENOTSUP, 0, 0},
    {ICV_CTL_TRAIT0_CLEAR, 0, 0x0302, 99, 0, 0, 0x0302, 1},
    {ICV_CTL_TRAIT0_CLEAR, 1, 0x0302, 99, 0, 0, 0x0302, 0},
    {ICV_CTL_TRAIT0_CLEAR, 2, 0x0302, 99, 0, 0, 0x0302, 1},
    {ICV_CTL_TRAIT0_CLEAR, 3, 0x0302, 99, 0, 0, 0x0302, 0},
    // Codes outside 1..7, negative ones compared as unsigned.
    {0, kAnyTraits, 0x0302, 5, -1, EINVAL, 0, 0},
    {8, kAnyTraits, 0x0302, 5, -1, EINVAL, 0, 0},
    {-1, kAnyTraits, 0x0302, 5, -1, EINVAL, 0, 0},
    {INT_MIN, kAnyTraits, 0x0302, 5, -1, EINVAL, 0, 0},
};

TEST(ControlRequests, EveryCodeWithEveryTraitWord) {
    for (const request_row &r : kRows) {
        for (int traits = 0; traits <= 3; ++traits) {
            if (r.traits != kAnyTraits && r.traits != traits) continue;
            SCOPED_TRACE(::testing::Message() << "request " << r.request << " traits " << traits
                                              << " flags " << std::hex << r.flags_before);
            int flags = r.flags_before, value = r.value_before;
            errno = 0;
            EXPECT_EQ(_icv_flag_action(&flags, r.request, &value, traits), r.result);
            if (r.result == 0) {
                EXPECT_EQ(flags, r.flags_after);
                EXPECT_EQ(value, r.value_after);
            } else {
                EXPECT_EQ(errno, r.error);
                EXPECT_EQ(flags, r.flags_before);  // nothing stored on failure
                EXPECT_EQ(value, r.value_before);
            }
        }
    }
}

TEST(ControlRequests, OnAnOpenHandle) {
    const int opened = ICV_ILLEGAL_DROP | ICV_ILLEGAL_HEX | ICV_SUBST_INVALID;
    void *h = _icv_open_attr(opened, nullptr);
    int value = 0;
    ASSERT_EQ(_icv_iconvctl(h, ICV_CTL_GET_FLAGS, &value), 0);
    EXPECT_EQ(value, opened);

    // Trait word 0: the optional mode bit is accepted.
    value = ICV_OPT_MODE;
    EXPECT_EQ(_icv_iconvctl(h, ICV_CTL_SET_FLAGS, &value), 0);
    value = 1;
    EXPECT_EQ(_icv_iconvctl(h, ICV_CTL_SET_OPT_MODE, &value), 0);
    EXPECT_EQ(_icv_iconvctl(h, ICV_CTL_TRAIT0_CLEAR, &value), 0);
    EXPECT_EQ(value, 1);

    // A change takes effect from the next conversion call.
    value = ICV_SUBST_INVALID;
    ASSERT_EQ(_icv_iconvctl(h, ICV_CTL_SET_FLAGS, &value), 0);
    const call_outcome o = convert_once(h, be({0xD800}), 8);
    EXPECT_EQ(o.result, 1u);
    EXPECT_EQ(show(o.written), "EF BF BD");
    value = 1;
    ASSERT_EQ(_icv_iconvctl(h, ICV_CTL_SET_DROP, &value), 0);
    EXPECT_EQ(convert_once(h, be({0xD800, 0x41}), 8).written, hex("41"));
    _icv_close(h);
}

TEST(ControlRequests, NullHandleIsBadDescriptor) {
    int value = 0;
    errno = 0;
    EXPECT_EQ(_icv_iconvctl(nullptr, ICV_CTL_GET_FLAGS, &value), -1);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
