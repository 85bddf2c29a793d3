#!/usr/bin/env python3
"""Lists every site of five raw constructs and holds each against a reviewed
list, so that none comes back unjudged.

Usage: rawsites.py [--root DIR] [--list FILE] [--update] [FILE...]
  (no option)  fails, naming them, on a site the list does not hold, on a
               list entry whose site is gone or repeats another number of
               times, and on an entry without a reason.
  --update     prints the sites the list does not hold, in the list's form
               with an empty reason, and the entries that match nothing; it
               fails as the check does, so that nothing is taken unjudged.
  FILE...      scans these files (paths below the root) instead of the
               tracked sources; entries of other files are then left alone.

The sources are the tracked *.cpp, *.h and *.inc files outside tests/ and
build trees. The kinds:
  clock     time(, gettimeofday, CLOCK_REALTIME, system_clock and the Windows
            readers of the time of day (GetSystemTimeAsFileTime, _ftime*).
  static    a function-local static object or array that is not const or
            constexpr (a static of a local class or a lambda included); a
            pointer to const counts as const (what it shows cannot change
            through it).
            Also a namespace-scope array that is not const, at a return
            or a store through an out pointer that hands it out: one
            result shared by every thread.
  tls       every thread_local (a static thread_local counts here only).
  unchecked a call of fclose, fflush, fwrite, write, send, the snprintf and
            the strncpy/strncat families (the project's *Uc/*U16/_s forms
            included) whose result is dropped: the call is the whole
            statement. A call cast to (void) with a comment on its line or
            the line above says at the site why no check is needed and is
            not listed; a bare (void) cast is.
  onceflag  a one-time set-up made by hand: an if that tests a static or
            namespace-scope variable which the next lines of the same
            function set; an if or load that tests a flag named for a
            set-up (init, done, ready, first, loaded, started, once); an
            atomic exchange or test-and-set.
  sentinel  an id held against a sentinel: a literal of eight blanks (the
            width of the ids here), a compare of an id or owner with -1, a
            compare with a named free, blank, unused or no-id marker, and a
            compare of two ids (the lookup that a blank or unassigned id
            must not pass). A handle or index compared with -1 ("none") is
            not listed: it tests the sentinel, it does not look up by it.

What the expressions miss, and how the list covers it:
  - a dropped result inside a larger expression (a comma operator, the arm
    of a ?:, a macro's body that the call sites expand): only statement
    calls are found; the macros that wrap these calls are listed at their
    definition, which is a statement in the macro body.
  - a flag tested and set through a pointer or a member of another object,
    or tested in one function and set in another: found only when the flag
    is named for a set-up; the list then judges the whole gate at the test.
  - an id compare through a helper (memcmp behind a function, .Is(), a
    table's find): found where the helper compares an id-named operand;
    the lookup functions themselves are listed at that compare.
  - a wall-clock read through a wrapper (ZorWallSec, a component's time-of-day
    clock): the wrapper's own read is listed; an age subtracted from
    ZorWallSec values is not found: its name says what it is for, and a
    reviewer of the call sees it.
  - storage handed out that is a table's own copy (freed by the table's
    next change) or a record that another thread's call frees, and a
    namespace-scope object (not an array) handed out: no expression tells
    these from sound pointers. They are not in the list; the table tests of
    handed-out storage (tests/include/kinds_test.cpp) hold the functions.
  - function-local statics declared through a macro: found only where the
    macro's text has "static" in a function; a pointer to const that its
    function points elsewhere later is taken as const.
  - a compare that spans lines is found where its operator and operands
    share a line; memcmp of an id split over lines is missed.
  - a one-time set-up whose flag has a name without init, done, ready,
    first, loaded, started or once, tested as "if (x)" (not "if (!x)"), is
    missed; so is one in a header-only template whose flag is a member.
Comments and string contents are blanked before matching (a literal of
blanks is matched on the original text).

The list: blocks of two lines,
  <file> <kind> <count>: <the site's line, comments dropped, spaces joined>
    = <why this site is right>
where count is the number of sites of that kind with that text in the file
(the same line repeated). Lines starting with # are notes. Line numbers are
not part of an entry, so an edit elsewhere in the file leaves it standing.
"""

import argparse
import bisect
import collections
import os
import re
import subprocess
import sys

KINDS = ("clock", "static", "tls", "unchecked", "onceflag", "sentinel")


TOKEN_RE = re.compile(
    r'//[^\n]*|/\*.*?\*/|R"([^(\s"]*)\((?:.|\n)*?\)\1"|"(?:\\.|[^"\\\n])*"|(?<![\w])\'(?:\\.|[^\'\\\n])*\'',
    re.S)


