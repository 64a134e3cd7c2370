#!/usr/bin/python3
"""Reads and writes LHA (.lzh) containers around raw packed streams.

The -lh5- and -lh1- member streams of an .lzh are the very streams of our
LH5 (method 4) and LZH (method 2) members, so this tool lets the Debian LHA
tools and our archives exchange them:

  list      ARCHIVE.lzh                 one line per member
  extract   ARCHIVE.lzh OUTDIR          OUTDIR/i.packed + OUTDIR/i.json
  wrap      --method lh5|lh1 --level 0|1|2 --name NAME
            --original ORIGFILE --packed STREAMFILE -o OUT.lzh
  to-quarry --original-dir DIR ARCHIVE.lzh -o OUT

Only the Python standard library is used.
"""

import argparse
import json
import os
import struct
import sys
import tempfile
import time

PROG = "lzh_container.py"


class ContainerError(Exception):
    """A problem with the input that the user has to fix; no traceback."""


# --- CRC-16 as LHA uses it (reflected polynomial 0xA001, initial value 0) ---

def _make_crc_table():
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0xA001 if c & 1 else c >> 1
        table.append(c)
    return table


_CRC_TABLE = _make_crc_table()


def crc16(data, crc=0):
    table = _CRC_TABLE
    for b in data:
        crc = (crc >> 8) ^ table[(crc ^ b) & 0xFF]
    return crc


def crc16_file(path):
    crc = 0
    size = 0
    with open(path, "rb") as f:
        while True:
            chunk = f.read(1 << 20)
            if not chunk:
                break
            crc = crc16(chunk, crc)
            size += len(chunk)
    return crc, size


# --- dates -------------------------------------------------------------------

def dos_to_text(dos):
    date, tm = dos >> 16, dos & 0xFFFF
    return "%04d-%02d-%02d %02d:%02d:%02d" % (
        1980 + (date >> 9), (date >> 5) & 15, date & 31,
        tm >> 11, (tm >> 5) & 63, (tm & 31) * 2)


def unix_to_dos(seconds):
    """Local time, as the DOS fields of level 0/1 headers hold it."""
    t = time.localtime(seconds)
    if t.tm_year < 1980:
        return (1 << 5 | 1) << 16  # 1980-01-01 00:00:00, the earliest DOS date
    if t.tm_year > 2107:
        t = time.struct_time((2107, 12, 31, 23, 59, 58, 0, 0, 0))
    date = (t.tm_year - 1980) << 9 | t.tm_mon << 5 | t.tm_mday
    tm = t.tm_hour << 11 | t.tm_min << 5 | min(t.tm_sec, 59) // 2
    return date << 16 | tm


# --- reading -----------------------------------------------------------------

def _decode_name(raw):
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw.decode("latin-1")


class Member:
    def __init__(self):
        self.index = 0
        self.header_offset = 0
        self.data_offset = 0
        self.level = 0
        self.method = ""
        self.packed_size = 0
        self.original_size = 0
        self.crc16 = 0
        self.dos_datetime = None
        self.unix_time = None
        self.attribute = None
        self.os_id = None
        self.name_raw = b""       # path with '/' separators, as bytes
        self.ext_types = []

    @property
    def name(self):
        return _decode_name(self.name_raw)

    def as_json(self):
        d = {
            "index": self.index,
            "name": self.name,
            "method": self.method,
            "level": self.level,
            "packed_size": self.packed_size,
            "original_size": self.original_size,
            "crc16": "%04x" % self.crc16,
        }
        if self.dos_datetime is not None:
            d["dos_datetime"] = self.dos_datetime
            d["dos_datetime_text"] = dos_to_text(self.dos_datetime)
        if self.unix_time is not None:
            d["unix_time"] = self.unix_time
        if self.attribute is not None:
            d["attribute"] = self.attribute
        if self.os_id is not None:
            d["os_id"] = self.os_id
        d["header_offset"] = self.header_offset
        d["data_offset"] = self.data_offset
        d["extended_header_types"] = ["%02x" % t for t in self.ext_types]
        return d


