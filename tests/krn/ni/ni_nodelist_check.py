#!/usr/bin/env python3
"""NI's node list under wine against the addresses Linux reports for the
interfaces that are up (link-local IPv6 left out, as NI leaves it out)."""
import ipaddress
import subprocess
import sys

wine, printer = sys.argv[1], sys.argv[2]
out = subprocess.run([wine, printer], check=True, capture_output=True, text=True).stdout.split()
assert out[0] == "ipv6", out
ipv6 = out[1] == "1"
ni = {str(ipaddress.ip_address(a)) for a in out[2:]}
linux = set()
for line in subprocess.run(["ip", "-o", "addr", "show", "up"], check=True, capture_output=True,
                           text=True).stdout.splitlines():
    f = line.split()
    fam, addr = f[2], ipaddress.ip_interface(f[3]).ip
    if fam == "inet" or (fam == "inet6" and ipv6 and not addr.is_link_local):
        linux.add(str(addr))
if ni != linux:
    print("NI:   ", sorted(ni))
    print("Linux:", sorted(linux))
    sys.exit(1)
print("node list:", sorted(ni))
