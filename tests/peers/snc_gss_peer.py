#!/usr/bin/env python3
"""An independent SNC peer: frames packed from the frame tables with struct,
context tokens, wrap and MIC from python3-gssapi.

  snc_gss_peer.py accept QOP          acceptor (default keytab credentials)
  snc_gss_peer.py initiate QOP TARGET initiator towards the Kerberos principal TARGET

Messages travel over standard input and output, each as a 4-byte big-endian
length and the bytes. The acceptor answers FR_INIT with FR_ACCEPT (or
FR_ACCEPT_ACK when the mechanism has no token left), then echoes every data
frame protected as it came. The initiator sends FR_INIT until the context
stands, then one 32000-byte block at QOP, reads the echo and answers b"OK"
or b"BAD". Failures go to standard error and end the peer.
"""
import struct
import sys

import gssapi

HDR = struct.Struct(">8sBBHIIHH")  # magic, type, version, hlen, tlen, dlen, mech, flags
FR_INIT, FR_INIT_ACK, FR_ACCEPT, FR_ACCEPT_ACK = 2, 3, 4, 5
FR_DATA_OPEN, FR_DATA_MIC, FR_DATA_WRAP = 7, 8, 9
IDENT = b"python3-gssapi peer"


def frame(ftype, token=b"", data=b"", flags=0):
    return HDR.pack(b"SNCFRAME", ftype, 6, HDR.size, len(token), len(data), 2, flags) + token + data


def parse(raw):
    magic, ftype, _version, hlen, tlen, dlen, _mech, flags = HDR.unpack_from(raw)
    if magic != b"SNCFRAME":
        raise ValueError("not a frame")
    return ftype, flags, raw[hlen:hlen + tlen], raw[hlen + tlen:hlen + tlen + dlen]


def send(raw):
    sys.stdout.buffer.write(struct.pack(">I", len(raw)) + raw)
    sys.stdout.buffer.flush()


def recv():
    head = sys.stdin.buffer.read(4)
    if len(head) < 4:
        sys.exit(0)
    (n,) = struct.unpack(">I", head)
    return sys.stdin.buffer.read(n)


def qop_bits(qop):
    return (qop << 1) | (qop << 3) | (qop << 5)


def protect(ctx, ftype, data):
    if ftype == FR_DATA_WRAP:
        return frame(FR_DATA_WRAP, ctx.wrap(data, True).message)
    if ftype == FR_DATA_MIC:
        return frame(FR_DATA_MIC, ctx.get_signature(data), data)
    return frame(FR_DATA_OPEN, b"", data)


def unprotect(ctx, ftype, token, data):
    if ftype == FR_DATA_WRAP:
        res = ctx.unwrap(token)
        if not res.encrypted:
            raise ValueError("wrapped data without confidentiality")
        return res.message
    if ftype == FR_DATA_MIC:
        ctx.verify_signature(data, token)
    return data


def accept(qop):
    ctx = gssapi.SecurityContext(usage="accept")
    while not ctx.complete:
        ftype, _flags, token, _data = parse(recv())
        if ftype != FR_INIT:
            continue  # INIT_ACK and the like
        out = ctx.step(token)
        if out:
            send(frame(FR_ACCEPT, out, IDENT, qop_bits(qop)))
        else:
            send(frame(FR_ACCEPT_ACK))
    while True:
        ftype, _flags, token, data = parse(recv())
        if ftype in (FR_DATA_OPEN, FR_DATA_MIC, FR_DATA_WRAP):
            send(protect(ctx, ftype, unprotect(ctx, ftype, token, data)))


def initiate(qop, target):
    name = gssapi.Name(target, gssapi.NameType.kerberos_principal)
    flags = [gssapi.RequirementFlag.mutual_authentication, gssapi.RequirementFlag.confidentiality,
             gssapi.RequirementFlag.integrity, gssapi.RequirementFlag.out_of_sequence_detection]
    ctx = gssapi.SecurityContext(name=name, usage="initiate", mech=gssapi.MechType.kerberos, flags=flags)
    token = ctx.step()
    send(frame(FR_INIT, token, IDENT, qop_bits(qop)))
    while not ctx.complete:
        ftype, _flags, token, _data = parse(recv())
        if ftype == FR_ACCEPT:
            out = ctx.step(token)
            if out:
                send(frame(FR_INIT, out, IDENT))
    block = bytes((i * 7 + qop) & 0xFF for i in range(32000))
    send(protect(ctx, FR_DATA_OPEN + qop - 1, block))
    while True:
        ftype, _flags, token, data = parse(recv())
        if ftype in (FR_DATA_OPEN, FR_DATA_MIC, FR_DATA_WRAP):
            echo = unprotect(ctx, ftype, token, data)
            send(b"OK" if echo == block and ftype == FR_DATA_OPEN + qop - 1 else b"BAD")
            return


def main():
    if sys.argv[1] == "accept":
        accept(int(sys.argv[2]))
    else:
        initiate(int(sys.argv[2]), sys.argv[3])


if __name__ == "__main__":
    main()
