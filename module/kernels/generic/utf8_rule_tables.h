// utf8_rule_tables.h - the decoding rules of utf8_sequence.h recast, at
// compile time, as the small tables the x86 decoding kernels look up with
// byte shuffles: which lead and second byte make a bad pair, by nibbles;
// which pairs valid text of one to four bytes never holds, by nibbles;
// how the bytes of a sequence of each length are laid into a 32-bit lane;
// what the marker bits add to the lane's sum; how 16-bit lanes pack into
// units; the lanes of runs of three-byte forms. Every table is checked
// here against the rules it comes from, so the kernels restate none of
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "utf8_sequence.h"

namespace icv {
namespace {

// ---- Lead and second byte. A byte with the marker of an n-byte lead
// (n >= 2) leads a sequence when utf8_sequence.h says so, and then its
// second byte must fall in the lead's range. Leads whose range is not all
// continuations ("narrow" leads, and those that lead nothing at all) get a
// bit each, shared by leads with the same range whose nibbles form a
// rectangle; the bit is set in three tables, by the lead's high nibble, its
// low nibble and the second byte's high nibble, so the AND of the three
// lookups is nonzero exactly where the pair is bad. A second-byte nibble
// only partly bad for a lead is flagged by kPartialBit instead, and then
// the second byte is compared with the lead's lower bound, looked up by the
// lead's low nibble (such leads share one high nibble).

constexpr unsigned char kPartialBit = 0x80;
constexpr unsigned kWholeBits = 7;

constexpr size_t marker_length(unsigned b) {
    size_t n = 0;
    while (n < 8 && (b << n & 0x80)) ++n;
    return n == 0 ? 1 : n;  // continuations count as 1 here; they lead nothing
}

constexpr bool is_lead_byte(unsigned b) { return (b & 0xC0) != 0x80; }

// The second bytes the lead `b` allows (empty when it leads nothing).
constexpr bool second_allowed(unsigned b, unsigned s) {
    const lead_rule r = kLeads.rule[b];
    return r.length == marker_length(b) && s >= r.second_low && s <= r.second_high;
}

struct pair_tables {
    alignas(16) unsigned char by_lead_high[16];
    alignas(16) unsigned char by_lead_low[16];
    alignas(16) unsigned char by_second_high[16];
    alignas(16) unsigned char partial_low[16];  // by the lead's low nibble
    unsigned char partial_high;                 // the high nibble of the partial leads
    bool ok;
};

// Whether leads a and b have the same second-byte range.
constexpr bool same_range(unsigned a, unsigned b) {
    for (unsigned s = 0x80; s <= 0xBF; ++s)
        if (second_allowed(a, s) != second_allowed(b, s)) return false;
    return true;
}

// How many second bytes of high nibble `nib` (a continuation's) lead b refuses.
constexpr unsigned refused_in_nibble(unsigned b, unsigned nib) {
    unsigned bad = 0;
    for (unsigned s = nib << 4; s < (nib << 4) + 16; ++s) bad += !second_allowed(b, s);
    return bad;
}

constexpr bool refuses_a_whole_nibble(unsigned b) {
    for (unsigned nib = 8; nib < 12; ++nib)
        if (refused_in_nibble(b, nib) == 16) return true;
    return false;
}

constexpr pair_tables make_pair_tables() {
    pair_tables t{};
    t.ok = true;
    unsigned char group_of[256] = {};  // 0: none, else bit index + 1
    unsigned groups = 0;
    for (unsigned b = 0xC0; b <= 0xFF; ++b) {
        if (!refuses_a_whole_nibble(b)) continue;
        for (unsigned a = b & 0xF0; a < b && !group_of[b]; ++a)
            if (group_of[a] && same_range(a, b)) group_of[b] = group_of[a];
        if (!group_of[b]) group_of[b] = static_cast<unsigned char>(++groups);
    }
    if (groups > kWholeBits) t.ok = false;
    for (unsigned b = 0xC0; b <= 0xFF; ++b) {
        if (!group_of[b]) continue;
        const unsigned char bit = static_cast<unsigned char>(1u << (group_of[b] - 1));
        t.by_lead_high[b >> 4] |= bit;
        t.by_lead_low[b & 15] |= bit;
        for (unsigned nib = 8; nib < 12; ++nib)
            if (refused_in_nibble(b, nib) == 16) t.by_second_high[nib] |= bit;
    }
    // Partly refused nibbles: only the lower bound may cut one.
    for (unsigned b = 0xC0; b <= 0xFF; ++b) {
        const lead_rule r = kLeads.rule[b];
        for (unsigned nib = 8; nib < 12; ++nib) {
            const unsigned bad = refused_in_nibble(b, nib);
            if (bad == 0 || bad == 16) continue;
            if (r.length != marker_length(b) || r.second_high != 0xBF || (r.second_low >> 4) != nib)
                t.ok = false;
            if (t.partial_high && t.partial_high != (b >> 4)) t.ok = false;
            t.partial_high = static_cast<unsigned char>(b >> 4);
            t.partial_low[b & 15] = r.second_low;
            t.by_second_high[nib] |= kPartialBit;
        }
    }
    if (t.partial_high) t.by_lead_high[t.partial_high] |= kPartialBit;
    for (unsigned low = 0; low < 16; ++low)
        if (t.partial_low[low]) t.by_lead_low[low] |= kPartialBit;
    return t;
}

inline constexpr pair_tables kPairs = make_pair_tables();

// What the tables say of the pair (b, s), the way a kernel reads them.
constexpr bool pair_refused(unsigned b, unsigned s) {
    const unsigned t = kPairs.by_lead_high[b >> 4] & kPairs.by_lead_low[b & 15] &
                       kPairs.by_second_high[s >> 4];
    if (t & ((1u << kWholeBits) - 1)) return true;
    return (t & kPartialBit) && s < kPairs.partial_low[b & 15];
}

constexpr bool pair_tables_agree() {
    if (!kPairs.ok) return false;
    for (unsigned b = 0xC0; b <= 0xFF; ++b)
        for (unsigned s = 0x80; s <= 0xBF; ++s)
            if (pair_refused(b, s) == second_allowed(b, s)) return false;
    return true;
}
static_assert(pair_tables_agree(), "the nibble tables disagree with the lead rules");

// The kernels find a sequence's length from its lead's marker bits and
// refuse the bytes that lead nothing by the pair tables (C0, C1) or as
// "all ones" (FE, FF): the marker must give the rules' length otherwise.
constexpr bool markers_give_lengths() {
    for (unsigned b = 0; b < 256; ++b) {
        const lead_rule r = kLeads.rule[b];
        if (!is_lead_byte(b)) {
            if (r.length != 0) return false;
        } else if (b >= 0xFE) {
            if (r.length != 0) return false;
        } else if (r.length != 0 && r.length != marker_length(b)) {
            return false;
        }
    }
    return marker_length(0xFE) > kMaxUtf8Length;
}
static_assert(markers_give_lengths(), "lead markers disagree with the lead rules");

// Below three bytes, only the lowest two-byte markers lead nothing (they
// could only be overlong); every two-byte lead takes any continuation.
constexpr unsigned char first_two_byte_lead() {
    unsigned b = kUtf8Lead[2];
    while (kLeads.rule[b].length != 2) ++b;
    return static_cast<unsigned char>(b);
}
constexpr unsigned char kFirstTwoByteLead = first_two_byte_lead();
constexpr bool two_byte_leads_take_any_continuation() {
    for (unsigned b = kFirstTwoByteLead; b < kUtf8Lead[3]; ++b)
        for (unsigned s = 0x80; s <= 0xBF; ++s)
            if (!second_allowed(b, s)) return false;
    return true;
}
static_assert(two_byte_leads_take_any_continuation(), "a two-byte lead narrows its second byte");

// The one illegal value a well-formed sequence can still hold: U+FFFE and
// U+FFFF, three bytes each, whose forms differ in the last byte's bit 0.
constexpr unsigned char form_byte(uint32_t v, size_t n, size_t j) {
    return static_cast<unsigned char>(((v >> byte_shift(n, j)) & byte_payload(n, j)) | byte_marker(n, j));
}
struct nonchar_form {
    unsigned char lead, second, last_or_1;
};
constexpr nonchar_form kNonchar = {form_byte(kNoncharacterPair, 3, 0), form_byte(kNoncharacterPair, 3, 1),
                                   form_byte(kNoncharacterPair, 3, 2)};
static_assert(kNoncharacterPair > kLargestOfLength[2] && kNoncharacterPair <= kLargestOfLength[3] &&
                  (kNoncharacterPair & 1) == 1,
              "U+FFFE and U+FFFF are taken as three-byte forms differing in bit 0");

// Continuations are the bytes below every other as signed bytes.
constexpr unsigned char kLastContinuation = 0xBF;
static_assert(is_continuation(kLastContinuation) && !is_continuation(kLastContinuation + 1) &&
                  is_continuation(0x80) && !is_continuation(0x7F),
              "continuations are the signed bytes from -128 to -65");

// ---- Valid text of one to four bytes, checked by three nibble lookups a
// byte: by the previous byte's high and low nibble and this byte's high
// nibble. A bit of the AND of the three is set where the pair is bad,
// except kTwoContinuations, set where both are continuations: that is
// right exactly where the byte two back leads three or more bytes, or the
// byte three back leads four, so the kernels XOR it with that demand.
// Sequences of five and six bytes (and FE, FF) lead nothing here: text
// that holds them is left to the careful blocks above.

constexpr size_t kValidLongest = 4;
constexpr unsigned char kTooShort = 0x01;          // a lead, then no continuation
constexpr unsigned char kTooLong = 0x02;           // one byte, then a continuation
constexpr unsigned char kTwoContinuations = 0x80;  // a continuation after one
constexpr unsigned char kFirstLeadBit = 0x04;      // then a bit per group of narrow leads

constexpr bool is_continuation_nibble(unsigned nib) { return nib >= 8 && nib < 12; }
constexpr bool is_lead_nibble(unsigned nib) { return nib >= 12; }

// The second bytes lead b allows in valid text of up to four bytes.
constexpr bool valid_second(unsigned b, unsigned s) {
    return kLeads.rule[b].length <= kValidLongest && second_allowed(b, s);
}

// The continuation nibbles a lead refuses whole, as a bit mask by nibble;
// every nibble is refused where the lead leads nothing here.
constexpr unsigned refused_nibbles(unsigned b) {
    unsigned m = 0;
    for (unsigned nib = 0; nib < 16; ++nib) {
        bool any = false;
        for (unsigned s = nib << 4; s < (nib << 4) + 16; ++s) any |= valid_second(b, s);
        if (!any && (is_continuation_nibble(nib) || kLeads.rule[b].length == 0 ||
                     kLeads.rule[b].length > kValidLongest))
            m |= 1u << nib;
    }
    return m;
}

struct valid_tables {
    alignas(16) unsigned char by_prev_high[16];
    alignas(16) unsigned char by_prev_low[16];
    alignas(16) unsigned char by_high[16];
    bool ok;
};

// The three nibble lookups of `t` for leads that refuse the continuation
// nibbles `refused_of(lead)` gives: false when the groups of leads need
// more bits than the lookups have.
template <class Tables>
constexpr bool fill_nibble_lookups(Tables &t, unsigned (*refused_of)(unsigned)) {
    bool ok = true;
    for (unsigned nib = 0; nib < 16; ++nib) {
        t.by_prev_low[nib] = kTooShort | kTooLong | kTwoContinuations;
        if (is_lead_nibble(nib)) t.by_prev_high[nib] |= kTooShort;
        if (nib < 8) t.by_prev_high[nib] |= kTooLong;
        if (is_continuation_nibble(nib)) {
            t.by_prev_high[nib] |= kTwoContinuations;
            t.by_high[nib] |= kTooLong | kTwoContinuations;
        } else {
            t.by_high[nib] |= kTooShort;
        }
    }
    // Leads of one high nibble that refuse the same nibbles share a bit:
    // their low nibbles and the refused ones make a rectangle.
    unsigned char bit_of[256] = {};
    unsigned next = kFirstLeadBit;
    for (unsigned b = 0xC0; b <= 0xFF; ++b) {
        const unsigned refused = refused_of(b);
        bool plain = true;  // refuses only what kTooShort does
        for (unsigned nib = 0; nib < 16; ++nib)
            if ((refused >> nib & 1) && is_continuation_nibble(nib)) plain = false;
        if (plain) continue;
        for (unsigned a = b & 0xF0; a < b && !bit_of[b]; ++a)
            if (bit_of[a] && refused_of(a) == refused) bit_of[b] = bit_of[a];
        if (!bit_of[b]) {
            if (next >= kTwoContinuations) ok = false;
            bit_of[b] = static_cast<unsigned char>(next);
            next <<= 1;
        }
        t.by_prev_high[b >> 4] |= bit_of[b];
        t.by_prev_low[b & 15] |= bit_of[b];
        for (unsigned nib = 0; nib < 16; ++nib)
            if (refused >> nib & 1) t.by_high[nib] |= bit_of[b];
    }
    return ok;
}

constexpr valid_tables make_valid_tables() {
    valid_tables t{};
    t.ok = fill_nibble_lookups(t, refused_nibbles);
    return t;
}

inline constexpr valid_tables kValid = make_valid_tables();

// The bytes two and three back that demand a continuation here, as the
// saturating subtrahends that leave bit 7 set from these leads on.
constexpr unsigned char kDemandTwoBack = kUtf8Lead[3] - kContinuationMarker;
constexpr unsigned char kDemandThreeBack = kUtf8Lead[4] - kContinuationMarker;
// A lead past four bytes: the first that valid text may not hold.
constexpr unsigned char kFirstLongLead = kUtf8Lead[kValidLongest + 1];

// The tables the kernels' way, for the pair (p, b) with the demand from
// the bytes before: nonzero where the text is not valid.
constexpr unsigned valid_error(unsigned p3, unsigned p2, unsigned p, unsigned b) {
    const unsigned t = kValid.by_prev_high[p >> 4] & kValid.by_prev_low[p & 15] & kValid.by_high[b >> 4];
    const unsigned demand =
        ((p2 > kDemandTwoBack ? p2 - kDemandTwoBack : 0) | (p3 > kDemandThreeBack ? p3 - kDemandThreeBack : 0)) &
        0x80;
    return t ^ demand;
}

// What the tables must say of the pair (p, b), with nothing before p
// demanding: a bad pair, or two continuations (right only on demand).
constexpr bool valid_pair_agrees(unsigned p, unsigned b) {
    const size_t n = kLeads.rule[p].length;
    // After a continuation, the demand is the bytes before's.
    const bool bad = n == 1 ? is_continuation(static_cast<unsigned char>(b)) : is_lead_byte(p) && !valid_second(p, b);
    const unsigned e = valid_error(0, 0, p, b);
    if (is_continuation(static_cast<unsigned char>(p)) && is_continuation(static_cast<unsigned char>(b)))
        return e == kTwoContinuations;
    return (e != 0) == bad;
}

// Checked on every byte before each nibble's first and last byte (a
// range's end inside a nibble shows at one of them) and each lead's own
// range ends; then on every lead with bytes two and three after it.
constexpr bool valid_pairs_agree() {
    if (!kValid.ok) return false;
    for (unsigned p = 0; p < 256; ++p) {
        for (unsigned nib = 0; nib < 16; ++nib)
            if (!valid_pair_agrees(p, nib << 4) || !valid_pair_agrees(p, nib << 4 | 15)) return false;
        if (!valid_pair_agrees(p, kLeads.rule[p].second_low) || !valid_pair_agrees(p, kLeads.rule[p].second_high))
            return false;
    }
    return true;
}
static_assert(valid_pairs_agree(), "the valid-text tables disagree with the lead rules");

constexpr bool demands_agree() {
    for (unsigned lead = 0; lead < 256; ++lead)
        for (unsigned c : {0x41u, 0x80u, 0xBFu, 0xC3u}) {
            const size_t n = kLeads.rule[lead].length;
            const bool wants2 = n >= 3 && n <= kValidLongest, wants3 = n == kValidLongest;
            // lead, its second byte, then c two after it; and three after.
            const bool cont = is_continuation(static_cast<unsigned char>(c));
            const unsigned two = valid_error(0, lead, 0x80, c), three = valid_error(lead, 0x80, 0x80, c);
            if (n == 0 || n > kValidLongest) continue;  // refused at its second byte
            if (cont && ((two == 0) != wants2 || (three == 0) != wants3))
                return false;
            if (!cont && (two == 0) != !wants2) return false;
        }
    return kFirstLongLead > kUtf8Lead[kValidLongest];
}
static_assert(demands_agree(), "the demand for continuations disagrees with the lengths");

// ---- Lanes. A sequence of n bytes starting at byte j of a register is
// gathered into a 32-bit lane with its last byte in the lane's byte 3 and
// the bytes before it below, as many as the lane holds (the last four of a
// five- or six-byte one); absent bytes are zero. Two multiply-adds sum the
// lane's bytes as 6-bit groups (byte k times 64^(3-k)); the markers' share
// of that sum is then taken off. A five- or six-byte sequence's first one or
// two bytes go to a second lane, summed the same way and moved up 24 bits.
//
// Lanes are looked up by code: c = min(n, 4) - 1 for the last bytes, and
// d = max(n - 4, 0) for the first; index 4c + k or 4d + k for lane byte k.

constexpr unsigned kLaneBytes = 4;

constexpr uint32_t marker_sum(size_t n, size_t from, size_t to, unsigned lowest_shift) {
    uint32_t sum = 0;
    for (size_t j = from; j < to; ++j)
        sum += uint32_t(byte_marker(n, j)) << (kContinuationBits * (to - 1 - j) + lowest_shift);
    return sum;
}

struct lane_tables {
    alignas(16) unsigned char gather[16];   // by 4c + k: source byte offset, 0x80 for none
    alignas(16) unsigned char markers[16];  // by 4c + k: the lane's marker sum, little-endian
    alignas(16) unsigned char shift[16];    // by 4d + k: d, how much later the last bytes start
    alignas(16) unsigned char head[16];     // by 4d + k: source byte of the first-bytes lane
    alignas(16) unsigned char head_fix[16]; // by 4d + k: what the 4-byte markers left wrong
    alignas(16) unsigned char weights[16];  // the bytes' multipliers: 64, 1, 64, 1, ...
    alignas(16) unsigned char pairs[16];    // the pairs' multipliers as 16-bit words: 4096, 1
    alignas(16) unsigned char spread[16];   // byte j of the register to each byte of lane j
    alignas(16) unsigned char lane_byte[16];  // k, the byte within each lane: added to 4c or 4d
    alignas(16) unsigned char length_code[16];  // by a lead's high nibble: 4c
};

constexpr void put_dword(unsigned char *at, uint32_t v) {
    for (unsigned k = 0; k < kLaneBytes; ++k) at[k] = static_cast<unsigned char>(v >> 8 * k);
}

constexpr lane_tables make_lane_tables() {
    lane_tables t{};
    for (unsigned c = 0; c < 4; ++c) {
        const size_t n = c + 1;
        for (unsigned k = 0; k < kLaneBytes; ++k) {
            const int from = int(k) - int(kLaneBytes - n);
            t.gather[4 * c + k] = static_cast<unsigned char>(from < 0 ? 0x80 : from);
        }
        put_dword(t.markers + 4 * c, marker_sum(n, 0, n, 0));
    }
    for (unsigned d = 0; d < 3; ++d) {
        const size_t n = kLaneBytes + d;
        for (unsigned k = 0; k < kLaneBytes; ++k) {
            t.shift[4 * d + k] = static_cast<unsigned char>(d);
            // The first d bytes end at lane byte 1.
            const int from = int(k) - int(2 - d);
            t.head[4 * d + k] = static_cast<unsigned char>(d == 0 || k >= 2 || from < 0 ? 0x80 : from);
        }
        const uint32_t wrong_low = marker_sum(kLaneBytes, 0, kLaneBytes, 0) - marker_sum(n, d, n, 0);
        const uint32_t head = d == 0 ? 0 : marker_sum(n, 0, d, 0);
        put_dword(t.head_fix + 4 * d, d == 0 ? 0 : wrong_low - (head << (kContinuationBits * kLaneBytes)));
    }
    for (unsigned i = 0; i < 16; ++i) {
        t.weights[i] = static_cast<unsigned char>(i % 2 ? 1 : 1u << kContinuationBits);
        t.spread[i] = static_cast<unsigned char>(i / 4);
        t.lane_byte[i] = static_cast<unsigned char>(i % 4);
        const size_t n = marker_length(i << 4);
        t.length_code[i] = static_cast<unsigned char>(4 * ((n > 4 ? 4 : n) - 1));
    }
    for (unsigned w = 0; w < 8; ++w) {
        const uint32_t m = w % 2 ? 1 : 1u << (2 * kContinuationBits);
        t.pairs[2 * w] = static_cast<unsigned char>(m);
        t.pairs[2 * w + 1] = static_cast<unsigned char>(m >> 8);
    }
    return t;
}

inline constexpr lane_tables kLanes = make_lane_tables();

// The lane arithmetic done the kernels' way for one sequence, checked
// against the rules' own reader on every lead and a spread of tails.
constexpr uint32_t lane_value(const unsigned char *seq, size_t n) {
    const unsigned c = unsigned(n > 4 ? 4 : n) - 1, d = unsigned(n > 4 ? n - 4 : 0);
    auto at = [&](unsigned char idx, size_t shift) -> uint32_t {
        return idx & 0x80 ? 0 : seq[idx + shift];
    };
    uint32_t low = 0, head = 0, markers = 0, fix = 0;
    for (unsigned k = 0; k < kLaneBytes; ++k) {
        low += at(kLanes.gather[4 * c + k], d) << (kContinuationBits * (3 - k));
        markers |= uint32_t(kLanes.markers[4 * c + k]) << 8 * k;
        fix |= uint32_t(kLanes.head_fix[4 * d + k]) << 8 * k;
    }
    head = at(kLanes.head[4 * d], 0) * 64 + at(kLanes.head[4 * d + 1], 0);
    return low - markers + (head << 24) + fix;
}

constexpr bool lanes_agree() {
    const unsigned char tails[] = {0x80, 0x95, 0xAA, 0xBF};
    for (unsigned lead = 0; lead < 256; ++lead) {
        const lead_rule r = kLeads.rule[lead];
        if (r.length == 0) continue;
        for (unsigned char s : {r.second_low, r.second_high})
            for (unsigned char tail : tails) {
                unsigned char seq[8] = {static_cast<unsigned char>(lead), s, tail, tail, tail, tail, 0, 0};
                if (r.length == 1) seq[1] = 0;
                uint32_t want = seq[0] & lead_payload_mask(r.length);
                for (size_t k = 1; k < r.length; ++k) want = want << 6 | (seq[k] & 0x3F);
                if (lane_value(seq, r.length) != want) return false;
            }
    }
    return true;
}
static_assert(lanes_agree(), "the lane tables disagree with the sequence rules");

// Packing: the kept lanes of four, in order, as big-endian units.
struct pack_entry {
    alignas(16) unsigned char shuffle[16];
};
struct pack_table {
    pack_entry entry[16];
    unsigned char count[16];
};

constexpr pack_table make_pack_table() {
    pack_table t{};
    for (unsigned keep = 0; keep < 16; ++keep) {
        unsigned n = 0;
        for (unsigned lane = 0; lane < 4; ++lane)
            if (keep >> lane & 1)
                for (unsigned b = 0; b < kLaneBytes; ++b)
                    t.entry[keep].shuffle[n++] = static_cast<unsigned char>(4 * lane + 3 - b);
        t.count[keep] = static_cast<unsigned char>(n / kLaneBytes);
        for (; n < 16; ++n) t.entry[keep].shuffle[n] = 0x80;
    }
    return t;
}

inline constexpr pack_table kPack = make_pack_table();

// ---- Short forms. Where a block holds sequences of at most three bytes,
// every value fits 16 bits: lane j of a 16-bit register holds byte j, its
// sums with the next one or two bytes as 6-bit groups, less the markers'
// share (taken mod 2^16, as the lanes wrap), give the value for each length.

constexpr unsigned kShortestLong = 4;  // the first length whose values pass 16 bits
static_assert(kLargestOfLength[kShortestLong - 1] <= 0xFFFF && kLargestOfLength[kShortestLong] > 0xFFFF,
              "sequences of up to three bytes hold 16-bit values");

struct short_form_constants {
    uint16_t markers2, markers3;                         // the markers' share, mod 2^16
    unsigned char lead2_mask, lead2, lead3_mask, lead3;  // (byte & mask) == lead: its length
};
constexpr short_form_constants kShort = {
    static_cast<uint16_t>(marker_sum(2, 0, 2, 0)), static_cast<uint16_t>(marker_sum(3, 0, 3, 0)),
    kUtf8Lead[3], kUtf8Lead[2], kUtf8Lead[4], kUtf8Lead[3]};

// Packing eight 16-bit lanes into big-endian units: the first four kept in
// `first`, the rest in `second`; `in_first` of them in the first.
struct pack16_entry {
    alignas(16) unsigned char first[16];
    alignas(16) unsigned char second[16];
};
struct pack16_table {
    pack16_entry entry[256];
    unsigned char count[256], in_first[256];
};

// The first byte of a unit is always zero, so the first shuffle's first
// index needs only its top bit: the rest of it holds the count, so that
// the decoders read it with the shuffle, not from a table of its own.
constexpr unsigned kPack16CountMarker = 0x80;

constexpr pack16_table make_pack16_table() {
    pack16_table t{};
    for (unsigned keep = 0; keep < 256; ++keep) {
        unsigned char *to[2] = {t.entry[keep].first, t.entry[keep].second};
        for (unsigned i = 0; i < 16; ++i) to[0][i] = to[1][i] = 0x80;
        unsigned n = 0;
        for (unsigned lane = 0; lane < 8; ++lane)
            if (keep >> lane & 1) {
                unsigned char *unit = to[n / 4] + kLaneBytes * (n % 4);
                unit[2] = static_cast<unsigned char>(2 * lane + 1);  // high byte first
                unit[3] = static_cast<unsigned char>(2 * lane);
                ++n;
            }
        t.count[keep] = static_cast<unsigned char>(n);
        t.in_first[keep] = static_cast<unsigned char>(n < 4 ? n : 4);
        t.entry[keep].first[0] = static_cast<unsigned char>(kPack16CountMarker + n);
    }
    return t;
}

inline constexpr pack16_table kPack16 = make_pack16_table();

// Packing eight 16-bit lanes of values below 2^16 into words that are the
// low halves of big-endian units: the kept lanes in order, each with its
// high byte first; zero-extended to 32 bits and moved up 16, or put after a
// zero word, a word is its unit.
struct word_pack_table {
    alignas(16) unsigned char entry[256][16];
};

constexpr word_pack_table make_word_pack_table() {
    word_pack_table t{};
    for (unsigned keep = 0; keep < 256; ++keep) {
        unsigned n = 0;
        for (unsigned lane = 0; lane < 8; ++lane)
            if (keep >> lane & 1) {
                t.entry[keep][2 * n] = static_cast<unsigned char>(2 * lane + 1);
                t.entry[keep][2 * n + 1] = static_cast<unsigned char>(2 * lane);
                ++n;
            }
        for (n *= 2; n < 16; ++n) t.entry[keep][n] = 0x80;
    }
    return t;
}

inline constexpr word_pack_table kWordPack = make_word_pack_table();

// The word packing agrees with the unit packing: the same lanes, in order,
// with the same two bytes of each unit.
constexpr bool word_pack_agrees() {
    for (unsigned keep = 0; keep < 256; ++keep)
        for (unsigned k = 0; k < 8; ++k) {
            const unsigned char *unit = (k < 4 ? kPack16.entry[keep].first : kPack16.entry[keep].second) + 4 * (k % 4);
            if (kWordPack.entry[keep][2 * k] != unit[2] || kWordPack.entry[keep][2 * k + 1] != unit[3]) return false;
            if (k < kPack16.count[keep] ? unit[2] == 0x80 : unit[2] != 0x80) return false;
        }
    return true;
}
static_assert(word_pack_agrees(), "the word packing disagrees with the unit packing");

// ---- Runs of one length. Valid text whose sequences are all of three
// bytes starts one every third byte: four of them fill twelve bytes, laid
// into four 32-bit lanes (a zero byte, then the sequence in order) and
// summed by the multiply-adds of the lanes above, less the markers' share.

struct three_byte_lanes {
    alignas(16) unsigned char gather[16];
    uint32_t markers;
};

constexpr three_byte_lanes make_three_byte_lanes() {
    three_byte_lanes t{};
    for (unsigned k = 0; k < 4; ++k) {
        t.gather[4 * k] = 0x80;
        for (unsigned b = 0; b < 3; ++b) t.gather[4 * k + 1 + b] = static_cast<unsigned char>(3 * k + b);
    }
    t.markers = marker_sum(3, 0, 3, 0);
    return t;
}

inline constexpr three_byte_lanes kThreeLanes = make_three_byte_lanes();

// Bit j set for every third byte j: the sequence starts of a run of three-
// byte forms that begins at bit 0.
constexpr uint64_t kEveryThirdByte = 0x9249249249249249u;

// The three-byte lane arithmetic (bytes weighted 64 and 1 in pairs, pairs
// 4096 and 1), checked on every three-byte lead with a spread of tails.
constexpr bool three_byte_lanes_agree() {
    for (unsigned lead = 0; lead < 256; ++lead) {
        const lead_rule r = kLeads.rule[lead];
        if (r.length != 3) continue;
        for (unsigned s : {unsigned(r.second_low), unsigned(r.second_high)})
            for (unsigned tail : {0x80u, 0xA5u, 0xBFu}) {
                const unsigned lane[4] = {0, lead, s, tail};
                for (unsigned k = 0; k < 4; ++k)
                    if (kThreeLanes.gather[k] != (k == 0 ? 0x80 : k - 1)) return false;
                const uint32_t sum = (lane[0] * 64 + lane[1]) * 4096 + lane[2] * 64 + lane[3];
                const uint32_t want = (lead & lead_payload_mask(3)) << 12 | (s & 0x3F) << 6 | (tail & 0x3F);
                if (sum - kThreeLanes.markers != want) return false;
            }
    }
    for (unsigned j = 0; j < 64; ++j)
        if ((kEveryThirdByte >> j & 1) != (j % 3 == 0)) return false;
    return true;
}
static_assert(three_byte_lanes_agree(), "the three-byte lanes disagree with the sequence rules");

// The short-form arithmetic for one sequence, checked against the rules.
constexpr uint32_t short_value(const unsigned char *seq) {
    const uint16_t w0 = seq[0], t1 = static_cast<uint16_t>((w0 << kContinuationBits) + seq[1]);
    const uint16_t t2 = static_cast<uint16_t>((t1 << kContinuationBits) + seq[2]);
    if ((seq[0] & kShort.lead3_mask) == kShort.lead3) return static_cast<uint16_t>(t2 - kShort.markers3);
    if ((seq[0] & kShort.lead2_mask) == kShort.lead2) return static_cast<uint16_t>(t1 - kShort.markers2);
    return w0;
}

constexpr bool short_forms_agree() {
    for (unsigned lead = 0; lead < 256; ++lead) {
        const lead_rule r = kLeads.rule[lead];
        if (r.length == 0 || r.length >= kShortestLong) continue;
        for (unsigned char s : {r.second_low, r.second_high})
            for (unsigned tail : {0x80u, 0xA5u, 0xBFu}) {
                const unsigned char seq[3] = {static_cast<unsigned char>(lead), s, static_cast<unsigned char>(tail)};
                uint32_t want = seq[0] & lead_payload_mask(r.length);
                for (size_t k = 1; k < r.length; ++k) want = want << 6 | (seq[k] & 0x3F);
                if (short_value(seq) != want) return false;
            }
    }
    return true;
}
static_assert(short_forms_agree(), "the short-form constants disagree with the sequence rules");

// Text of one- and two-byte sequences checked by signed byte compares: a
// byte moved by kTwoByteLeadShift is above kTwoByteLeadAbove exactly when
// it is a legal two-byte lead, and above kTwoByteMarkerAbove when it is any
// byte with the two-byte marker (the leads below the first legal one make
// only overlong forms); the shift puts those leads at the top of the signed
// bytes, so that each test is one compare with a constant.
constexpr unsigned char kTwoByteLeadShift = static_cast<unsigned char>(0x7F - (kUtf8Lead[3] - 1));
constexpr signed char kTwoByteLeadAbove = static_cast<signed char>(0x7F - (kUtf8Lead[3] - kFirstTwoByteLead));
constexpr signed char kTwoByteMarkerAbove = static_cast<signed char>(0x7F - (kUtf8Lead[3] - kUtf8Lead[2]));
constexpr bool two_byte_compares_agree() {
    for (unsigned b = 0; b < 256; ++b) {
        const signed char moved = static_cast<signed char>(static_cast<unsigned char>(b + kTwoByteLeadShift));
        if ((moved > kTwoByteLeadAbove) != (b >= kFirstTwoByteLead && b < kUtf8Lead[3])) return false;
        if ((moved > kTwoByteMarkerAbove) != (b >= kUtf8Lead[2] && b < kUtf8Lead[3])) return false;
        if ((static_cast<signed char>(b) > static_cast<signed char>(kLastContinuation)) != is_lead_byte(b)) return false;
    }
    return true;
}
static_assert(two_byte_compares_agree(), "the two-byte compares disagree with the sequence rules");

// A chunk of three-byte forms alone, a lead every third byte from its
// start, checked by one signed byte compare a place: byte j, moved by
// shift[j], is above limit[j] exactly when it is not what place j wants (a
// continuation, or a lead of the run kPlainThreeLeadFirst..Last: three-
// byte leads that take any continuation second and are not U+FFFE's).
constexpr unsigned char kPlainThreeLeadFirst = kUtf8Lead[3] + 1;
constexpr unsigned char kPlainThreeLeadLast = 0xEC;
struct three_only_places {
    alignas(32) unsigned char shift[64];
    alignas(32) signed char limit[64];
};
constexpr three_only_places make_three_only_places() {
    three_only_places t{};
    for (unsigned j = 0; j < 64; ++j) {
        const bool lead = j % 3 == 0;
        t.shift[j] = lead ? static_cast<unsigned char>(0x80 - kPlainThreeLeadFirst) : 0;
        t.limit[j] = static_cast<signed char>(lead ? -128 + (kPlainThreeLeadLast - kPlainThreeLeadFirst)
                                                   : static_cast<signed char>(kLastContinuation));
    }
    return t;
}
inline constexpr three_only_places kThreeOnlyPlaces = make_three_only_places();
constexpr bool plain_three_lead(unsigned b) {
    if (marker_length(b) != 3 || b == kNonchar.lead) return false;
    for (unsigned s = 0x80; s < 0xC0; ++s)
        if (!second_allowed(b, s)) return false;
    return true;
}
constexpr bool three_only_places_agree() {
    for (unsigned j = 0; j < 64; ++j)
        for (unsigned b = 0; b < 256; ++b) {
            const bool refused = static_cast<signed char>(static_cast<unsigned char>(b + kThreeOnlyPlaces.shift[j])) >
                                 kThreeOnlyPlaces.limit[j];
            const bool wanted = j % 3 == 0 ? b >= kPlainThreeLeadFirst && b <= kPlainThreeLeadLast : !is_lead_byte(b);
            if (refused == wanted) return false;
            if (wanted && j % 3 == 0 && !plain_three_lead(b)) return false;
        }
    return true;
}
static_assert(three_only_places_agree(), "the places of three-byte forms alone disagree with the sequence rules");

}  // namespace
}  // namespace icv
