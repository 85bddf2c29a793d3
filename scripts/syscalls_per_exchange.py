#!/usr/bin/env python3
"""System calls per exchange of a benchmark, counted, not timed.

Runs one benchmark of a Google Benchmark program (built with the
ZOR_BENCH_ITERATIONS hook of tests/lib/bench_jvm.h) twice under `strace -f`,
for a small and a large fixed number of iterations, and prints the calls of
one iteration as the difference of the two counts divided by the difference
of the iterations: what the start of the program, the JVM and the
connection cost drops out. Only the calls of the program's first thread
count: the benchmark runs its client there (and the JVM its export calls),
while a peer inside the program (the echo gateway) serves on threads of its
own.

  syscalls_per_exchange.py BENCH_PROGRAM BENCHMARK_NAME [N1 N2]

  e.g. scripts/syscalls_per_exchange.py build/rel/tests/krn/rfc/bench_cpic_jni 'BM_ExportSendReceive/80'

BENCHMARK_NAME is the name in front of the "/iterations:" that the hook
adds (a regular expression). The socket calls are those that move or wait for the connection's
bytes; the other counted calls (socket, connect, options, close) are
listed apart.
"""
import os
import re
import subprocess
import sys
import tempfile

DATA = ["sendto", "recvfrom", "sendmsg", "recvmsg", "writev", "readv", "read", "write"]
WAIT = ["poll", "ppoll", "select", "pselect6", "epoll_wait", "epoll_pwait"]
SETUP = ["socket", "connect", "setsockopt", "getsockopt", "fcntl", "ioctl", "close", "shutdown"]


def counts(program, name, n):
    """{syscall: calls} of the program's first thread in one run of the
    benchmark for n iterations."""
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "strace")
        env = dict(os.environ, ZOR_BENCH_ITERATIONS=str(n))
        p = subprocess.Popen(["strace", "-f", "-qq", "-o", out, "-e", "trace=" + ",".join(DATA + WAIT + SETUP),
                              program, "--benchmark_filter=^" + name + "/iterations:"],
                             env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if p.wait() != 0:
            sys.exit("%s failed" % program)
        result = {}
        main_tid = None
        with open(out) as f:
            for line in f:
                # "tid call(args) = rc", or "tid call(args <unfinished ...>"
                # and later "tid <... call resumed> ..." (not counted again).
                m = re.match(r"^(\d+)\s+(\w+)\(", line)
                if not m:
                    continue
                tid, call = m.group(1), m.group(2)
                main_tid = main_tid or tid
                if tid == main_tid:
                    result[call] = result.get(call, 0) + 1
        return result


def main():
    if len(sys.argv) not in (3, 5):
        sys.exit(__doc__)
    program, name = sys.argv[1], sys.argv[2]
    n1, n2 = (int(sys.argv[3]), int(sys.argv[4])) if len(sys.argv) == 5 else (100, 400)
    a, b = counts(program, name, n1), counts(program, name, n2)
    per = {k: (b.get(k, 0) - a.get(k, 0)) / (n2 - n1) for k in set(a) | set(b)}
    print("%s: system calls per iteration (%d - %d iterations)" % (name, n2, n1))
    for group, names in (("socket", DATA), ("wait", WAIT), ("other", SETUP)):
        rows = [(k, per[k]) for k in names if k in per and abs(per[k]) >= 0.005]
        total = sum(v for _k, v in rows)
        print("  %-6s %5.2f  %s" % (group, total, "  ".join("%s %.2f" % r for r in rows)))


if __name__ == "__main__":
    main()
