// quoted_name.cpp - shell-style quoting of names for messages.
// A byte that does not start a well-formed, printable UTF-8 character (a
// C0 or C1 control, DEL, a stray or overlong byte, a surrogate) is written
// as a $'...' escape; the printable runs between go in single quotes.

#include "quoted_name.h"

#include <cstdio>

namespace icvconv {
namespace {

// The well-formed UTF-8 sequences by their first byte, less the controls:
// the range the second byte must fall in; later bytes are 80..BF.
struct utf8_lead {
    unsigned char first_low, first_high;
    unsigned char length;
    unsigned char second_low, second_high;
};

constexpr utf8_lead kPrintableLeads[] = {
    {0x20, 0x7E, 1, 0, 0},        {0xC2, 0xC2, 2, 0xA0, 0xBF},  // C2 80..9F: C1 controls
    {0xC3, 0xDF, 2, 0x80, 0xBF},  {0xE0, 0xE0, 3, 0xA0, 0xBF},
    {0xE1, 0xEC, 3, 0x80, 0xBF},  {0xED, 0xED, 3, 0x80, 0x9F},  // ED A0..BF: surrogates
    {0xEE, 0xEF, 3, 0x80, 0xBF},  {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF},  {0xF4, 0xF4, 4, 0x80, 0x8F},
};

struct named_escape {
    char byte;
    char letter;
};

constexpr named_escape kNamedEscapes[] = {
    {'\a', 'a'}, {'\b', 'b'}, {'\t', 't'}, {'\n', 'n'}, {'\v', 'v'}, {'\f', 'f'}, {'\r', 'r'},
};

bool in_range(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

// The length of the printable character at `p` (`left` bytes there), or 0.
size_t printable_length(const unsigned char *p, size_t left) {
    for (const utf8_lead &lead : kPrintableLeads) {
        if (!in_range(p[0], lead.first_low, lead.first_high)) continue;
        if (left < lead.length) return 0;
        if (lead.length > 1 && !in_range(p[1], lead.second_low, lead.second_high)) return 0;
        for (size_t i = 2; i < lead.length; ++i)
            if (!in_range(p[i], 0x80, 0xBF)) return 0;
        return lead.length;
    }
    return 0;
}

std::string escape(unsigned char byte) {
    for (const named_escape &e : kNamedEscapes)
        if (char(byte) == e.byte) return std::string{'\\', e.letter};
    char text[5];
    snprintf(text, sizeof text, "\\%03o", byte);
    return text;
}

std::string single_quoted(const std::string &text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The quoted form, one run at a time: printable runs in '...', escapes in $'...'.
class quoted_runs {
public:
    void add(const std::string &piece, bool is_escape) {
        if (is_escape != run_is_escape_) close_run();
        run_is_escape_ = is_escape;
        run_ += piece;
    }
    std::string finish() {
        close_run();
        return out_;
    }

private:
    std::string out_, run_;
    bool run_is_escape_ = false;

    void close_run() {
        if (!run_.empty()) out_ += run_is_escape_ ? "$'" + run_ + "'" : single_quoted(run_);
        run_.clear();
    }
};

}  // namespace

std::string quoted(const std::string &name) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(name.data());
    quoted_runs runs;
    bool plain = true;
    for (size_t i = 0; i < name.size();) {
        const size_t n = printable_length(bytes + i, name.size() - i);
        if (n > 0) {
            runs.add(name.substr(i, n), false);
            i += n;
        } else {
            runs.add(escape(bytes[i++]), true);
            plain = false;
        }
    }
    return plain ? name : runs.finish();
}

}  // namespace icvconv
