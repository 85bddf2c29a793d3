package com.zor.gen;

import com.zor.conn.rfc.driver.CpicDriver;
import com.zor.testkit.FakeGateway;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicReference;
import java.util.concurrent.locks.ReentrantLock;
import java.util.concurrent.locks.ReentrantReadWriteLock;

/**
 * CPI-C conversations and registered servers of the program generator.
 *
 * The fake gateway serves one connection at a time, so a call that talks
 * to it takes the gateway's turn for its whole exchange; calls that must
 * not reach it (foreign ids and handles) run beside it on other threads.
 *
 * Resources and their models:
 * - a client conversation (set-up, allocate, sends, receives, keep-alive,
 *   deallocate): what it sends reaches the gateway once and in order; a
 *   receive takes the answer to its own request, whole, whether the
 *   gateway answers at once, late, in pieces or before it is asked; a
 *   timed receive whose answer does not come answers -1 within its time
 *   plus a margin, results untouched, and the answer goes to the next
 *   receive; a gateway that answers twice, for another request or another
 *   id, or announces a blank or pseudo id, crashes and hangs nothing, and
 *   the conversation never takes a blank or pseudo id;
 * - a conversation id that is unknown, closed (deallocated), blank, zeros,
 *   "00000000" or of a registration's pseudo form: every call is refused
 *   with its code (19; a deallocate finds nothing and answers 0) and
 *   changes no live conversation or registration;
 * - another thread's conversation while its receive waits: every other
 *   call on it is refused with 25, and the receive then takes its answer;
 * - a registration (register, accept, announced conversation, deallocate,
 *   unregister): an accept on an unknown or closed handle is refused with
 *   19 (20 from 10,000,000 on) and leaves the id, an unregister of one
 *   finds nothing and answers 0; an unregister while an accept waits on the registration ends
 *   the accept (18) within its time-out and answers 0;
 * - a count of registrations: as many counts as the array holds, at most
 *   four, the rest untouched.
 */
final class Cpic {
    private Cpic() {
    }

    /** The gateway's turn: one exchange with it at a time. */
    static final ReentrantLock TURN = new ReentrantLock();

    /** Longest any call here may take past its own time-out. */
    static final long MARGIN_MS = 5000;

    static final String[] ID_FORMS = {"blank", "zeros", "low", "control", "pseudo", "closed"};
    static final String[] ANNOUNCED = {"plain", "blank", "zeros", "pseudoN", "pseudoH", "low"};

    static byte[] ascii(String s) {
        return s.getBytes(StandardCharsets.US_ASCII);
    }

    /** An id of a form nobody was given. */
    static byte[] foreignId(String form, ProgramState ps) {
        return switch (form) {
            case "blank" -> ascii("        ");
            case "zeros" -> new byte[8];
            // "00000000" is an id like any other: when this program's gateway
            // announces it to a conversation, a call with it may meet that
            // conversation (25 while another thread's call holds it), so it
            // is nobody's only in a program that never announces it.
            case "low" -> ps.lowAnnounced ? ascii("ZZZZZZZZ") : ascii("00000000");
            case "pseudo" -> ascii(String.format("%-8s", "N" + Math.max(0, ps.lastRegHandle.get())));
            case "closed" -> ps.closedId.get() != null ? ps.closedId.get().clone() : ascii("ZZZZZZZY");
            default -> ascii("ZZZZZZZZ");
        };
    }

    /** The announced id of a form, as the gateway sends it. */
    static String announced(String form, int n) {
        return switch (form) {
            case "blank" -> "        ";
            case "zeros" -> "\0\0\0\0\0\0\0\0";
            case "pseudoN" -> String.format("%-8s", "N" + n);
            case "pseudoH" -> String.format("%-8s", "H" + n);
            case "low" -> "00000000";
            default -> String.format("GW%06d", n);
        };
    }

    /**
     * Whether an id is no conversation's: blank, eight zero bytes (what a
     * caller holds that was given no id), or of a registration's pseudo
     * form ('N' or 'H', digits, blanks).
     */
    static boolean pseudoOrBlank(byte[] id) {
        String s = new String(id, StandardCharsets.ISO_8859_1);
        return s.isBlank() || s.chars().allMatch(c -> c == 0) || s.matches("[NH][0-9]+ *");
    }

    /** Resources a program shares between its threads. */
    static final class ProgramState {
        final AtomicInteger lastRegHandle = new AtomicInteger(-1);
        /** Whether a conversation of the program may be announced as "00000000". */
        boolean lowAnnounced;
        final AtomicReference<byte[]> closedId = new AtomicReference<>();
        /** A conversation whose receive waits, for the intruders; counted down once it waits. */
        final AtomicReference<byte[]> heldId = new AtomicReference<>();
        CountDownLatch held = new CountDownLatch(0);
        CountDownLatch intrudersDone = new CountDownLatch(0);
        /** A registration an accept waits on, for the unregisters. */
        final AtomicInteger waitedHandle = new AtomicInteger(-1);
        CountDownLatch waiting = new CountDownLatch(0);
        CountDownLatch unregsDone = new CountDownLatch(0);
        final AtomicInteger ownUnregRc = new AtomicInteger(Integer.MIN_VALUE);
        FakeGateway gw;
        com.zor.testkit.FakeLgServer lg;
        /** How the message server answers now (lg.peer). */
        volatile String lgMode = "plain";
        /** The program's first broken rule: waits give up once it is set. */
        AtomicReference<String> broken = new AtomicReference<>();
    }

