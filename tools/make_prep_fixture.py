#!/usr/bin/env python3
"""Turns a small shared object built by the host gcc into the platform's ELF
form that the launcher's preparation reads, and optionally wraps it as a SELF
with plain (unencrypted) segments. Test fixtures only: the guests are tiny C
files of this repository; nothing from any real game is involved.

The output keeps the input's load segments (and PT_TLS) at their addresses and
adds a dynamic section and an SCE dynlib-data segment holding the string,
symbol and relocation tables. Symbols named with --symbol are renamed to
"NID#library-id#module-id"; their library and module come from the ID tables
given with --module, --needed, --export-lib and --import-lib.

Example:
  make_prep_fixture.py --in libc.so --out libc.prx --type dynamic \
      --module libc:0 --export-lib libc:0 --symbol lc_add=libc:libc:func
"""

import argparse
import base64
import hashlib
import struct
import sys

NID_SUFFIX = bytes.fromhex("518D64A635DED8C1E6B039B1C3E55230")
ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-"

PT_LOAD, PT_DYNAMIC, PT_TLS = 1, 2, 7
PT_SCE_DYNLIB_DATA, PT_SCE_PROCPARAM = 0x61000000, 0x61000001
SHT_RELA, SHT_DYNSYM = 4, 11
R_X86_64_DTPMOD64 = 16
E_TYPES = {"exec": 0xFE00, "dynexec": 0xFE10, "dynamic": 0xFE18}


def nid(name):
    digest = hashlib.sha1(name.encode() + NID_SUFFIX).digest()[:8][::-1]
    return base64.b64encode(digest).decode().rstrip("=").replace("/", "-")


def id_text(value):
    out = ""
    while True:
        out = ALPHABET[value & 63] + out
        value >>= 6
        if value == 0:
            return out


def align(value, to):
    return (value + to - 1) // to * to


class HostElf:
    def __init__(self, data):
        self.data = data
        if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
            sys.exit("input is not a 64-bit little-endian ELF")
        (self.entry, phoff, shoff) = struct.unpack_from("<QQQ", data, 24)
        (phentsize, phnum, shentsize, shnum, shstrndx) = struct.unpack_from("<HHHHH", data, 54)
        self.phs = [struct.unpack_from("<IIQQQQQQ", data, phoff + i * phentsize) for i in range(phnum)]
        self.shs = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize) for i in range(shnum)]
        names = self.section_bytes(shstrndx)
        self.names = [names[s[0]:names.index(b"\0", s[0])].decode() for s in self.shs]

    def section_bytes(self, index):
        sh = self.shs[index]
        return self.data[sh[4]:sh[4] + sh[5]]

    def section(self, name):
        for i, n in enumerate(self.names):
            if n == name:
                return i
        return None


def parse_table(specs, what):
    table = {}
    for spec in specs or []:
        name, _, rest = spec.partition(":")
        ident, _, version = rest.partition(":")
        if not name or not ident:
            sys.exit(f"bad {what} '{spec}' (want NAME:ID[:VERSION])")
        table[name] = (int(ident, 0), int(version or "1", 0))
    return table


