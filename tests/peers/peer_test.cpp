// The UTF-8 decoder against other converters, seen as black boxes: this
// system's iconv(3) from UTF-8 to UCS-4BE on legal text up to U+10FFFF,
// and the U+FFFD of Python 3's errors='replace' on invalid input (cases
// made by python_replace.py, which says where the two definitions of UTF-8
// agree and so where they are compared).

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bytes.h"
#include "decode_row.h"
#include "decoders.h"

#ifndef ICV_PEER_DATA
#error "ICV_PEER_DATA names the folder of python_replace.txt"
#endif

namespace {

using namespace icv_test;

// One call of the system's iconv(3) over the whole input.
bytes system_iconv(const char *to, const char *from, const bytes &input) {
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << from << " to " << to;
    bytes out(input.size() * 4 + 16);
    char *in = const_cast<char *>(reinterpret_cast<const char *>(input.data()));
    char *op = reinterpret_cast<char *>(out.data());
    size_t in_left = input.size(), room = out.size();
    EXPECT_NE(iconv(cd, &in, &in_left, &op, &room), size_t(-1)) << from << " to " << to;
    EXPECT_EQ(in_left, 0u);
    iconv_close(cd);
    out.resize(out.size() - room);
    return out;
}

bytes ucs4be_of(const std::vector<uint32_t> &values) {
    bytes b;
    for (uint32_t v : values) append_unit(b, v, false);
    return b;
}

// Every legal value up to U+10FFFF; U+FEFF stands later than first.
std::vector<uint32_t> every_common_value() {
    std::vector<uint32_t> values;
    for (uint32_t v = 0; v <= 0x10FFFF; ++v)
        if ((v < 0xD800 || v > 0xDFFF) && v != 0xFFFE && v != 0xFFFF) values.push_back(v);
    return values;
}

class Peers : public decoder_test {};

TEST_P(Peers, EveryValueUpToU10FFFFDecodesAsTheSystemIconvDoes) {
    const bytes utf8 = system_iconv("UTF-8", "UCS-4BE", ucs4be_of(every_common_value()));
    const decoded d = decode_whole(GetParam(), 0, utf8);
    ASSERT_EQ(d.error, 0);
    ASSERT_EQ(d.consumed, utf8.size());
    EXPECT_TRUE(d.output == system_iconv("UCS-4BE", "UTF-8", utf8));
}

TEST_P(Peers, LegalTextInAnyPiecesDecodesAsTheSystemIconvDoes) {
    const std::vector<uint32_t> all = every_common_value();
    for (unsigned seed = 0; seed < 200; ++seed) {
        std::mt19937 rng(seed);
        std::vector<uint32_t> text{0x41};  // never U+FEFF first
        for (unsigned n = rng() % 64; n > 0; --n) {
            const unsigned kind = rng() % 4;
            text.push_back(kind == 0 ? 0x20 + rng() % 0x5F : all[rng() % all.size()]);
        }
        const bytes utf8 = system_iconv("UTF-8", "UCS-4BE", ucs4be_of(text));
        const decoded d = decode_pieces(GetParam(), 0, utf8, rng);
        ASSERT_EQ(d.error, 0) << "seed " << seed;
        ASSERT_EQ(show(d.output), show(system_iconv("UCS-4BE", "UTF-8", utf8))) << "seed " << seed;
    }
}

struct python_case {
    bytes input;
    std::vector<uint32_t> decoded;
};

std::vector<python_case> python_cases() {
    std::ifstream file(std::string(ICV_PEER_DATA) + "/python_replace.txt");
    std::vector<python_case> cases;
    for (std::string line; std::getline(file, line);) {
        const size_t tab = line.find('\t');
        python_case c{hex(line.substr(0, tab)), {}};
        std::istringstream points(line.substr(tab + 1));
        for (std::string p; points >> p;) c.decoded.push_back(uint32_t(std::stoul(p, nullptr, 16)));
        cases.push_back(c);
    }
    return cases;
}

size_t count_of(const bytes &haystack, const bytes &needle) {
    size_t n = 0;
    for (size_t i = 0; i + needle.size() <= haystack.size(); ++i)
        n += std::equal(needle.begin(), needle.end(), haystack.begin() + long(i));
    return n;
}

// The whole string at once, as Python decodes it: an incomplete sequence
// at the end is one more bad subpart. A leading U+FEFF gets its mark.
TEST_P(Peers, SubstitutionsStandWhereAndAsOftenAsPythonPutsThem) {
    const std::vector<python_case> cases = python_cases();
    ASSERT_GT(cases.size(), 1000u);
    for (const python_case &c : cases) {
        std::vector<uint32_t> expected = c.decoded;
        if (!expected.empty() && expected[0] == 0xFEFF) expected.insert(expected.begin(), 0xFEFF);
        size_t replaced = 0;
        for (uint32_t v : c.decoded) replaced += v == 0xFFFD;
        replaced -= count_of(c.input, hex("EF BF BD"));

        const decoded d = decode_string(GetParam(), ICV_PASS_NUL | ICV_SUBST_INVALID, c.input);
        ASSERT_EQ(d.error, 0) << show(c.input);
        EXPECT_EQ(show(d.output), show(ucs4be_of(expected))) << show(c.input);
        EXPECT_EQ(d.result, replaced) << show(c.input);
        EXPECT_EQ(d.consumed, c.input.size()) << show(c.input);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryDecoder, Peers, every_decoder_param(),
                         [](const auto &info) { return info.param.name; });

}  // namespace