    /** Waits for a latch, at most s seconds and no longer than the program is whole. */
    static boolean await(ProgramState ps, CountDownLatch l, int s) throws InterruptedException {
        long end = System.nanoTime() + s * 1_000_000_000L;
        while (System.nanoTime() < end) {
            if (l.await(100, TimeUnit.MILLISECONDS)) {
                return true;
            }
            if (ps.broken.get() != null) {
                return false;
            }
        }
        return false;
    }

    static void prepare(ProgramState ps, List<String> prog) {
        // The announced form of a conversation is its seed's first draw.
        ps.lowAnnounced = prog.stream().map(l -> l.split(" ")).anyMatch(w -> w.length > 2
            && (w[1].equals("cpic.reg") && w[2].equals("low")
                || w[1].equals("cpic.conv") && ANNOUNCED[new Random(Long.parseLong(w[2])).nextInt(ANNOUNCED.length)].equals("low")));
        ps.held = new CountDownLatch(prog.stream().anyMatch(l -> l.contains(" cpic.held")) ? 1 : 0);
        ps.intrudersDone = new CountDownLatch((int) prog.stream().filter(l -> l.contains(" cpic.intrude ")).count());
        ps.waiting = new CountDownLatch(prog.stream().anyMatch(l -> l.contains(" cpic.regwait")) ? 1 : 0);
        ps.unregsDone = new CountDownLatch((int) prog.stream().filter(l -> l.contains(" cpic.unreg ")).count());
    }

    /** Adds the CPI-C lines of a program of the given threads. */
    static void generate(Random r, int threads, List<String> prog) {
        switch (r.nextInt(4)) {
            case 0: {
                prog.add("0 cpic.held " + r.nextLong());
                String[] ops = {"send", "read", "flush", "alloc", "spln", "listen3", "dealloc"};
                for (int t = 1; t < threads; ++t) {
                    prog.add(t + " cpic.intrude " + ops[r.nextInt(ops.length)]);
                }
                break;
            }
            case 1: {
                prog.add("0 cpic.regwait " + new int[] {-1, 10, 30}[r.nextInt(3)]);
                // One unregister by the registration's own handle, the others by foreign ones.
                int own = threads > 1 ? 1 + r.nextInt(threads - 1) : -1;
                for (int t = 1; t < threads; ++t) {
                    prog.add(t + " cpic.unreg " + (t == own ? "own" : new String[] {"minus", "far", "max"}[r.nextInt(3)]));
                }
                break;
            }
            default:
                break;
        }
        for (int t = 0; t < threads; ++t) {
            int n = r.nextInt(3);
            for (int i = 0; i < n; ++i) {
                switch (r.nextInt(5)) {
                    case 0: prog.add(t + " cpic.conv " + r.nextLong()); break;
                    case 1: prog.add(t + " cpic.reg " + ANNOUNCED[r.nextInt(ANNOUNCED.length)] + " " + r.nextLong()); break;
                    case 2: prog.add(t + " cpic.count " + new int[] {-1, 0, 1, 2, 4, 6}[r.nextInt(6)]); break;
                    default: prog.add(t + " cpic.foreign " + ID_FORMS[r.nextInt(ID_FORMS.length)]); break;
                }
            }
        }
    }

    static String call(ProgramState ps, String[] a) throws Exception {
        switch (a[1]) {
            case "cpic.conv": return withTurn(ps, () -> {
                String gwId = new ConvDraws(Long.parseLong(a[2])).gwId;
                byte[] closed = ps.closedId.get();
                boolean reused = closed != null && Arrays.equals(closed, ascii(gwId));
                return held(reused ? ANNOUNCED_IDS.writeLock() : null, () -> conv(ps, Long.parseLong(a[2])));
            });
            case "cpic.foreign": {
                // A closed id is an id like any other, which the gateway may
                // announce again: while a conversation holds it, it is not
                // foreign (and a deallocate by it would end that
                // conversation).
                boolean reused = a[2].equals("closed");
                return held(reused ? ANNOUNCED_IDS.readLock() : null, () -> foreign(foreignId(a[2], ps), a[2]));
            }
            case "cpic.held": return withTurn(ps, () -> held(ps, Long.parseLong(a[2])));
            case "cpic.intrude": return intrude(ps, a[2]);
            case "cpic.reg": return withTurn(ps, () -> {
                // A plain announced id is made of the registration's handle,
                // known only once it registered.
                boolean reused = a[2].equals("low") || a[2].equals("plain");
                return held(reused ? ANNOUNCED_IDS.writeLock() : null, () -> reg(ps, a[2], Long.parseLong(a[3])));
            });
            case "cpic.regwait": return withTurn(ps, () -> regWait(ps, Integer.parseInt(a[2])));
            case "cpic.unreg": return unreg(ps, a[2]);
            case "cpic.count": return withTurn(ps, () -> count(ps, Integer.parseInt(a[2])));
            default: return null;
        }
    }

    interface Body {
        String run() throws Exception;
    }

    static String withTurn(ProgramState ps, Body b) throws Exception {
        if (!TURN.tryLock(300, TimeUnit.SECONDS)) {
            return "the gateway's turn never came";
        }
        try {
            String why = b.run();
            // Lines a broken exchange left unread go before the next one.
            String mark = "SYNC" + SYNCS.incrementAndGet();
            ps.gw.send("ref regblock 68 " + hex(ascii(mark)));
            String want = hex(ascii(mark));
            for (int i = 0; i < 1000; ++i) {
                String l = ps.gw.line();
                if (l == null || l.startsWith("REF ") && l.contains(want)) {
                    break;
                }
            }
            return why;
        } finally {
            TURN.unlock();
        }
    }