def build(args):
    host = HostElf(open(args.input, "rb").read())
    dynsym_index = next(i for i, s in enumerate(host.shs) if s[1] == SHT_DYNSYM)
    dynstr = host.section_bytes(host.shs[dynsym_index][6])
    raw_syms = host.section_bytes(dynsym_index)
    symbols = []
    for at in range(0, len(raw_syms), 24):
        st_name, st_info, st_other, st_shndx, st_value, st_size = struct.unpack_from("<IBBHQQ", raw_syms, at)
        name = dynstr[st_name:dynstr.index(b"\0", st_name)].decode()
        symbols.append([name, st_info, st_other, st_shndx, st_value, st_size])

    def host_relas(section):
        index = host.section(section)
        if index is None:
            return []
        raw = host.section_bytes(index)
        return [list(struct.unpack_from("<QQq", raw, at)) for at in range(0, len(raw), 24)]

    plt_relas = host_relas(".rela.plt")
    relas = host_relas(".rela.dyn")

    # The platform's toolchain names the module's own TLS block with a
    # section symbol; ld uses symbol 0, so add one and point DTPMOD64 at it.
    if args.tls_section_symbol:
        section_sym = len(symbols)
        symbols.append(["", 0x03, 0, 1, 0, 0])
        for r in plt_relas + relas:
            if (r[1] & 0xFFFFFFFF) == R_X86_64_DTPMOD64 and (r[1] >> 32) == 0:
                r[1] = (section_sym << 32) | R_X86_64_DTPMOD64

    modules = parse_table(args.module, "module") | parse_table(args.needed, "module")
    libraries = parse_table(args.export_lib, "library") | parse_table(args.import_lib, "library")

    strtab = bytearray(b"\0")

    def add_string(text):
        offset = len(strtab)
        strtab.extend(text.encode() + b"\0")
        return offset

    dyn = []
    for tag, specs in ((0x6100000D, args.module), (0x6100000F, args.needed),
                       (0x61000013, args.export_lib), (0x61000015, args.import_lib)):
        for spec in specs or []:
            name = spec.split(":")[0]
            ident, version = (modules if tag in (0x6100000D, 0x6100000F) else libraries)[name]
            dyn.append((tag, (ident << 48) | (version << 32) | add_string(name)))

    renames = {}
    for spec in args.symbol or []:
        sym, _, rest = spec.partition("=")
        parts = rest.split(":")
        if len(parts) < 2:
            sys.exit(f"bad symbol '{spec}' (want SYMBOL=LIBRARY:MODULE[:func|data])")
        renames[sym] = (parts[0], parts[1], parts[2] if len(parts) > 2 else None)
    for sym in symbols:
        if sym[0] in renames:
            lib, mod, kind = renames.pop(sym[0])
            if kind is not None:
                sym[1] = (sym[1] & 0xF0) | (1 if kind == "data" else 2)
            sym[0] = f"{nid(sym[0])}#{id_text(libraries[lib][0])}#{id_text(modules[mod][0])}"
    if renames:
        sys.exit("symbols not found: " + ", ".join(sorted(renames)))

    def find_symbol(name):
        for sym in symbols:
            if sym[0] == name or (sym[0].startswith(nid(name) + "#")):
                return sym
        sys.exit(f"symbol {name} not found")

    symtab = bytearray()
    for name, info, other, shndx, value, size in symbols:
        symtab += struct.pack("<IBBHQQ", add_string(name) if name else 0, info, other, shndx, value, size)

    def rela_bytes(rows):
        return b"".join(struct.pack("<QQq", *r) for r in rows)

    blob = bytearray(strtab)
    blob += bytes(align(len(blob), 8) - len(blob))
    symtab_at = len(blob)
    blob += symtab
    plt_at = len(blob)
    blob += rela_bytes(plt_relas)
    rela_at = len(blob)
    blob += rela_bytes(relas)
    dyn += [(0x61000035, 0), (0x61000037, len(strtab)), (0x61000039, symtab_at), (0x6100003F, len(symtab)),
            (0x61000029, plt_at), (0x6100002D, 24 * len(plt_relas)),
            (0x6100002F, rela_at), (0x61000031, 24 * len(relas))]
    if args.init:
        dyn.append((12, find_symbol(args.init)[4]))
    dyn.append((0, 0))
    dynamic = b"".join(struct.pack("<QQ", t, v) for t, v in dyn)

    loads = [p for p in host.phs if p[0] == PT_LOAD and p[6] > 0]
    tls = [p for p in host.phs if p[0] == PT_TLS]
    count = len(loads) + len(tls) + 2 + (1 if args.procparam else 0)
    offset = align(64 + 56 * count, 16)
    phs = []
    placed = []
    for p in loads:
        offset = align(offset, 16)
        placed.append((p, offset))
        phs.append((PT_LOAD, p[1], offset, p[3], p[3], p[5], p[6], p[7]))
        offset += p[5]
    for p in tls:
        # The TLS template's bytes lie inside a load segment; follow it there.
        host_load, at = next((q, a) for q, a in placed if q[2] <= p[2] and p[2] + p[5] <= q[2] + q[5])
        phs.append((PT_TLS, p[1], at + p[2] - host_load[2], p[3], p[3], p[5], p[6], p[7]))
    offset = align(offset, 16)
    dynamic_at = offset
    phs.append((PT_DYNAMIC, 6, dynamic_at, 0, 0, len(dynamic), len(dynamic), 8))
    offset = align(offset + len(dynamic), 16)
    blob_at = offset
    phs.append((PT_SCE_DYNLIB_DATA, 4, blob_at, 0, 0, len(blob), 0, 16))
    if args.procparam:
        sym = find_symbol(args.procparam)
        phs.append((PT_SCE_PROCPARAM, 4, 0, sym[4], sym[4], 0, sym[5], 8))
    end = blob_at + len(blob)

    elf = bytearray(end)
    entry = find_symbol(args.entry)[4] if args.entry else 0
    elf[0:64] = (b"\x7fELF\x02\x01\x01\x09" + bytes(8) +
                 struct.pack("<HHIQQQIHHHHHH", E_TYPES[args.type], 62, 1, entry, 64, 0, 0, 64, 56, count, 64, 0, 0))
    for i, ph in enumerate(phs):
        struct.pack_into("<IIQQQQQQ", elf, 64 + 56 * i, *ph)
    for p, at in placed:
        elf[at:at + p[5]] = host.data[p[2]:p[2] + p[5]]
    elf[dynamic_at:dynamic_at + len(dynamic)] = dynamic
    elf[blob_at:blob_at + len(blob)] = blob
    # Plant a named byte pattern (hex) at a symbol's address, e.g. code bytes to rewrite.
    for spec in args.plant or []:
        name, _, pattern = spec.partition("=")
        vaddr = find_symbol(name)[4]
        p, at = next((q, a) for q, a in placed if q[3] <= vaddr < q[3] + q[5])
        data = bytes.fromhex(pattern)
        elf[at + vaddr - p[3]:at + vaddr - p[3] + len(data)] = data

    if not args.self:
        return bytes(elf)

    # SELF: 32-byte header, one 32-byte entry per stored segment, then the ELF
    # header and program headers, then the stored segments.
    stored = [i for i, ph in enumerate(phs) if ph[5] > 0 and ph[0] in (PT_LOAD, PT_DYNAMIC, PT_SCE_DYNLIB_DATA)]
    n = len(stored)
    e = 32 * (n + 1)
    headers = 64 + 56 * count
    out = bytearray(align(e + headers, 16))
    struct.pack_into("<I", out, 0, 0x1D3D154F)
    struct.pack_into("<H", out, 24, n)
    out[e:e + headers] = elf[0:headers]
    for k, i in enumerate(stored):
        ph = phs[i]
        at = align(len(out), 16)
        out += bytes(at - len(out)) + elf[ph[2]:ph[2] + ph[5]]
        flags = 0x800 | (i << 20) | (args.self_flags or 0)
        struct.pack_into("<QQQQ", out, 32 + 32 * k, flags, at, ph[5], ph[5])
    return bytes(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--in", dest="input", required=True, help="shared object from the host gcc")
    parser.add_argument("--out", required=True)
    parser.add_argument("--type", choices=sorted(E_TYPES), default="dynamic")
    parser.add_argument("--module", action="append", help="own module NAME:ID[:VERSION]")
    parser.add_argument("--needed", action="append", help="needed module NAME:ID[:VERSION]")
    parser.add_argument("--export-lib", action="append", help="exported library NAME:ID[:VERSION]")
    parser.add_argument("--import-lib", action="append", help="imported library NAME:ID[:VERSION]")
    parser.add_argument("--symbol", action="append", help="SYMBOL=LIBRARY:MODULE[:func|data]")
    parser.add_argument("--entry", help="symbol of the entry point")
    parser.add_argument("--init", help="symbol recorded as DT_INIT")
    parser.add_argument("--procparam", help="symbol of the process-parameter block")
    parser.add_argument("--tls-section-symbol", action="store_true",
                        help="point the module's DTPMOD64 relocations at a section symbol")
    parser.add_argument("--plant", action="append", help="SYMBOL=HEX bytes written at the symbol")
    parser.add_argument("--self", action="store_true", help="wrap as a SELF with plain segments")
    parser.add_argument("--self-flags", type=lambda v: int(v, 0), help="extra flags for every SELF entry")
    args = parser.parse_args()
    data = build(args)
    with open(args.out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