def blank_comments_and_strings(src):
    """Returns (code, nocomment): src with comments blanked in both, and
    with string and character contents also blanked in code. Lengths and
    newlines are kept, so offsets and line numbers agree."""

    def blank(t):
        return re.sub(r"[^\n]", " ", t)

    code, noc = [], []
    last = 0
    for m in TOKEN_RE.finditer(src):
        code.append(src[last:m.start()])
        noc.append(src[last:m.start()])
        t = m.group(0)
        if t.startswith("/"):
            code.append(blank(t))
            noc.append(blank(t))
        else:
            q = t.index(t[-1])
            code.append(t[:q + 1] + blank(t[q + 1:-1]) + t[-1])
            noc.append(t)
        last = m.end()
    code.append(src[last:])
    noc.append(src[last:])
    return "".join(code), "".join(noc)


# Namespace-scope arrays that are not const, across the tree: a function
# that hands one out shares one result between every thread.
BUFFERS = set()
CLASS_RE = re.compile(r"\b(class|struct|union|enum)\b")
NS_RE = re.compile(r'\bnamespace\b|\bextern\s*"')


def top_level_eq(header):
    depth = 0
    for m in re.finditer(r"operator\s*\S+|[()\[\]<>]|=", header):
        t = m.group(0)
        if t.startswith("operator"):
            continue
        if t in "([":
            depth += 1
        elif t in ")]":
            depth -= 1
        elif t == "=" and depth == 0:
            return True
    return False


def scopes(code):
    """Returns (events, names, funcs): each static and thread_local word as
    (offset, word, in_function); the names declared at namespace scope or as
    statics; and the (start, end) offsets of function bodies."""
    stack = []  # (kind, start) with kind 'ns' | 'class' | 'func' | 'block' | 'init'
    last = 0
    events = []
    names = set()
    funcs = []
    depth_in_func = 0
    for m in re.finditer(r"[{};]|\bstatic\b|\bthread_local\b", code):
        t = m.group(0)
        in_func = depth_in_func > 0
        if t in ("static", "thread_local"):
            events.append((m.start(), t, in_func))
            continue
        if in_func and t == ";":
            last = m.end()
            continue
        # Preprocessor lines are no part of a declaration after them.
        header = re.sub(r"^[ \t]*#.*$", "", code[last:m.start()], flags=re.M)
        if t == "{":
            h = " ".join(header.split())
            cm = CLASS_RE.search(h)
            if in_func:
                kind = "block"
            elif NS_RE.search(h):
                kind = "ns"
            elif cm and "(" not in re.sub(r"<[^{}]*>", "", h[cm.end():]):
                kind = "class"
            elif "(" not in h or top_level_eq(h):
                kind = "init"
                nm = re.search(r"(\w+)\s*(?:\[[^\]]*\]\s*)*(?:=\s*)?$", h)
                if nm and (not stack or stack[-1][0] == "ns" or h.startswith("static ")):
                    names.add(nm.group(1))
            else:
                kind = "func"
            stack.append((kind, m.start()))
            depth_in_func += kind in ("func", "block")
        elif t == "}":
            if stack:
                kind, start = stack.pop()
                depth_in_func -= kind in ("func", "block")
                if kind == "func":
                    funcs.append((start, m.end()))
        elif t == ";":
            h = " ".join(header.split())
            top = stack[-1][0] if stack else "ns"
            if h and (top == "ns" or h.startswith(("static ", "inline static "))) and \
                    not re.match(r"(using|typedef|template|friend|return|#|public|private|protected)\b", h):
                before = re.split(r"=|\{", h, 1)[0]
                if "(" not in before or re.search(r"\(\s*\*", before):
                    nm = re.search(r"(\w+)\s*(?:\[[^\]]*\]\s*)*$", before.strip())
                    if nm:
                        names.add(nm.group(1))
                        if top == "ns" and "[" in before[nm.start():] and not re.search(r"\b(const|constexpr|extern|thread_local)\b", before):
                            BUFFERS.add(nm.group(1))
        last = m.end()
    return events, names, sorted(funcs)


def declared_locally(code, funcs, off, name):
    """True when name is a parameter or a local of the function around off,
    declared before off."""
    start = None
    for s, e in funcs:
        if s <= off < e:
            start = s
    if start is None:
        return False
    # The parameter list: back from the body's brace to its open parenthesis.
    head = code[max(0, start - 600):start]
    body = code[start:off]
    decl = r"(?:[\w>\]]|\*|&)\s*[*&]*\s*\b" + re.escape(name) + r"\s*(?:=|;|\{|\[|,|\)|:)"
    if re.search(decl, body):
        return True
    p = head.rfind(")")
    q = head.rfind("(", 0, p) if p >= 0 else -1
    return bool(q >= 0 and re.search(decl, head[q:p + 1]))