    static final AtomicInteger SYNCS = new AtomicInteger();
    /** Read by the foreign calls with a closed id; written by a conversation that may be announced with it. */
    static final ReentrantReadWriteLock ANNOUNCED_IDS = new ReentrantReadWriteLock();

    /** b's result, run while lock (if any) is held. */
    static String held(java.util.concurrent.locks.Lock lock, Body b) throws Exception {
        if (lock == null) {
            return b.run();
        }
        lock.lock();
        try {
            return b.run();
        } finally {
            lock.unlock();
        }
    }

    /** A call on another thread, bounded: its result, or the failure of a call that outlived its bound. */
    static final class Timed {
        final AtomicInteger rc = new AtomicInteger(Integer.MIN_VALUE);
        final Thread t;
        final long started = System.nanoTime();
        volatile long ended;

        Timed(java.util.function.IntSupplier call) {
            t = new Thread(() -> {
                rc.set(call.getAsInt());
                ended = System.nanoTime();
            });
            t.setDaemon(true);
            t.start();
        }

        /** The code, or null when the call still runs after ms. */
        Integer join(long ms) throws InterruptedException {
            t.join(ms);
            return t.isAlive() ? null : rc.get();
        }

        long tookMs() {
            return (ended - started) / 1_000_000;
        }
    }

    /** Every call with an id that names no live conversation: its refusal, at once. */
    static String foreign(byte[] id, String form) {
        Met.state("conv-id", form);
        if (form.equals("closed")) {
            Met.state("conversation", "deallocated");
        }
        byte[] keep = id.clone();
        int[] res = {-7, -7, -7};
        byte[] buf = new byte[16];
        Object[][] calls = {
            {"send", 19, Met.rc("CMSEND", CpicDriver.nativeCMSEND(id, buf, 4))},
            {"read", 19, Met.rc("Cpic_coxread", CpicDriver.nativeCpic_coxread(id, 1, buf, res))},
            {"flush", 19, Met.rc("RflushCMRCV", CpicDriver.nativeRflushCMRCV(id, buf, 4, res))},
            {"alloc", 19, Met.rc("CMALLC", CpicDriver.nativeCMALLC(id))},
            {"spln", 19, Met.rc("CMSPLN", CpicDriver.nativeCMSPLN(id, "LU9"))},
            {"cancel", 19, Met.rc("ZOR_CMCANCEL", CpicDriver.nativeZOR_CMCANCEL(id, 0))},
            {"listen3", 19, Met.rc("ZOR_CMLISTEN3", CpicDriver.nativeZOR_CMLISTEN3(id))},
            {"keepalive", 19, Met.rc("ZOR_CMKEEPALIVE", CpicDriver.nativeZOR_CMKEEPALIVE(id, 10))},
            {"dealloc", 0, Met.rc("CMDEAL", CpicDriver.nativeCMDEAL(id))},
        };
        for (Object[] c : calls) {
            if (!c[1].equals(c[2])) {
                return c[0] + " with the " + form + " id answered " + c[2] + ", not " + c[1];
            }
        }
        // A refused receive leaves its results or clears them.
        if (!Arrays.equals(res, new int[] {-7, -7, -7}) && !Arrays.equals(res, new int[3])) {
            return "a refused receive wrote its results " + Arrays.toString(res);
        }
        return Arrays.equals(id, keep) ? null : "a refused call changed the id";
    }

    /** Reads the gateway's lines up to and including one that starts with want. */
    static String upTo(FakeGateway gw, String want) throws IOException {
        for (int i = 0; i < 20; ++i) {
            String l = gw.line();
            if (l == null) {
                return "gateway gone";
            }
            if (l.startsWith(want)) {
                return null;
            }
        }
        return "gateway never said " + want;
    }

    /** The request code of a "MSG n HEX" line (byte 1 of the header), or -1 for any other line. */
    static int requestOf(String l) {
        if (l == null || !l.startsWith("MSG ")) {
            return -1;
        }
        String hex = l.substring(l.indexOf(' ', 4) + 1);
        return hex.length() < 4 ? -1 : Integer.parseInt(hex.substring(2, 4), 16);
    }

    /**
     * The next message the gateway receives, past the ASEND_DATA requests
     * (8) that carry what sends held ahead of a call's own request. A
     * receive request is never skipped: each receive's own is read with it
     * (ownRequest), and a receive after a timed one that expired reads the
     * answer to the first one's request without asking again, so a receive
     * request here is one the library should not have sent.
     */
    static String nextOwn(FakeGateway gw) throws IOException {
        String l = null;
        for (int i = 0; i < 20; ++i) {
            gw.send("recv");
            l = gw.line();
            if (requestOf(l) != 8) {
                break;
            }
        }
        return l;
    }

