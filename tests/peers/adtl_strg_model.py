#!/usr/bin/env python3
"""A slot model of the message server's storage area, written from the byte
and slot rules of the store (not from the C++ code): three tables of named
entries with their peeks, growth by 200 slots, group records in short-text
slots 0 to 99, read-alls with a position-and-count frame, long texts in
pieces of 70, 70 and 60 characters, and the executor's one reply record per
handler call with the opcode-21 converters applied to request and reply.

Commands on standard input, one per line; answers on standard output:
  init I T L      the area is set up afresh     -> "ok RC"
  free            no area                       -> "ok"
  rq SEC HEX      one request record's 100 data bytes through the executor
                  -> one line "SERIAL ERRNUM HEX" per reply record, then "end"
  state           -> "none" or "INT_MAX INT_PEEK TEXT_MAX TEXT_PEEK LTEXT_MAX LTEXT_PEEK"
  ip HEX          the text of a 4- or 16-byte address by Python's ipaddress
                  (an IPv4-mapped address as its dotted IPv4 part)
"""
import ipaddress
import struct
import sys

BLANKS = b" " * 100
LG = b"LG_EYECAT"
NAME = slice(4, 24)


def be(b, off):
    return struct.unpack(">i", b[off:off + 4])[0]


class Slot:
    def __init__(self, size):
        self.name = bytes(20)
        self.value = bytearray(size)   # new memory is zero-filled

    def used(self):
        return self.name[0] != 0


class Area:
    def __init__(self, i, t, l):
        if t <= 99:
            t += 100
        self.tabs = {
            "I": [Slot(40) for _ in range(i)],
            "C": [Slot(40) for _ in range(t)],
            "L": [Slot(200) for _ in range(l)],
        }
        self.peek = {"I": 0, "C": 0, "L": 0}

    def max(self, k):
        return len(self.tabs[k])

    def find(self, k, name):
        for i in range(self.peek[k]):
            s = self.tabs[k][i]
            if s.used() and s.name == name:
                return i
        return -1

    def next_used(self, k, start):
        for i in range(max(start, 0), self.peek[k]):
            if self.tabs[k][i].used():
                return i
        return -1

    def repeek(self, k):
        p = self.max(k)
        while p > 0 and not self.tabs[k][p - 1].used():
            p -= 1
        self.peek[k] = p

    def take_slot(self, k, name, start, grows):
        """A slot for a new entry: the first free one from start, else 200
        new ones (when the table grows). -1 when there is none."""
        for i in range(start, self.max(k)):
            if not self.tabs[k][i].used():
                break
        else:
            if not grows:
                return -1
            i = self.max(k)
            size = 200 if k == "L" else 40
            self.tabs[k].extend(Slot(size) for _ in range(200))
        self.tabs[k][i].name = name
        if i >= self.peek[k]:
            self.peek[k] = i + 1
        return i


