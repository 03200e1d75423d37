#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/).
Each seed is a small hand-made input in the layout its harness reads;
run from anywhere: python3 fuzz/corpus/make_seeds.py"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
SUBST, DROP, HEX, UNHEX, NI_UNHEX, PASS_NUL = 0x2, 0x100, 0x200, 0x400, 0x2000, 0x1


def be(*values):
    return b"".join(struct.pack(">I", v) for v in values)


def le(*values):
    return b"".join(struct.pack("<I", v) for v in values)


def chars(text, pack=be):
    return pack(*[ord(c) for c in text])


MARK_BE, MARK_LE = be(0xFEFF), le(0xFEFF)


# fuzz_iconv: flag word, then records.
def call(data, room):
    return bytes([3, len(data)]) + struct.pack("<H", room) + data


def reset(null_inbuf=True):
    return bytes([0 if null_inbuf else 1])


def set_flags(flags):
    return bytes([2]) + struct.pack("<I", flags)


def iconv_seed(flags, *records):
    return struct.pack("<I", flags) + b"".join(records)


ICONV = {
    "mark_be": iconv_seed(0, call(MARK_BE + be(0x41, 0x20AC), 16)),
    "mark_le": iconv_seed(0, call(MARK_LE + le(0x41, 0x20AC), 16)),
    "mark_only": iconv_seed(0, call(MARK_BE, 4)),
    "every_length": iconv_seed(0, call(be(0x41, 0x7FF, 0xFFFD, 0x10FFFF, 0x3FFFFFF, 0x7FFFFFFF), 64)),
    "room_sweep": iconv_seed(0, call(be(0x7FFFFFFF, 0x20AC), 5), call(b"", 6), call(b"", 2), call(b"", 3)),
    "illegal_hex": iconv_seed(HEX, call(be(0xD800) + le(0xD800), 48)),
    "illegal_hex_short_room": iconv_seed(HEX | SUBST, call(be(0xFFFE), 23), call(b"", 24)),
    "illegal_drop_all": iconv_seed(DROP | HEX | SUBST, call(be(0x41, 0xDFFF, 0x80000000, 0x42), 16)),
    "substitute": iconv_seed(SUBST, call(be(0x41, 0xFFFF) + b"\x00\x00\x41", 16)),
    "incomplete_split": iconv_seed(0, call(be(0x41) + b"\x00\x00", 8), call(b"\x20\xac", 8)),
    "incomplete_at_mark": iconv_seed(0, call(b"\x00\x00", 8), call(b"\xfe\xff" + be(0x41), 8)),
    "escape_restore": iconv_seed(UNHEX, call(chars("xIL--41IL--c3IL--4g"), 64)),
    "escape_restore_le": iconv_seed(UNHEX | NI_UNHEX, call(MARK_LE + chars("IL--a0NI--FF", le), 64)),
    "escape_split": iconv_seed(UNHEX, call(chars("IL--"), 16), call(chars("41"), 16)),
    "escape_no_room": iconv_seed(UNHEX, call(chars("IL--41"), 0), call(b"", 1)),
    "escape_illegal_digit": iconv_seed(UNHEX, call(chars("IL--4") + be(0xD800), 16)),
    "escape_wide_digit": iconv_seed(UNHEX, call(chars("IL--") + be(0x141, 0x30), 16)),
    "reset_then_le": iconv_seed(SUBST, call(MARK_BE + be(0x41), 8), reset(), call(MARK_LE + le(0x42), 8),
                                reset(False), call(be(0x43), 8)),
    "flags_change": iconv_seed(0, call(be(0x41, 0xD800), 8), set_flags(SUBST), call(b"", 8)),
    "mid_stream_mark": iconv_seed(0, call(be(0x41), 8), call(MARK_BE + MARK_LE, 8)),
}


# fuzz_decode: fuzz_iconv's layout, over UTF-8 input.
DECODE = {
    "every_length": iconv_seed(0, call(bytes.fromhex("41 c3a9 e282ac f09f9880 f888808080 fc8480808080"), 96)),
    "illegal_classes": iconv_seed(SUBST, call(bytes.fromhex("c0af e08080 eda080 efbfbe 80 fe ff c341"), 96)),
    "illegal_hex": iconv_seed(HEX, call(bytes.fromhex("41 f09f98 42"), 96)),
    "drop_wins": iconv_seed(DROP | HEX | SUBST, call(bytes.fromhex("41 ff eda080 42"), 32)),
    "look_alikes": iconv_seed(HEX, call(b"IL--41 NI--4e IL--4g IL--", 255)),
    "look_alike_cut": iconv_seed(HEX, call(b"xIL-", 64), call(b"-41", 64)),
    "mark_first": iconv_seed(0, call(bytes.fromhex("efbbbf efbbbf 41"), 7), call(b"", 16)),
    "mark_after_drop": iconv_seed(DROP, call(bytes.fromhex("ff efbbbf"), 16), reset(), call(bytes.fromhex("efbbbf"), 8)),
    "incomplete_split": iconv_seed(0, call(bytes.fromhex("41 e2 82"), 16), call(bytes.fromhex("ac f0 9f"), 16),
                                   call(bytes.fromhex("98 80"), 16)),
    "room_sweep": iconv_seed(HEX, call(bytes.fromhex("41 ff 42"), 27), call(b"", 24), call(b"", 4)),
    "flags_change": iconv_seed(0, call(bytes.fromhex("41 ff"), 8), set_flags(SUBST), call(b"", 8)),
    "four_byte_run": iconv_seed(0, call(bytes.fromhex("f09f9880 20 f09f8c80 f09f9980 20") * 18, 1024)),
}