    /**
     * A receive's own request, from the message the gateway read for it.
     * The gateway reads one message per receive, queued before the receive
     * starts, so that message is the first one not yet read: after sends
     * that went out on their own (ASEND_DATA, 8) it is one of those, and the
     * receive's own request lies behind them. Reading only one message per
     * receive left the gateway's reading behind the library's messages, and
     * a later check (keep-alive, deallocate) then met a receive's request
     * instead of its own. The receive has returned, so its request is on the
     * wire. It is a RECEIVE (9) asking for the room in the parameters, or,
     * with a send held, a ZOR_SEND (203) whose 8-byte trailer asks for it;
     * anything else is a request that is not this receive's.
     */
    static String ownRequest(FakeGateway gw, String msg, int room) throws IOException {
        String l = msg;
        for (int i = 0; i < 20 && requestOf(l) == 8; ++i) {
            gw.send("recv");
            l = gw.line();
        }
        int req = requestOf(l);
        String hex = req < 0 ? "" : l.substring(l.indexOf(' ', 4) + 1);
        // RECEIVE: the length asked for in bytes 48 to 51 of the header;
        // ZOR_SEND: the last four bytes of its trailer.
        String ask = req == 9 && hex.length() >= 104 ? hex.substring(96, 104)
            : req == 203 && hex.length() >= 176 ? hex.substring(hex.length() - 8) : null;
        if (ask == null || Long.parseLong(ask, 16) != room) {
            return "the receive of " + room + " bytes was asked for by " + l;
        }
        return null;
    }

    /** Data of random bytes that hold no capitals (planted secrets are capitals). */
    static byte[] data(Random r, int n) {
        byte[] b = new byte[n];
        for (int i = 0; i < n; ++i) {
            b[i] = (byte) ('a' + r.nextInt(26));
        }
        return b;
    }

    static String hex(byte[] b) {
        StringBuilder sb = new StringBuilder();
        for (byte x : b) {
            sb.append(String.format("%02x", x & 0xff));
        }
        return sb.toString();
    }

    /** Sets up and allocates a client conversation whose gateway id is gwId; null on failure (why in err). */
    static byte[] setUp(FakeGateway gw, String gwId, StringBuilder err) throws Exception {
        gw.send("accept");
        gw.send("recv");
        gw.send("answer accept=32");
        gw.send("recv");
        gw.send("send " + FakeGateway.answer(gwId, 0, new byte[0]));
        byte[] id = new byte[8];
        Met.state("conversation", "setting-up");
        Timed t = new Timed(() -> Met.rc("ZOR_CMINIT3", CpicDriver.nativeZOR_CMINIT3(id, "DEST1", "lu1", "tp1", "127.0.0.1", gw.port, "I", 0, 0, 0,
            null, null, null)));
        Integer rc = t.join(30_000 + MARGIN_MS);
        if (rc == null) {
            err.append("the set-up outlived its time-out");
            return null;
        }
        String why = upTo(gw, "SENT");
        why = why == null ? upTo(gw, "SENT") : why;
        if (rc != 0 || why != null) {
            err.append("the set-up answered " + rc + (why == null ? "" : "; " + why));
            return null;
        }
        if (pseudoOrBlank(id)) {
            err.append("the set-up took the id " + hex(id));
            return null;
        }
        gw.send("recv");
        gw.send("send " + FakeGateway.answer(gwId, 0, new byte[0]));
        Met.state("conversation", "initialized");
        int alloc = Met.rc("CMALLC", CpicDriver.nativeCMALLC(id));
        why = upTo(gw, "SENT");
        if (alloc != 0 || why != null) {
            err.append("allocate answered " + alloc + (why == null ? "" : "; " + why));
            return null;
        }
        return id;
    }

    /** The data (behind the 80-byte header, before its parameters) of the frames of a "RECORD n HEX" line, joined. */
    static byte[] recordedData(String line, int skipFrames) {
        String[] w = line.split(" ");
        if (w.length < 3) {
            return new byte[0];
        }
        byte[] b = new byte[w[2].length() / 2];
        for (int i = 0; i < b.length; ++i) {
            b[i] = (byte) Integer.parseInt(w[2].substring(2 * i, 2 * i + 2), 16);
        }
        java.io.ByteArrayOutputStream out = new java.io.ByteArrayOutputStream();
        int at = 0, frame = 0;
        while (at + 4 <= b.length) {
            int n = ((b[at] & 0xff) << 24) | ((b[at + 1] & 0xff) << 16) | ((b[at + 2] & 0xff) << 8) | (b[at + 3] & 0xff);
            at += 4;
            if (n < 0 || at + n > b.length) {
                break;
            }
            // Partner LU names (request 15) carry no sent data.
            if (frame++ >= skipFrames && n > 80 && b[at + 1] != 15) {
                // The data, without the parameters behind it.
                int params = ((b[at + 26] & 0xff) << 8) | (b[at + 27] & 0xff);
                out.write(b, at + 80, Math.max(0, n - 80 - params));
            }
            at += n;
        }
        return out.toByteArray();
    }

    /** A conversation's first draws from its seed: the form of its gateway id and the id. */
    static final class ConvDraws {
        final Random r;
        final String form, gwId;

        ConvDraws(long seed) {
            r = new Random(seed);
            form = ANNOUNCED[r.nextInt(ANNOUNCED.length)];
            gwId = announced(form, 1 + r.nextInt(99));
        }
    }

