"""Runs the clock printer under wine and checks its clock's interval against
Linux's monotonic clock measured around the whole program: at least the
sleep, at most the outside interval."""
import subprocess
import sys
import time

wine, program, ms = sys.argv[1], sys.argv[2], int(sys.argv[3])
start = time.monotonic()
out = subprocess.run([wine, program, str(ms)], check=True, capture_output=True, text=True).stdout
outside_us = (time.monotonic() - start) * 1e6
inside_us = int(out.split()[0])
assert ms * 1000 * 0.95 <= inside_us <= outside_us, (inside_us, outside_us)
print("ok", inside_us, int(outside_us))