HANDOUT_RE = re.compile(r"\breturn\s+&?\s*(\w+)\s*(?:;|\+)|\*\s*\w+\s*=\s*&?\s*(\w+)\s*(?:;|\+)")
WALL_RE = re.compile(r"(?<![\w.>])(?:::|std::)?time\s*\(|\bgettimeofday\b|\bCLOCK_REALTIME\b|\bsystem_clock\b|\bGetSystemTimeAsFileTime\b|\b_ftime\w*\s*\(")
CALLS = r"fclose|fflush|fwrite|write|send|v?snprintf\w*|\w*strncpy\w*|\w*strncat\w*|wcsncpy|Icmstrncpy\w*"
CALL_RE = re.compile(r"(?<![\w.>])(?:::|std::)?(" + CALLS + r")\s*\(")
ONCE_NAME = r"\w*(?:[iI]nit(?:ed|ialized|ialised|Done)?|INIT\w*|[dD]one|DONE|[rR]eady|READY|[fF]irst|[lL]oaded|[sS]tarted|[oO]nce)\b"
ONCE_TEST_RE = re.compile(r"\bif\s*\(\s*!?\s*\(?\s*(?P<x>[\w.>:\-]*?" + ONCE_NAME + r")(?!\s*\()"
                          r"|(?P<load>\.load\([^)]*\)\s*[!=]=\s*\w*(?:READY|INIT|DONE)\w*)")
EXCHANGE_RE = re.compile(r"\b__atomic_exchange\w*|\.exchange\s*\(|\btest_and_set\b|__sync_lock_test_and_set|\bInterlockedExchange\w*|\bInterlockedCompareExchange\w*")
NOTFLAG_RE = re.compile(r"\bif\s*\(\s*!\s*([A-Za-z_]\w*)\s*(?:\.load\([^)]*\))?\s*\)|\bif\s*\(\s*([A-Za-z_]\w*)\s*==\s*(?:0|false|nullptr)\s*\)")
BLANKS_RE = re.compile(r'"        "')
IDNAME = r"[\w.>\-\[\]]*?(?:\b[a-z_]*id|Id|ID|cid|Cid|owner|Owner)\w*"
SENT_RE = re.compile(
    r"(?:" + IDNAME + r"(?:\(\))?\s*[!=]=\s*-\s*1\b|\b-\s*1\s*[!=]=\s*" + IDNAME + r")"
    r"|[!=]=\s*\w*(?:FREE|BLANK|UNUSED|NOID|NO_ID|ID_NONE)\w*\b|\b\w*(?:FREE|BLANK|UNUSED|NO_ID|ID_NONE)\w*\s*[!=]="
    r"|\w*(?:_id|Id|ID|_cid)\b(?:\.Word\(\))?\s*==\s*\w*(?:_id|Id|ID|_cid|word)\b"
    r"|\b(?:memcmp|strncmp|strcmp|Ucsncmp|Ucscmp)\w*\s*\([^;]*(?:_id|Id|ID)\b")


def line_of(text, off):
    return text.count("\n", 0, off)


def site_text(noc_lines, ln):
    # Runs of spaces join outside string literals only: a literal of blanks
    # keeps its width.
    line = noc_lines[ln].strip()
    out, last = [], 0
    for m in TOKEN_RE.finditer(line):
        out.append(" ".join(line[last:m.start()].split(" ")).replace("\t", " "))
        out.append(m.group(0))
        last = m.end()
    out.append(line[last:])
    text = "".join(re.sub(r"\s+", " ", t) if i % 2 == 0 else t for i, t in enumerate(out))
    return text


def statement_start(code, off):
    """True when the call at off begins a statement, after an optional
    (void) cast: returns (is_statement, voided)."""
    j = off - 1
    while j >= 0 and code[j].isspace():
        j -= 1
    voided = False
    m = re.search(r"\(\s*void\s*\)\s*$", code[max(0, j - 20):j + 1])
    if m:
        voided = True
        j = j - (len(m.group(0)) - 1) - 1
        while j >= 0 and code[j].isspace():
            j -= 1
    if j < 0 or code[j] in ";{}:":
        if j >= 1 and code[j] == ":" and code[j - 1] == ":":
            return False, voided
        return True, voided
    if code[j] == ")":
        depth = 0
        k = j
        while k >= 0:
            if code[k] == ")":
                depth += 1
            elif code[k] == "(":
                depth -= 1
                if depth == 0:
                    break
            k -= 1
        if re.search(r"\b(if|while|for)\s*$", code[max(0, k - 10):k]):
            return True, voided
    if re.search(r"\b(else|do)$", code[max(0, j - 4):j + 1]):
        return True, voided
    return False, voided