class Store:
    def __init__(self):
        self.area = None
        self.cur = {}

    # -- table writes ------------------------------------------------------
    def write_i(self, rq, create):
        a, name = self.area, bytes(rq[NAME])
        if name[0] == 0:
            return 2
        i = a.find("I", name)
        if i >= 0 and create:
            return 5
        if i < 0:
            i = a.take_slot("I", name, 0, True)
        a.tabs["I"][i].value = bytearray(rq[24:64])
        return 0

    def write_c(self, rq, create):
        a, name = self.area, bytes(rq[NAME])
        if name[0] == 0:
            return 2
        i = a.find("C", name)
        if i >= 0 and create:
            return 5
        if i < 0:
            i = a.take_slot("C", name, 0 if rq[24:33] == LG else 100, True)
        a.tabs["C"][i].value = bytearray(rq[24:64])
        return 0

    def write_lc(self, rq, create):
        a, name = self.area, bytes(rq[NAME])
        if name[0] == 0:
            return 2
        off, ln = rq[2], rq[3]
        if off > 200 or ln > 76:
            return 8
        i = a.find("L", name)
        if i >= 0 and create:
            return 5
        if i < 0:
            i = a.take_slot("L", name, 0, False)
            if i < 0:
                return 8
        v = a.tabs["L"][i].value
        n = min(ln, 200 - off)
        v[off:200] = b" " * (200 - off)
        v[off:off + n] = rq[24:24 + n]
        return 0

    def delete(self, k, rq):
        a = self.area
        i = a.find(k, bytes(rq[NAME]))
        if i < 0:
            return 4
        a.tabs[k][i].name = bytes(20)
        a.repeek(k)
        return 0

    # -- answers -----------------------------------------------------------
    def put(self, k, ans, slot):
        ans[NAME] = slot.name
        if k == "I":
            ans[24:64] = slot.value
        else:
            ans[24:64] = slot.value[:40]

    def put_piece(self, ans, slot):
        off, ln = ans[2], ans[3]
        ans[NAME] = slot.name
        ans[24:100] = b" " * 76
        ans[24:24 + ln] = slot.value[off:off + ln]

    def piece_len(self, off):
        return 60 if off >= 140 else 70

    def readall_kind(self, k, code, ans, state):
        c, a = self.cur, self.area
        if c["idx"] < 0 or c["idx"] > a.max(k):
            return 2, False
        ans[0] = code
        while state["pass"] > 0:
            i = a.next_used(k, c["idx"])
            if i < 0:
                break
            self.put(k, ans, a.tabs[k][i])
            c["idx"] = i + 1
            state["pass"] -= 1
            if c["idx"] >= a.peek[k]:
                break
        i = a.next_used(k, c["idx"])
        if i >= 0:
            self.put(k, ans, a.tabs[k][i])
            c["idx"], rc = i, 0
        else:
            c["idx"], rc = a.max(k), 4
        if c["idx"] < a.peek[k]:
            c["idx"] += 1
            c["filled"] += 1
            full = c["max"] > 0 and c["filled"] >= c["max"]
            state["more"] = 3 if full else 2
            return rc, False
        return rc, True

    def readall_long(self, ans, state):
        c, a = self.cur, self.area
        if c["idx"] < 0 or c["idx"] >= a.max("L"):
            return 2
        ans[0] = 23
        while state["pass"] > 0:
            i = a.next_used("L", c["idx"])
            if i < 0:
                break
            c["idx"] = i + 1
            state["pass"] -= 1
            if c["idx"] >= a.peek["L"]:
                break
        i = a.next_used("L", c["idx"])
        ans[2], ans[3] = c["voff"], self.piece_len(c["voff"])
        if i < 0:
            c["idx"], c["voff"] = a.max("L"), 0
            return 4
        c["idx"] = i
        self.put_piece(ans, a.tabs["L"][i])
        c["filled"] += 1
        if c["voff"] < 140:
            c["voff"] += 70
            state["more"] = 2
            return 0
        c["voff"] = 0
        c["idx"] += 1
        full = c["max"] > 0 and c["filled"] >= c["max"]
        state["more"] = 3 if full else 2
        return 0

    def readall(self, ans, state):
        c = self.cur
        every = c["rq"] in (10, 20)
        if c["type"] in (11, 15):
            rc, done = self.readall_kind("I", 21, ans, state)
            if not done or not every:
                return rc
            c["idx"], c["type"] = 0, 12
        if c["type"] in (12, 16):
            rc, done = self.readall_kind("C", 22, ans, state)
            if not done or not every:
                return rc
            c["idx"], c["type"] = 0, 13
        return self.readall_long(ans, state)

    def start(self, rq):
        c = self.cur
        code = rq[0]
        c.update(rq=code, type=code, idx=rq[2], voff=0)
        framed_code = code in (15, 16, 17, 20)
        if framed_code and be(rq, 24) == 7353 and be(rq, 36) == 7353:
            count = be(rq, 32) & 0xFFFFFFFF
            c["max"] = 290 if count > 290 else count
            c["filled"] = 0
            return be(rq, 28)
        if 10 <= code <= 13 or framed_code:
            c["max"], c["filled"] = 90, 0
        return 0

    def call(self, rq, more, sec):
        """One handler call: (result, answer, more)."""
        if self.area is None:
            self.area = Area(200, 200, 0)
        ans = bytearray(BLANKS)
        state = {"pass": self.start(rq) if more == 1 else 0, "more": 3}
        c = self.cur
        if c["rq"] == 90:
            return (9 if sec == 1 else 0), ans, 3
        if c["rq"] in (10, 20) and c["type"] in (10, 20):
            c["type"] = 11
        ans[:] = rq
        if c["type"] in (11, 12, 13, 15, 16, 17):
            rc = self.readall(ans, state)
            return rc, ans, state["more"]
        rc = self.single(rq, ans, state, sec)
        return rc, ans, state["more"]

    def single(self, rq, ans, state, sec):
        a, code, name = self.area, rq[0], bytes(rq[NAME])
        ro = sec == 1
        if code == 21:
            i = a.find("I", name)
            if i < 0:
                return 4
            self.put("I", ans, a.tabs["I"][i])
            return 0
        if code == 22:
            i = a.find("C", name)
            if i < 0:
                return 4
            self.put("C", ans, a.tabs["C"][i])
            return 0
        if code == 23:
            c = self.cur
            ans[2], ans[3] = c["voff"], self.piece_len(c["voff"])
            i = a.find("L", name)
            rc = 4
            if i >= 0:
                self.put_piece(ans, a.tabs["L"][i])
                rc = 0
            if c["voff"] < 140:
                c["voff"] += 70
                state["more"] = 2
            else:
                c["voff"] = 0
            return rc
        writes = {31: (self.write_i, 0), 32: (self.write_c, 0), 33: (self.write_lc, 0),
                  51: (self.write_i, 1), 52: (self.write_c, 1), 53: (self.write_lc, 1)}
        if code in writes:
            fn, create = writes[code]
            return 9 if ro else fn(rq, create)
        dels = {41: "I", 42: "C", 43: "L"}
        if code in dels:
            return 9 if ro else self.delete(dels[code], rq)
        return 1