    /**
     * A client conversation of random steps against a gateway that
     * answers at once, late, in pieces, early, twice, for another id, or
     * not within a timed receive.
     */
    static String conv(ProgramState ps, long seed) throws Exception {
        ConvDraws draws = new ConvDraws(seed);
        Random r = draws.r;
        FakeGateway gw = ps.gw;
        String form = draws.form, gwId = draws.gwId;
        Met.state("announced-id", form);
        StringBuilder err = new StringBuilder();
        byte[] id = setUp(gw, gwId, err);
        if (id == null) {
            return err + " (gateway id " + form + ")";
        }
        java.io.ByteArrayOutputStream sent = new java.io.ByteArrayOutputStream();
        boolean loose = false; // the gateway broke the protocol: only no crash and no hang are judged
        int steps = 1 + r.nextInt(6);
        for (int s = 0; s < steps; ++s) {
            int kind = r.nextInt(4);
            Met.state("conversation", loose ? "loose" : "allocated");
            if (System.getenv("ZOR_GEN_DEBUG") != null) {
                System.err.println("step " + kind);
            }
            switch (kind) {
                case 0: {
                    int len = new int[] {0, 1, 7, 100, 1001, -1, 17}[r.nextInt(7)];
                    boolean above = len == 17;
                    byte[] d = data(r, Math.max(len, 0));
                    int rc = Met.rc("CMSEND", CpicDriver.nativeCMSEND(id, d, above ? 18 : len));
                    int want = len < 0 || above ? 19 : 0;
                    // After a broken exchange the conversation may be gone (19) or
                    // its state changed: only no crash and no hang are judged.
                    if (rc != want && !loose) {
                        return "send of " + (above ? "18 of 17" : len) + " bytes answered " + rc + ", not " + want;
                    }
                    if (rc == 0) {
                        sent.write(d, 0, d.length);
                    }
                    break;
                }
                case 1: {
                    String why = receive(gw, id, gwId, r);
                    if (why != null && why.startsWith("loose")) {
                        loose = true;
                    } else if (why != null && !loose) {
                        return why;
                    }
                    break;
                }
                case 2: {
                    int rc = Met.rc("ZOR_CMKEEPALIVE", CpicDriver.nativeZOR_CMKEEPALIVE(id, 1000));
                    String l = nextOwn(gw);
                    if (!loose && (rc != 0 || !"MSG 8 4e495f50494e4700".equals(l))) {
                        return "keep-alive answered " + rc + ", the gateway saw " + l;
                    }
                    break;
                }
                default: {
                    int lu = new int[] {0, 1, 128, 129}[r.nextInt(4)];
                    int rc = Met.rc("CMSPLN", CpicDriver.nativeCMSPLN(id, "L".repeat(lu)));
                    if (System.getenv("ZOR_GEN_DEBUG") != null) {
                        System.err.println("LU name of " + lu + ": " + rc);
                    }
                    if (rc == 0) {
                        nextOwn(gw);
                    }
                    break;
                }
            }
        }
        Met.state("conversation", loose ? "loose" : "allocated");
        int rc = Met.rc("CMDEAL", CpicDriver.nativeCMDEAL(id));
        String l = nextOwn(gw);
        gw.send("record");
        String rec = gw.line();
        gw.send("close");
        gw.line();
        ps.closedId.set(id.clone());
        if (loose) {
            return null;
        }
        // The deallocate request (11), with what the sends still held.
        if (rc != 0 || l == null || !l.startsWith("MSG ") || !l.substring(l.indexOf(' ', 4) + 1).startsWith("0b", 2)) {
            return "deallocate answered " + rc + ", the gateway saw " + l;
        }
        // What the sends gave reaches the gateway once, in order (the
        // set-up's two frames and the allocate carry none of it).
        byte[] got = recordedData(rec, 3);
        if (System.getenv("ZOR_GEN_DEBUG") != null) {
            System.err.println(rec);
        }
        String gotText = new String(got, StandardCharsets.ISO_8859_1);
        String want = sent.toString(StandardCharsets.ISO_8859_1);
        if (!gotText.equals(want)) {
            return "the gateway received " + gotText.length() + " bytes of sent data for " + want.length();
        }
        String why = foreign(id, "closed");
        return why;
    }

