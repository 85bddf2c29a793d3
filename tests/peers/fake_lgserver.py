#!/usr/bin/env python3
"""A message server that answers by itself, for the logon-group tests: every
connection is served from one store (group records and other storage
entries, the client list, SNC names, names by address, logon entries,
profile values) on its own thread, so that a lookup's whole road of attach,
storage reads, list, questions and detach runs without a script. The byte
layouts are those of fake_msgserver.py (headers, list entries, logon
records, admin blocks), built with struct.

  fake_lgserver.py serve    listens on 127.0.0.1 ("PORT n") and obeys one
                            command a line, answering "OK" unless noted.
  Texts may carry %XX escapes (bytes; "%20" a blank).

      group NAME VERSION ADDR PORT RELEASE GID FAV TIMEOUT COUNT [ebcdic]
                      a group record (ADDR IPv4 for versions 1 and 2 and
                      for unknown ones, IPv6 for 3 and 4); ebcdic: the
                      entry's name in EBCDIC
      rawtext NAMEHEX VALUEHEX   a short-text entry of 20 + 40 given bytes
      text NAME VALUE            a short-text entry (value blank padded)
      ints NAME V1 .. V10        an integer entry
      del NAME                   removes short-text and integer entries
      server NAME HOST SERV IPV4 PORT [TYPES SYSHEX STATE]
                      a client-list entry (TYPES the message-type bits,
                      default 1; TYPES 0 a process that only talks to the
                      message server; STATE default 1, active)
      listparts N                the client list in N messages, every one
                                 but the last marked "more data" (-28)
      snc IPV4 PORT NAME         the SNC name of the server at an address ("-"
                                 an empty one)
      sncname SERVER NAME        the SNC name of a server by name
      name IPV4 PORT NAME        the name of the server at an address
      next IPV4 PORT             the answer to the next-logon question
      j2ee SERVER RC             the result of the J2EE question
      op OPCODE RC               every request of this opcode answered RC
      closeop OPCODE             a request of this opcode closes its
                                 connection instead of an answer (0: none)
      closeadmin 0|1             1: an admin block closes its connection
                                 instead of an answer
      silentsnc SERVER           the SNC-name question about SERVER is read
                                 and never answered ("-": none)
      late KIND KEY MS           the next question of KIND about KEY is
                                 answered MS ms late, once (the answers
                                 after it wait behind it): snc (KEY a
                                 server name or IPV4:PORT) or name (KEY
                                 IPV4:PORT, the name by address)
      stray FIELD=VALUE ..       the next admin answer comes behind one
                                 message of these header fields (as the
                                 fake message server's answer command
                                 takes them), once
      param NAME VALUE           a profile value of the message server
      delay MS                   each answer waits MS first
      trickle MS                 answers go out a byte every MS
      silent none|all|op|admin   questions of that kind (all, opcode
                                 requests, admin blocks) are read and never
                                 answered; the login still is
      down 0|1                   1: connections are closed at once
      fullpages 0|1              1: every positioned read-all answers 290
                                 copies of the first short text
      denied 0|1                 1: changes and the dump are refused (9)
      badanswer none|eye|cut     the admin answers' block comes with a wrong
                                 eyecatcher, or cut inside its first record
      counts                     -> CONN c ADMIN a OP o LIST l
      clear                      the store emptied, counters zero
"""
import codecs
import ipaddress
import socket
import struct
import sys
import threading
import time
import urllib.parse

from fake_msgserver import (FRAME, HDR4, OPHDR, STRG_FRAME, STRG_MARKER, ad_block, ad_parse,
                            answer, logon_record)
from ni_frame_peer import recv_exact

lock = threading.Lock()
store = {}


def reset():
    store.clear()
    store.update(texts={}, ints={}, servers=[], snc={}, sncname={}, names={}, next=None,
                 j2ee={}, ops={}, params={}, delay=0.0, trickle=0.0, silent="none", down=False,
                 fullpages=False, parts=1, denied=False, closeop=0, closeadmin=False,
                 silentsnc=None, late={}, stray=None, badanswer="none",
                 counts={"CONN": 0, "ADMIN": 0, "OP": 0, "LIST": 0})


reset()


def unq(t):
    return urllib.parse.unquote_to_bytes(t)


def name20(b):
    return b[:20].ljust(20, b" ")