def scan(path, src, ns_names):
    code, noc = blank_comments_and_strings(src)
    noc_lines = noc.split("\n")
    code_lines = code.split("\n")
    orig_lines = src.split("\n")
    sites = []
    starts = [0]
    for ln in code_lines[:-1]:
        starts.append(starts[-1] + len(ln) + 1)

    def line_of(_text, off):
        return bisect.bisect_right(starts, off) - 1

    def find(regex, keys, lines=code_lines):
        # Only the lines holding a key word go through the expression: the
        # expressions start at every offset, the key search does not.
        whole = code if lines is code_lines else noc
        cand = set()
        for k in keys:
            i = whole.find(k)
            while i >= 0:
                ln = bisect.bisect_right(starts, i) - 1
                cand.add(ln)
                i = whole.find(k, starts[ln + 1] if ln + 1 < len(starts) else len(whole))
        for ln in sorted(cand):
            for m in regex.finditer(lines[ln]):
                yield starts[ln] + m.start(), m

    def add(kind, off):
        ln = line_of(code, off)
        sites.append((kind, site_text(noc_lines, ln), ln + 1))

    events, _, funcs = scopes(code)

    for off, m in find(HANDOUT_RE, ("return", "=")):
        name = m.group(1) or m.group(2)
        if m.group(2) and re.search(r"\w\s*$", code[max(0, off - 40):off]):
            continue  # a declaration of a pointer, not a store through one
        if name in BUFFERS and not declared_locally(code, funcs, off, name):
            add("static", off)
    for off, m in find(WALL_RE, ("time", "CLOCK_REALTIME", "system_clock", "GetSystemTime")):
        add("clock", off)
    seen_tls_stmt = set()
    for off, tok, in_func in events:
        if tok == "thread_local":
            add("tls", off)
            continue
        if not in_func:
            continue
        end = re.search(r"[;{=(]", code[off:])
        decl = code[off:off + (end.start() if end else 0)]
        if re.search(r"\bthread_local\b", decl):
            continue
        if re.search(r"\b(const|constexpr)\b", decl):
            continue
        add("static", off)
    for off, m in find(CALL_RE, ("fclose", "fflush", "fwrite", "write", "send", "printf", "ncpy", "ncat")):
        stmt, voided = statement_start(code, off)
        if not stmt:
            continue
        if voided:
            ln = line_of(code, off)
            here = orig_lines[ln]
            above = orig_lines[ln - 1] if ln > 0 else ""
            if "//" in here or "/*" in here or above.strip().startswith("//") or above.strip().endswith("*/"):
                continue
        add("unchecked", off)
    def shared(expr, off):
        root = re.match(r"\s*(?:::)?(\w+)", expr)
        return root and root.group(1) in ns_names and not declared_locally(code, funcs, off, root.group(1))

    once_lines = set()
    for off, m in find(ONCE_TEST_RE, ("if", ".load(")):
        if m.group("load") or shared(m.group("x"), off):
            once_lines.add(line_of(code, off))
            add("onceflag", off)
    for off, m in find(EXCHANGE_RE, ("xchange", "test_and_set")):
        ln = line_of(code, off)
        # An exchange whose old value decides what the caller does.
        if ln not in once_lines and re.search(r"\b(if|while)\s*\(|\?", code_lines[ln]):
            once_lines.add(ln)
            add("onceflag", off)
    for off, m in find(NOTFLAG_RE, ("if",)):
        name = m.group(1) or m.group(2)
        ln = line_of(code, off)
        if ln in once_lines or not shared(name, off):
            continue
        tail = "\n".join(code_lines[ln:ln + 30])
        if re.search(r"\b" + re.escape(name) + r"\s*(?:=[^=]|\.store\s*\(|\+\+|\|=)", tail):
            once_lines.add(ln)
            add("onceflag", off)
    for off, m in find(BLANKS_RE, ('    "',), noc_lines):
        add("sentinel", off)
    sent_lines = set()
    for off, m in find(SENT_RE, ("==", "!=", "cmp")):
        ln = line_of(code, off)
        if ("sentinel", ln) in sent_lines:
            continue
        sent_lines.add(("sentinel", ln))
        add("sentinel", off)
    return sites


