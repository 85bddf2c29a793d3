#!/usr/bin/env python3
"""UDP peer of the NI datagram-handle tests.

  ni_udp_peer.py HOST [PORT]   bind a UDP socket to HOST (4 or 6 by the
                               text) and PORT (0: the system's choice),
                               print "PORT n", then obey one command a line
                               until standard input closes:

  send HOST PORT TEXT   one datagram TEXT to HOST PORT; prints "SENT"
  recv                  waits for one datagram (20 s bound); prints
                        "GOT host port TEXT" (or "NONE")
  echo                  recv, then send the same bytes back to the sender;
                        prints "ECHOED host port"
  mcif ADDR|IFNAME      multicast datagrams leave over this interface (an
                        IPv4 address, or an interface name for IPv6)
  hold LOW HIGH         binds a UDP socket to every port LOW..HIGH of the
                        any address; prints "HELD n"
"""
import socket
import sys

held = []


def say(*parts):
    print(" ".join(str(p) for p in parts), flush=True)


def family_of(host):
    return socket.AF_INET6 if ":" in host else socket.AF_INET


def main():
    host = sys.argv[1]
    port = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    s = socket.socket(family_of(host), socket.SOCK_DGRAM)
    s.bind((host, port))
    say("PORT", s.getsockname()[1])
    for line in sys.stdin:
        cmd = line.split()
        if not cmd:
            continue
        if cmd[0] == "send":
            target = (cmd[1], int(cmd[2]))
            if family_of(cmd[1]) != s.family:
                raise SystemExit("family of %s differs from the socket's" % cmd[1])
            s.sendto(" ".join(cmd[3:]).encode(), target)
            say("SENT")
        elif cmd[0] in ("recv", "echo"):
            s.settimeout(20)
            try:
                data, sender = s.recvfrom(65536)
            except socket.timeout:
                say("NONE")
                continue
            if cmd[0] == "echo":
                s.sendto(data, sender)
                say("ECHOED", sender[0], sender[1])
            else:
                say("GOT", sender[0], sender[1], data.decode(errors="replace"))
        elif cmd[0] == "mcif":
            if s.family == socket.AF_INET:
                s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(cmd[1]))
            else:
                s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, socket.if_nametoindex(cmd[1]))
            say("MCIF")
        elif cmd[0] == "hold":
            n = 0
            for p in range(int(cmd[1]), int(cmd[2]) + 1):
                h = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                try:
                    h.bind(("0.0.0.0", p))
                    held.append(h)
                    n += 1
                except OSError:
                    h.close()
            say("HELD", n)
        else:
            raise SystemExit("unknown command " + cmd[0])


main()
