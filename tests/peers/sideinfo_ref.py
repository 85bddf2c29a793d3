#!/usr/bin/env python3
"""Reference reader of the side-information file, written from its line
syntax, for differential tests of the library's reader.

One command per line of standard input, one answer line each:

  read PATH DEST ROWS    reads DEST's entry, then COMMON_PART, into the rows
                         ROWS (comma-separated KEY:KIND:SIZE, KIND 1 string,
                         2 character, 3 digit, 4 short, 5 int)
                         -> RC n ROW ... (ROW = KEY:assigned:common:VALUE,
                            VALUE the string's bytes in hex or the number)
  reset                  forgets the common entry       -> OK

The common entry is read once, on the first read after a reset, with the
24 keys and sizes of the common request list.
"""
import re
import sys

LINE_MAX = 255
CUT = b';#*"\t\r\n'
COMMON = [("LU", 1, 128), ("TP", 1, 64), ("GWHOST", 1, 129), ("GWSERV", 1, 20),
          ("SNC_PARTNERNAME", 1, 256), ("SNC_MYNAME", 1, 256), ("SNC_LIB", 1, 256),
          ("SNC_MODE", 3, 1), ("SNC_QOP", 3, 1), ("SNC_ROLE", 3, 1), ("PROTOCOL", 2, 1),
          ("CPIC_TRACE", 5, 1), ("SEC_USER_ID", 1, 10), ("SEC_PASSWORD", 1, 10),
          ("SEC_TYPE", 5, 1), ("MODE_NAME", 1, 8), ("LOCAL_LU", 1, 8),
          ("UNIQUE_SESSION_NAME", 1, 16), ("KEEP_SESSION", 5, 1), ("CONV_TYPE", 5, 1),
          ("PROFILE", 1, 7), ("BUFFERING", 5, 1), ("TRACE_RAW", 5, 1), ("TRACE_APPCHDR", 5, 1)]


def lines(path):
    """The file's lines, each cut to its first LINE_MAX bytes (the rest of a
    longer line is dropped, never read as a line) and ending at its first
    NUL."""
    with open(path, "rb") as f:
        data = f.read()
    at = 0
    while at < len(data):
        nl = data.find(b"\n", at)
        end = nl + 1 if nl != -1 else len(data)
        piece = data[at:min(end, at + LINE_MAX)]
        at = end
        yield piece.split(b"\0", 1)[0]


def strip_tail(s):
    n = len(s)
    while n > 1 and s[n - 1:n] in (b" ", b"\t", b"\r", b"\n"):
        n -= 1
    return s[:n]


def parse(line):
    """(key, value) of an entry line, or None."""
    if line[:1] in (b"#", b"*"):
        return None
    eq = line.find(b"=")
    if eq == -1:
        return None
    key = strip_tail(line[:eq].lstrip(b" \t"))
    v = line[eq + 1:].lstrip(b" \t")
    i = 0
    while i < len(v) and v[i] in CUT:
        i += 1
    j = i
    while j < len(v) and v[j] not in CUT:
        j += 1
    return key, strip_tail(v[i:j])


def digits_int(s):
    if not s or not s.isdigit():
        return None
    n = int(s)
    return n if n <= 2**31 - 1 else None


def matches(value, dest):
    if value == dest:
        return True
    u = dest.find(b"_")
    if u == -1:
        return False
    number = digits_int(dest[u + 1:])
    if number is None:
        return False
    prefix = dest[:u + 1]
    if not value.startswith(prefix + b"[") or not value.endswith(b"]"):
        return False
    body = value[len(prefix) + 1:-1]
    if b"]" in body or b"-" not in body:
        return False
    lo, hi = body.split(b"-", 1)
    lo, hi = digits_int(lo), digits_int(hi)
    return lo is not None and hi is not None and lo <= number <= hi


def decimal(s, lo, hi):
    """A sign, then digits up to the first other byte, clamped; 0 without
    a digit."""
    neg = s[:1] == b"-"
    if s[:1] in (b"-", b"+"):
        s = s[1:]
    m = re.match(rb"[0-9]+", s)
    if not m:
        return 0
    n = int(m.group())
    return max(lo, min(hi, -n if neg else n))


class Row:
    def __init__(self, key, kind, size):
        self.key, self.kind, self.size = key, kind, size
        self.assigned = self.common = False
        self.value = None

    def store(self, v):
        if self.kind == 1:
            self.value = v[:max(self.size, 0)]
        elif self.kind == 2:
            self.value = v[0] if v else 0
        elif self.kind == 3:
            self.value = ((v[0] if v else 0) - 48) & 0xFF
        elif self.kind == 4:
            self.value = decimal(v, -32768, 32767)
        elif self.kind == 5:
            self.value = decimal(v, -2**31, 2**31 - 1)
        self.assigned = True

    def text(self):
        """The value as the common entry hands it on."""
        if self.kind == 1:
            return self.value
        if self.kind == 2:
            return bytes([self.value]) if self.value else b""
        if self.kind == 3:
            return bytes([(48 + self.value) & 0xFF])
        return str(self.value).encode()

    def show(self):
        if not self.assigned:
            return "%s:0:0:-" % self.key.decode()
        v = self.value.hex() if self.kind == 1 else str(self.value)
        return "%s:1:%d:%s" % (self.key.decode(), int(self.common), v)


class Reader:
    def __init__(self):
        self.reset()

    def reset(self):
        self.common_read = False
        self.common_found = False
        self.common = [Row(k.encode(), kind, size) for k, kind, size in COMMON]

    def entry(self, path, dest, rows):
        byname = {r.key: r for r in rows}
        it = lines(path)
        found = False
        for line in it:
            kv = parse(line)
            if kv and kv[0] == b"DEST" and matches(kv[1], dest):
                found = True
                break
        if not found:
            return False
        for line in it:
            kv = parse(line)
            if not kv:
                continue
            if kv[0] == b"DEST":
                break
            r = byname.get(kv[0])
            if r is not None and not r.assigned:
                r.store(kv[1])
        return True

    def read(self, path, dest, rows):
        if not self.common_read:
            self.common_read = True
            try:
                self.common_found = self.entry(path, b"COMMON_PART", self.common)
            except OSError:
                return 20
        try:
            found = self.entry(path, dest.split(b" ")[0][:8], rows)
        except OSError:
            return 20
        if not found:
            return 20
        if self.common_found:
            common = {r.key: r for r in self.common}
            for r in rows:
                c = common.get(r.key)
                if r.assigned or c is None or not c.assigned or c.kind != r.kind:
                    continue
                r.store(c.text())
                r.common = True
        return 0


def main():
    reader = Reader()
    for line in sys.stdin:
        w = line.split()
        if not w:
            continue
        if w[0] == "reset":
            reader.reset()
            out = "OK"
        elif w[0] == "read":
            rows = []
            for spec in w[3].split(","):
                k, kind, size = spec.split(":")
                rows.append(Row(k.encode(), int(kind), int(size)))
            rc = reader.read(w[1], bytes.fromhex(w[2]), rows)
            out = "RC %d %s" % (rc, " ".join(r.show() for r in rows))
        else:
            out = "ERROR unknown command"
        print(out, flush=True)


if __name__ == "__main__":
    main()