def tracked_sources(root):
    """The tracked sources below root; in a tree that is no checkout (an
    exported commit), every source file found."""
    r = subprocess.run(["git", "-C", root, "ls-files", "-z", "--", "*.cpp", "*.h", "*.inc"],
                       capture_output=True)
    if r.returncode == 0 and os.path.isdir(os.path.join(root, ".git")) or r.returncode == 0 and r.stdout:
        out = r.stdout.decode().split("\0")
    else:
        out = []
        for d, dirs, names in os.walk(root):
            dirs[:] = [x for x in dirs if not x.startswith(".")]
            out += [os.path.relpath(os.path.join(d, n), root) for n in names if n.endswith((".cpp", ".h", ".inc"))]
    return sorted(p for p in out if p and not p.startswith(("tests/", "build/")) and "/build/" not in p)


def read_list(path):
    entries = collections.OrderedDict()
    problems = []
    if not os.path.exists(path):
        return entries, problems
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    i = 0
    head = re.compile(r"^(\S+) (" + "|".join(KINDS) + r") (\d+): (.*)$")
    while i < len(lines):
        ln = lines[i]
        if not ln.strip() or ln.startswith("#"):
            i += 1
            continue
        m = head.match(ln)
        if not m:
            problems.append(f"{path}:{i + 1}: not an entry: {ln}")
            i += 1
            continue
        why = ""
        if i + 1 < len(lines) and lines[i + 1].startswith("    ="):
            why = lines[i + 1][5:].strip()
            i += 1
        key = (m.group(1), m.group(2), m.group(4))
        if key in entries:
            problems.append(f"{path}:{i + 1}: entry given twice: {m.group(1)} {m.group(2)}: {m.group(4)}")
        entries[key] = (int(m.group(3)), why)
        i += 1
    return entries, problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    ap.add_argument("--list", default=None)
    ap.add_argument("--update", "--unjudged", action="store_true")
    ap.add_argument("files", nargs="*")
    a = ap.parse_args()
    BUFFERS.clear()
    root = os.path.abspath(a.root)
    listfile = a.list or os.path.join(root, "scripts", "rawsites.list")
    files = a.files or tracked_sources(root)
    srcs = {}
    codes = {}
    for p in files:
        with open(os.path.join(root, p), encoding="utf-8", errors="replace") as f:
            srcs[p] = f.read()
    # Namespace-scope and static names of the whole tree: a flag may be
    # declared in a header and tested in a source.
    ns_names = set()
    for p in (tracked_sources(root) if a.files else files):
        text = srcs.get(p)
        if text is None:
            try:
                with open(os.path.join(root, p), encoding="utf-8", errors="replace") as f:
                    text = f.read()
            except OSError:
                continue
        code, _ = blank_comments_and_strings(text)
        codes[p] = code
        ns_names |= scopes(code)[1]

    found = collections.OrderedDict()
    where = {}
    for p in files:
        for kind, text, ln in scan(p, srcs[p], ns_names):
            key = (p, kind, text)
            found[key] = found.get(key, 0) + 1
            where.setdefault(key, []).append(ln)
    entries, problems = read_list(listfile)
    scanned = set(files)
    new, stale, bad = [], [], []
    for key, n in found.items():
        if key not in entries:
            new.append((key, n))
        elif entries[key][0] != n:
            bad.append(f"{key[0]}:{','.join(map(str, where[key]))}: {key[1]}: {n} sites, the list holds {entries[key][0]}: {key[2]}")
    for key, (n, why) in entries.items():
        if key[0] not in scanned:
            continue
        if key not in found:
            stale.append(f"{key[0]}: {key[1]}: the list holds {n}, no such site: {key[2]}")
        elif not why:
            bad.append(f"{key[0]}:{','.join(map(str, where[key]))}: {key[1]}: no reason in the list: {key[2]}")
    if a.update:
        for (p, kind, text), n in new:
            print(f"{p} {kind} {n}: {text}\n    = ")
        for s in stale:
            print("# gone: " + s)
        for s in bad + problems:
            print("# " + s)
    else:
        for (p, kind, text), n in new:
            print(f"{p}:{','.join(map(str, where[(p, kind, text)]))}: {kind}: not judged in {os.path.relpath(listfile, root)}: {text}")
        for s in stale + bad + problems:
            print(s)
    count = len(new) + len(stale) + len(bad) + len(problems)
    if count:
        print(f"rawsites: {count} problem(s) ({len(new)} unjudged site(s), {len(stale)} gone, "
              f"{len(bad)} changed or without reason); judge them in scripts/rawsites.list "
              f"(scripts/rawsites.py --update prints them in its form)", file=sys.stderr)
        return 1
    print(f"rawsites: {sum(found.values())} sites, all judged")
    return 0


if __name__ == "__main__":
    sys.exit(main())