    /** One receive; its result "loose ..." when the gateway broke the protocol. */
    static String receive(FakeGateway gw, byte[] id, String gwId, Random r) throws Exception {
        int n = new int[] {0, 1, 9, 100, 3000}[r.nextInt(5)];
        byte[] answer = data(r, n);
        String ans = FakeGateway.answer(gwId, 0, answer);
        byte[] buf = new byte[n + new int[] {0, 1, 50}[r.nextInt(3)]];
        int[] res = {-7, -7, -7};
        String how = new String[] {"now", "late", "pieces", "early", "silent", "twice", "otherid"}[r.nextInt(7)];
        Met.state("gateway", how);
        if (System.getenv("ZOR_GEN_DEBUG") != null) {
            System.err.println("receive " + n + " into " + buf.length + " " + how);
        }
        switch (how) {
            case "early":
                // The answer is on the wire before the request.
                gw.send("send " + ans);
                gw.send("recv");
                break;
            case "silent": {
                gw.send("recv");
                int wait = 1 + r.nextInt(300);
                long t0 = System.nanoTime();
                int rc = Met.rc("Cpic_coxread", CpicDriver.nativeCpic_coxread(id, wait, buf, res));
                long took = (System.nanoTime() - t0) / 1_000_000;
                String msg = gw.line();
                if (rc != -1 || res[0] != -7 || res[1] != -7 || res[2] != -7) {
                    return "a timed receive without answer gave " + rc + " " + Arrays.toString(res);
                }
                if (took > wait + MARGIN_MS) {
                    return "a timed receive of " + wait + " ms took " + took + " ms";
                }
                // The receive that takes the answer after it asks for nothing again.
                String why = ownRequest(gw, msg, buf.length);
                if (why != null) {
                    return why;
                }
                // The answer comes now: the next receive takes it.
                gw.send("send " + ans);
                gw.line();
                break;
            }
            default:
                gw.send("recv");
                break;
        }
        Timed t = new Timed(() -> Met.rc("RflushCMRCV", CpicDriver.nativeRflushCMRCV(id, buf, buf.length, res)));
        switch (how) {
            case "early":
            case "silent":
                break;
            case "late":
                Thread.sleep(r.nextInt(300));
                gw.send("send " + ans);
                break;
            case "pieces":
                gw.send("trickle " + (n > 100 ? 0 : r.nextInt(3)) + " " + ans);
                break;
            case "twice":
                gw.send("send " + ans);
                gw.send("send " + ans);
                break;
            case "otherid":
                gw.send("send " + FakeGateway.answer("OTHERID1", 0, answer));
                break;
            default:
                gw.send("send " + ans);
                break;
        }
        Integer rc = t.join(30_000 + MARGIN_MS);
        if (rc == null) {
            if (how.equals("twice") || how.equals("otherid")) {
                // Held for an answer that is not its own: a cancel lets it go.
                Met.rc("ZOR_CMCANCEL", CpicDriver.nativeZOR_CMCANCEL(id, 0));
                if (t.join(MARGIN_MS) == null) {
                    return "a receive held by a stray answer outlived a cancel";
                }
                return "loose";
            }
            return "a receive answered " + how + " outlived 30 s";
        }
        // The lines of the gateway: the request's MSG and the answers' SENTs.
        int lines = how.equals("twice") ? 3 : how.equals("silent") ? 0 : 2;
        String msg = null;
        for (int i = 0; i < lines; ++i) {
            String l = gw.line();
            msg = l != null && l.startsWith("MSG ") ? l : msg;
        }
        if (how.equals("twice") || how.equals("otherid")) {
            return "loose";
        }
        if (rc != 0) {
            return "a receive answered " + how + " gave " + rc;
        }
        if (res[2] != n || !Arrays.equals(Arrays.copyOf(buf, n), answer)) {
            return "a receive answered " + how + " took " + res[2] + " bytes of " + n;
        }
        return how.equals("silent") ? null : ownRequest(gw, msg, buf.length);
    }

    /**
     * A conversation whose receive waits while other threads call with its
     * id: each is refused with 25 and the receive then takes its own answer.
     */
    static String held(ProgramState ps, long seed) throws Exception {
        Random r = new Random(seed);
        FakeGateway gw = ps.gw;
        StringBuilder err = new StringBuilder();
        byte[] id;
        try {
            id = setUp(gw, "GWHELD01", err);
        } finally {
            if (ps.held.getCount() > 0 && err.length() > 0) {
                ps.held.countDown();
            }
        }
        if (id == null) {
            return err.toString();
        }
        byte[] answer = data(r, 1 + r.nextInt(200));
        byte[] buf = new byte[answer.length];
        int[] res = {-7, -7, -7};
        gw.send("recv");
        Timed t = new Timed(() -> Met.rc("RflushCMRCV", CpicDriver.nativeRflushCMRCV(id, buf, buf.length, res)));
        gw.line(); // the receive's request: the receive waits
        ps.heldId.set(id);
        ps.held.countDown();
        await(ps, ps.intrudersDone, 60);
        gw.send("send " + FakeGateway.answer("GWHELD01", 0, answer));
        gw.line();
        Integer rc = t.join(30_000);
        gw.send("recv");
        int deal = Met.rc("CMDEAL", CpicDriver.nativeCMDEAL(id));
        gw.line();
        gw.send("close");
        gw.line();
        if (rc == null) {
            return "the held receive outlived 30 s";
        }
        if (rc != 0 || res[2] != answer.length || !Arrays.equals(buf, answer)) {
            return "the held receive gave " + rc + " with " + res[2] + " bytes of " + answer.length;
        }
        return deal == 0 ? null : "deallocate after the held receive answered " + deal;
    }

    static String intrude(ProgramState ps, String op) throws Exception {
        try {
            if (!await(ps, ps.held, 60)) {
                return "no receive ever waited";
            }
            byte[] id = ps.heldId.get();
            if (id == null) {
                return null; // the set-up failed: its thread says why
            }
            byte[] buf = new byte[16];
            int[] res = {-7, -7, -7};
            Met.state("conversation", "receiving-elsewhere");
            int rc = switch (op) {
                case "send" -> Met.rc("CMSEND", CpicDriver.nativeCMSEND(id, buf, 4));
                case "read" -> Met.rc("Cpic_coxread", CpicDriver.nativeCpic_coxread(id, 1, buf, res));
                case "flush" -> Met.rc("RflushCMRCV", CpicDriver.nativeRflushCMRCV(id, buf, 4, res));
                case "alloc" -> Met.rc("CMALLC", CpicDriver.nativeCMALLC(id));
                case "spln" -> Met.rc("CMSPLN", CpicDriver.nativeCMSPLN(id, "LU9"));
                case "listen3" -> Met.rc("ZOR_CMLISTEN3", CpicDriver.nativeZOR_CMLISTEN3(id));
                default -> Met.rc("CMDEAL", CpicDriver.nativeCMDEAL(id));
            };
            if (rc != 25 || res[0] != -7) {
                return op + " on another thread's waiting conversation answered " + rc + " " + Arrays.toString(res);
            }
            return null;
        } finally {
            ps.intrudersDone.countDown();
        }
    }

