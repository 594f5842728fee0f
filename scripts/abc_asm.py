#!/usr/bin/env python3
"""The project's ActionScript 3 byte-code assembler.

Reads a listing (see service_layer/src/flash/SetupCode.abcasm for the form)
and writes the ABC block, optionally wrapped in a complete DoABC tag, as raw
bytes (--bin) or as a C++ source defining a std::span over them (--cpp), or
a whole movie (--swf) whose document class the listing defines.

Listing lines (# starts a comment):
  method LABEL [params N]            a method signature, no parameter types
  body LABEL maxstack N locals N scope INIT MAX
    OPCODE OPERANDS...               one instruction per line
    NAME:                            a branch target (assembled as OP_label)
    reg NAME N                       names local register N within the body
    MACRO ARGS...                    a macro's lines, see below
  end
  class NAME name MN super MN [flags sealed,protectedns] [protectedns "ns"]
        iinit LABEL cinit LABEL      an instance and its class
  itrait slot MN                     a variable of the last class's instances
  itrait method MN LABEL             a method of the last class's instances
  script LABEL                       a script whose init method is LABEL
  trait class MN slot N class NAME   a class trait of the last script
  macro NAME PARAM...                lines up to "endmacro" replace NAME ARGS
  endmacro                           in bodies; %PARAM is the argument and
                                     %@ a number of its own for every use

MN is a qualified name: package::name (an empty package is the public one);
.name is a name in the public or the builtin AS3 namespace, found at run
time (what untyped code calls, String and Array methods among them), and []
takes the name from the stack (obj[key]). Strings are in double quotes
without escapes; numbers of pushint, pushuint and pushdouble go to the
constant pool. Branch operands are target names.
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
    return u32(value)


def u32(value):
    """A variable-length 32-bit value (ints are written as their two's
    complement bits)."""
    value &= 0xFFFFFFFF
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
        self.ints = []
        self.uints = []
        self.doubles = []
        self.nssets = []

    @staticmethod
    def _index(table, key):
        if key not in table:
            table.append(key)
        return table.index(key) + 1

    def string(self, text):
        return self._index(self.strings, text)

    def namespace(self, kind, name):
        return self._index(self.namespaces, (kind, self.string(name)))

    def open_nsset(self):
        public = self.namespace(0x16, "")
        builtin = self.namespace(0x08, "http://adobe.com/AS3/2006/builtin")
        return self._index(self.nssets, (public, builtin))

    def name(self, text):
        """Any name operand: a qualified name, a run-time .name or []."""
        if text == "[]":
            return self._index(self.multinames, (0x1B, self.open_nsset()))
        if text.startswith(".") and len(text) > 1:
            return self._index(self.multinames, (0x09, self.string(text[1:]), self.open_nsset()))
        return self.qname(text)

    def integer(self, value):
        if not -(1 << 31) <= value < 1 << 31:
            raise AsmError("int out of range: %d" % value)
        return self._index(self.ints, value)

    def unsigned(self, value):
        if not 0 <= value < 1 << 32:
            raise AsmError("uint out of range: %d" % value)
        return self._index(self.uints, value)

    def double(self, value):
        return self._index(self.doubles, value)

    def qname(self, text):
        if "::" not in text:
            raise AsmError("qualified name expected: %s" % text)
        package, name = text.rsplit("::", 1)
        return self._index(self.multinames, (0x07, self.namespace(0x16, package), self.string(name)))

    def encode(self):
        out = bytearray()
        out += self._count(self.ints)
        for value in self.ints:
            out += u32(value)
        out += self._count(self.uints)
        for value in self.uints:
            out += u32(value)
        out += self._count(self.doubles)
        for value in self.doubles:
            out += struct.pack("<d", value)
        out += u30(len(self.strings) + 1)
        for text in self.strings:
            data = text.encode("utf-8")
            out += u30(len(data)) + data
        out += u30(len(self.namespaces) + 1)
        for kind, name in self.namespaces:
            out += bytes([kind]) + u30(name)
        out += self._count(self.nssets)
        for nsset in self.nssets:
            out += u30(len(nsset)) + b"".join(u30(ns) for ns in nsset)
        out += u30(len(self.multinames) + 1)
        for kind, *fields in self.multinames:
            out += bytes([kind]) + b"".join(u30(field) for field in fields)
        return bytes(out)

    @staticmethod
    def _count(table):
        # an empty table is written as count 0, as the format allows
        return u30(len(table) + 1) if table else u30(0)


# Opcode and operand kinds: mn a name (see above), str a string, u30 and u8
# numbers, reg a local register (number or reg name), int, uint and double
# pool constants, target a branch target, class a class of the listing.
OPCODES = {
    "getlocal0": (0xD0, []),
    "getlocal1": (0xD1, []),
    "getlocal2": (0xD2, []),
    "getlocal3": (0xD3, []),
    "setlocal1": (0xD5, []),
    "setlocal2": (0xD6, []),
    "setlocal3": (0xD7, []),
    "getlocal": (0x62, ["reg"]),
    "setlocal": (0x63, ["reg"]),
    "kill": (0x08, ["reg"]),
    "inclocal_i": (0xC2, ["reg"]),
    "declocal_i": (0xC3, ["reg"]),
    "pushscope": (0x30, []),
    "popscope": (0x1D, []),
    "pop": (0x29, []),
    "dup": (0x2A, []),
    "swap": (0x2B, []),
    "returnvoid": (0x47, []),
    "returnvalue": (0x48, []),
    "pushnull": (0x20, []),
    "pushundefined": (0x21, []),
    "pushtrue": (0x26, []),
    "pushfalse": (0x27, []),
    "pushint": (0x2D, ["int"]),
    "pushuint": (0x2E, ["uint"]),
    "pushdouble": (0x2F, ["double"]),
    "constructsuper": (0x49, ["u30"]),
    "construct": (0x42, ["u30"]),
    "findpropstrict": (0x5D, ["mn"]),
    "findproperty": (0x5E, ["mn"]),
    "getlex": (0x60, ["mn"]),
    "getproperty": (0x66, ["mn"]),
    "setproperty": (0x61, ["mn"]),
    "initproperty": (0x68, ["mn"]),
    "deleteproperty": (0x6A, ["mn"]),
    "callproperty": (0x46, ["mn", "u30"]),
    "callpropvoid": (0x4F, ["mn", "u30"]),
    "constructprop": (0x4A, ["mn", "u30"]),
    "newobject": (0x55, ["u30"]),
    "newarray": (0x56, ["u30"]),
    "pushstring": (0x2C, ["str"]),
    "pushbyte": (0x24, ["u8"]),
    "getscopeobject": (0x65, ["u8"]),
    "newclass": (0x58, ["class"]),
    "add": (0xA0, []),
    "subtract": (0xA1, []),
    "multiply": (0xA2, []),
    "divide": (0xA3, []),
    "add_i": (0xC5, []),
    "subtract_i": (0xC6, []),
    "increment_i": (0xC0, []),
    "decrement_i": (0xC1, []),
    "bitand": (0xA8, []),
    "lshift": (0xA5, []),
    "rshift": (0xA6, []),
    "equals": (0xAB, []),
    "strictequals": (0xAC, []),
    "lessthan": (0xAD, []),
    "not": (0x96, []),
    "convert_s": (0x70, []),
    "convert_i": (0x73, []),
    "convert_u": (0x74, []),
    "convert_d": (0x75, []),
    "coerce_a": (0x82, []),
    "label": (0x09, []),
    "jump": (0x10, ["target"]),
    "iftrue": (0x11, ["target"]),
    "iffalse": (0x12, ["target"]),
    "ifeq": (0x13, ["target"]),
    "ifne": (0x14, ["target"]),
    "iflt": (0x15, ["target"]),
    "ifle": (0x16, ["target"]),
    "ifgt": (0x17, ["target"]),
    "ifge": (0x18, ["target"]),
    "ifstricteq": (0x19, ["target"]),
    "ifstrictne": (0x1A, ["target"]),
}


class Assembler:
    def __init__(self):
        self.pool = Pool()
        self.methods = []  # (label, params)
        self.bodies = []   # (label, maxstack, locals, init, max, code)
        self.classes = []  # dicts
        self.scripts = []  # (label, traits)
        self.macros = {}   # name: (params, lines)
        self.uses = 0      # macro uses so far, for %@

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
                                    int(scope[1]), self.expand(code)))
            elif head == "macro":
                body = []
                while True:
                    if i >= len(lines):
                        raise AsmError("macro %s has no endmacro" % words[1])
                    inner = shlex.split(lines[i], comments=True, posix=False)
                    i += 1
                    if inner == ["endmacro"]:
                        break
                    if inner:
                        body.append(inner)
                self.macros[words[1]] = (words[2:], body)
            elif head == "class":
                self.classes.append({"id": words[1], "name": opts["name"], "super": opts["super"],
                                     "flags": opts.get("flags", ""), "protectedns": opts.get("protectedns"),
                                     "iinit": opts["iinit"], "cinit": opts["cinit"], "traits": []})
            elif head == "itrait":
                if not self.classes or words[1] not in ("slot", "method") or len(words) != (3 if words[1] == "slot" else 4):
                    raise AsmError("an instance trait of a class expected: %s" % lines[i - 1])
                self.classes[-1]["traits"].append(tuple(words[1:]))
            elif head == "script":
                self.scripts.append((words[1], []))
            elif head == "trait":
                if not self.scripts or words[1] != "class":
                    raise AsmError("a class trait of a script expected: %s" % lines[i - 1])
                self.scripts[-1][1].append((words[2], int(words[4]), words[6]))
            else:
                raise AsmError("unknown line: %s" % lines[i - 1])

    def expand(self, code, depth=0):
        """Replaces macro uses by their lines, arguments and %@ filled in."""
        if depth > 16:
            raise AsmError("macros nest too deep")
        out = []
        for words in code:
            if words[0] not in self.macros:
                out.append(words)
                continue
            params, body = self.macros[words[0]]
            if len(words) - 1 != len(params):
                raise AsmError("macro %s takes %d arguments" % (words[0], len(params)))
            self.uses += 1
            inner = []
            for line in body:
                text = " ".join(line).replace("%@", str(self.uses))
                for param, arg in sorted(zip(params, words[1:]), key=lambda pair: -len(pair[0])):
                    text = text.replace("%" + param, shlex.quote(arg) if arg != shlex.quote(arg) else arg)
                inner.append(shlex.split(text))
            out += self.expand(inner, depth + 1)
        return out

    def instruction(self, words, regs, targets=None, at=0):
        if words[0] not in OPCODES:
            raise AsmError("unknown instruction %s" % words[0])
        opcode, kinds = OPCODES[words[0]]
        if len(words) - 1 != len(kinds):
            raise AsmError("%s takes %d operands" % (words[0], len(kinds)))
        out = bytearray([opcode])
        for kind, operand in zip(kinds, words[1:]):
            if kind == "mn":
                out += u30(self.pool.name(operand))
            elif kind == "str":
                out += u30(self.pool.string(operand))
            elif kind == "u30":
                out += u30(int(operand))
            elif kind == "reg":
                out += u30(regs[operand] if operand in regs else int(operand))
            elif kind == "int":
                out += u30(self.pool.integer(int(operand, 0)))
            elif kind == "uint":
                out += u30(self.pool.unsigned(int(operand, 0)))
            elif kind == "double":
                out += u30(self.pool.double(float(operand)))
            elif kind == "target":
                # "name" or "name:"; the offset counts from the end of this
                # 4-byte instruction
                operand = operand[:-1] if operand.endswith(":") else operand
                if targets is not None and operand not in targets:
                    raise AsmError("unknown target %s" % operand)
                offset = 0 if targets is None else targets[operand] - (at + 4)
                out += struct.pack("<i", offset)[:3]
            elif kind == "u8":
                value = int(operand)
                if not 0 <= value <= 255:
                    raise AsmError("byte out of range: %s" % operand)
                out.append(value)
            elif kind == "class":
                out += u30(self.class_index(operand))
        return bytes(out)

    def assemble(self, label, code):
        """The code of one body: registers named, targets placed, branches
        resolved in a second pass (every branch is four bytes)."""
        regs = {}
        steps = []
        for words in code:
            if words[0] == "reg" and len(words) == 3:
                regs[words[1]] = int(words[2])
            elif len(words) == 1 and words[0].endswith(":"):
                steps.append(("target", words[0][:-1]))
            else:
                steps.append(("op", words))
        targets = {}
        at = 0
        for kind, item in steps:
            if kind == "target":
                if item in targets:
                    raise AsmError("target %s twice in %s" % (item, label))
                targets[item] = at
                at += 1
            else:
                at += len(self.instruction(item, regs))
        data = bytearray()
        for kind, item in steps:
            if kind == "target":
                data.append(OPCODES["label"][0])
            else:
                data += self.instruction(item, regs, targets, len(data))
        return bytes(data)

    def encode(self):
        # Names are entered into the pool in a fixed order, so the same
        # listing always gives the same bytes.
        bodies = bytearray(u30(len(self.bodies)))
        for label, maxstack, locals_, init, max_, code in self.bodies:
            data = self.assemble(label, code)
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
            classes += u30(0) + u30(self.method_index(c["iinit"])) + u30(len(c["traits"]))
            slot = 0
            for trait in c["traits"]:
                if trait[0] == "slot":
                    slot += 1
                    classes += u30(self.pool.qname(trait[1])) + bytes([0x00]) + u30(slot) + u30(0) + u30(0)
                else:
                    classes += u30(self.pool.qname(trait[1])) + bytes([0x01]) + u30(0) + u30(self.method_index(trait[2]))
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


def rect_record(width, height):
    """The stage rectangle in twips, bit-packed with the fewest bits."""
    values = [0, width * 20, 0, height * 20]
    bits = max(v.bit_length() for v in values) + 1
    packed = 5 + 4 * bits
    number = bits
    for v in values:
        number = number << bits | v
    size = (packed + 7) // 8
    return (number << (size * 8 - packed)).to_bytes(size, "big")


def swf_movie(doabc, document, width, height, rate):
    """An uncompressed movie of version 10 and one frame: its ActionScript 3
    block and the document class bound to the main timeline."""
    def tag(code, body):
        if len(body) < 63:
            return struct.pack("<H", code << 6 | len(body)) + body
        return struct.pack("<HI", code << 6 | 63, len(body)) + body
    body = rect_record(width, height) + struct.pack("<HH", int(rate * 256) & 0xFFFF, 1)
    body += tag(69, struct.pack("<I", 0x08))             # FileAttributes: ActionScript 3
    body += tag(9, bytes([0xFF, 0xFF, 0xFF]))            # SetBackgroundColor: white
    body += doabc
    body += tag(76, struct.pack("<HH", 1, 0) + document.encode("utf-8") + b"\0")  # SymbolClass
    body += tag(1, b"") + tag(0, b"")                    # ShowFrame, End
    return b"FWS" + bytes([10]) + struct.pack("<I", 8 + len(body)) + body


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
    parser.add_argument("--swf", metavar="FILE", help="write a movie of the block (needs --doabc and --document)")
    parser.add_argument("--document", metavar="CLASS", help="the movie's document class")
    parser.add_argument("--stage", metavar="WxH", default="550x400", help="the movie's stage size in pixels")
    parser.add_argument("--rate", metavar="FPS", type=float, default=12, help="the movie's frame rate")
    args = parser.parse_args()
    if args.swf and (args.doabc is None or not args.document):
        parser.error("--swf needs --doabc and --document")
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
    if args.swf:
        width, _, height = args.stage.partition("x")
        with open(args.swf, "wb") as f:
            f.write(swf_movie(data, args.document, int(width), int(height), args.rate))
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
