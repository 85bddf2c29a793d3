#!/usr/bin/env python3
"""scripts/rawsites.py on a copy of one source and the list's entries for it:
the copy as it stands passes; each raw construct added to it fails the check
and is named; a list entry whose site went fails it too."""

import contextlib
import importlib.util
import io
import os
import re
import sys
import tempfile

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "rawsites.py")
SOURCE = "krn/perf/pfuuid.cpp"  # a source without raw sites

# (what is added at the end of the copy, the kind the check must name; None:
# the addition is no site and the check passes)
CASES = [
    ("int64_t Age(time_t since) { return time(nullptr) - since; }\n", "clock"),
    ("void Stamp(timeval *tv) { gettimeofday(tv, nullptr); }\n", "clock"),
    ("thread_local int tDepth = 0;\n", "tls"),
    ("const char *Name() {\n  static char buf[16];\n  return buf;\n}\n", "static"),
    ("const char *Name() {\n  static const char kName[] = \"x\";\n  return kName;\n}\n", None),
    ("void Close(FILE *f) {\n  fclose(f);\n}\n", "unchecked"),
    ("void Close(FILE *f) {\n  // Only read: a failed close loses nothing.\n  (void)fclose(f);\n}\n", None),
    ("int Close(FILE *f) { return fclose(f); }\n", None),
    ("void Put(char *b, int n) {\n  snprintf(b, n, \"%d\", n);\n}\n", "unchecked"),
    ("bool gReady = false;\nvoid SetUp() {\n  if (!gReady) {\n    Load();\n    gReady = true;\n  }\n}\n", "onceflag"),
    ("bool Blank(const char *id) { return memcmp(id, \"        \", 8) == 0; }\n", "sentinel"),
    ("bool Mine(int owner_id) { return owner_id == -1; }\n", "sentinel"),
]


spec = importlib.util.spec_from_file_location("rawsites", SCRIPT)
rawsites = importlib.util.module_from_spec(spec)
spec.loader.exec_module(rawsites)


def run(tmp, listfile):
    # In this process: a start of Python per case would cost more than the
    # scan of one file.
    out = io.StringIO()
    saved = sys.argv
    sys.argv = [SCRIPT, "--root", tmp, "--list", listfile, SOURCE]
    try:
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(out):
            rc = rawsites.main()
    finally:
        sys.argv = saved
    return rc, out.getvalue()


def main():
    with open(os.path.join(ROOT, "scripts", "rawsites.list"), encoding="utf-8") as f:
        lines = f.read().split("\n")
    mine = []
    for i, line in enumerate(lines):
        if line.startswith(SOURCE + " "):
            mine += [line, lines[i + 1]]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        dst = os.path.join(tmp, SOURCE)
        os.makedirs(os.path.dirname(dst))
        with open(os.path.join(ROOT, SOURCE), encoding="utf-8") as f:
            original = f.read()
        listfile = os.path.join(tmp, "rawsites.list")
        with open(listfile, "w", encoding="utf-8") as f:
            f.write("\n".join(mine) + "\n")

        def check(text, want, label):
            with open(dst, "w", encoding="utf-8") as f:
                f.write(text)
            rc, out = run(tmp, listfile)
            if want is None and rc != 0:
                failures.append(f"{label}: the check failed on no new site:\n{out}")
            elif want is not None and (rc == 0 or not re.search(r": " + want + r": not judged", out)):
                failures.append(f"{label}: the check did not name a {want} site (rc {rc}):\n{out}")

        check(original, None, "the copy as it stands")
        for added, want in CASES:
            check(original + "\n" + added, want, repr(added))
        # An entry whose site is gone.
        with open(dst, "w", encoding="utf-8") as f:
            f.write(original)
        with open(listfile, "a", encoding="utf-8") as f:
            f.write(SOURCE + " clock 1: time_t gone = time(nullptr);\n    = a site that went\n")
        rc, out = run(tmp, listfile)
        if rc == 0 or "no such site" not in out:
            failures.append(f"a gone site's entry: the check passed (rc {rc}):\n{out}")
    for f in failures:
        print("FAIL " + f)
    print(f"rawsites_test: {len(CASES) + 2 - len(failures)} of {len(CASES) + 2} cases hold")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
