#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/) from
the test fixtures. Run from the repository root; the seeds are kept in git,
so this is needed only to remake them."""
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "tests", "data")


def put(target, name, data):
    d = os.path.join(ROOT, "fuzz", "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def read(*parts):
    with open(os.path.join(DATA, *parts), "rb") as f:
        return f.read()


def members(image):
    """(name, unpacked, method, packed) of every member of an archive image."""
    out, at = [], 21
    while at + 25 <= len(image):
        nlen, _date, _attr, unpacked, packed, method, _sum, _lock = struct.unpack_from("<hihiiBii", image, at)
        name = image[at + 25:at + 25 + nlen]
        data = image[at + 25 + nlen:at + 25 + nlen + packed]
        out.append((name, unpacked, method, data))
        at += 25 + nlen + packed
    return out


def stored_archive(files):
    body = b""
    for name, content in files:
        body += struct.pack("<hihiiBii", len(name), 0x00210000, 0x20, len(content), len(content), 0,
                            sum(content) & 0x7FFFFFFF, 0) + name + content
    total = sum(len(c) for _, c in files)
    return b"ZOLK\x1aNON" + struct.pack("<iBii", total, 1, 0, 0) + body


def elf_image(size):
    b = bytearray((b"MZstub" * (size // 6 + 1))[:size])
    b[0:64] = bytes(64)
    b[0:7] = bytes([0x7F, ord("E"), ord("L"), ord("F"), 2, 1, 1])
    shoff = size - 64
    struct.pack_into("<Q", b, 40, shoff)
    struct.pack_into("<H", b, 52, 64)
    struct.pack_into("<H", b, 58, 64)
    struct.pack_into("<H", b, 60, 1)
    b[shoff:shoff + 64] = bytes(64)
    return bytes(b)


def setup(archive, payload, seal=True):
    block = b"VlT_!" + struct.pack("<ii", len(archive), len(payload)) + archive + payload
    trailer = b"Q32SEAL\x1a" + struct.pack("<II", zlib.crc32(block), 16) if seal else b""
    return elf_image(256) + block + trailer


lh5 = [m for f in ("lh5_level0.zolk", "lh5_level1.zolk") for m in members(read("lh5", f))]
small_lh5 = [m for m in lh5 if len(m[3]) < 6000][:4]
for i, (name, unpacked, method, data) in enumerate(small_lh5):
    put("lh5", "member%d" % i, struct.pack("<I", unpacked & 0x1FFFFF)[:3] + b"\x00" + data)
    put("lh5", "member%d-bytewise" % i, struct.pack("<I", unpacked & 0x1FFFFF)[:3] + b"\x13" + data)
    put("stream", "lh5-%d" % i, b"\x02" + struct.pack("<i", unpacked) + b"\x00" + data)
    put("stream", "lh5-%d-2GiB" % i, b"\x02" + struct.pack("<i", 0x7FFFFFFF) + b"\x25" + data[:40])

for n in ("aaaaa", "ab", "text"):
    packed, raw = read("lzh", n + ".lzh"), read("lzh", n + ".raw")
    size = len(raw)
    shift_pick, v = 0, size
    if size > 0xFFFF:
        shift_pick, v = 4, size >> 2
    put("lzh", n, struct.pack("<H", v & 0xFFFF) + bytes([shift_pick, 0x00]) + packed[:20000])
    put("stream", "lzh-" + n, b"\x01" + struct.pack("<i", size) + b"\x00" + packed[:20000])
put("stream", "rle", b"\x00" + struct.pack("<i", 9) + b"\x03" + b"ab\x94\x05c\x94\x00")
put("stream", "lzh-2GiB", b"\x01" + struct.pack("<i", 0x7FFFFFFF) + b"\x00" + read("lzh", "text.lzh")[:30])

small = stored_archive([(b"<Temp>\\install.ini", b"[Languages]\r\nEnglish=x\r\n"),
                        (b"<Temp>\\inst32.exe", b"#!/bin/sh\nexit 0\n")])
put("archive", "stored", b"\x00" + small)
put("archive", "stored-own-names", b"\x02" + small)
put("archive", "lh5-level1", b"\x00" + read("lh5", "lh5_level1.zolk"))
put("archive", "lh5-level1-stop", b"\x01" + read("lh5", "lh5_level1.zolk"))
put("extract", "stored", small)
put("extract", "lh5-level1", read("lh5", "lh5_level1.zolk"))

put("payload", "sealed", setup(small, b"payload bytes"))
put("payload", "unsealed", setup(small, b"payload bytes", seal=False))
bad = bytearray(setup(small, b"payload bytes"))
bad[300] ^= 1
put("payload", "sealed-damaged", bytes(bad))
put("payload", "no-block", elf_image(512))

put("myini", "script", b"\x09Languages[General Settings]\r\nRestart Windows=1\r\n\r\n[Languages]\r\n"
    b"English=English\r\nGerman =Deutsch\r\n\r\nLate=x\r\n")
put("myini", "hex-and-blanks", b"\x0fRestart Windows[General Settings]\nRestart Windows=  $7FFFFFFF\n"
    b"[ Languages ]\nx\n=y\n\x00tail")
put("myini", "empty", b"\x00")
