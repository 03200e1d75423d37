// The character rules of utf8_char.h, which the conversion loop and every
// kernel convert by, against the reference converter: each value's
// legality, length and bytes, and the same bytes built from the lane forms
// (for one value and for a vector of lanes) and from the word forms.

#include <gtest/gtest.h>

#include <vector>

#include "bytes.h"
#include "icv/icv_module.h"
#include "reference_iconv.h"
#include "utf8_char.h"

namespace {

using namespace icv_test;

// Every value next to a boundary of the rules, and a stride across the rest.
std::vector<uint32_t> sample_values() {
    const uint32_t edges[] = {0x80, 0x800, 0xD800, 0xE000, 0xFFFE, 0x10000, 0x200000, 0x4000000, 0x80000000};
    std::vector<uint32_t> v;
    for (uint32_t e : edges)
        for (uint32_t d = 0; d < 6; ++d) v.insert(v.end(), {e - 3 + d});
    for (uint64_t x = 0; x <= 0xFFFFFFFFu; x += 40961) v.push_back(uint32_t(x));
    v.push_back(0xFFFFFFFF);
    return v;
}

// The reference's UTF-8 for one value, or nothing when it refuses it.
bool reference_form(uint32_t value, bytes &form) {
    void *h = _icv_open_attr(0, nullptr);
    bytes in;
    append_unit(in, value, false);
    unsigned char out[8];
    char *ip = reinterpret_cast<char *>(in.data()), *op = reinterpret_cast<char *>(out);
    size_t in_left = in.size(), room = sizeof out;
    const bool ok = reference_iconv(h, &ip, &in_left, &op, &room) == 0;
    _icv_close(h);
    form.assign(out, out + (sizeof out - room));
    return ok;
}

template <size_t n>
bytes lane_bytes_of(uint32_t lane) {
    bytes b(n);
    for (size_t j = 0; j < n; ++j) b[j] = static_cast<unsigned char>(lane >> 8 * j);
    return b;
}

// The lane form of a value of n bytes, from the formula and (two bytes and
// more) from the four-byte payload; both must be the form and carry nothing
// above it.
template <size_t n>
void expect_lane_forms(uint32_t v, const bytes &form) {
    const uint32_t lane = icv::lane_form<n>(v);
    EXPECT_EQ(show(lane_bytes_of<n>(lane)), show(form));
    EXPECT_EQ(lane & ~icv::lane_bytes(n), 0u);
    if constexpr (n >= 2) EXPECT_EQ(icv::lane_form_from_four<n>(icv::lane_payload<4>(v)), lane);
}

TEST(CharacterRules, LegalityLengthAndEveryFormMatchTheReference) {
    for (uint32_t v : sample_values()) {
        SCOPED_TRACE(::testing::Message() << "value 0x" << std::hex << v);
        bytes form;
        const bool legal = reference_form(v, form);
        ASSERT_EQ(icv::is_legal_value(v), legal);
        if (!legal) continue;
        const size_t n = icv::utf8_length(v);
        ASSERT_EQ(n, form.size());
        EXPECT_LE(v, icv::kLargestOfLength[n]);
        if (n > 1) EXPECT_GT(v, icv::kLargestOfLength[n - 1]);
        unsigned char written[8];
        icv::write_utf8(v, n, written);
        EXPECT_EQ(show(bytes(written, written + n)), show(form));
        const uint64_t word = icv::word_form(v, n);
        for (size_t j = 0; j < 8; ++j) EXPECT_EQ(unsigned(word >> 8 * j & 0xFF), j < n ? unsigned(form[j]) : 0u);
        switch (n) {
        case 1: expect_lane_forms<1>(v, form); break;
        case 2: expect_lane_forms<2>(v, form); break;
        case 3: expect_lane_forms<3>(v, form); break;
        case 4: expect_lane_forms<4>(v, form); break;
        default: break;
        }
    }
}

// The formulas over a vector of lanes give each lane what they give it
// alone, as the kernels rely on.
TEST(CharacterRules, VectorLanesGiveEachLanesOwnResult) {
    using lanes = uint32_t __attribute__((vector_size(16)));
    const uint32_t groups[][4] = {
        {0x00, 0x41, 0x7F, 0x20},       {0x80, 0x3B1, 0x7FF, 0xE9},
        {0x800, 0x4E2D, 0xFFFD, 0xD7FF}, {0x10000, 0x1F600, 0x10FFFF, 0x1FFFFF},
        {0xD800, 0xDFFF, 0xFFFE, 0xFFFF}, {0x80000000, 0xFFFFFFFF, 0x7FFFFFFF, 0x41},
    };
    for (const auto &g : groups) {
        const lanes v = {g[0], g[1], g[2], g[3]};
        const auto illegal = icv::illegal_lanes(v);
        const lanes two = icv::lane_form<2>(v), three = icv::lane_form<3>(v), four = icv::lane_form<4>(v);
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(::testing::Message() << "value 0x" << std::hex << g[k]);
            EXPECT_EQ(illegal[k] != 0, !icv::is_legal_value(g[k]));
            EXPECT_EQ(two[k], icv::lane_form<2>(g[k]));
            EXPECT_EQ(three[k], icv::lane_form<3>(g[k]));
            EXPECT_EQ(four[k], icv::lane_form<4>(g[k]));
        }
    }
}

}  // namespace
