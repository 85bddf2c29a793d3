#!/usr/bin/env python3
"""Reference of the address preference policy of the IPv4/IPv6 host cache.

Reads cases from standard input, one a line:
    protocol|rule;rule;...|address,address,...
and prints the chosen address per case, or NONE when no address of the
asked family exists. A rule is "address/prefix,precedence"; an IPv4 rule
counts IPv4 bits and matches only IPv4 addresses. Rules out of range are
skipped, at most 20 are kept, and they are ordered by prefix length,
longest first, keeping the given order among equal lengths.
"""
import ipaddress
import sys


def parse_rule(text):
    if len(text) > 55 or "," not in text:
        return None
    net, _, prec = text.partition(",")
    if not net or not prec or "/" not in net:
        return None
    try:
        network = ipaddress.ip_network(net, strict=False)
        prec = int(prec)
    except ValueError:
        return None
    if not 0 <= prec <= 1000:
        return None
    return network, prec


def as_ip(text):
    a = ipaddress.ip_address(text)
    return a


def matches(network, addr):
    if network.version == 4:
        return addr.version == 4 and addr in network
    if addr.version == 4:
        addr = ipaddress.IPv6Address("::ffff:" + str(addr))
    return addr in network


def takes_part(addr, protocol):
    if protocol == 0:
        return True
    if protocol == 2:
        return addr.version == 4
    if protocol == 4:
        return addr.version == 6
    return False


def choose(protocol, rules, addrs):
    table = []
    for text in rules:
        if len(table) >= 20:
            break
        r = parse_rule(text)
        if r is not None:
            table.append(r)
    table.sort(key=lambda r: -r[0].prefixlen)  # stable: equal lengths keep their order
    if table:
        best = -1
        chosen = None
        for a in addrs:
            if not takes_part(a, protocol):
                continue
            for network, prec in table:
                if matches(network, a) and prec > best:
                    chosen, best = a, prec
                    break
        if best >= 0:
            return chosen
    if protocol == 0:
        return addrs[0] if addrs else None
    for a in addrs:
        if takes_part(a, protocol):
            return a
    return None


def main():
    for line in sys.stdin:
        line = line.rstrip("\n")
        if not line:
            continue
        protocol, rules, addrs = line.split("|")
        rules = [r for r in rules.split(";") if r]
        addrs = [as_ip(a) for a in addrs.split(",") if a]
        c = choose(int(protocol), rules, addrs)
        print("NONE" if c is None else str(c))


if __name__ == "__main__":
    main()