def group_value(version, addr, port, release, gid, fav, timeout, count):
    """The 40 bytes of a group record's value (offsets of the 60-byte entry less 20)."""
    e = bytearray(60)
    e[20:29] = b"LG_EYECAT"
    e[29] = version & 255
    if version in (3, 4):
        e[44:60] = ipaddress.IPv6Address(addr).packed
    else:
        e[30:34] = ipaddress.IPv4Address(addr).packed
    e[38:40] = struct.pack(">H", port)
    e[40:44] = release[:4].ljust(4, b" ")
    if version == 4:
        e[32:38] = struct.pack(">BBhh", gid, fav, timeout, count)
    elif version not in (3, 4):
        e[44:50] = struct.pack(">BBhh", gid, fav, timeout, count)
    return bytes(e[20:60])


# ------------------------------------------------------------ storage

def strg_answer(code, name, value):
    vlen = 10 if code in (11, 21) else 40
    return bytes([code, 20, 0, vlen]) + name + value.ljust(76, b"\0")


def strg(data):
    """Reply records (opcode, serial, executed, errno, data) to one storage request."""
    code, name = data[0], bytes(data[4:24])
    texts, ints = store["texts"], store["ints"]
    if code == 22 or code == 21:
        table = texts if code == 22 else ints
        if name in table:
            v = table[name] if code == 22 else struct.pack(">10i", *table[name])
            return [(0, strg_answer(code, name, v))]
        return [(4, data)]
    if code in (32, 31, 42, 41):
        if store["denied"]:
            return [(9, data)]
        table = texts if code in (32, 42) else ints
        if code == 32:
            texts[name] = bytes(data[24:64])
        elif code == 31:
            ints[name] = list(struct.unpack_from(">10i", data, 24))
        elif name in table:
            del table[name]
        else:
            return [(4, data)]
        return [(0, data)]
    if code == 90:
        return [(9 if store["denied"] else 0, data)]
    if code in (10, 11, 12, 15, 16, 20):
        entries = []
        if code in (10, 12, 16, 20):
            entries += [(12, n, v) for n, v in texts.items()]
        if code in (10, 11, 15, 20):
            entries += [(11, n, struct.pack(">10i", *v)) for n, v in ints.items()]
        if code in (15, 16, 20):
            m1, pos, count, m2 = STRG_FRAME.unpack_from(data, 24)
            if m1 != STRG_MARKER or m2 != STRG_MARKER:
                pos, count = 0, 90
            count = min(count, 290)
            if store["fullpages"] and entries:
                page = [entries[0]] * 290
            else:
                page = entries[pos:pos + count]
        else:
            page = entries[:90]
        return [(0, strg_answer(c, n, v)) for (c, n, v) in page]
    return [(1, data)]


def admin(block):
    replies = []
    for (op, ser, ex, err, data) in ad_parse(block):
        if op == 60:
            replies.append((60, 0, 1, 0, data))
        elif op == 21:
            for k, (e, d) in enumerate(strg(data)):
                replies.append((21, k & 255, 1, e, d))
        elif op == 1:
            n = data.split(b"\0")[0].rstrip(b" ")
            v = store["params"].get(n)
            if v is None:
                replies.append((1, 0, 1, 1, data))
            else:
                replies.append((1, 0, 1, 0, (n + b"=" + v + b"\0").ljust(100, b" ")))
        else:
            replies.append((op, 0, 1, 1, data))
    return ad_block(replies)


# ------------------------------------------------------------ opcodes

