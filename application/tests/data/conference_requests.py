"""Decodes the requests of the conference-command protocol with struct alone.

Input: a file of packages, each a little-endian u32 length and the
package's bytes (6-byte big-endian object id, then the call's payload).
Output: one line per package, the call number and its arguments in the
form the tests write (H handle, N number, F flag, T text in hex, L handle
list, B memory block, records in braces, members in member order).
"""
import struct
import sys


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, n):
        if self.at + n > len(self.data):
            raise ValueError("payload ends early")
        out = self.data[self.at:self.at + n]
        self.at += n
        return out

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def i16(self):
        return struct.unpack("<h", self.take(2))[0]

    def handle(self):
        return "H%d.%d" % struct.unpack("<II", self.take(8))

    def number(self):
        return "N%d" % self.u32()

    def flag(self):
        return "F%d" % (1 if self.take(1)[0] else 0)

    def text(self):
        return "T" + self.take(self.u32()).hex()

    def block(self):
        data = self.take(self.i16())
        return "B" + data.hex() + "/" + self.take(self.u32()).hex()

    def settings(self):
        texts = [self.text() for _ in range(4)]
        numbers = [self.number() for _ in range(5)]
        tail = [self.text(), self.text()]
        # the connection kind does not travel
        return "{ " + " ".join(texts + numbers + ["N0"] + tail) + " }"

    def user(self):
        head = [self.handle(), self.text(), self.text()] + [self.number() for _ in range(6)]
        custom_xml = self.text()
        extra = [self.handle(), self.text()]
        return "{ " + " ".join(head + extra + [custom_xml]) + " }"


# call number: argument readers in payload order
REQUESTS = {
    0: ["settings", "user"],
    2: ["number", "flag"],
    5: [],
    7: [],
    8: ["text", "handle", "flag"],
    12: ["handle", "number"],
    13: ["handle", "text", "number", "handle"],
    18: ["handle", "number"],
    19: ["handle", "handle", "handle"],
    20: ["handle", "handle", "handle"],
    21: ["handle", "handle", "flag"],
    23: ["handle", "handle"],
    32: [],
    36: ["handle", "block"],
}
for one_handle in (9, 10, 15, 16, 22, 24, 25, 26, 27, 28, 30, 34, 38):
    REQUESTS[one_handle] = ["handle"]


def main(path):
    data = open(path, "rb").read()
    at = 0
    while at < len(data):
        (length,) = struct.unpack_from("<I", data, at)
        package = data[at + 4:at + 4 + length]
        at += 4 + length
        object_id = int.from_bytes(package[:6], "big")
        number = object_id - 1
        reader = Reader(package[6:])
        fields = [str(number)] + [getattr(reader, kind)() for kind in REQUESTS[number]]
        if reader.at != len(reader.data):
            raise ValueError("bytes left after call %d" % number)
        print(" ".join(fields))


if __name__ == "__main__":
    main(sys.argv[1])