TEXT_CODES = {12, 13, 22, 23, 32, 33, 42, 43}


def convert(src, to_ext):
    """The opcode-21 converter onto a blank destination record's data."""
    dst = bytearray(BLANKS)
    dst[0:24] = src[0:24]
    code = src[0]
    text = code in TEXT_CODES or (to_ext and code in (52, 53))
    if text and src[24:33] == LG:
        dst[33] = src[33]
        if 1 <= src[33] <= 4:
            dst[24:64] = src[24:64]
        return dst
    dst[24:100] = src[24:100]
    return dst


def main():
    store = Store()
    out = sys.stdout
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        cmd = words[0]
        if cmd == "init":
            store.area = Area(int(words[1]), int(words[2]), int(words[3]))
            out.write("ok 0\n")
        elif cmd == "free":
            store.area = None
            out.write("ok\n")
        elif cmd == "state":
            a = store.area
            if a is None:
                out.write("none\n")
            else:
                out.write(" ".join(str(x) for x in (a.max("I"), a.peek["I"], a.max("C"),
                                                    a.peek["C"], a.max("L"), a.peek["L"])) + "\n")
        elif cmd == "ip":
            raw = bytes.fromhex(words[1])
            addr = ipaddress.ip_address(raw)
            if addr.version == 6 and addr.ipv4_mapped is not None:
                addr = addr.ipv4_mapped
            out.write(str(addr) + "\n")
        elif cmd == "rq":
            sec = int(words[1])
            # Into the block and out of it again, as the executor sees it.
            rq = convert(convert(bytes.fromhex(words[2]), True), False)
            # The reply area holds 295 records; a fuller reply is refused
            # whole (-2).
            more, serial, lines = 1, 0, []
            while True:
                if len(lines) == 295:
                    lines = ["fail -2\n"]
                    break
                rc, ans, more = store.call(rq, more, sec)
                lines.append("%d %d %s\n" % (serial, rc, convert(ans, True).hex()))
                if more != 2:
                    break
                serial = (serial + 1) & 0xFF
            out.write("".join(lines))
            out.write("end\n")
        out.flush()


if __name__ == "__main__":
    main()