def opcode(data):
    op = data[0]
    forced = store["ops"].get(op)
    head = lambda rc, v=1, cs=0: OPHDR.pack(op, rc, v, cs)
    if forced is not None and forced != 0:
        return head(forced)
    if op == 5:
        store["counts"]["LIST"] += 1
        # Entries spread over the parts, the earlier parts taking the extra ones.
        servers, n = store["servers"], max(1, store["parts"])
        cuts = [len(servers) * k // n for k in range(n + 1)]
        return [bytes([5, 0, 4, 0]) + b"".join(servers[cuts[k]:cuts[k + 1]]) for k in range(n)]
    if op == 44:
        prot = struct.unpack_from(">h", data, 4)[0]
        nl = struct.unpack_from(">H", data, 12)[0]
        name = bytes(data[14:14 + nl])
        if name == b"*":
            if store["next"] is None:
                return head(19)
            ip, port = store["next"]
            return head(0) + logon_record(prot, port, ip)
        rc = store["j2ee"].get(name, 19)
        return head(rc) + (logon_record(prot, 50000, "127.0.0.1") if rc == 0 else b"")
    if op == 9:
        v4 = ipaddress.IPv4Address(bytes(data[4:8])).exploded
        port = struct.unpack_from(">H", data, 8)[0]
        name = store["snc"].get((v4, port))
        if name is None:
            return head(3, 2)
        return head(0, 2) + bytes(data[4:10]) + name.ljust(256, b"\0") + bytes(data[266:282])
    if op == 8:
        who = bytes(data[4:44]).split(b"\0")[0]
        name = store["sncname"].get(who)
        if name is None:
            return head(4, 2)
        return head(0, 2) + bytes(data[4:44]) + name.ljust(256, b"\0")
    if op == 70:
        addr = ipaddress.IPv6Address(bytes(data[4:20]))
        port = struct.unpack_from(">H", data, 20)[0]
        v4 = addr.ipv4_mapped.exploded if addr.ipv4_mapped else addr.compressed
        name = store["names"].get((v4, port))
        if name is None:
            return head(4, 2)
        return head(0, 2) + bytes(data[4:22]) + struct.pack(">I", len(name)) + name
    return head(1)


def question(data):
    """The late command's KIND and KEY of an opcode request, or None."""
    op = data[0]
    if op == 8:
        return ("snc", bytes(data[4:44]).split(b"\0")[0])
    if op == 9:
        v4 = ipaddress.IPv4Address(bytes(data[4:8])).exploded
        return ("snc", ("%s:%d" % (v4, struct.unpack_from(">H", data, 8)[0])).encode())
    if op == 70 and len(data) >= 22:
        addr = ipaddress.IPv6Address(bytes(data[4:20]))
        v4 = addr.ipv4_mapped.exploded if addr.ipv4_mapped else addr.compressed
        return ("name", ("%s:%d" % (v4, struct.unpack_from(">H", data, 20)[0])).encode())
    return None


def framed(m):
    return FRAME.pack(len(m)) + m


def serve_conn(s):
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    try:
        while True:
            (n,) = FRAME.unpack(recv_exact(s, 4))
            m = recv_exact(s, n)
            if m.startswith(b"NI_PING"):
                s.sendall(FRAME.pack(8) + b"NI_PONG\0")
                continue
            if len(m) < 110:
                continue
            (eye, v, err, to, typ, dom, key, flag, iflag, frm, serv) = HDR4.unpack_from(m)
            data = m[110:]
            with lock:
                # Only answers to questions wait; the login is prompt.
                delay = store["delay"] if iflag not in (3, 8) else 0
                trickle = store["trickle"] if iflag not in (3, 8) else 0
                kind = None
                if iflag in (3, 8):
                    out = framed(answer([]))
                elif iflag == 4:
                    out = None
                elif flag == 4:
                    store["counts"]["ADMIN"] += 1
                    kind = "admin"
                    if store["closeadmin"]:
                        break
                    block = admin(data)
                    if store["badanswer"] == "eye":
                        block = b"XX" + block[2:]
                    elif store["badanswer"] == "cut":
                        block = block[:len(block) - 60]
                    out = framed(answer(["toname=_", "msflag=4", "key=" + key.hex(),
                                         "data=" + block.hex()]))
                    if store["stray"] is not None:
                        out = framed(answer(store["stray"])) + out
                        store["stray"] = None
                elif flag == 1:
                    out = None  # one-way: no answer asked for
                elif to.startswith(b"MSG_SERVER") and data:
                    store["counts"]["OP"] += 1
                    kind = "op"
                    if data[0] == store["closeop"]:
                        break
                    reply = opcode(data)
                    if data[0] == 8 and bytes(data[4:44]).split(b"\0")[0] == store["silentsnc"]:
                        reply = None
                    late = store["late"].pop(question(data), None)
                    if late is not None:
                        delay = late
                    parts = reply if isinstance(reply, list) else [reply]
                    out = None if reply is None else b"".join(
                        framed(answer(["toname=_", "data=" + d.hex()] +
                                      (["mserrno=-28"] if k + 1 < len(parts) else [])))
                        for k, d in enumerate(parts))
                else:
                    out = None
                if kind is not None and store["silent"] in ("all", kind):
                    out = None
            if out is not None:
                if delay:
                    time.sleep(delay)
                if trickle:
                    for k in range(len(out)):
                        time.sleep(trickle)
                        s.sendall(out[k:k + 1])
                else:
                    s.sendall(out)
    except (EOFError, OSError):
        pass
    finally:
        s.close()


def accept_loop(ls):
    while True:
        s, _ = ls.accept()
        with lock:
            store["counts"]["CONN"] += 1
            down = store["down"]
        if down:
            s.close()
            continue
        threading.Thread(target=serve_conn, args=(s,), daemon=True).start()


def command(w):
    cmd, a = w[0], w[1:]
    if cmd == "group":
        version = int(a[1])
        value = group_value(version, a[2], int(a[3]), unq(a[4]), int(a[5]), int(a[6]),
                            int(a[7]), int(a[8]))
        name = name20(unq(a[0]))
        if len(a) > 9 and a[9] == "ebcdic":
            name = codecs.encode(name.decode("latin-1"), "cp037")
        store["texts"][name] = value
    elif cmd == "rawtext":
        store["texts"][bytes.fromhex(a[0])[:20].ljust(20, b" ")] = bytes.fromhex(a[1]).ljust(40, b" ")
    elif cmd == "text":
        store["texts"][name20(unq(a[0]))] = unq(a[1])[:40].ljust(40, b" ")
    elif cmd == "ints":
        store["ints"][name20(unq(a[0]))] = [int(x) for x in a[1:11]] + [0] * (11 - len(a))
    elif cmd == "del":
        store["texts"].pop(name20(unq(a[0])), None)
        store["ints"].pop(name20(unq(a[0])), None)
    elif cmd == "server":
        types = a[5] if len(a) > 5 else "1"
        sysbits = a[6] if len(a) > 6 else "00000000"
        state = int(a[7]) if len(a) > 7 else 1
        st = struct.Struct(">40s64s20sB16s4sHBx4s7x")
        v4 = ipaddress.IPv4Address(a[3])
        store["servers"].append(st.pack(
            unq(a[0])[:40].ljust(40, b" "), unq(a[1])[:64].ljust(64, b" "),
            unq(a[2])[:20].ljust(20, b" "), int(types),
            ipaddress.IPv6Address("::ffff:" + a[3]).packed, v4.packed, int(a[4]), state,
            bytes.fromhex(sysbits)))
    elif cmd == "snc":
        store["snc"][(a[0], int(a[1]))] = b"" if a[2] == "-" else unq(a[2])
    elif cmd == "sncname":
        store["sncname"][unq(a[0])] = unq(a[1])
    elif cmd == "name":
        store["names"][(a[0], int(a[1]))] = unq(a[2])
    elif cmd == "next":
        store["next"] = (a[0], int(a[1]))
    elif cmd == "j2ee":
        store["j2ee"][unq(a[0])] = int(a[1])
    elif cmd == "closeop":
        store["closeop"] = int(a[0])
    elif cmd == "silentsnc":
        store["silentsnc"] = None if a[0] == "-" else unq(a[0])
    elif cmd == "stray":
        store["stray"] = list(a)
    elif cmd == "late":
        store["late"][(a[0], unq(a[1]))] = int(a[2]) / 1000.0
    elif cmd == "op":
        store["ops"][int(a[0])] = int(a[1])
    elif cmd == "param":
        store["params"][unq(a[0])] = unq(a[1])
    elif cmd == "listparts":
        store["parts"] = int(a[0])
    elif cmd in ("delay", "trickle"):
        store[cmd] = int(a[0]) / 1000.0
    elif cmd == "silent":
        if a[0] not in ("none", "all", "op", "admin"):
            return "ERROR silent none|all|op|admin"
        store["silent"] = a[0]
    elif cmd == "badanswer":
        if a[0] not in ("none", "eye", "cut"):
            return "ERROR badanswer none|eye|cut"
        store["badanswer"] = a[0]
    elif cmd in ("down", "fullpages", "denied", "closeadmin"):
        store[cmd] = a[0] == "1"
    elif cmd == "counts":
        c = store["counts"]
        return "CONN %d ADMIN %d OP %d LIST %d" % (c["CONN"], c["ADMIN"], c["OP"], c["LIST"])
    elif cmd == "clear":
        reset()
    else:
        return "ERROR unknown command"
    return "OK"


def main():
    ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind(("127.0.0.1", 0))
    ls.listen(64)
    threading.Thread(target=accept_loop, args=(ls,), daemon=True).start()
    print("PORT %d" % ls.getsockname()[1], flush=True)
    for line in sys.stdin:
        w = line.split()
        if not w:
            continue
        with lock:
            try:
                out = command(w)
            except (ValueError, IndexError, KeyError, struct.error) as e:
                out = "ERROR %s" % e
        print(out, flush=True)


if __name__ == "__main__":
    main()