    /** Queues the gateway's side of a connection's handshake (lines ACCEPTED, MSG, SENT, MSG). */
    static void queueHandshake(FakeGateway gw) throws IOException {
        gw.send("accept");
        gw.send("recv");
        gw.send("answer");
        gw.send("recv");
    }

    /** The request code of the next header-only message the gateway receives. */
    static int request(FakeGateway gw) throws IOException {
        gw.send("recv");
        byte[] m = gw.msg();
        return m.length == 80 ? m[1] & 0xff : -m.length;
    }

    /** Registers tp; the handle, or a failure in err. */
    static int register(FakeGateway gw, String tp, StringBuilder err) throws IOException {
        queueHandshake(gw);
        int[] h = {-5};
        int rc = Met.rc("ZOR_CMREGTP3", CpicDriver.nativeZOR_CMREGTP3(tp, "127.0.0.1", gw.port, h, null, null, 0, false));
        for (int i = 0; i < 4; ++i) {
            gw.line();
        }
        if (rc != 0 || h[0] < 0) {
            err.append("register answered " + rc + " with handle " + h[0]);
            return -1;
        }
        return h[0];
    }

    /** Foreign registration handles: never one of this program's live registrations. */
    static int foreignHandle(String form, int own) {
        return switch (form) {
            case "minus" -> -1;
            case "max" -> Integer.MAX_VALUE;
            default -> own + 1000;
        };
    }

    /**
     * A registered server: register, accept without waiting, the gateway
     * announces a conversation with an id of the form given, accept it,
     * receive, deallocate, unregister; foreign and closed handles between.
     */
    static String reg(ProgramState ps, String form, long seed) throws Exception {
        Random r = new Random(seed);
        FakeGateway gw = ps.gw;
        StringBuilder err = new StringBuilder();
        Met.state("registration", "none");
        int h = register(gw, "GENSRV", err);
        if (h < 0) {
            return err.toString();
        }
        ps.lastRegHandle.set(h);
        byte[] id = ascii("--------");
        Met.state("registration", "registered");
        int rc = Met.rc("ZOR_CMACCPTP3", CpicDriver.nativeZOR_CMACCPTP3(id, h, -2));
        int req = request(gw);
        if (rc != 0 || req != 209) {
            return "accept without waiting answered " + rc + ", request " + req;
        }
        for (String f : new String[] {"minus", "far", "max"}) {
            byte[] kept = ascii("KEEPTHIS");
            Met.state("reg-handle", f);
            int frc = Met.rc("ZOR_CMACCPTP3", CpicDriver.nativeZOR_CMACCPTP3(kept, foreignHandle(f, h), 0));
            // A handle of 10,000,000 or more has no pseudo id: 20.
            if (frc != (f.equals("max") ? 20 : 19) || !Arrays.equals(kept, ascii("KEEPTHIS"))) {
                return "accept on the " + f + " handle answered " + frc + ", id " + new String(kept, StandardCharsets.ISO_8859_1);
            }
        }
        String gwId = announced(form, h);
        gw.send("send " + FakeGateway.announce(gwId));
        gw.line();
        Met.state("announced-id", form);
        Met.state("registration", "announced");
        rc = Met.rc("ZOR_CMACCPTP3", CpicDriver.nativeZOR_CMACCPTP3(id, h, 5));
        if (rc != 0) {
            return "accept of an announced " + form + " id answered " + rc;
        }
        if (pseudoOrBlank(id)) {
            return "the accepted conversation took the id " + hex(id);
        }
        if (form.equals("plain") && !Arrays.equals(id, ascii(gwId))) {
            return "the accepted conversation's id is " + new String(id, StandardCharsets.ISO_8859_1);
        }
        byte[] answer = data(r, r.nextInt(100));
        byte[] buf = new byte[answer.length + 10];
        int[] res = {-7, -7, -7};
        gw.send("recv");
        gw.send("send " + FakeGateway.answer(gwId, 0, answer));
        Met.state("conversation", "accepted");
        rc = Met.rc("Cpic_coxread", CpicDriver.nativeCpic_coxread(id, 0, buf, res));
        gw.line();
        gw.line();
        if (rc != 0 || res[2] != answer.length || !Arrays.equals(Arrays.copyOf(buf, answer.length), answer)) {
            return "receive on the accepted conversation gave " + rc + " with " + res[2] + " bytes of " + answer.length;
        }
        rc = Met.rc("CMDEAL", CpicDriver.nativeCMDEAL(id));
        int r1 = request(gw), r2 = request(gw);
        if (rc != 0 || r1 != 11 || r2 != 210) {
            return "deallocate of the accepted conversation answered " + rc + ", requests " + r1 + " " + r2;
        }
        Met.state("registration", "registered");
        rc = Met.rc("ZOR_CMUNREGTP3", CpicDriver.nativeZOR_CMUNREGTP3(h));
        req = request(gw);
        if (rc != 0 || req != 208) {
            return "unregister answered " + rc + ", request " + req;
        }
        // The closed handle: the accept is refused, the unregister ends nothing.
        byte[] kept = ascii("KEEPTHIS");
        Met.state("registration", "unregistered");
        int arc = Met.rc("ZOR_CMACCPTP3", CpicDriver.nativeZOR_CMACCPTP3(kept, h, 0));
        int urc = Met.rc("ZOR_CMUNREGTP3", CpicDriver.nativeZOR_CMUNREGTP3(h));
        gw.send("close");
        gw.line();
        // An unregister finds nothing to end: 0.
        if (arc != 19 || urc != 0 || !Arrays.equals(kept, ascii("KEEPTHIS"))) {
            return "the closed registration answered accept " + arc + ", unregister " + urc;
        }
        return null;
    }

