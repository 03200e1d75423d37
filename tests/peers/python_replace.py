#!/usr/bin/env python3
"""Writes python_replace.txt: byte strings and the code points Python 3's
bytes.decode('utf-8', errors='replace') gives for them, one case a line
("input bytes<TAB>code points", both in hexadecimal). The decoder's tests
compare their U+FFFD counts and positions with these.

Python reads UTF-8 up to U+10FFFF only and takes U+FFFE and U+FFFF for
characters, where the decoder also reads five- and six-byte forms and
values up to 0x7FFFFFFF and refuses U+FFFE and U+FFFF. The cases are
therefore drawn only from inputs on which the two definitions agree: no
byte F5..FD, no F4 followed by 90..BF, no EF BF followed by BE or BF.
Every other byte string, valid or not, is fair. The output is fixed by the
seed; run again only to change the cases, and commit both files.
"""

import random
import sys

SEED = 15
RANDOM_CASES = 1200

# Hand-picked cases: each kind of bad subpart the two definitions share.
FIXED = [
    b"A",
    b"\x80",                      # lone continuation
    b"\xbf\x80",                  # two of them
    b"\xc0\xaf",                  # overlong two-byte lead
    b"\xc1\xbf",
    b"\xc2",                      # cut short by the end
    b"\xc2A",                     # cut short by a non-continuation
    b"\xe0\x80\x80",              # overlong three-byte
    b"\xe0\x9f\xbf",
    b"\xe0\xa0",                  # cut short
    b"\xe0\xa0A",
    b"\xed\xa0\x80",              # encoded surrogates
    b"\xed\xbf\xbf",
    b"\xed\x9f\xbf",              # the last value below them
    b"\xef\xbf\xbd",              # U+FFFD itself
    b"\xef\xbfA",
    b"\xf0\x80\x80\x80",          # overlong four-byte
    b"\xf0\x8f\xbf\xbf",
    b"\xf0\x90\x80",              # cut short after three
    b"\xf0\x90\x80A",
    b"\xf4\x8f\xbf\xbf",          # U+10FFFF
    b"\xfe",
    b"\xff",
    b"\xfe\xff",
    b"\xef\xbb\xbfA",             # U+FEFF first
    b"A\xef\xbb\xbf",             # U+FEFF later
    b"IL--41\xff",
    b"\xe2\x82\xac\x80\xe2\x82",
]

# Pieces random inputs are made of: characters of each length, and bytes
# that are bad alone or in company.
LEGAL = ["A", " ", "I", "L", "-", "4", "\u00e9", "\u07ff", "\u0800", "\u20ac", "\ud7ff",
         "\ue000", "\ufeff", "\ufffd", "\U00010000", "\U0001f600", "\U0010ffff"]
BYTES = [0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED,
         0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xFE, 0xFF]


def agrees(data):
    """Whether the two definitions of UTF-8 agree on every part of data."""
    if any(0xF5 <= b <= 0xFD for b in data):
        return False
    for i in range(len(data) - 1):
        if data[i] == 0xF4 and 0x90 <= data[i + 1] <= 0xBF:
            return False
    return b"\xef\xbf\xbe" not in data and b"\xef\xbf\xbf" not in data


def random_case(rng):
    out = bytearray()
    for _ in range(rng.randint(1, 12)):
        if rng.random() < 0.45:
            out += rng.choice(LEGAL).encode("utf-8")
        elif rng.random() < 0.5:
            out.append(rng.choice(BYTES))
        else:
            # A legal sequence cut short or with one byte changed.
            seq = bytearray(rng.choice(LEGAL[6:]).encode("utf-8"))
            if rng.random() < 0.5:
                del seq[rng.randint(1, len(seq) - 1):]
            else:
                seq[rng.randint(0, len(seq) - 1)] = rng.choice(BYTES + [0x41])
            out += seq
    return bytes(out)


def main():
    rng = random.Random(SEED)
    cases = [c for c in FIXED if agrees(c)]
    while len(cases) < len(FIXED) + RANDOM_CASES:
        data = random_case(rng)
        if agrees(data) and data not in cases:
            cases.append(data)
    lines = []
    for data in cases:
        decoded = data.decode("utf-8", errors="replace")
        lines.append(" ".join("%02X" % b for b in data) + "\t" +
                     " ".join("%04X" % ord(ch) for ch in decoded))
    out = sys.argv[1] if len(sys.argv) > 1 else "python_replace.txt"
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
