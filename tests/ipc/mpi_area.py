#!/usr/bin/env python3
"""Reads a memory-pipe administration area and a dump's record array from
the byte layout alone and prints what it finds, one "name value" a line.

usage: mpi_area.py AREA DUMP
"""
import struct
import sys

area = open(sys.argv[1], 'rb').read()
dump = open(sys.argv[2], 'rb').read()
out = []


def put(name, value):
    out.append('%s %s' % (name, value))


def i32(off):
    return struct.unpack_from('<i', area, off)[0]


def u32(off):
    return struct.unpack_from('<I', area, off)[0]


# Header: version, four 44-byte mutex records, then 31 words.
put('version', i32(0))
for name, off in (('MTXGLOB', 4), ('MPIEVT', 48), ('MPIBUF', 92), ('MPISEL', 136)):
    put('mutex', area[off + 4:off + 12].decode().rstrip())
words = struct.unpack_from('<31i', area, 180)
names = ['state', 'reserved', 'pipe_slots', 'sel_slots', 'evt_slots', 'buf_slots', 'used_bufs', 'peak_bufs',
         'total_bufs', 'reserved_bufs', 'nonreserved_bufs', 'max_pipes', 'used_pipes', 'serial', 'evt_free',
         'wait_head', 'wait_tail', 'evt_tab', 'pipe_tab', 'sel_tab', 'buf_tab', 'quota', 'total_space',
         'max_pipe_size', 'data_off', 'cap', 'rec_size', 'foot_off']
h = dict(zip(names, words))
for n in names:
    put(n, h[n])


def table(off):
    name, slots, slot_size, used, free, _, first = struct.unpack_from('<16s6i', area, off)
    return name.decode().rstrip(), slots, slot_size, used, free, first


for key in ('pipe_tab', 'buf_tab', 'evt_tab', 'sel_tab'):
    name, slots, slot_size, used, free, first = table(h[key])
    put('table', '%s %d %d %d' % (name, slots, slot_size, first))

# Pipes in use, most recent first.
pname, pslots, pslot, used, _, pfirst = table(h['pipe_tab'])
s = used
while s:
    rec = h['pipe_tab'] + s + 8
    f = struct.unpack_from('<I2i2i', area, rec)
    g = struct.unpack_from('<27i', area, rec + 64)
    keys = ['index', 'flags', 'error', 'rd_evt', 'wr_evt', 'rd_owner', 'wr_owner', 'rd_open', 'wr_open', 'rd_wait',
            'wr_wait', 'flushed', 'op_count', 'tag', 'serial', 'data_off', 'cap', 'charge', 'foot_off', 'held',
            'limit', 'read_cur', 'tail', 'first_unfl', 'first_taken', 'sel_set', 'sel_mask']
    p = dict(zip(keys, g))
    name = area[rec + 368:rec + 400].split(b'\0')[0].decode()
    put('pipe', '%x %d %s %d %x %d %d %d %d %d' % (f[0], p['index'], name or '-', p['tag'], p['flags'], p['flushed'],
                                                  p['held'], p['limit'], p['rd_open'], p['wr_open']))
    put('pipe_events', '%d %d' % (struct.unpack_from('<i', area, p['rd_evt'] + 12)[0],
                                  struct.unpack_from('<i', area, p['wr_evt'] + 12)[0]))
    oob = struct.unpack_from('<iiq', area, rec + 176)
    put('oob_to_reader', '%d %d %s' % (oob[0], oob[2], area[rec + 192:rec + 192 + oob[2]].decode()))
    # Its buffers: back from the tail to the first, then in list order.
    chain = []
    b = p['tail']
    while b:
        chain.append(b)
        b = struct.unpack_from('<i', area, b + 4)[0]
    for b in reversed(chain):
        eye, prev, nxt, charge, cap, length, flags, result = struct.unpack_from('<I7i', area, b)
        foot = u32(b + 32 + cap)
        marks = ''.join(m for m, at in (('R', p['read_cur']), ('U', p['first_unfl']), ('T', p['first_taken']))
                        if at == b)
        put('buffer', '%x %x %d %d %d %d %d %s %s' % (eye, foot, charge, cap, length, flags & 0xff, result,
                                                      area[b + 32:b + 32 + min(length, 16)].decode(), marks or '-'))
    s = struct.unpack_from('<i', area, h['pipe_tab'] + s + 4)[0]

# Event free list: the keys from its head.
e = h['evt_free']
keys = []
while e and len(keys) < 3:
    nxt, prev, index, k = struct.unpack_from('<4i', area, e)
    keys.append(str(k))
    e = nxt
put('evt_free_keys', ' '.join(keys))

# Select record 0.
sname, sslots, sslot, _, _, sfirst = table(h['sel_tab'])
srec = h['sel_tab'] + sfirst
eye, builder, _, index = struct.unpack_from('<Ii2i', area, srec)
waiting, serial, reserved, event = struct.unpack_from('<4i', area, srec + 60)
put('select', '%x %d %s %d %d' % (eye, index, area[srec + 20:srec + 28].decode().rstrip(), serial,
                                 struct.unpack_from('<i', area, event + 12)[0]))

# The dump's 104-byte records.
for at in range(0, len(dump), 104):
    r = struct.unpack_from('<qIi32sqiiiiqqiiii', dump, at)
    put('record', '%d %x %x %s %d %d %d %d %d %d %d %d' % (
        r[0], r[1], r[2], r[3].split(b'\0')[0].decode(), r[4], r[5], r[6], r[7], r[9], r[10], r[11], r[13]))

print('\n'.join(out))
