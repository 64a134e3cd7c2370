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


def put_u(b, fmt, at, *v):
    struct.pack_into(fmt, b, at, *v)


def note(system):
    return b"SETUP32-STUB-NOTE:1.0.0 " + system.encode() + b"\x00"


def elf32_be(size):
    """A 32-bit big-endian ELF image with one program header and one section."""
    b = bytearray(size)
    b[0:7] = bytes([0x7F, ord("E"), ord("L"), ord("F"), 1, 2, 1])
    put_u(b, ">I", 28, 52)             # e_phoff
    put_u(b, ">I", 32, size - 40)      # e_shoff
    put_u(b, ">HHHHH", 40, 52, 32, 1, 40, 1)
    put_u(b, ">III", 52, 1, 0, 0)      # PT_LOAD at 0
    put_u(b, ">I", 52 + 16, size - 40)  # p_filesz
    return bytes(b)


def pe_image(machine, plus, sections=1, note_text=b""):
    """A PE32 or PE32+ image: headers to 0x200, then one 0x200-byte section per count."""
    optional = 240 if plus else 224
    b = bytearray(0x200 * (1 + sections))
    b[0:2] = b"MZ"
    put_u(b, "<I", 0x3C, 0x40)
    b[0x40:0x44] = b"PE\x00\x00"
    put_u(b, "<HH", 0x44, machine, sections)
    put_u(b, "<H", 0x44 + 16, optional)
    opt = 0x58
    put_u(b, "<H", opt, 0x20B if plus else 0x10B)
    put_u(b, "<I", opt + 60, 0x200)
    table = opt + optional
    for i in range(sections):
        s = table + 40 * i
        b[s:s + 8] = (b".sec%d" % i).ljust(8, b"\x00")
        put_u(b, "<II", s + 16, 0x200, 0x200 * (1 + i))
    b[0x200:0x200 + len(note_text)] = note_text
    return bytes(b)


def elf_stub(system="linux"):
    b = bytearray(elf_image(256))
    n = note(system)
    b[100:100 + len(n)] = n
    return bytes(b)


def setup_on(stub, archive, payload, seal=True):
    block = b"VlT_!" + struct.pack("<ii", len(archive), len(payload)) + archive + payload
    trailer = b"Q32SEAL\x1a" + struct.pack("<II", zlib.crc32(block), 16) if seal else b""
    return stub + block + trailer


# The engine's hand-off file; the target's own setup file holds this archive at 100.
handoff_archive = stored_archive([(b"readme.txt", b"hello\r\n"), (b"sub\\data.bin", b"\x00\x01\x02\x03")])
params = (b"[Params]\r\nStart=100\r\nSize=%d\r\nSource=/tmp/setup.exe\r\nReadMe=/tmp/readme.txt\r\n"
          b"Temp=/tmp/setup32-x\r\n" % len(handoff_archive))
put("handoff", "good", params)
put("handoff", "lf-blanks-case", b"; hand-off\n[ params ]\n start = 100 \nSIZE=%d\nsource=a b\nreadme=\ntemp=t\n"
    b"[Other]\nStart=1\n" % len(handoff_archive))
put("handoff", "behind-the-file", params.replace(b"Start=100", b"Start=4611686018427387904"))
put("handoff", "missing-temp", params.replace(b"Temp=/tmp/setup32-x\r\n", b""))
put("handoff", "repeated-keys", params + b"Start=0\r\n[Params]\r\nSize=1\r\n")

# Where an image ends: ELF of both classes and byte orders, PE32 and PE32+.
put("image_end", "elf64-le", elf_image(256))
put("image_end", "elf32-be", elf32_be(200))
put("image_end", "pe32", pe_image(0x14C, False))
put("image_end", "pe32plus-2-sections", pe_image(0x8664, True, 2))
put("image_end", "mz-only", b"MZ" + bytes(62))
put("image_end", "pe-cut", pe_image(0x14C, False)[:0x300])

# quarry's setup checks: 2 bytes stub length, the stub, the setup archive.
script = b"[Languages]\r\nEnglish=English\r\nGerman=Deutsch\r\n"
linux_archive = stored_archive([(b"<Temp>\\install.ini", script), (b"<Temp>\\inst32.exe", b"#!/bin/sh\nexit 0\n"),
                                (b"<Temp>\\English.lng", b"x"), (b"<Temp>\\German.lng", b"y")])