# fuzz_oneshot: flag word, width byte (width + 1), 2-byte room, string.
def oneshot_seed(flags, width, room, data):
    return struct.pack("<IBH", flags, width + 1, room) + data


ONESHOT = {
    "nul_ends": oneshot_seed(0, 4, 16, be(0x41, 0, 0x42)),
    "pass_nul": oneshot_seed(PASS_NUL, 4, 16, be(0x41, 0, 0x42)),
    "straddling_zeros": oneshot_seed(0, 4, 16, bytes.fromhex("0041000000004200")),
    "width1": oneshot_seed(0, 1, 16, be(0x41, 0x42)),
    "width2": oneshot_seed(0, 2, 16, be(0x4100, 0x42)),
    "width3": oneshot_seed(0, 3, 16, be(0x41, 0x42) + b"\x00\x00\x00"),
    "first_nul": oneshot_seed(0, 4, 16, be(0, 0x41)),
    "last_nul": oneshot_seed(0, 4, 16, be(0x41, 0)),
    "last_nul_width2": oneshot_seed(0, 2, 16, be(0x41) + b"\x00\x00"),
    "illegal": oneshot_seed(DROP, 4, 16, be(0x41, 0xD800)),
    "substitute": oneshot_seed(SUBST, 4, 16, be(0xD800) + b"\x00\x41"),
    "short_room": oneshot_seed(0, 4, 2, be(0x41, 0x20AC)),
    "le_mark": oneshot_seed(0, 4, 16, MARK_LE + le(0x20AC)),
    "bad_width": oneshot_seed(0, 5, 16, be(0x41)),
    "zero_width": oneshot_seed(0, 0, 16, be(0x41)),
}


# fuzz_ctl: records of flag word, request, value, trait word.
def ctl_seed(*records):
    return b"".join(struct.pack("<iiii", *r) for r in records)


CTL = {
    "every_request": ctl_seed(*[(0x0B02, req, 0x4000, 0) for req in range(0, 9)]),
    "no_opt_mode": ctl_seed(*[(0x4000, req, 0, 2) for req in (3, 4, 6)], (0, 4, 0x4000, 2)),
    "trait_bit0": ctl_seed(*[(0, 7, 5, t) for t in range(4)]),
    "drop_pair": ctl_seed((0x0100, 2, 0, 0), (0x0B02, 5, 0, 0), (0, 5, 9, 0)),
    "negative_request": ctl_seed((0, -1, 0, 0), (0, -2147483648, 0, 3)),
}


# fuzz_names: room byte (room = byte x 2), then tocode, fromcode, folder and
# a module path setting separated by zero bytes.
def names_seed(room, to, frm, folder, setting=b""):
    return bytes([room]) + to + b"\0" + frm + b"\0" + folder + (b"\0" + setting if setting else b"")


NAMES = {
    "module_pair": names_seed(0x80, b"UTF-8", b"UCS-4", b"/usr/lib/icv"),
    "aliases_lower_case": names_seed(0x80, b"utf8", b"iso-10646-ucs-4", b"/opt/icv"),
    "dot_dot": names_seed(0x80, b"..", b"UCS-4", b"/x"),
    "slash_in_name": names_seed(0x80, b"../../etc/passwd", b"UCS-4", b"/x"),
    "hidden_name": names_seed(0x80, b".UTF-8", b"UCS-4", b"/x"),
    "tight_room": names_seed(0x08, b"UTF-8", b"UCS-4", b"/a"),
    "no_room": names_seed(0x00, b"UTF-8", b"UCS-4", b"/a"),
    "long_name": names_seed(0xFF, b"UTF-8", b"A" * 64, b"/a"),
    "too_long_name": names_seed(0xFF, b"UTF-8", b"A" * 65, b"/a"),
    "empty_folder": names_seed(0x80, b"UTF-8", b"UCS-4", b""),
    "other_pair": names_seed(0x80, b"LATIN_1.X", b"UCS-4LE", b"relative/folder"),
    "percent_s": names_seed(0x80, b"%s%n", b"UCS-4", b"/x"),
    "setting_entries": names_seed(0x80, b"UTF-8", b"UCS-4", b"/x", b"a::/b/c:..:"),
    "setting_long_entry": names_seed(0x80, b"UTF-8", b"UCS-4", b"/x", b"/a:" + b"b" * 4100 + b":/c"),
}


def write(target, seeds):
    folder = os.path.join(HERE, target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


write("fuzz_iconv", ICONV)
write("fuzz_decode", DECODE)
write("fuzz_oneshot", ONESHOT)
write("fuzz_ctl", CTL)
write("fuzz_names", NAMES)
