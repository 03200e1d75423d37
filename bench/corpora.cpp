// corpora.cpp - generates the benchmark texts from a fixed seed: words of
// plausible lengths over each script's letters, with spaces, punctuation
// and line ends, so that lengths vary the way real text makes them vary.

#include "corpora.h"

#include <initializer_list>

namespace icv_bench {
namespace {

// splitmix64: small, fast and the same on every machine.
struct random_source {
    // The whole state: equal starting values give equal sequences, and any added or removed draw
    // changes everything generated after it.
    uint64_t state;
    uint64_t next() {
        // The addition wraps modulo 2^64, which is well defined for unsigned values.
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // n must not be zero. The remainder is very slightly uneven, which does not matter for ranges
    // this small.
    uint32_t below(uint32_t n) { return uint32_t(next() % n); }
    bool chance(unsigned percent) { return below(100) < percent; }
};

using text = std::vector<uint32_t>;

// The pieces are joined into one string, so each line but the last must end in a space or two
// words would merge.
const char kEnglishWords[] =
    "the of and to in is that it was for on are as with his they at be this from have or by "
    "one had not but what all were when we there can an your which their said if do will each "
    "about how up out them then she many some so these would other into has more her two like "
    "him see time could no make than first been its who now people my made over did down only "
    "way find use may water long little very after words called just where most know get "
    "through back much before go good new write our used me man too any day same right look "
    "think also around another came come work three word must because does part even place";

std::vector<std::string> english_words() {
    std::vector<std::string> words;
    std::string w;
    // The closing zero counts as a separator too, so the last word is stored before the loop ends;
    // empty words are skipped.
    for (const char *p = kEnglishWords;; ++p) {
        if (*p == ' ' || *p == 0) {
            if (!w.empty()) words.push_back(w);
            w.clear();
            if (*p == 0) break;
        } else {
            w += *p;
        }
    }
    return words;
}

// Ends a word: mostly a space, sometimes punctuation or a line end.
void word_gap(text &t, random_source &r, uint32_t full_stop, uint32_t comma) {
    // One draw decides both marks: 0 to 5 adds a full stop, 6 to 9 a comma, and 99 turns the space
    // into a line end. A line end therefore never follows punctuation.
    const uint32_t k = r.below(100);
    if (k < 6) t.push_back(full_stop);
    else if (k < 10) t.push_back(comma);
    t.push_back(k == 99 ? 0x0A : 0x20);
}

text ascii_text(random_source &r, size_t n) {
    const auto words = english_words();
    text t;
    while (t.size() < n) {
        // Every word is equally likely, whatever its place in the list.
        const std::string &w = words[r.below(uint32_t(words.size()))];
        for (size_t i = 0; i < w.size(); ++i)
            t.push_back(uint32_t(i == 0 && r.chance(5) ? w[i] - 32 : w[i]));
        word_gap(t, r, '.', ',');
    }
    // The loop adds whole words and may overshoot, so the text is cut to exactly n characters,
    // possibly within a word.
    t.resize(n);
    return t;
}

// English-shaped words whose letters are accented about 15% of the time.
text latin_text(random_source &r, size_t n) {
    static const uint32_t accented[] = {0xE9, 0xE8, 0xEA, 0xE0, 0xE2, 0xE7, 0xF4, 0xFC,
                                        0xF6, 0xE4, 0xF1, 0xED, 0xF3, 0xFA, 0xDF, 0x153};
    // Only lower-case letters are replaced, one for one, so the length and the word gaps stay as
    // they were. All the replacements lie between 0x80 and 0x7FF and take two bytes in UTF-8.
    text t = ascii_text(r, n);
    for (uint32_t &c : t)
        if (c >= 'a' && c <= 'z' && r.chance(17)) c = accented[r.below(16)];
    return t;
}

text letters_text(random_source &r, size_t n, uint32_t first, uint32_t count, uint32_t stop) {
    text t;
    while (t.size() < n) {
        // Words of 2 to 9 letters, drawn evenly from count consecutive code points starting at
        // first.
        const uint32_t len = 2 + r.below(8);
        for (uint32_t i = 0; i < len; ++i) t.push_back(first + r.below(count));
        word_gap(t, r, stop, ',');
    }
    t.resize(n);
    return t;
}

// Russian-like and Greek-like paragraphs in turn.
text cyrillic_greek_text(random_source &r, size_t n) {
    text t;
    while (t.size() < n) {
        const bool greek = r.chance(35);
        // Paragraphs of 200 to 799 characters. Greek letters run from 0x3B1 to 0x3C9 and Cyrillic
        // ones from 0x430 to 0x44F, all two bytes in UTF-8, while spaces and punctuation take one.
        const text part = letters_text(r, 200 + r.below(600), greek ? 0x3B1 : 0x430, greek ? 25 : 32, '.');
        t.insert(t.end(), part.begin(), part.end());
    }
    t.resize(n);
    return t;
}

// Ideographs, commoner ones more often, with ideographic punctuation.
text cjk_text(random_source &r, size_t n) {
    text t;
    while (t.size() < n) {
        // The narrow span covers the first 2048 ideographs; the wide one starts at the same place
        // and reaches 0x9FA4, so it can hit the common ones as well.
        const uint32_t span = r.chance(70) ? 0x800 : 0x51A5;
        t.push_back(0x4E00 + r.below(span));
        if (r.chance(7)) t.push_back(r.chance(70) ? 0x3001 : 0x3002);
    }
    t.resize(n);
    return t;
}

// Pictographs and spaces in random order, about half of them 4-byte.
text emoji_text(random_source &r, size_t n) {
    text t;
    while (t.size() < n) t.push_back(r.chance(50) ? 0x1F300 + r.below(0x350) : 0x20);
    return t;
}

// Values above U+10FFFF, of 4, 5 and 6 UTF-8 bytes, with spaces.
text beyond_text(random_source &r, size_t n) {
    text t;
    while (t.size() < n) {
        const uint32_t k = r.below(10);
        // The upper ends are 0x1FFFFF, 0x3FFFFFF and 0x7FFFFFFF, the last values that fit in 4, 5
        // and 6 bytes. Of ten draws, two give a space, two the 4-byte range, three the 5-byte
        // range and three the 6-byte range.
        t.push_back(k < 2 ? 0x20 : k < 4 ? 0x110000 + r.below(0xF0000)
                                   : k < 7 ? 0x200000 + r.below(0x3E00000)
                                           : 0x4000000 + r.below(0x7C000000));
    }
    return t;
}

// Segments cut from the other texts, the way a multilingual page mixes them.
text mixed_text(random_source &r, size_t n, std::initializer_list<const text *> sources) {
    std::vector<const text *> from(sources);
    text t;
    while (t.size() < n) {
        const text &s = *from[r.below(uint32_t(from.size()))];
        // Segments have 40 to 439 characters, so every source must be longer than 439: the start
        // is drawn below size minus length, which must not reach zero.
        const size_t len = 40 + r.below(400);
        const size_t at = r.below(uint32_t(s.size() - len));
        t.insert(t.end(), s.begin() + long(at), s.begin() + long(at + len));
    }
    t.resize(n);
    return t;
}

std::vector<unsigned char> to_ucs4be(const text &t) {
    std::vector<unsigned char> b;
    b.reserve(t.size() * 4);
    // The highest byte goes first: 0x4E00 becomes 00 00 4E 00.
    for (uint32_t c : t)
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<unsigned char>(c >> shift));
    return b;
}

// The shortest form of each value, up to six bytes for 31 bits.
std::vector<unsigned char> to_utf8(const text &t) {
    static const unsigned char kLead[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    std::vector<unsigned char> b;
    b.reserve(t.size() * 3);
    for (uint32_t c : t) {
        // The number of bytes follows from the value alone, and values must stay below 2^31.
        const int n = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : c < 0x200000 ? 4 : c < 0x4000000 ? 5 : 6;
        if (n == 1) {
            b.push_back(static_cast<unsigned char>(c));
            continue;
        }
        // The lead byte carries the length mark and the top bits, each later byte six more. For
        // 0x4E00, n is 3: 0xE0 | 4 gives E4, then B8 and 80.
        b.push_back(static_cast<unsigned char>(kLead[n] | (c >> (6 * (n - 1)))));
        for (int k = n - 2; k >= 0; --k) b.push_back(static_cast<unsigned char>(0x80 | ((c >> (6 * k)) & 0x3F)));
    }
    return b;
}

}  // namespace

std::vector<corpus> make_corpora() {
    // One source feeds all the texts in turn, so changing a text, its length or the order of these
    // calls alters the ones made after it.
    random_source r{20261220};
    const size_t n = kCorpusCharacters;
    const text ascii = ascii_text(r, n), latin = latin_text(r, n),
               cyrillic = cyrillic_greek_text(r, n), cjk = cjk_text(r, n), emoji = emoji_text(r, n);
    // The text above U+10FFFF is not among the sources, so the mixed corpus holds Unicode values
    // only, in line with its false flag below.
    const text mixed = mixed_text(r, n, {&ascii, &latin, &cyrillic, &cjk, &emoji});
    const text beyond = beyond_text(r, n);
    std::vector<corpus> all = {
        {"ascii", "ASCII, English-like", ascii, {}, {}, false},
        {"latin", "Latin, ~15% accented", latin, {}, {}, false},
        {"cyrillic-greek", "Cyrillic and Greek", cyrillic, {}, {}, false},
        {"cjk", "CJK", cjk, {}, {}, false},
        {"emoji", "emoji and spaces", emoji, {}, {}, false},
        {"mixed", "mixed multilingual", mixed, {}, {}, false},
        {"beyond-10ffff", "above U+10FFFF (4-6 bytes)", beyond, {}, {}, true},
    };
    // Both encodings are made from the same characters, so the two directions measure the same
    // text.
    for (corpus &c : all) {
        c.ucs4be = to_ucs4be(c.characters);
        c.utf8 = to_utf8(c.characters);
    }
    return all;
}

}  // namespace icv_bench
