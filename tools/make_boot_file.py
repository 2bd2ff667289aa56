#!/usr/bin/env python3
"""Writes a boot file (boot-linked.bin layout) and its import-names.tsv from
small test guests: x86-64 ELF shared objects built by the host gcc as
freestanding position-independent code.

The first object is the executable (placed at image offset 0), every --module
after it is a linked module placed at the next 64 KiB boundary. Each undefined
symbol that a relocation uses must be named by --import NAME=LIB[:data]: the
import's name becomes "<NID>#LIB" (or NAME alone when LIB is empty), and it is
a function import unless ":data" is given. An import that a --module exports
gets a binding record.

Also writes --symbols: "<name> <image offset>" for every defined symbol of the
executable, so tests can find guest functions.
"""

import argparse
import base64
import hashlib
import struct
import sys

NID_SUFFIX = bytes.fromhex("518D64A635DED8C1E6B039B1C3E55230")
GUEST_PAGE = 0x4000
MODULE_ALIGN = 0x10000

PT_LOAD, PT_DYNAMIC, PT_TLS = 1, 2, 7
PT_SCE_RELRO = 0x61000010
DT_NULL, DT_STRTAB, DT_SYMTAB, DT_RELA, DT_RELASZ, DT_INIT, DT_JMPREL, DT_PLTRELSZ = (
    0, 5, 6, 7, 8, 12, 23, 2)
R_64, R_GLOB_DAT, R_JUMP_SLOT, R_RELATIVE = 1, 6, 7, 8
STT_OBJECT, STT_FUNC = 1, 2


def nid(name):
    digest = hashlib.sha1(name.encode() + NID_SUFFIX).digest()
    # first 8 bytes as a little-endian number, written big-endian
    word = struct.pack(">Q", struct.unpack("<Q", digest[:8])[0])
    return base64.b64encode(word).decode().rstrip("=").replace("/", "-")


def fail(message):
    sys.exit("make_boot_file: " + message)