win_engine = pe_image(0x8664, True, 0)
win_archive = stored_archive([(b"<Temp>\\install.ini", script), (b"<Temp>\\inst32.exe", win_engine),
                              (b"<Temp>\\English.lng", b"x")])
bare_archive = stored_archive([(b"install.ini", b"[Languages]\nNUL=x\n..=y\n"), (b"inst32.exe", b"\x7fELF")])
linux_stub, win_stub = elf_stub(), pe_image(0x8664, True, 1, note("win64"))
for name, stub, archive in (("linux", linux_stub, linux_archive), ("win64", win_stub, win_archive),
                            ("no-prefix", linux_stub, bare_archive), ("no-note", elf_image(256), win_archive),
                            ("lh5", pe_image(0x14C, False), read("lh5", "lh5_level1.zolk")[:3000])):
    put("setup_checks", name, struct.pack("<H", len(stub)) + stub + archive)

# quarry info: whole setups.
put("info", "linux-sealed", setup_on(linux_stub, linux_archive, b"payload bytes"))
put("info", "linux-unsealed", setup_on(linux_stub, linux_archive, b"payload bytes", seal=False))
put("info", "win64-sealed", setup_on(win_stub, win_archive, b"payload"))
put("info", "no-note-no-prefix", setup_on(elf_image(256), bare_archive, b""))
bad = bytearray(setup_on(linux_stub, linux_archive, b"payload bytes"))
bad[len(linux_stub) + 40] ^= 1
put("info", "seal-damaged", bytes(bad))

# The hand-off file with the setup's own arguments ([Arguments], each value encoded).
put("handoff", "arguments", params + b"[Arguments]\r\nCount=3\r\n1=/S\r\n2=%20a b%20\r\n3=%22%25%3B%23%C3%A9%0D%0A\r\n")
put("handoff", "arguments-none", params + b"[Arguments]\r\nCount=0\r\n")
put("handoff", "arguments-missing-key", params + b"[Arguments]\r\nCount=2\r\n1=x\r\n")
put("handoff", "arguments-bad-escape", params + b"[Arguments]\r\nCount=1\r\n1=100%\r\n")

# The escaping of those arguments: any bytes, and values as files hold them.
put("handoff_arguments", "plain", b"/DIR=C:\\Program Files\\App")
put("handoff_arguments", "edge-blanks-quotes", b" \"quoted\" ; # 'x' ")
put("handoff_arguments", "control-and-high", bytes(range(0, 32)) + b"\x7f\x80\xc3\xa9\xff")
put("handoff_arguments", "encoded", b"%20a%25b%3B%c3%A9%0")
put("handoff_arguments", "empty", b"")


def pe_with_manifest(plus, manifest, checksum=0):
    """A PE image whose one section (at RVA 0x1000) holds the resource
    directory: RT_MANIFEST, name 1, language 0x409, then the manifest."""
    b = bytearray(pe_image(0x8664 if plus else 0x14C, plus, 1))
    optional = 0x58
    count_at = optional + (108 if plus else 92)
    put_u(b, "<I", count_at, 16)
    put_u(b, "<II", count_at + 4 + 2 * 8, 0x1000, 0x58 + len(manifest))
    section = optional + (240 if plus else 224)
    rsrc = bytearray(0x58) + manifest
    rsrc += bytes(-len(rsrc) % 0x200)
    put_u(b, "<II", section + 8, len(rsrc), 0x1000)
    put_u(b, "<I", section + 16, len(rsrc))
    for at, entry_id, target in ((0, 24, 0x18 | 0x80000000), (0x18, 1, 0x30 | 0x80000000), (0x30, 0x409, 0x48)):
        put_u(rsrc, "<HH", at + 12, 0, 1)
        put_u(rsrc, "<II", at + 16, entry_id, target)
    put_u(rsrc, "<II", 0x48, 0x1058, len(manifest))
    b = b[:0x200] + rsrc
    if checksum:
        put_u(b, "<I", optional + 64, checksum)
    return bytes(b)


manifest = (b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'
            b'<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0"><trustInfo><security>'
            b'<requestedPrivileges><requestedExecutionLevel level="asInvoker" uiAccess="false"/>'
            b'</requestedPrivileges></security></trustInfo></assembly>\r\n')
roomy = manifest.replace(b'level="asInvoker" uiAccess', b"level='asInvoker'            uiAccess")
put("pe_manifest", "pe32plus-as-invoker", pe_with_manifest(True, manifest))
put("pe_manifest", "pe32-roomy-checksum", pe_with_manifest(False, roomy, checksum=0x1234))
put("pe_manifest", "pe32plus-admin-last", pe_with_manifest(
    True, manifest.replace(b'level="asInvoker" uiAccess="false"', b'uiAccess="false" level = "requireAdministrator"')))