def _join_name(directory, filename):
    directory = directory.replace(b"\xff", b"/").replace(b"\\", b"/")
    filename = filename.replace(b"\\", b"/")
    if directory and not directory.endswith(b"/"):
        directory += b"/"
    return directory + filename


def _parse_ext_headers(data, pos, end, first_size, member, where):
    """Walks a chain of extended headers that starts at pos; returns the
    position after the chain and the offset of the header-CRC field, if any."""
    size = first_size
    crc_field = None
    filename = None
    directory = b""
    while size:
        if size < 3:
            raise ContainerError("%s: extended header of size %d is too small" % (where, size))
        if pos + size > end:
            raise ContainerError("%s: extended header runs past the end of the archive" % where)
        kind = data[pos]
        body = data[pos + 1:pos + size - 2]
        member.ext_types.append(kind)
        if kind == 0x00:
            if len(body) < 2:
                raise ContainerError("%s: header-CRC extension too short" % where)
            crc_field = pos + 1
        elif kind == 0x01:
            filename = bytes(body)
        elif kind == 0x02:
            directory = bytes(body)
        elif kind == 0x40 and len(body) >= 2:
            member.attribute = struct.unpack_from("<H", body)[0]
        elif kind == 0x54 and len(body) >= 4:
            member.unix_time = struct.unpack_from("<I", body)[0]
        pos += size
        size = struct.unpack_from("<H", data, pos - 2)[0]
    if filename is not None or directory:
        base = filename if filename is not None else member.name_raw
        member.name_raw = _join_name(directory, base)
    return pos, crc_field


def _check_header_crc(data, start, end, crc_field, where):
    if crc_field is None:
        return
    stored = struct.unpack_from("<H", data, crc_field)[0]
    header = bytearray(data[start:end])
    rel = crc_field - start
    header[rel:rel + 2] = b"\0\0"
    actual = crc16(header)
    if actual != stored:
        raise ContainerError("%s: header CRC is %04x, the header says %04x" % (where, actual, stored))


