#!/usr/bin/env python3
# generate.py - writes the sample inputs of this folder and the output
# icvconv must give for each. Run by hand after changing a sample; the
# files it writes are committed.
import struct

TEXT = ("Grüße aus Köln · Καλημέρα · Здравствуйте · こんにちは · 你好 · "
        "안녕하세요 · שלום · مرحبا · नमस्ते\n"
        "Symbols: € ∑ ∞ ≠ ✓ · Emoji: 🌍 🎉 🐘\n")


def ucs4(text, little=False, mark=False):
    fmt = "<I" if little else ">I"
    out = struct.pack(fmt, 0xFEFF) if mark else b""
    return out + b"".join(struct.pack(fmt, ord(c)) for c in text)


def be(values):
    return b"".join(struct.pack(">I", v) for v in values)


def write(name, data):
    with open(name, "wb") as f:
        f.write(data)


write("multilingual-be.ucs4", ucs4(TEXT, mark=True))
write("multilingual-le.ucs4", ucs4(TEXT, little=True, mark=True))
write("multilingual.utf8", TEXT.encode())

# A surrogate in the middle of a line, no mark: big-endian.
before, after = "Line one\nbroken: ", " <- a lone surrogate\n"
write("illegal.ucs4", ucs4(before) + be([0xD800]) + ucs4(after))
write("illegal.fail.utf8", before.encode())
write("illegal.drop.utf8", (before + after).encode())
write("illegal.replace.utf8", (before + "\ufffd" + after).encode())
write("illegal.hex.utf8", (before + "IL--00IL--00IL--D8IL--00" + after).encode())

# Escapes as a hex run writes them; --unhex turns them back into raw bytes.
write("escapes.ucs4", ucs4("raw: IL--FFIL--FE, not: IL--G0, NI--41\n"))
write("escapes.unhex.utf8", b"raw: \xff\xfe, not: IL--G0, NI--41\n")

# The way back: UTF-8 to UCS-4, big-endian with no mark. An encoded
# surrogate (three bad bytes) and text that reads as an escape.
write("multilingual.utf8.ucs4", ucs4(TEXT))
before8, after8 = "Line one\nbroken: ", " <- an encoded surrogate; IL--41 is text\n"
bad = b"\xed\xa0\x80"
write("illegal.utf8", before8.encode() + bad + after8.encode())
write("illegal.utf8.fail.ucs4", ucs4(before8))
write("illegal.utf8.drop.ucs4", ucs4(before8 + after8))
write("illegal.utf8.replace.ucs4", ucs4(before8 + "\ufffd" * 3 + after8))
write("illegal.utf8.hex.ucs4",
      ucs4(before8 + "IL--EDIL--A0IL--80" + after8.replace("IL--41", "IL--49L--41")))
