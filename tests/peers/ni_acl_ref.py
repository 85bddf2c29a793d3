#!/usr/bin/env python3
"""Reference of access-list matching, written from the rule grammar.

Standard input: blocks separated by a line "=="; each block is a rule text
(one rule a line: permit|deny address [tracelevel]) followed by a line "--"
and the addresses to check, one a line. For each address prints "permit",
"deny" (the first matching rule decides; no match denies) in order.

Address patterns: IPv4 "a.b.c.d" whose parts are a decimal 0..255, "*" (any
value) or eight characters of 0, 1 and x (x: any bit), optionally followed
by "/prefix" (0..32); IPv6 with an optional "/prefix" (0..128). An IPv4
pattern matches only IPv4 addresses.
"""
import ipaddress
import sys


def v4_pattern(text):
    if "/" in text:
        net = ipaddress.IPv4Network(text, strict=False)
        return int(net.network_address), int(net.netmask)
    parts = text.split(".")
    value = mask = 0
    for p in parts:
        value <<= 8
        mask <<= 8
        if p == "*":
            continue
        if len(p) == 8 and set(p) <= set("01x"):
            for i, c in enumerate(p):
                bit = 1 << (7 - i)
                if c != "x":
                    mask |= bit
                    if c == "1":
                        value |= bit
            continue
        value |= int(p)
        mask |= 0xFF
    return value & mask, mask


def rule(line):
    perm, addr = line.split()[:2]
    if ":" in addr:
        net = ipaddress.IPv6Network(addr, strict=False)
        return perm.lower(), 6, int(net.network_address), int(net.netmask)
    v, m = v4_pattern(addr)
    return perm.lower(), 4, v, m


def check(rules, text):
    a = ipaddress.ip_address(text)
    for perm, fam, value, mask in rules:
        if fam == 4:
            if a.version == 4 and int(a) & mask == value:
                return perm
        else:
            n = int(a) if a.version == 6 else int(ipaddress.IPv6Address("::ffff:" + text))
            if n & mask == value & mask:
                return perm
    return "deny"


def main():
    data = sys.stdin.read().split("==\n")
    for block in data:
        if not block.strip():
            continue
        text, _, addrs = block.partition("--\n")
        rules = [rule(l) for l in text.splitlines() if l.strip()]
        for a in addrs.splitlines():
            if a:
                print(check(rules, a))


if __name__ == "__main__":
    main()
