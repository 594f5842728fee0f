#!/usr/bin/env python3
"""The project's ActionScript 3 byte-code assembler.

Reads a listing (see service_layer/src/flash/SetupCode.abcasm for the form)
and writes the ABC block, optionally wrapped in a complete DoABC tag, as raw
bytes (--bin) or as a C++ source defining a std::span over them (--cpp).

Listing lines (# starts a comment):
  method LABEL [params N]            a method signature, no parameter types
  body LABEL maxstack N locals N scope INIT MAX
    OPCODE OPERANDS...               one instruction per line
  end
  class NAME name MN super MN [flags sealed,protectedns] [protectedns "ns"]
        iinit LABEL cinit LABEL      an instance and its class
  script LABEL                       a script whose init method is LABEL
  trait class MN slot N class NAME   a class trait of the last script

MN is a qualified name: package::name (an empty package is the public one).
Strings are in double quotes without escapes.
"""
import argparse
import shlex
import struct
import sys


class AsmError(Exception):
    pass


def u30(value):
    if value < 0 or value >= 1 << 30:
        raise AsmError("u30 out of range: %d" % value)
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


class Pool:
    """The constant pool: strings, namespaces and qualified names."""

    def __init__(self):
        self.strings = []
        self.namespaces = []
        self.multinames = []

    @staticmethod
    def _index(table, key):
        if key not in table:
            table.append(key)
        return table.index(key) + 1

    def string(self, text):
        return self._index(self.strings, text)

    def namespace(self, kind, name):
        return self._index(self.namespaces, (kind, self.string(name)))

    def qname(self, text):
        if "::" not in text:
            raise AsmError("qualified name expected: %s" % text)
        package, name = text.rsplit("::", 1)
        return self._index(self.multinames, (0x07, self.namespace(0x16, package), self.string(name)))

    def encode(self):
        out = bytearray()
        out += u30(0) + u30(0) + u30(0)  # ints, uints, doubles
        out += u30(len(self.strings) + 1)
        for text in self.strings:
            data = text.encode("utf-8")
            out += u30(len(data)) + data
        out += u30(len(self.namespaces) + 1)
        for kind, name in self.namespaces:
            out += bytes([kind]) + u30(name)
        out += u30(0)  # namespace sets
        out += u30(len(self.multinames) + 1)
        for kind, ns, name in self.multinames:
            out += bytes([kind]) + u30(ns) + u30(name)
        return bytes(out)


# Opcode and operand kinds: mn a qualified name, str a string, u30 and u8
# numbers, class a class of the listing.
OPCODES = {
    "getlocal0": (0xD0, []),
    "getlocal1": (0xD1, []),
    "pushscope": (0x30, []),
    "popscope": (0x1D, []),
    "pop": (0x29, []),
    "dup": (0x2A, []),
    "returnvoid": (0x47, []),
    "pushnull": (0x20, []),
    "pushtrue": (0x26, []),
    "constructsuper": (0x49, ["u30"]),
    "findpropstrict": (0x5D, ["mn"]),
    "findproperty": (0x5E, ["mn"]),
    "getlex": (0x60, ["mn"]),
    "getproperty": (0x66, ["mn"]),
    "setproperty": (0x61, ["mn"]),
    "initproperty": (0x68, ["mn"]),
    "callproperty": (0x46, ["mn", "u30"]),
    "callpropvoid": (0x4F, ["mn", "u30"]),
    "constructprop": (0x4A, ["mn", "u30"]),
    "pushstring": (0x2C, ["str"]),
    "pushbyte": (0x24, ["u8"]),
    "getscopeobject": (0x65, ["u8"]),
    "newclass": (0x58, ["class"]),
}