class Elf:
    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:4] != b"\x7fELF" or d[4] != 2 or d[5] != 1:
            fail(f"{path}: not a 64-bit little-endian ELF file")
        (self.entry, phoff, shoff) = struct.unpack_from("<QQQ", d, 24)
        (phentsize, phnum, shentsize, shnum, shstrndx) = struct.unpack_from("<HHHHH", d, 54)
        self.phs = []
        for i in range(phnum):
            self.phs.append(struct.unpack_from("<IIQQQQQQ", d, phoff + i * phentsize))
        self.loads = [p for p in self.phs if p[0] in (PT_LOAD, PT_SCE_RELRO)]
        self.extent = max((p[3] + p[6] for p in self.loads), default=0)
        self.dyn = {}
        self.relas = []
        for p in self.phs:
            if p[0] != PT_DYNAMIC:
                continue
            off = p[2]
            while True:
                tag, val = struct.unpack_from("<qQ", d, off)
                off += 16
                if tag == DT_NULL:
                    break
                self.dyn[tag] = val
        for table, size in ((DT_RELA, DT_RELASZ), (DT_JMPREL, DT_PLTRELSZ)):
            if table in self.dyn:
                start = self.offset_of(self.dyn[table])
                for k in range(self.dyn[size] // 24):
                    self.relas.append(struct.unpack_from("<QQq", d, start + 24 * k))
        # Symbols from the section headers' .dynsym (its size is there).
        self.dynsyms = []
        self.symtab = []
        sections = [struct.unpack_from("<IIQQQQIIQQ", d, shoff + i * shentsize)
                    for i in range(shnum)]
        for sh in sections:
            if sh[1] not in (2, 11):  # SHT_SYMTAB, SHT_DYNSYM
                continue
            strtab = sections[sh[6]]
            syms = []
            for k in range(sh[5] // 24):
                name_off, info, other, shndx, value, size = struct.unpack_from(
                    "<IBBHQQ", d, sh[4] + 24 * k)
                end = d.index(b"\0", strtab[4] + name_off)
                name = d[strtab[4] + name_off:end].decode()
                syms.append((name, info & 15, info >> 4, shndx, value))
            if sh[1] == 11:
                self.dynsyms = syms
            else:
                self.symtab = syms

    def offset_of(self, vaddr):
        for p in self.phs:
            if p[0] == PT_LOAD and p[3] <= vaddr < p[3] + p[5]:
                return p[2] + vaddr - p[3]
        fail(f"{self.path}: address 0x{vaddr:x} is in no file segment")

    def exports(self):
        out = {}
        for name, typ, bind, shndx, value in self.dynsyms:
            if name and shndx != 0 and bind in (1, 2):
                out[name] = (value, typ)
        return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("executable")
    ap.add_argument("--module", action="append", default=[])
    ap.add_argument("--import", dest="imports", action="append", default=[],
                    metavar="NAME=LIB[:data]")
    ap.add_argument("--procparam", default="sce_process_param",
                    help="executable symbol of the process-parameter block (offset 0 when absent)")
    ap.add_argument("-o", "--output", required=True)
    ap.add_argument("--names", help="import-names.tsv to write")
    ap.add_argument("--symbols", help="symbol offsets of the executable to write")
    args = ap.parse_args()

    wanted = {}
    for opt in args.imports:
        name, _, rest = opt.partition("=")
        lib, _, kind = rest.partition(":")
        wanted[name] = (lib, 2 if kind == "data" else 1)

    objs = [Elf(args.executable)] + [Elf(m) for m in args.module]
    bases = [0]
    for o in objs[1:]:
        prev_end = bases[-1] + objs[len(bases) - 1].extent
        bases.append((prev_end + MODULE_ALIGN - 1) // MODULE_ALIGN * MODULE_ALIGN)
    image_size = bases[-1] + objs[-1].extent
    image = bytearray(image_size)

    segments = []
    for o, base in zip(objs, bases):
        for p in o.loads:
            _, flags, offset, vaddr, _, filesz, memsz, _ = p
            image[base + vaddr:base + vaddr + filesz] = o.data[offset:offset + filesz]
            start = (base + vaddr) // GUEST_PAGE * GUEST_PAGE
            segments.append((start, base + vaddr + memsz - start, flags & 7))
    for a, b in zip(segments, segments[1:]):
        if b[0] < a[0] + a[1]:
            fail("load segments share a guest page; link with -z max-page-size=0x4000")

    module_exports = {}
    for o, base in zip(objs[1:], bases[1:]):
        for name, (value, typ) in o.exports().items():
            module_exports.setdefault(name, (base + value, 2 if typ == STT_OBJECT else 1))

    imports = []      # (key, symbol name)
    import_index = {}
    bindings = []
    relocs = []
    for o, base in zip(objs, bases):
        defined = o.exports()
        for offset, info, addend in o.relas:
            rtype, symi = info & 0xFFFFFFFF, info >> 32
            target = base + offset
            if rtype == R_RELATIVE:
                relocs.append((target, 0, base + addend, 0))
                continue
            if rtype not in (R_64, R_GLOB_DAT, R_JUMP_SLOT):
                fail(f"{o.path}: relocation type {rtype} is not supported")
            name = o.dynsyms[symi][0]
            if name in defined and name not in wanted:
                relocs.append((target, 0, base + defined[name][0] + (addend if rtype == R_64 else 0), 0))
                continue
            if name not in wanted:
                fail(f"{o.path}: undefined symbol {name} needs --import {name}=LIB")
            lib, kind = wanted[name]
            key = f"{nid(name)}#{lib}" if lib else name
            if len(key) > 127:
                fail("name too long")
            if key not in import_index:
                import_index[key] = len(imports)
                imports.append((key, name))
                if name in module_exports:
                    bindings.append((import_index[key],) + module_exports[name])
            add = addend if rtype == R_64 else 0
            if kind == 1 and add:
                fail(f"{name}: a function import takes no addend")
            if kind == 2 and not 0 <= add <= 4095:
                fail(f"{name}: a data import's addend must be 0 to 4095")
            relocs.append((target, kind, import_index[key], add))

    module_records = []
    tls_next = 2
    for o, base in zip(objs[1:], bases[1:]):
        init = base + o.dyn.get(DT_INIT, 0)
        tls = next((p for p in o.phs if p[0] == PT_TLS), None)
        if tls:
            module_records.append((base, o.extent, init, base + tls[3], tls[6], tls[5], tls_next))
            tls_next += 1
        else:
            module_records.append((base, o.extent, init, 0, 0, 0, 0))
    if not module_records:
        fail("at least one --module is needed (the format has 1 to 8 module records)")

    exe = objs[0]
    procparam = next((s[4] for s in exe.symtab + exe.dynsyms
                      if s[0] == args.procparam and s[3] != 0), 0)
    tls = next((p for p in exe.phs if p[0] == PT_TLS), None)
    header = [image_size, exe.entry, len(segments), len(relocs), len(imports), 0, procparam,
              tls[3] if tls else 0, tls[5] if tls else 0, tls[6] if tls else 0,
              tls[7] if tls else 0, len(module_records)]

    out = bytearray(b"ORVBOOT5")
    out += struct.pack("<12Q", *header)
    for m in module_records:
        out += struct.pack("<7Q", *m)
    out += struct.pack("<Q", len(bindings))
    for b in bindings:
        out += struct.pack("<3Q", *b)
    for s in segments:
        out += struct.pack("<3Q", *s)
    for key, _ in imports:
        out += key.encode().ljust(128, b"\0")
    for r in relocs:
        out += struct.pack("<QQqq", *r)
    out += image
    with open(args.output, "wb") as f:
        f.write(out)
    if args.names:
        with open(args.names, "w", newline="\n") as f:
            for key, name in imports:
                f.write(f"{key}\t{name}\n")
    if args.symbols:
        with open(args.symbols, "w", newline="\n") as f:
            for name, typ, bind, shndx, value in exe.symtab:
                if name and shndx != 0 and typ in (STT_OBJECT, STT_FUNC):
                    f.write(f"{name} {value}\n")


if __name__ == "__main__":
    main()