def read_members(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise ContainerError("cannot read %s: %s" % (path, e.strerror or e))
    members = []
    pos = 0
    end = len(data)
    while pos < end:
        if data[pos] == 0:  # end-of-archive mark
            break
        where = "%s: member %d at offset %d" % (path, len(members), pos)
        if end - pos < 21:
            raise ContainerError("%s: truncated header" % where)
        m = Member()
        m.index = len(members)
        m.header_offset = pos
        m.level = data[pos + 20]
        raw_method = data[pos + 2:pos + 7]
        if not (raw_method[0:1] == b"-" and raw_method[4:5] == b"-"):
            raise ContainerError("%s: not an LHA header (method field %r)" % (where, bytes(raw_method)))
        m.method = raw_method.decode("latin-1")
        m.packed_size, m.original_size = struct.unpack_from("<II", data, pos + 7)
        if m.level in (0, 1):
            hsize = data[pos]
            hend = pos + 2 + hsize
            if hend > end:
                raise ContainerError("%s: truncated header" % where)
            if hsize < 22:  # the fixed fields, an empty name and the CRC
                raise ContainerError("%s: header size %d is too small" % (where, hsize))
            if sum(data[pos + 2:hend]) & 0xFF != data[pos + 1]:
                raise ContainerError("%s: header checksum mismatch" % where)
            m.dos_datetime = struct.unpack_from("<I", data, pos + 15)[0]
            m.attribute = data[pos + 19]
            nlen = data[pos + 21]
            name_end = pos + 22 + nlen
            if name_end + 2 > hend:
                raise ContainerError("%s: name runs past the header" % where)
            m.name_raw = _join_name(b"", bytes(data[pos + 22:name_end]))
            m.crc16 = struct.unpack_from("<H", data, name_end)[0]
            if m.level == 0:
                data_start = hend
            else:
                if name_end + 5 > hend:
                    raise ContainerError("%s: level-1 header too short" % where)
                m.os_id = data[name_end + 2]
                first = struct.unpack_from("<H", data, hend - 2)[0]
                ext_end, crc_field = _parse_ext_headers(data, hend, end, first, m, where)
                ext_len = ext_end - hend
                if m.packed_size < ext_len:
                    raise ContainerError("%s: packed size smaller than the extended headers" % where)
                # The level-1 size field counts the extended headers too.
                m.packed_size -= ext_len
                _check_header_crc(data, pos, ext_end, crc_field, where)
                data_start = ext_end
        elif m.level == 2:
            total = struct.unpack_from("<H", data, pos)[0]
            if total < 26 or pos + total > end:
                raise ContainerError("%s: truncated or malformed level-2 header" % where)
            m.unix_time = struct.unpack_from("<I", data, pos + 15)[0]
            m.crc16 = struct.unpack_from("<H", data, pos + 21)[0]
            m.os_id = data[pos + 23]
            first = struct.unpack_from("<H", data, pos + 24)[0]
            ext_end, crc_field = _parse_ext_headers(data, pos + 26, pos + total, first, m, where)
            _check_header_crc(data, pos, pos + total, crc_field, where)
            data_start = pos + total
        else:
            raise ContainerError("%s: header level %d is not supported (0, 1 and 2 are)" % (where, m.level))
        m.data_offset = data_start
        if data_start + m.packed_size > end:
            raise ContainerError("%s: packed data (%d bytes) runs past the end of the archive"
                                 % (where, m.packed_size))
        members.append(m)
        pos = data_start + m.packed_size
    return members, data


# --- writing -----------------------------------------------------------------

METHODS = {"lh5": b"-lh5-", "lh1": b"-lh1-", "lh0": b"-lh0-"}


def build_header(method, level, name, original_size, crc, packed_size, mtime):
    """One LHA member header; name uses '/' separators."""
    if original_size > 0xFFFFFFFF or packed_size > 0xFFFFFFFF:
        raise ContainerError("sizes above 4 GiB do not fit an LHA header")
    name_b = name.encode("utf-8") if isinstance(name, str) else name
    if not name_b:
        raise ContainerError("the member name is empty")
    dos = unix_to_dos(mtime)
    if level in (0, 1):
        dos_name = name_b.replace(b"/", b"\\")
        if len(dos_name) > 255:
            raise ContainerError("name too long for a level-%d header" % level)
        base = bytearray(method)
        base += struct.pack("<IIIBBB", packed_size, original_size, dos, 0x20, level, len(dos_name))
        base += dos_name
        base += struct.pack("<H", crc)
        if level == 1:
            base += b"M"                       # OS id: generic MS-DOS
            base += struct.pack("<H", 0)       # no extended headers
        if len(base) > 255:
            raise ContainerError("name too long for a level-%d header" % level)
        return bytes([len(base), sum(base) & 0xFF]) + bytes(base)
    if level == 2:
        directory, _, filename = name_b.rpartition(b"/")
        exts = [(0x00, b"\0\0"), (0x01, filename)]
        if directory:
            exts.append((0x02, directory.replace(b"/", b"\xff") + b"\xff"))
        if (26 + sum(3 + len(body) for _, body in exts)) & 0xFF == 0:
            # A header size whose low byte is 0 would read as the end-of-archive
            # mark. A padding byte after the chain is the classic way out, but
            # some readers reject it; an attribute extension (5 bytes) is not.
            exts.append((0x40, struct.pack("<H", 0x20)))
        ext_bytes = bytearray()
        for i, (kind, body) in enumerate(exts):
            if 3 + len(body) > 0xFFFF:
                raise ContainerError("name too long for a level-2 header")
            ext_bytes += bytes([kind]) + body
            nxt = 3 + len(exts[i + 1][1]) if i + 1 < len(exts) else 0
            ext_bytes += struct.pack("<H", nxt)
        total = 26 + len(ext_bytes)
        if total > 0xFFFF:
            raise ContainerError("name too long for a level-2 header")
        hdr = bytearray(struct.pack("<H", total))
        hdr += method
        hdr += struct.pack("<IIIBBHBH", packed_size, original_size, int(mtime) & 0xFFFFFFFF,
                           0x20, 2, crc, ord("M"), 3 + len(exts[0][1]))
        hdr += ext_bytes
        hcrc = crc16(hdr)
        struct.pack_into("<H", hdr, 27, hcrc)   # body of the first (CRC) extension
        return bytes(hdr)
    raise ContainerError("header level must be 0, 1 or 2")


def _write_atomically(out_path, chunks):
    directory = os.path.dirname(os.path.abspath(out_path))
    fd, tmp = tempfile.mkstemp(prefix=".lzhc-", dir=directory)
    try:
        with os.fdopen(fd, "wb") as f:
            for c in chunks:
                if isinstance(c, str):
                    with open(c, "rb") as src:
                        while True:
                            block = src.read(1 << 20)
                            if not block:
                                break
                            f.write(block)
                else:
                    f.write(c)
        os.replace(tmp, out_path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


# --- commands ----------------------------------------------------------------

def cmd_list(args):
    members, _ = read_members(args.archive)
    for m in members:
        print("%s %d %10d %10d %04x %s" % (m.method, m.level, m.packed_size, m.original_size,
                                           m.crc16, m.name))
    return 0


def cmd_extract(args):
    members, data = read_members(args.archive)
    os.makedirs(args.outdir, exist_ok=True)
    for m in members:
        base = os.path.join(args.outdir, str(m.index))
        with open(base + ".packed", "wb") as f:
            f.write(data[m.data_offset:m.data_offset + m.packed_size])
        with open(base + ".json", "w", encoding="utf-8") as f:
            json.dump(m.as_json(), f, indent=1, sort_keys=True)
            f.write("\n")
    return 0


def cmd_wrap(args):
    for p in (args.original, args.packed):
        if not os.path.isfile(p):
            raise ContainerError("no such file: %s" % p)
    crc, size = crc16_file(args.original)
    packed_size = os.path.getsize(args.packed)
    mtime = int(os.path.getmtime(args.original))
    hdr = build_header(METHODS[args.method], args.level, args.name.replace("\\", "/"),
                       size, crc, packed_size, mtime)
    _write_atomically(args.output, [hdr, args.packed, b"\0"])
    return 0


# Our method numbers for the LHA methods whose streams we share.
QUARRY_METHODS = {"-lh0-": 0, "-lh1-": 2, "-lh5-": 4}


def _original_path(root, name_raw, where):
    name = name_raw.decode("utf-8", "surrogateescape")
    parts = [p for p in name.split("/") if p not in ("", ".")]
    if name.startswith("/") or ".." in parts or not parts:
        raise ContainerError("%s: member name %r cannot be looked up under --original-dir"
                             % (where, name))
    return os.path.join(root, *parts)


def cmd_to_quarry(args):
    members, data = read_members(args.archive)
    if not os.path.isdir(args.original_dir):
        raise ContainerError("--original-dir %s is not a directory" % args.original_dir)
    out = []
    total = 0
    for m in members:
        where = "%s: member %d (%s)" % (args.archive, m.index, m.name)
        if m.method == "-lhd-":
            continue  # a directory entry: our format has none
        if m.method not in QUARRY_METHODS:
            raise ContainerError("%s: method %s has no counterpart in a quarry archive "
                                 "(only -lh0-, -lh1- and -lh5- do)" % (where, m.method))
        method = QUARRY_METHODS[m.method]
        orig = _original_path(args.original_dir, m.name_raw, where)
        try:
            with open(orig, "rb") as f:
                content = f.read()
        except OSError as e:
            raise ContainerError("%s: cannot read the original %s: %s" % (where, orig, e.strerror or e))
        if len(content) != m.original_size:
            raise ContainerError("%s: the original %s has %d bytes, the member %d"
                                 % (where, orig, len(content), m.original_size))
        if crc16(content) != m.crc16:
            raise ContainerError("%s: the original %s does not match the member's CRC-16"
                                 % (where, orig))
        packed = data[m.data_offset:m.data_offset + m.packed_size]
        if method == 0 and packed != content:
            raise ContainerError("%s: stored data differs from the original" % where)
        name = m.name_raw.replace(b"/", b"\\")
        if len(name) > 0x7FFF or m.original_size > 0x7FFFFFFF or m.packed_size > 0x7FFFFFFF:
            raise ContainerError("%s: too large for a quarry archive" % where)
        if m.dos_datetime is not None:
            file_date = m.dos_datetime
        elif m.unix_time is not None:
            file_date = unix_to_dos(m.unix_time)
        else:
            file_date = (1 << 5 | 1) << 16
        checksum = sum(content) & 0xFFFFFFFF
        total += m.original_size
        if total > 0x7FFFFFFF:
            raise ContainerError("%s: the total size passes 2147483647 bytes" % args.archive)
        out.append(struct.pack("<hIhiiBIi", len(name), file_date, 0x20, m.original_size,
                               m.packed_size, method, checksum, 0))
        out.append(name)
        out.append(packed)
    header = b"ZOLK\x1a" + b"LH5" + struct.pack("<iBii", total, 1, 0, 0)
    _write_atomically(args.output, [header] + out)
    return 0


def main(argv=None):
    parser = argparse.ArgumentParser(prog=PROG, description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)

    p = sub.add_parser("list", help="one line per member: method, level, packed size, "
                                    "original size, CRC-16, name")
    p.add_argument("archive")
    p.set_defaults(func=cmd_list)

    p = sub.add_parser("extract", help="write each member's raw packed stream and header data")
    p.add_argument("archive")
    p.add_argument("outdir")
    p.set_defaults(func=cmd_extract)

    p = sub.add_parser("wrap", help="put a raw packed stream into a one-member .lzh")
    p.add_argument("--method", required=True, choices=["lh5", "lh1", "lh0"])
    p.add_argument("--level", required=True, type=int, choices=[0, 1, 2])
    p.add_argument("--name", required=True)
    p.add_argument("--original", required=True, help="the unpacked file (size, CRC-16, date)")
    p.add_argument("--packed", required=True, help="the packed stream, written as it is")
    p.add_argument("-o", dest="output", required=True)
    p.set_defaults(func=cmd_wrap)

    p = sub.add_parser("to-quarry", help="convert an .lzh of -lh0-/-lh1-/-lh5- members "
                                         "into a quarry archive")
    p.add_argument("--original-dir", required=True,
                   help="where the originals lie, by member name (for the byte-sum checksum)")
    p.add_argument("archive")
    p.add_argument("-o", dest="output", required=True)
    p.set_defaults(func=cmd_to_quarry)

    args = parser.parse_args(argv)
    # Member names are bytes of unknown encoding: never fail on printing them.
    if hasattr(sys.stdout, "reconfigure"):
        sys.stdout.reconfigure(errors="backslashreplace")
    try:
        return args.func(args)
    except ContainerError as e:
        print("%s: error: %s" % (PROG, e), file=sys.stderr)
        return 1
    except OSError as e:
        print("%s: error: %s" % (PROG, e), file=sys.stderr)
        return 1
    except (struct.error, IndexError, ValueError) as e:
        # Input shaped in a way the checks above did not foresee.
        print("%s: error: malformed input: %s" % (PROG, e), file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
