// Text that reads as an escape, under ICV_ILLEGAL_HEX: its first letter is
// written as the escape of its own byte, so that restoring the escapes
// gives the text back and not the byte it seems to name.

#include <gtest/gtest.h>

#include "decode_row.h"

namespace {

using namespace icv_test;

constexpr size_t kRoom = 512;

class LookAlike : public decoder_test {};

TEST_P(LookAlike, TheFirstLetterOfAnEscapeLookAlikeIsEscaped) {
    const int hex_flag = ICV_ILLEGAL_HEX;
    const bytes i_escaped = escapes(ascii("I"));
    const bytes n_escaped = escapes(ascii("N"));
    const decode_row rows[] = {
        {"IL--41", ascii("IL--41"), hex_flag, kRoom, i_escaped + ucs4("L--41"), 0, 0, 6},
        {"NI--4e, lower-case digit", ascii("NI--4e"), hex_flag, kRoom, n_escaped + ucs4("I--4e"), 0,
         0, 6},
        {"inside text", ascii("xIL--FFy"), hex_flag, kRoom, ucs4("x") + i_escaped + ucs4("L--FFy"),
         0, 0, 8},
        {"two in a row", ascii("IL--IL--00"), hex_flag, kRoom,
         ucs4("IL--") + i_escaped + ucs4("L--00"), 0, 0, 10},
        {"not a digit", ascii("IL--4G"), hex_flag, kRoom, ucs4("IL--4G"), 0, 0, 6},
        {"a digit in two bytes is none", hex("49 4C 2D 2D 34 EF BC 91"), hex_flag, kRoom,
         ucs4("IL--4") + be({0xFF11}), 0, 0, 8},
        {"other prefix", ascii("IL-_41"), hex_flag, kRoom, ucs4("IL-_41"), 0, 0, 6},
        {"lower-case prefix", ascii("il--41"), hex_flag, kRoom, ucs4("il--41"), 0, 0, 6},
        {"NIL--41: only the I opens one", ascii("NIL--41"), hex_flag, kRoom,
         ucs4("N") + i_escaped + ucs4("L--41"), 0, 0, 7},
        {"an escape written for a bad byte is not text", hex("49 4C 2D 2D FF"), hex_flag, kRoom,
         ucs4("IL--") + escapes(hex("FF")), 0, 0, 5},
        {"drop wins: no escapes, no look-alikes", ascii("IL--41"),
         ICV_ILLEGAL_DROP | ICV_ILLEGAL_HEX, kRoom, ucs4("IL--41"), 0, 0, 6},
        {"escapes over U+FFFD keep the rule", ascii("IL--41"), ICV_ILLEGAL_HEX | ICV_SUBST_INVALID,
         kRoom, i_escaped + ucs4("L--41"), 0, 0, 6},
        {"no escapes, no rule", ascii("IL--41"), ICV_SUBST_INVALID, kRoom, ucs4("IL--41"), 0, 0, 6},
        {"nor without flags", ascii("NI--41"), 0, kRoom, ucs4("NI--41"), 0, 0, 6},
        {"the escape needs its 24 bytes", ascii("IL--41"), hex_flag, 23, {}, kFail, E2BIG, 0},
    };
    for (const decode_row &r : rows) check_row(GetParam(), r);
}

// Where the call's input ends before the six bytes are known, the letter
// is escaped as though they followed: restoring undoes the escape either
// way, and a look-alike cut by the caller still comes back as text.
TEST_P(LookAlike, ALookAlikeCutByTheEndOfTheCallIsEscaped) {
    const bytes i_escaped = escapes(ascii("I"));
    const decode_row rows[] = {
        {"I", ascii("xI"), ICV_ILLEGAL_HEX, kRoom, ucs4("x") + i_escaped, 0, 0, 2},
        {"IL--4", ascii("IL--4"), ICV_ILLEGAL_HEX, kRoom, i_escaped + ucs4("L--4"), 0, 0, 5},
        {"N", ascii("N"), ICV_ILLEGAL_HEX, kRoom, escapes(ascii("N")), 0, 0, 1},
        {"NI-", ascii("NI-"), ICV_ILLEGAL_HEX, kRoom, escapes(ascii("N")) + ucs4("I-"), 0, 0, 3},
        {"IX is no start", ascii("IX"), ICV_ILLEGAL_HEX, kRoom, ucs4("IX"), 0, 0, 2},
        {"IL--4 then an incomplete sequence", hex("49 4C 2D 2D 34 C3"), ICV_ILLEGAL_HEX, kRoom,
         ucs4("IL--4"), kFail, EINVAL, 5},
    };
    for (const decode_row &r : rows) check_row(GetParam(), r);
}

INSTANTIATE_TEST_SUITE_P(EveryDecoder, LookAlike, every_decoder_param(),
                         [](const auto &info) { return info.param.name; });

}  // namespace