    /**
     * An accept that waits on a registration (timeout s, -1 without limit)
     * while other threads unregister it by its handle and by foreign ones:
     * the foreign ones are refused with 19, the own one answers 0 and the
     * accept ends with 18 within its time-out.
     */
    static String regWait(ProgramState ps, int timeout) throws Exception {
        FakeGateway gw = ps.gw;
        StringBuilder err = new StringBuilder();
        int h;
        try {
            Met.state("registration", "none");
            h = register(gw, "GENWAIT", err);
            if (h >= 0) {
                byte[] id = ascii("--------");
                int rc = Met.rc("ZOR_CMACCPTP3", CpicDriver.nativeZOR_CMACCPTP3(id, h, -2));
                int req = request(gw);
                if (rc != 0 || req != 209) {
                    err.append("accept without waiting answered " + rc + ", request " + req);
                    h = -1;
                }
            }
        } catch (Exception e) {
            ps.waiting.countDown();
            throw e;
        }
        if (h < 0) {
            ps.waiting.countDown();
            return err.toString();
        }
        byte[] id = ascii("--------");
        final int reg = h;
        Met.state("registration", "registered");
        Timed t = new Timed(() -> {
            int rc;
            do {
                rc = Met.rc("ZOR_CMACCPTP3", CpicDriver.nativeZOR_CMACCPTP3(id, reg, timeout));
            } while (rc == 25);
            return rc;
        });
        // The accept holds the registration once a second accept is refused.
        long until = System.nanoTime() + 5_000_000_000L;
        int probe = 0;
        while (System.nanoTime() < until && t.t.isAlive()) {
            probe = Met.rc("ZOR_CMACCPTP3", CpicDriver.nativeZOR_CMACCPTP3(ascii("KEEPTHIS"), h, -2));
            if (probe == 25) {
                break;
            }
        }
        if (probe != 25) {
            ps.waiting.countDown();
            Met.rc("ZOR_CMUNREGTP3", CpicDriver.nativeZOR_CMUNREGTP3(h));
            return "the waiting accept never held its registration (" + probe + ", accept " + t.join(0) + ")";
        }
        ps.waitedHandle.set(h);
        ps.waiting.countDown();
        await(ps, ps.unregsDone, 60);
        long bound = (timeout < 0 ? 10_000 : timeout * 1000L) + MARGIN_MS;
        int own = ps.ownUnregRc.get();
        if (own == Integer.MIN_VALUE) {
            // No thread unregistered by the own handle: this one does.
            own = Met.rc("ZOR_CMUNREGTP3", CpicDriver.nativeZOR_CMUNREGTP3(h));
        }
        Integer rc = t.join(bound);
        if (rc == null) {
            return "the waiting accept outlived its time-out after the unregister (" + own + ")";
        }
        if (own != 0) {
            return "the unregister under a waiting accept answered " + own;
        }
        if (rc != 18) {
            return "the accept stopped by an unregister answered " + rc;
        }
        int req = request(gw);
        if (req != 208) {
            return "the unregister under a waiting accept sent request " + req;
        }
        gw.send("close");
        gw.line();
        return null;
    }

    static String unreg(ProgramState ps, String form) throws Exception {
        try {
            if (!await(ps, ps.waiting, 60)) {
                return "no accept ever waited";
            }
            int h = ps.waitedHandle.get();
            if (h < 0) {
                return null; // the registration failed: its thread says why
            }
            Met.state("registration", "accept-waiting");
            if (form.equals("own")) {
                int rc = Met.rc("ZOR_CMUNREGTP3", CpicDriver.nativeZOR_CMUNREGTP3(h));
                ps.ownUnregRc.set(rc);
                return null;
            }
            Met.state("reg-handle", form);
            int rc = Met.rc("ZOR_CMUNREGTP3", CpicDriver.nativeZOR_CMUNREGTP3(foreignHandle(form, h)));
            // It finds nothing to end (0), and leaves the waiting accept.
            return rc == 0 || rc == 20 && form.equals("max") ? null : "unregister of the " + form + " handle while an accept waits answered " + rc;
        } finally {
            ps.unregsDone.countDown();
        }
    }

    /** A count of registrations into an array of n (-1: none). */
    static String count(ProgramState ps, int n) throws Exception {
        FakeGateway gw = ps.gw;
        queueHandshake(gw);
        gw.send("send 00058000FFFF0001");
        Met.state("reg-count", n < 0 ? "none" : n == 0 ? "empty" : n < 4 ? "short" : n == 4 ? "full" : "longer");
        int[] counts = null;
        if (n >= 0) {
            counts = new int[n];
            Arrays.fill(counts, -9);
        }
        int rc = Met.rc("ZOR_CMNOREGTP", CpicDriver.nativeZOR_CMNOREGTP("GENSRV", "127.0.0.1", gw.port, counts));
        for (int i = 0; i < 5; ++i) {
            gw.line();
        }
        gw.send("close");
        gw.line();
        if (rc != 0) {
            return "count answered " + rc;
        }
        int[] full = {5, -32768, -1, 1};
        for (int i = 0; n > 0 && i < n; ++i) {
            int want = i < 4 ? full[i] : -9;
            if (counts[i] != want) {
                return "counts " + Arrays.toString(counts);
            }
        }
        return null;
    }
}
