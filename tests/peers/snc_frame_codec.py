#!/usr/bin/env python3
"""SNC frames written from the frame tables alone, to check SNC's own writer
and reader both ways.

  snc_frame_codec.py encode < lines   each line "TYPE FLAGS MECH VERSION EXT TOKEN DATA"
                                      -> one frame in hex per line
  snc_frame_codec.py decode < lines   each line one frame in hex
                                      -> "TYPE VERSION HLEN MECH FLAGS BITMAP EXT TOKEN DATA"

EXT is "-" or comma-separated "slot=hex" fields in slot order; TOKEN and DATA
are hex or "-" for none. Every number is decimal. A frame the decoder cannot
read gives "BAD".
"""
import struct
import sys

MAGIC = b"SNCFRAME"
HEADER = struct.Struct(">8sBBHIIHH")  # magic, type, version, hlen, tlen, dlen, mech, flags


def unhex(text):
    return b"" if text == "-" else bytes.fromhex(text)


def encode(line):
    ftype, flags, mech, version, ext, token, data = line.split()
    fields = {}
    if ext != "-":
        for item in ext.split(","):
            slot, value = item.split("=")
            fields[int(slot)] = unhex(value) if value else b""
    extension = b""
    if fields:
        bitmap = 0
        body = b""
        for slot in sorted(fields):
            bitmap |= 1 << slot
            body += struct.pack(">H", len(fields[slot])) + fields[slot]
        extension = struct.pack(">I", bitmap) + body
    token, data = unhex(token), unhex(data)
    head = HEADER.pack(MAGIC, int(ftype), int(version), HEADER.size + len(extension), len(token),
                       len(data), int(mech), int(flags))
    return (head + extension + token + data).hex()


def decode(line):
    frame = bytes.fromhex(line)
    if len(frame) < HEADER.size:
        return "BAD"
    magic, ftype, version, hlen, tlen, dlen, mech, flags = HEADER.unpack_from(frame)
    if magic != MAGIC or hlen < HEADER.size or hlen + tlen + dlen > len(frame):
        return "BAD"
    ext = frame[HEADER.size:hlen]
    bitmap, fields = 0, []
    if ext:
        (bitmap,) = struct.unpack_from(">I", ext)
        pos = 4
        for slot in range(8):
            if bitmap & (1 << slot):
                (n,) = struct.unpack_from(">H", ext, pos)
                fields.append("%d=%s" % (slot, ext[pos + 2:pos + 2 + n].hex()))
                pos += 2 + n
        if pos != len(ext):
            return "BAD"
    token = frame[hlen:hlen + tlen]
    data = frame[hlen + tlen:hlen + tlen + dlen]
    return "%d %d %d %d %d %d %s %s %s" % (ftype, version, hlen, mech, flags, bitmap,
                                           ",".join(fields) or "-", token.hex() or "-",
                                           data.hex() or "-")


def main():
    step = encode if sys.argv[1] == "encode" else decode
    for line in sys.stdin:
        line = line.strip()
        if line:
            print(step(line))


if __name__ == "__main__":
    main()
