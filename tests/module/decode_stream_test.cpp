// Decoding across calls: an incomplete sequence at the end of a call, cuts
// at every byte, every output room, the mark written before a stream's
// first U+FEFF, and the reset; on every decoder.

#include <gtest/gtest.h>

#include <vector>

#include "decode_row.h"

namespace {

using namespace icv_test;

constexpr size_t kRoom = 512;

class DecodeStream : public decoder_test {};

const int kTreatments[] = {0, ICV_SUBST_INVALID, ICV_ILLEGAL_DROP, ICV_ILLEGAL_HEX,
                           ICV_ILLEGAL_DROP | ICV_ILLEGAL_HEX | ICV_SUBST_INVALID};

// One call of `d` on a fresh handle ends as the reference's does: the same
// bytes, result, errno and input taken, and nothing past its output written.
void expect_as_reference(const decoder &d, const decoder &reference, int flags, const bytes &input,
                         size_t room) {
    SCOPED_TRACE(show(input) + " flags " + std::to_string(flags) + " room " + std::to_string(room));
    const call_outcome want = decode_fresh(reference, flags, input, room);
    const call_outcome got = decode_fresh(d, flags, input, room);
    EXPECT_EQ(show(got.written), show(want.written));
    EXPECT_EQ(got.result, want.result);
    EXPECT_EQ(got.error, want.error);
    EXPECT_EQ(got.consumed, want.consumed);
    EXPECT_TRUE(got.tail_untouched);
}

// Whatever the flags, bytes that could still begin a legal sequence are
// left at the end of the call for the caller to bring again with more.
TEST_P(DecodeStream, IncompleteAtTheEndIsEinvalWithNothingOfItConsumed) {
    const bytes starts[] = {
        hex("C3"),          hex("E2"),          hex("E2 82"),          hex("E0"),
        hex("ED"),          hex("ED 9F"),       hex("EF BF"),          hex("F0"),
        hex("F0 9F 98"),    hex("F4 90"),       hex("F7 BF BF"),       hex("F8"),
        hex("F8 88 80 80"), hex("FC"),          hex("FC 84 80 80 80"), hex("FD BF"),
    };
    for (int flags : kTreatments)
        for (const bytes &s : starts) {
            const decode_row r{"", ascii("ab") + s, flags, kRoom, ucs4("ab"), kFail, EINVAL, 2};
            SCOPED_TRACE(show(s) + " flags " + std::to_string(flags));
            check_row(GetParam(), r);
        }
}

// A call that holds the rest of its stream treats them as a bad subpart.
TEST_P(DecodeStream, UnderWholeInputAnIncompleteEndIsIllegal) {
    const int whole = ICV_WHOLE_INPUT;
    const bytes input = hex("41 E2 82");
    const bytes a = be({0x41});
    const decode_row rows[] = {
        {"fails", input, whole, kRoom, a, kFail, EILSEQ, 1},
        {"U+FFFD, counted", input, whole | ICV_SUBST_INVALID, kRoom, a + replacements(1), 1, 0, 3},
        {"escapes", input, whole | ICV_ILLEGAL_HEX, kRoom, a + escapes(hex("E2 82")), 0, 0, 3},
        {"dropped", input, whole | ICV_ILLEGAL_DROP, kRoom, a, 0, 0, 3},
        {"a whole sequence is legal still", hex("E2 82 AC"), whole, kRoom, be({0x20AC}), 0, 0, 3},
    };
    for (const decode_row &r : rows) check_row(GetParam(), r);
}

// Bytes that no further byte can make legal are illegal at once.
TEST_P(DecodeStream, AStartThatCannotGoOnIsIllegalEvenAtTheEnd) {
    const bytes starts[] = {hex("E0 80"), hex("ED A0"), hex("F0 8F"), hex("F8 87"),
                            hex("FC 83"), hex("C0"),    hex("FE"),    hex("80")};
    for (const bytes &s : starts) {
        SCOPED_TRACE(show(s));
        check_row(GetParam(), {"", ascii("ab") + s, 0, kRoom, ucs4("ab"), kFail, EILSEQ, 2});
    }
}

// Two calls on one handle, the first given input[0, cut): what both write
// is what one call writes, and the first stops with EINVAL only inside a
// sequence that could still be legal.
TEST_P(DecodeStream, ACutAtEveryByteGivesTheOneCallOutput) {
    const decoder &d = GetParam();
    const bytes input = hex("41 C3 A9 E2 82 AC F0 9F 98 80 F8 88 80 80 80 FC 84 80 80 80 80") +
                        hex("E0 80 ED A0 80 EF BF BE C3 41 FF F0 9F 98 E2 82 AC");
    for (int flags : kTreatments) {
        const bool legal_only = flags == 0;
        const bytes text = legal_only ? bytes(input.begin(), input.begin() + 21) : input;
        const call_outcome whole = decode_fresh(d, flags, text, kRoom);
        for (size_t cut = 0; cut <= text.size(); ++cut) {
            SCOPED_TRACE("flags " + std::to_string(flags) + " cut " + std::to_string(cut));
            void *h = d.open(flags, nullptr);
            const call_outcome first = convert_once(h, bytes(text.begin(), text.begin() + long(cut)),
                                                    kRoom, d.iconv);
            ASSERT_TRUE(first.error == 0 || first.error == EINVAL) << describe(first);
            if (first.error == EINVAL) EXPECT_LT(cut - first.consumed, 6u);
            const call_outcome rest =
                convert_once(h, bytes(text.begin() + long(first.consumed), text.end()), kRoom, d.iconv);
            d.close(h);
            EXPECT_EQ(show(first.written + rest.written), show(whole.written));
            EXPECT_EQ(first.consumed + rest.consumed, whole.consumed);
            EXPECT_EQ(rest.error, whole.error);
        }
    }
}

// With every room from 0 to what the whole needs: the call writes the
// longest run of whole characters, escapes and replacements that fits,
// stops with E2BIG at the next, and the rest follows on the same handle.
TEST_P(DecodeStream, EveryOutputRoomWritesWholeUnitsOnly) {
    const decoder &d = GetParam();
    const bytes input = hex("EF BB BF 41 F8 88 80 80 80 FF ED A0 80 F0 9F 98 C3 A9");
    for (int flags : {ICV_SUBST_INVALID, ICV_ILLEGAL_HEX, ICV_ILLEGAL_DROP}) {
        const call_outcome whole = decode_fresh(d, flags, input, kRoom);
        ASSERT_EQ(whole.error, 0);
        const size_t need = whole.written.size();
        std::vector<size_t> ends;  // output lengths at which some call stopped
        std::vector<call_outcome> firsts;
        for (size_t room = 0; room <= need; ++room) {
            SCOPED_TRACE("flags " + std::to_string(flags) + " room " + std::to_string(room));
            void *h = d.open(flags, nullptr);
            const call_outcome first = convert_once(h, input, room, d.iconv);
            const call_outcome rest =
                convert_once(h, bytes(input.begin() + long(first.consumed), input.end()), kRoom, d.iconv);
            d.close(h);
            EXPECT_EQ(first.error, room < need ? E2BIG : 0) << describe(first);
            EXPECT_TRUE(first.tail_untouched && first.counts_agree);
            EXPECT_EQ(show(first.written + rest.written), show(whole.written));
            ends.push_back(first.written.size());
        }
        // Monotone, and each stop is the last whole unit that fitted.
        for (size_t room = 0; room <= need; ++room) {
            size_t best = 0;
            for (size_t e : ends)
                if (e <= room && e > best) best = e;
            EXPECT_EQ(ends[room], best) << "flags " << flags << " room " << room;
        }
    }
}

TEST_P(DecodeStream, AMarkGoesBeforeAStreamsFirstCharacterWhenItIsUFEFF) {
    constexpr size_t kLongRoom = 2048;  // for text past the lean road
    const bytes feff = hex("EF BB BF");
    const bytes a = be({0x41});
    const decode_row rows[] = {
        {"U+FEFF first gets its mark", feff + ascii("A"), 0, kRoom, mark() + mark() + a, 0, 0, 4},
        {"U+FEFF alone", feff, 0, kRoom, mark() + mark(), 0, 0, 3},
        {"two of them: one mark", feff + feff, 0, kRoom, mark() + mark() + mark(), 0, 0, 6},
        {"U+FEFF later: none", ascii("A") + feff, 0, kRoom, a + mark(), 0, 0, 4},
        {"after a dropped byte it is still first", hex("FF") + feff, ICV_ILLEGAL_DROP, kRoom,
         mark() + mark(), 0, 0, 4},
        // The loop takes 16 sequences between kernel entries: more bytes
        // dropped than that, and text long enough for the kernel, still
        // leave U+FEFF first.
        {"after 16 dropped bytes", bytes(16, 0xFF) + feff, ICV_ILLEGAL_DROP, kRoom,
         mark() + mark(), 0, 0, 19},
        {"after 17 dropped bytes", bytes(17, 0xFF) + feff, ICV_ILLEGAL_DROP, kRoom,
         mark() + mark(), 0, 0, 20},
        {"after 40 dropped bytes, then long text", bytes(40, 0xFF) + feff + ascii(std::string(300, 'A')),
         ICV_ILLEGAL_DROP, kLongRoom, mark() + mark() + ucs4(std::string(300, 'A')), 0, 0, 343},
        {"long text after it", feff + ascii(std::string(300, 'A')), 0, kLongRoom,
         mark() + mark() + ucs4(std::string(300, 'A')), 0, 0, 303},
        {"long text before it: none", ascii(std::string(300, 'A')) + feff, 0, kLongRoom,
         ucs4(std::string(300, 'A')) + mark(), 0, 0, 303},
        {"after U+FFFD it is not", hex("FF") + feff, ICV_SUBST_INVALID, kRoom,
         replacements(1) + mark(), 1, 0, 4},
        {"after an escape it is not", hex("FF") + feff, ICV_ILLEGAL_HEX, kRoom,
         escapes(hex("FF")) + mark(), 0, 0, 4},
        {"mark and character need 8 bytes: 7", feff, 0, 7, {}, kFail, E2BIG, 0},
        {"mark and character need 8 bytes: 4", feff, 0, 4, {}, kFail, E2BIG, 0},
        {"the little-endian mark's bytes are illegal", hex("FF FE"), ICV_SUBST_INVALID, kRoom,
         replacements(2), 2, 0, 2},
    };
    for (const decode_row &r : rows) check_row(GetParam(), r);
}

TEST_P(DecodeStream, TheFirstCharacterIsTheStreamsNotTheCalls) {
    const decoder &d = GetParam();
    const bytes feff = hex("EF BB BF");
    void *h = d.open(0, nullptr);
    EXPECT_EQ(show(convert_once(h, {}, kRoom, d.iconv).written), "");
    EXPECT_EQ(convert_once(h, feff, 7, d.iconv).error, E2BIG);
    EXPECT_EQ(show(convert_once(h, feff, kRoom, d.iconv).written), show(mark() + mark()));
    EXPECT_EQ(show(convert_once(h, feff, kRoom, d.iconv).written), show(mark()));

    char *null_in = nullptr;
    size_t left = 3, room = 0;
    char *out = nullptr;
    EXPECT_EQ(d.iconv(h, &null_in, &left, &out, &room), 0u);  // reset by a null *inbuf
    EXPECT_EQ(show(convert_once(h, feff, kRoom, d.iconv).written), show(mark() + mark()));
    EXPECT_EQ(d.iconv(h, nullptr, nullptr, nullptr, nullptr), 0u);  // and by a null inbuf
    EXPECT_EQ(show(convert_once(h, feff, kRoom, d.iconv).written), show(mark() + mark()));
    EXPECT_EQ(*static_cast<int *>(h), 0) << "the flag word survives";
    d.close(h);
}

// A short call goes by a lean road of plain sequences that hands over to
// the loop where it stops: at each illegal class, a cut end, a look-alike
// under escapes, U+FEFF first, or a room that ends inside what is left.
// Wherever that is, the call ends as the reference's does.
TEST_P(DecodeStream, AShortCallEndsAsTheReferenceWhereverItsRoadStops) {
    const decoder &d = GetParam();
    const decoder reference = every_decoder().back();
    // Runs of two- and three-byte forms that put the stop first and second
    // in a pair the road tests at once; ASCII heads at and past the groups
    // of four and eight, and long ones that end the input near the lean
    // road's end or past it.
    const bytes heads[] = {ascii(""), ascii("A"), hex("C3 A9"), hex("E2 82 AC"), hex("F0 9F 98 80"),
                           ascii("ABCDEFGHIJ"), hex("D0 96 E4 B8 AD 41"), hex("D0 96 D0 B6"),
                           hex("D0 96 D0 B6 D0 B8"), hex("E4 B8 AD E4 B8 AD"),
                           hex("E4 B8 AD E4 B8 AD E4 B8 AD"), ascii("ABCD"),
                           ascii("ABCDEFGH"), ascii("ABCDEFGHIJKL"), ascii(std::string(70, 'a')),
                           ascii(std::string(250, 'a'))};
    const bytes stops[] = {
        hex("80"),       hex("C0 80"),       hex("C2 41"),    hex("E0 80 80"), hex("ED A0 80"),
        hex("EF BF BE"), hex("E2 82 41"),    hex("F0 8F 80"), hex("F4 90 80 80"),
        hex("FE"),       hex("FF"),          hex("E2 82"),    hex("F0 9F 98"),
        hex("F8 88 80 80 80"),               hex("EF BB BF"), ascii("IL--41"),  ascii("NI--4e"),
        ascii("I"),      ascii("N"),         hex("E2 41 80"), hex("EF BF BF"), hex("E0 9F BF"),
    };
    const int flag_words[] = {0, ICV_SUBST_INVALID, ICV_ILLEGAL_DROP, ICV_ILLEGAL_HEX,
                              ICV_WHOLE_INPUT, ICV_WHOLE_INPUT | ICV_ILLEGAL_HEX};
    std::vector<size_t> rooms;  // every room that ends inside the output, and ample room
    for (size_t room = 0; room <= 40; ++room) rooms.push_back(room);
    rooms.push_back(kRoom);
    for (int flags : flag_words)
        for (const bytes &head : heads)
            for (const bytes &stop : stops) {
                const bytes input = head + stop + hex("C3 A9 41");
                for (size_t room : rooms) {
                    expect_as_reference(d, reference, flags, input, room);
                }
                // Rooms that end inside a long head or just hold the input
                // a unit a byte.
                for (size_t room : {head.size() * 4 - 4, head.size() * 4 + 3, input.size() * 4})
                    if (head.size() > 10) expect_as_reference(d, reference, flags, input, room);
            }
}

// Short input of forms of every length from one to four bytes, mixed one
// after the other, is checked 64 bytes at a time and decoded a few
// characters a step by the kernels' short entry: a fault at any character
// along up to 255 bytes, on either side of the 16-byte blocks and the
// 64-byte segments, ends the call as the reference's does, with room for a
// unit a byte and with more.
TEST_P(DecodeStream, AShortCallOfMixedFormsEndsAsTheReferenceWhereverItsFaultStands) {
    const decoder &d = GetParam();
    const decoder reference = every_decoder().back();
    const bytes forms[] = {ascii("a"), hex("C3 A9"), hex("E4 B8 AD"), hex("F0 9F 98 80"), ascii(" "),
                           hex("D0 96"), hex("F4 8F BF BF"), hex("EF BF BD"), ascii("z"), hex("F7 BF BF BF")};
    const bytes faults[] = {
        bytes{},         hex("80"),          hex("C0 80"),       hex("C2 41"),          hex("E0 9F BF"),
        hex("ED A0 80"), hex("EF BF BE"),    hex("EF BF BF"),    hex("F0 8F BF BF"),    hex("E2 82"),
        hex("F0 9F 98"), hex("FE"),          hex("F8 88 80 80 80"), hex("FC 84 80 80 80 80"),
        hex("EF BB BF"), hex("E2 41 80"),
    };
    const size_t tails[] = {0, 1, 5, 40};
    for (const int flags : {0, ICV_SUBST_INVALID, ICV_WHOLE_INPUT})
        for (const bytes &fault : faults)
            for (size_t k = 0;; ++k) {
                bytes head;
                for (size_t i = 0; i < k; ++i) head = head + forms[i % std::size(forms)];
                if (head.size() + fault.size() > 255) break;
                for (const size_t tail_chars : tails) {
                    bytes input = head + fault;
                    for (size_t i = 0; i < tail_chars; ++i) input = input + forms[(k + 3 * i) % std::size(forms)];
                    if (input.size() > 255 || input.empty()) continue;
                    expect_as_reference(d, reference, flags, input, input.size() * 4);
                    expect_as_reference(d, reference, flags, input, input.size() * 4 + 64);
                }
            }
}

// A short call of ASCII alone goes by groups that cover it and overlap:
// each byte's unit stands in its place at every length, in a room that
// just holds it and in more; one byte past the ASCII in the last place
// sends the call on to the kernels' short entry.
TEST_P(DecodeStream, AShortCallOfAsciiPutsEachUnitInItsPlaceAtEveryLength) {
    const decoder &d = GetParam();
    const decoder reference = every_decoder().back();
    for (size_t length = 1; length <= 24; ++length) {
        std::string text;
        for (size_t i = 0; i < length; ++i) text += char('A' + i);
        for (const bytes &input : {ascii(text), ascii(text.substr(0, length - 1)) + hex("C3")})
            for (size_t room : {input.size() * 4, input.size() * 4 + 8, kRoom})
                expect_as_reference(d, reference, 0, input, room);
    }
}

// The lean road reads a sequence's first four bytes as one word, and the
// last three bytes of the input apart, with no read past its end: a
// sequence legal, cut or illegal in the input's last bytes, behind heads
// of every length up to two words and of each sequence length, ends the
// call as the reference's does, in any room.
TEST_P(DecodeStream, AShortCallEndsAsTheReferenceWhereverItsLastBytesStand) {
    const decoder &d = GetParam();
    const decoder reference = every_decoder().back();
    const bytes lasts[] = {
        hex("41"),          hex("C3 A9"),       hex("E2 82 AC"),    hex("F0 9F 98 80"), hex("EF BF BD"),
        hex("C3"),          hex("E2 82"),       hex("F0 9F 98"),    hex("EF BF BE"),    hex("EF BF BF"),
        hex("E0 9F BF"),    hex("ED A0 80"),    hex("F0 8F BF BF"), hex("F7 BF BF BF"), hex("C2 C3"),
        hex("80"),          hex("E2 41 41"),    hex("F8 88 80 80 80"), hex("FE"),
    };
    const bytes fillers[] = {ascii("x"), hex("D0 96"), hex("E4 B8 AD"), hex("F0 9F 98 80")};
    const int flag_words[] = {0, ICV_SUBST_INVALID, ICV_ILLEGAL_HEX, ICV_WHOLE_INPUT};
    for (int flags : flag_words)
        for (const bytes &filler : fillers)
            for (size_t count = 0; count <= 8; ++count) {
                bytes head;
                for (size_t k = 0; k < count; ++k) head = head + filler;
                for (const bytes &last : lasts) {
                    const bytes input = head + last;
                    for (size_t room : {input.size() * 4 - 4, input.size() * 4, input.size() * 4 + 3, kRoom}) {
                        expect_as_reference(d, reference, flags, input, room);
                    }
                }
            }
}

TEST_P(DecodeStream, ANullHandleIsEbadf) {
    char in[] = "A";
    char *ip = in, out[8], *op = out;
    size_t left = 1, room = sizeof out;
    errno = 0;
    EXPECT_EQ(GetParam().iconv(nullptr, &ip, &left, &op, &room), kFail);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(ip, in);
    EXPECT_EQ(left, 1u);
}

INSTANTIATE_TEST_SUITE_P(EveryDecoder, DecodeStream, every_decoder_param(),
                         [](const auto &info) { return info.param.name; });

}  // namespace