class Assembler:
    def __init__(self):
        self.pool = Pool()
        self.methods = []  # (label, params)
        self.bodies = []   # (label, maxstack, locals, init, max, code)
        self.classes = []  # dicts
        self.scripts = []  # (label, traits)

    def method_index(self, label):
        for i, (name, _) in enumerate(self.methods):
            if name == label:
                return i
        raise AsmError("unknown method %s" % label)

    def class_index(self, name):
        for i, c in enumerate(self.classes):
            if c["id"] == name:
                return i
        raise AsmError("unknown class %s" % name)

    def parse(self, text):
        lines = text.splitlines()
        i = 0
        while i < len(lines):
            words = shlex.split(lines[i], comments=True)
            i += 1
            if not words:
                continue
            head = words[0]
            opts = dict(zip(words[2::2], words[3::2])) if len(words) > 2 else {}
            if head == "method":
                self.methods.append((words[1], int(opts.get("params", 0))))
            elif head == "body":
                scope = words[words.index("scope") + 1:words.index("scope") + 3]
                code = []
                while True:
                    if i >= len(lines):
                        raise AsmError("body %s has no end" % words[1])
                    inner = shlex.split(lines[i], comments=True)
                    i += 1
                    if inner == ["end"]:
                        break
                    if inner:
                        code.append(inner)
                self.bodies.append((words[1], int(opts["maxstack"]), int(opts["locals"]), int(scope[0]),
                                    int(scope[1]), code))
            elif head == "class":
                self.classes.append({"id": words[1], "name": opts["name"], "super": opts["super"],
                                     "flags": opts.get("flags", ""), "protectedns": opts.get("protectedns"),
                                     "iinit": opts["iinit"], "cinit": opts["cinit"]})
            elif head == "script":
                self.scripts.append((words[1], []))
            elif head == "trait":
                if not self.scripts or words[1] != "class":
                    raise AsmError("a class trait of a script expected: %s" % lines[i - 1])
                self.scripts[-1][1].append((words[2], int(words[4]), words[6]))
            else:
                raise AsmError("unknown line: %s" % lines[i - 1])

    def instruction(self, words):
        if words[0] not in OPCODES:
            raise AsmError("unknown instruction %s" % words[0])
        opcode, kinds = OPCODES[words[0]]
        if len(words) - 1 != len(kinds):
            raise AsmError("%s takes %d operands" % (words[0], len(kinds)))
        out = bytearray([opcode])
        for kind, operand in zip(kinds, words[1:]):
            if kind == "mn":
                out += u30(self.pool.qname(operand))
            elif kind == "str":
                out += u30(self.pool.string(operand))
            elif kind == "u30":
                out += u30(int(operand))
            elif kind == "u8":
                value = int(operand)
                if not 0 <= value <= 255:
                    raise AsmError("byte out of range: %s" % operand)
                out.append(value)
            elif kind == "class":
                out += u30(self.class_index(operand))
        return bytes(out)

    def encode(self):
        # Names are entered into the pool in a fixed order, so the same
        # listing always gives the same bytes.
        bodies = bytearray(u30(len(self.bodies)))
        for label, maxstack, locals_, init, max_, code in self.bodies:
            data = b"".join(self.instruction(words) for words in code)
            bodies += u30(self.method_index(label)) + u30(maxstack) + u30(locals_) + u30(init) + u30(max_)
            bodies += u30(len(data)) + data + u30(0) + u30(0)
        classes = bytearray(u30(len(self.classes)))
        for c in self.classes:
            flags = 0
            for flag in filter(None, c["flags"].split(",")):
                flags |= {"sealed": 0x01, "final": 0x02, "interface": 0x04, "protectedns": 0x08}[flag]
            classes += u30(self.pool.qname(c["name"])) + u30(self.pool.qname(c["super"])) + bytes([flags])
            if flags & 0x08:
                classes += u30(self.pool.namespace(0x18, c["protectedns"] or ""))
            classes += u30(0) + u30(self.method_index(c["iinit"])) + u30(0)
        for c in self.classes:
            classes += u30(self.method_index(c["cinit"])) + u30(0)
        scripts = bytearray(u30(len(self.scripts)))
        for label, traits in self.scripts:
            scripts += u30(self.method_index(label)) + u30(len(traits))
            for name, slot, cls in traits:
                scripts += u30(self.pool.qname(name)) + bytes([0x04]) + u30(slot) + u30(self.class_index(cls))
        methods = bytearray(u30(len(self.methods)))
        for _, params in self.methods:
            methods += u30(params) + u30(0) + u30(0) * params + u30(0) + bytes([0])
        out = bytearray(struct.pack("<HH", 16, 46))
        out += self.pool.encode() + methods + u30(0) + classes + scripts + bodies
        return bytes(out)


def doabc_tag(name, abc):
    body = struct.pack("<I", 1) + name.encode("utf-8") + b"\0" + abc
    return struct.pack("<HI", 82 << 6 | 63, len(body)) + body


def cpp_source(data, symbol, listing):
    lines = ["// Generated by scripts/abc_asm.py from %s; do not edit." % listing,
             "#include <cstdint>", "#include <span>", "", "namespace {", "",
             "constexpr uint8_t kBytes[%d] = {" % len(data)]
    for at in range(0, len(data), 16):
        lines.append("    " + ", ".join("0x%02X" % b for b in data[at:at + 16]) + ",")
    lines += ["};", "", "}  // namespace", ""]
    namespace, _, name = symbol.rpartition("::")
    if namespace:
        lines.append("namespace %s {" % namespace)
    lines.append("extern const std::span<const uint8_t> %s;" % name)
    lines.append("const std::span<const uint8_t> %s(kBytes);" % name)
    if namespace:
        lines.append("}  // namespace %s" % namespace)
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("listing")
    parser.add_argument("--doabc", metavar="NAME", help="wrap the block in a DoABC tag of this name")
    parser.add_argument("--bin", metavar="FILE")
    parser.add_argument("--cpp", metavar="FILE")
    parser.add_argument("--symbol", default="mEncodeSetupCommand")
    args = parser.parse_args()
    try:
        with open(args.listing, encoding="utf-8") as f:
            assembler = Assembler()
            assembler.parse(f.read())
        data = assembler.encode()
    except (AsmError, KeyError, ValueError, IndexError) as error:
        print("%s: %s" % (args.listing, error), file=sys.stderr)
        return 1
    if args.doabc is not None:
        data = doabc_tag(args.doabc, data)
    if args.bin:
        with open(args.bin, "wb") as f:
            f.write(data)
    if args.cpp:
        text = cpp_source(data, args.symbol, args.listing.split("/")[-1])
        try:
            with open(args.cpp, encoding="utf-8") as f:
                if f.read() == text:
                    return 0
        except OSError:
            pass
        with open(args.cpp, "w", encoding="utf-8") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