put("pe_manifest", "no-level", pe_with_manifest(False, manifest.replace(b' level="asInvoker"', b"")))
put("pe_manifest", "no-resources", pe_image(0x8664, True, 1))

# quarry list, test and extract on setups: 1 byte of options (see the top of
# fuzz/setup_read_fuzz.cpp), then the setup. The stock payload is a tar
# stream of a folder, a file and a link, stored or compressed; the archive of
# a stock setup carries its script and an engine.
def tar_stream(entries):
    import tarfile
    out = b""
    for name, kind, content in entries:
        info = tarfile.TarInfo(name)
        info.mtime, info.uid, info.gid, info.uname, info.gname = 1700000000, 0, 0, "", ""
        if kind == "dir":
            info.type, info.mode = tarfile.DIRTYPE, 0o755
        elif kind == "link":
            info.type, info.mode, info.linkname = tarfile.SYMTYPE, 0o777, content
        elif kind == "hard":
            info.type, info.mode, info.linkname = tarfile.LNKTYPE, 0o755, content
        else:
            info.mode, info.size = 0o755, len(content)
        out += info.tobuf(tarfile.USTAR_FORMAT, "utf-8", "strict")
        if kind == "file":
            out += content + bytes(-len(content) % 512)
    return out + bytes(1024)


def zstd_of(data):
    import subprocess
    import tempfile
    # From a file, so that zstd knows the size and keeps the window small.
    with tempfile.NamedTemporaryFile() as f:
        f.write(data)
        f.flush()
        return subprocess.run(["zstd", "-q", "--check", "-19", "-c", f.name], check=True,
                              stdout=subprocess.PIPE).stdout


def xz_of(data):
    import lzma
    # A small dictionary: the decoder's window, allocated for every input.
    return lzma.compress(data, format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC64,
                         filters=[{"id": lzma.FILTER_LZMA2, "preset": 9, "dict_size": 1 << 16}])


tree = tar_stream([("bin", "dir", None), ("bin/tool", "file", b"the tool\n"), ("ro.txt", "link", "bin/tool")])
# Compressed, a tree costs little more: a second name and a link back up too.
richer = tar_stream([("bin", "dir", None), ("bin/tool", "file", b"the tool\n"), ("ro.txt", "link", "bin/tool"),
                     ("bin/again", "hard", "bin/tool"), ("bin/back", "link", "../ro.txt")])
stock_archive = stored_archive([(b"<Temp>\\install.ini", b"[Stock Engine]\r\nRun=bin/tool\r\n"),
                                (b"<Temp>\\inst32.exe", b"#!/bin/sh\nexit 0\n")])
payload_archive = stored_archive([(b"bin\\tool", b"the tool\n")])
LIST, TEST, EXTRACT, PAYLOAD, QUIET, VERBOSE, RELATIVE = 0, 1, 2, 4, 0x08, 0x10, 0x20
for name, options, archive, payload, seal in (
        ("archive-sealed-list", LIST, linux_archive, b"", True),
        ("archive-unsealed-extract", EXTRACT, linux_archive, b"", False),
        ("archive-payload-extract", EXTRACT | PAYLOAD, stock_archive, payload_archive, True),
        ("tar-sealed-list", LIST | PAYLOAD, stock_archive, tree, True),
        ("tar-unsealed-extract-relative", EXTRACT | PAYLOAD | RELATIVE, stock_archive, tree, False),
        ("zstd-sealed-test", TEST | PAYLOAD, stock_archive, zstd_of(tree), True),
        ("zstd-unsealed-extract-bin", EXTRACT | PAYLOAD | 0x40, stock_archive, zstd_of(richer), False),
        ("zstd-sealed-archive-extract-script", EXTRACT | 0xC0, stock_archive, zstd_of(tree), True),
        ("xz-sealed-extract-verbose", EXTRACT | PAYLOAD | VERBOSE, stock_archive, xz_of(richer), True),
        ("xz-unsealed-test-quiet", TEST | PAYLOAD | QUIET, stock_archive, xz_of(tree), False),
        ("xz-sealed-archive-test", TEST, stock_archive, xz_of(tree), True)):
    put("setup_read", name, bytes([options]) + setup_on(linux_stub, archive, payload, seal))
