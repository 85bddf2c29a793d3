package com.zor.gen;

import com.zor.conn.rfc.driver.CpicDriver;
import com.zor.conn.rfc.engine.Compress;
import com.zor.i18n.cp.ConverterJNI;
import com.zor.testkit.FakeGateway;
import java.io.ByteArrayOutputStream;
import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicReference;

/**
 * Random programs of export calls on 1 to 8 threads, reproducible from a
 * seed, and the oracles that judge them.
 *
 * A program is text, one call a line: "thread op args...". Each thread runs
 * its own lines in order; the threads start together. The descriptions
 * below say, for each op, the resource it makes, uses or ends and the
 * values worth trying; {@link #run} executes a program and answers the
 * first broken rule (null when every call kept to its model).
 *
 * Resources and their models:
 * - a compression handle (per thread, slot 0..3): a stream in any room
 *   sequence (0, 1, odd, exact, one short, the most) gives back its input
 *   through the library's decompressor; a handle number that is not one's
 *   own (0, -1, 299..301, 800, the int extremes) is refused and changes no
 *   other thread's stream;
 * - a converter (per call): the range forms in pieces of any room, both
 *   ways, join to the JDK's bytes or text, and every piece moves on;
 * - a CPI-C conversation in set-up: a deallocate by an id it has not been
 *   given (blanks, zeros, a control id) answers as the control does and
 *   leaves the set-up whole.
 */
public final class Programs {
    private Programs() {
    }

    /** Values a caller may hand for a handle that is not its own. */
    static final int[] FOREIGN_HANDLES = {0, -1, 1, 299, 300, 301, 800, Integer.MIN_VALUE, Integer.MAX_VALUE};

    /** Rooms worth trying: none, one, odd, the most a call moves, and random. */
    static int room(Random r, int most) {
        switch (r.nextInt(6)) {
            case 0: return 0;
            case 1: return 1;
            case 2: return 1 + 2 * r.nextInt(20);
            case 3: return most;
            default: return r.nextInt(most + 1);
        }
    }

    /** Code pages with their JDK charsets and a text of their widest characters. */
    record Page(String cp, String charset, String text) {
    }

    static final Page[] PAGES = {
        new Page("4110", "UTF-8", "a\u65e5\u672c\u00e4 \ud83d\ude00z"),
        new Page("4103", "UTF-16LE", "a\u65e5\ud83d\ude00z"),
        new Page("4102", "UTF-16BE", "ab\u00e4\ud83d\ude00"),
        new Page("1100", "ISO-8859-1", "A\u00e4\u00ff z"),
        new Page("8000", "windows-31j", "x\u65e5\u672c\u8a9eyz"),
        new Page("8200", "ISO-2022-JP", "a\u65e5\u672c\u8a9eb\u6f22\u5b57c"),
    };

    /**
     * Stream codes that refuse a call's rooms (no output room after "output
     * full", no input after "more input", a room the codec cannot use, both
     * empty): the caller goes on with other rooms from what the call read.
     */
    static final java.util.Set<Integer> REFUSALS = java.util.Set.of(-2, -3, -10, -11, -20);

    static final String[] OPS = {"cs.stream", "cs.close", "cs.foreign", "cv.pieces", "cv.back"};

    /**
     * The program of a seed without the calls whose op begins with one of
     * the comma-separated prefixes of ZOR_GEN_SKIP (a run that looks past
     * faults it already knows).
     */
    public static List<String> generate(long seed, boolean withGateway) {
        List<String> prog = generateAll(seed, withGateway);
        String skip = System.getenv("ZOR_GEN_SKIP");
        if (skip != null && !skip.isEmpty()) {
            for (String p : skip.split(",")) {
                prog.removeIf(l -> l.split(" ")[1].startsWith(p));
            }
        }
        return prog;
    }

    /** The program of a seed: 1 to 8 threads, up to 12 calls each. */
    static List<String> generateAll(long seed, boolean withGateway) {
        Random r = new Random(seed);
        int threads = 1 + r.nextInt(8);
        List<String> prog = new ArrayList<>();
        if (withGateway && r.nextInt(4) == 0) {
            // One set-up, the others deallocate ids it has not given.
            prog.add("0 cpic.setup");
            String[] forms = {"blank", "zeros", "control", "low"};
            for (int t = 1; t < threads; ++t) {
                prog.add(t + " cpic.dealforeign " + forms[r.nextInt(forms.length)]);
            }
        }
        // Calls that wait for other threads come first on every thread, so
        // that none waits behind a call that waits for it.
        if (withGateway && r.nextInt(3) == 0) {
            Cpic.generate(r, threads, prog);
        }
        if (r.nextInt(3) == 0) {
            LgTrace.generate(r, threads, prog, withGateway);
        }
        for (int t = 0; t < threads; ++t) {
            int calls = 1 + r.nextInt(12);
            for (int i = 0; i < calls; ++i) {
                String op = OPS[r.nextInt(OPS.length)];
                switch (op) {
                    case "cs.stream":
                        prog.add(t + " cs.stream " + r.nextInt(4) + " " + new String[] {"lzc", "lzh", "lzh9", "lzccrc"}[r.nextInt(4)]
                            + " " + new int[] {0, 1, 7, 300, 5000, 20000}[r.nextInt(6)] + " " + r.nextLong());
                        break;
                    case "cs.close":
                        prog.add(t + " cs.close " + r.nextInt(4));
                        break;
                    case "cs.foreign":
                        prog.add(t + " cs.foreign " + FOREIGN_HANDLES[r.nextInt(FOREIGN_HANDLES.length)]);
                        break;
                    case "cv.pieces":
                        prog.add(t + " cv.pieces " + r.nextInt(PAGES.length) + " " + r.nextLong());
                        break;
                    default:
                        prog.add(t + " cv.back " + r.nextInt(PAGES.length) + " " + r.nextLong());
                        break;
                }
            }
        }
        return prog;
    }

    /** Per-thread resources of a run. */
    static final class ThreadState {
        final int[] handles = {-1, -1, -1, -1};
    }

    /** Runs a program; answers the first broken rule, or null. */
    public static String run(List<String> prog) throws Exception {
        Cpic.ProgramState ps = new Cpic.ProgramState();
        Cpic.prepare(ps, prog);
        if (prog.stream().anyMatch(l -> l.contains(" lg.clock ")) && System.getenv("ZOR_WALLSTEP_FILE") == null
            && LgTrace.interposer() != null) {
            // The clock's calls in a JVM of their own, where no other call
            // reads the message server while they count its connections.
            List<String> clock = prog.stream().filter(l -> l.contains(" lg.clock ")).toList();
            List<String> rest = new ArrayList<>(prog);
            rest.removeAll(clock);
            String why = inSteppedJvm(clock);
            return why != null || rest.isEmpty() ? why : run(rest);
        }
        if (prog.stream().anyMatch(l -> l.contains(" cpic.") || l.contains(" trace."))) {
            ps.gw = new FakeGateway();
        }
        try {
            if (prog.stream().anyMatch(l -> l.contains(" lg."))) {
                ps.lg = LgTrace.server();
            }
            return run(prog, ps);
        } finally {
            long t0 = System.nanoTime();
            if (ps.gw != null) {
                ps.gw.close();
            }
            if (System.getenv("ZOR_GEN_DEBUG") != null) {
                System.err.println("gateway closed in " + (System.nanoTime() - t0) / 1_000_000 + " ms");
            }
            if (ps.lg != null) {
                ps.lg.close();
            }
        }
    }

    /**
     * Runs a program in a child JVM whose wall clock the interposer of
     * tests/gen steps (the program writes the step into a file): its
     * verdict, or what the child's output shows of a crash or JNI misuse.
     */
    static String inSteppedJvm(List<String> prog) throws Exception {
        java.io.File step = java.io.File.createTempFile("zorwallstep", ".txt");
        java.io.File progFile = java.io.File.createTempFile("zorprog", ".prog");
        try {
            java.nio.file.Files.writeString(step.toPath(), "0");
            java.nio.file.Files.write(progFile.toPath(), prog);
            String pre = System.getenv("LD_PRELOAD");
            String lib = LgTrace.interposer().getPath();
            java.util.Map<String, String> env = new java.util.HashMap<>();
            env.put("ZOR_WALLSTEP_FILE", step.getPath());
            env.put("LD_PRELOAD", pre == null || pre.isEmpty() ? lib : pre + ":" + lib);
            com.zor.testkit.Jvm.Result res = com.zor.testkit.Jvm.run(env, ProgramGenTest.class.getName(), "--one", progFile.getPath());
            if (!res.clean()) {
                return "the child JVM reported a crash or JNI misuse: " + res;
            }
            for (String l : res.out.split("\n")) {
                if (l.startsWith("MET ")) {
                    Met.merge(l);
                }
            }
            for (String l : res.out.split("\n")) {
                if (l.startsWith("VERDICT ")) {
                    String v = l.substring(8);
                    return v.equals("null") ? null : v;
                }
            }
            return "the child JVM gave no verdict: " + res;
        } finally {
            step.delete();
            progFile.delete();
        }
    }

    static String run(List<String> prog, Cpic.ProgramState ps) throws Exception {
        int threads = 0;
        for (String l : prog) {
            threads = Math.max(threads, Integer.parseInt(l.split(" ")[0]) + 1);
        }
        AtomicReference<String> broken = ps.broken;
        CountDownLatch start = new CountDownLatch(1);
        // A set-up starts before the foreign deallocates are sent.
        CountDownLatch setUpSent = new CountDownLatch(prog.stream().anyMatch(l -> l.contains("cpic.setup")) ? 1 : 0);
        // and is answered once they have been answered.
        CountDownLatch dealsDone = new CountDownLatch((int) prog.stream().filter(l -> l.contains("cpic.dealforeign")).count());
        List<Thread> ts = new ArrayList<>();
        for (int t = 0; t < threads; ++t) {
            final int me = t;
            Thread th = new Thread(() -> {
                ThreadState st = new ThreadState();
                try {
                    start.await();
                    for (String l : prog) {
                        String[] a = l.split(" ");
                        if (Integer.parseInt(a[0]) != me || broken.get() != null) {
                            continue;
                        }
                        long t0 = System.nanoTime();
                        String why = a[1].startsWith("lg.") || a[1].startsWith("trace.") ? LgTrace.call(ps, a)
                            : a[1].startsWith("cpic.") && !a[1].equals("cpic.setup") && !a[1].equals("cpic.dealforeign")
                            ? Cpic.call(ps, a) : call(st, a, ps, setUpSent, dealsDone);
                        if (System.getenv("ZOR_GEN_DEBUG") != null) {
                            System.err.println((System.nanoTime() - t0) / 1_000_000 + " ms: " + l);
                        }
                        if (why != null) {
                            broken.compareAndSet(null, "thread " + me + " `" + l + "`: " + why);
                            break;
                        }
                    }
                } catch (Throwable e) {
                    broken.compareAndSet(null, "thread " + me + ": " + e);
                } finally {
                    for (int h : st.handles) {
                        if (h != -1) {
                            Met.rc("CsRCloseHandle", Compress.CsRCloseHandle(h));
                        }
                    }
                }
            });
            ts.add(th);
            th.start();
        }
        start.countDown();
        for (Thread th : ts) {
            th.join(120_000);
            if (th.isAlive()) {
                broken.compareAndSet(null, "a thread outlived 120 s");
            }
        }
        return broken.get();
    }

    static String call(ThreadState st, String[] a, Cpic.ProgramState ps, CountDownLatch setUpSent, CountDownLatch dealsDone)
        throws Exception {
        switch (a[1]) {
            case "cs.stream": return csStream(st, Integer.parseInt(a[2]), a[3], Integer.parseInt(a[4]), Long.parseLong(a[5]));
            case "cs.close": {
                int s = Integer.parseInt(a[2]);
                if (st.handles[s] == -1) {
                    return null;
                }
                Met.state("cs-handle", "closed");
                int rc = Met.rc("CsRCloseHandle", Compress.CsRCloseHandle(st.handles[s]));
                st.handles[s] = -1;
                return rc == Compress.OK ? null : "close of an own handle answered " + rc;
            }
            case "cs.foreign": return csForeign(Integer.parseInt(a[2]));
            case "cv.pieces": return cvPieces(PAGES[Integer.parseInt(a[2])], Long.parseLong(a[3]), false);
            case "cv.back": return cvPieces(PAGES[Integer.parseInt(a[2])], Long.parseLong(a[3]), true);
            case "cpic.setup": return Cpic.withTurn(ps, () -> cpicSetUp(ps.gw, setUpSent, dealsDone));
            case "cpic.dealforeign": return cpicDealForeign(a[2], setUpSent, dealsDone);
            default: return "unknown op " + a[1];
        }
    }

    /** One whole stream through the handle of slot s, compressed and decompressed in random rooms. */
    static String csStream(ThreadState st, int s, String algo, int len, long seed) {
        Random r = new Random(seed);
        Met.state("cs-stream", len == 0 && algo.startsWith("lzc") ? "lzc-empty" : algo);
        if (st.handles[s] == -1) {
            int h = Compress.CsRGetHandle();
            Met.rc("CsRGetHandle", h >= 302 && h <= 799 ? 0 : h);
            if (h == Compress.E_NO_FREE_HANDLE) {
                Met.state("cs-handle", "none-free");
                return null;
            }
            Met.state("cs-handle", "fresh");
            if (h < 302 || h > 799) {
                return "CsRGetHandle answered " + h;
            }
            st.handles[s] = h;
        } else {
            Met.state("cs-handle", "reused");
        }
        int h = st.handles[s];
        byte[] text = new byte[len];
        for (int i = 0; i < len; ++i) {
            text[i] = (byte) "to be or not to be, that is the question; ".charAt(r.nextInt(42) % (3 + r.nextInt(40)));
            if (r.nextInt(50) == 0) {
                text[i] = (byte) r.nextInt(256);
            }
        }
        if (len == 0 && algo.startsWith("lzc")) {
            // LZC carries no empty stream: its start refuses a plain length of 0.
            int[] res0 = new int[3];
            int rc = Met.rc("CsRCompress", Compress.CsRCompress(h, 0, new byte[8], 0, 0, new byte[64], 0, 64, algo.equals("lzc") ? 1 : 9, res0));
            return rc == Compress.OK && res0[2] == -13 ? null : "LZC start of 0 bytes answered " + rc + "/" + res0[2];
        }
        int option = 1 | switch (algo) {
            case "lzc" -> 0;
            case "lzccrc" -> 8;
            case "lzh" -> 2;
            default -> 2 | (9 << 4);
        };
        ByteArrayOutputStream packed = new ByteArrayOutputStream();
        int[] res = new int[3];
        int in = 0, calls = 0, emptyInARow = 0;
        byte[] out = new byte[2080];
        while (true) {
            int inLen = Math.min(len - in, room(r, 4128));
            int outLen = room(r, 2080);
            // A call takes at most 4128 bytes of its array: the piece goes
            // at a random place of a buffer of that size.
            int inOff = r.nextInt(4128 - inLen + 1);
            byte[] piece = new byte[4128];
            System.arraycopy(text, in, piece, inOff, inLen);
            int rc = Met.rc("CsRCompress", Compress.CsRCompress(h, len, piece, inOff, inLen, out, 0, outLen, calls == 0 ? option : 0, res));
            if (rc != Compress.OK) {
                return "CsRCompress answered " + rc + " at call " + calls;
            }
            Met.rc("CsRCompress-code", res[2]);
            if (res[0] < 0 || res[0] > inLen || res[1] < 0 || res[1] > outLen) {
                return "CsRCompress moved " + res[0] + "/" + res[1] + " of rooms " + inLen + "/" + outLen;
            }
            if (REFUSALS.contains(res[2])) {
                // A call refused for its rooms writes nothing; "no output
                // room" and "no input" take nothing either. A block header
                // the framing took before the codec refused counts in read.
                if (res[1] != 0 || res[0] != 0 && (res[2] == -2 || res[2] == -3)) {
                    return "CsRCompress refused rooms " + inLen + "/" + outLen + " with " + res[2] + " but moved " + res[0] + "/" + res[1];
                }
                Met.state("cs-stream", "room-refused");
                if (++emptyInARow > 200) {
                    return "CsRCompress refuses every room";
                }
                in += res[0];
                continue;
            }
            in += res[0];
            packed.write(out, 0, res[1]);
            ++calls;
            if (res[2] == Compress.END_OF_STREAM) {
                break;
            }
            if (res[2] < 0) {
                return "CsRCompress failed with " + res[2] + " at call " + calls;
            }
            emptyInARow = res[0] == 0 && res[1] == 0 ? emptyInARow + 1 : 0;
            if (emptyInARow > 200 || calls > 100_000) {
                return "CsRCompress never moves on";
            }
        }
        byte[] p = packed.toByteArray();
        if (p.length < 8) {
            return "stream of " + p.length + " bytes";
        }
        int rc = Met.rc("CsRInitDecompress", Compress.CsRInitDecompress(h, Arrays.copyOf(p, 8)));
        if (rc != Compress.OK) {
            return "CsRInitDecompress answered " + rc;
        }
        ByteArrayOutputStream back = new ByteArrayOutputStream();
        byte[] buf = new byte[4128];
        int at = 8;
        calls = 0;
        emptyInARow = 0;
        while (true) {
            int inLen = Math.min(p.length - at, room(r, 2080));
            int outLen = room(r, 4128);
            int inOff = r.nextInt(2080 - inLen + 1);
            byte[] piece = new byte[2080];
            System.arraycopy(p, at, piece, inOff, inLen);
            rc = Met.rc("CsRDecompress", Compress.CsRDecompress(h, piece, inOff, inLen, buf, outLen, 0, res));
            if (rc != Compress.OK) {
                return "CsRDecompress answered " + rc;
            }
            Met.rc("CsRDecompress-code", res[2]);
            if (REFUSALS.contains(res[2])) {
                // A call refused for its rooms writes nothing; "no output
                // room" and "no input" take nothing either. A block header
                // the framing took before the codec refused counts in read.
                if (res[1] != 0 || res[0] != 0 && (res[2] == -2 || res[2] == -3)) {
                    return "CsRDecompress refused rooms " + inLen + "/" + outLen + " with " + res[2] + " but moved " + res[0] + "/" + res[1];
                }
                Met.state("cs-stream", "room-refused");
                if (++emptyInARow > 200) {
                    return "CsRDecompress refuses every room";
                }
                at += res[0];
                continue;
            }
            at += res[0];
            back.write(buf, 0, res[1]);
            ++calls;
            if (res[2] == Compress.END_OF_STREAM) {
                break;
            }
            if (res[2] < 0) {
                return "the stream decompresses to " + res[2] + " after " + back.size() + " of " + len + " bytes";
            }
            emptyInARow = res[0] == 0 && res[1] == 0 ? emptyInARow + 1 : 0;
            if (emptyInARow > 200 || calls > 100_000) {
                return "CsRDecompress never moves on";
            }
        }
        return Arrays.equals(text, back.toByteArray()) ? null
            : "round trip gave " + back.size() + " bytes for " + len + ", first difference at " + Arrays.mismatch(text, back.toByteArray());
    }

    /** A handle number that is no caller's: every call refuses it. */
    static String csForeign(int h) {
        Met.state("cs-handle", switch (h) {
            case 0 -> "foreign-zero";
            case -1 -> "foreign-minus-one";
            case Integer.MIN_VALUE -> "foreign-int-min";
            case Integer.MAX_VALUE -> "foreign-int-max";
            default -> h < 302 ? "foreign-below-range" : "foreign-above-range";
        });
        int[] res = {7, 7, 7};
        byte[] b = new byte[64];
        int rc = Met.rc("CsRCompress", Compress.CsRCompress(h, 10, b, 0, 10, b, 0, 64, 0, res));
        Met.rc("CsRCompress-code", res[2]);
        if (rc == Compress.OK && res[2] >= 0) {
            return "CsRCompress on handle " + h + " answered " + res[2];
        }
        rc = Met.rc("CsRDecompress", Compress.CsRDecompress(h, b, 0, 10, b, 64, 0, res));
        Met.rc("CsRDecompress-code", res[2]);
        if (rc == Compress.OK && res[2] >= 0) {
            return "CsRDecompress on handle " + h + " answered " + res[2];
        }
        return null;
    }

    static byte[] init(String from, String to) {
        int[] rc = new int[2];
        byte[] o = ConverterJNI.ConvertInit(from.toCharArray(), to.toCharArray(), true, rc);
        Met.rc("ConvertInit", rc[0]);
        if (rc[0] != 0) {
            Met.state("converter", "refused");
        }
        return rc[0] == 0 ? o : null;
    }

    /**
     * The text to the page in pieces of random rooms (with back, the page's
     * bytes to the text): the pieces join to the JDK's bytes or text.
     */
    static String cvPieces(Page p, long seed, boolean back) {
        Random r = new Random(seed);
        Met.state("converter", back ? "page-to-text" : "text-to-page");
        Met.state("cv-page", p.cp());
        String text = p.text();
        byte[] jdk = text.getBytes(Charset.forName(p.charset()));
        if (back) {
            // The page's bytes back to chars in pieces: they join to the JDK's text.
            byte[] x = init(p.cp(), "0000");
            if (x == null) {
                return "ConvertInit " + p.cp() + " to 0000 refused";
            }
            StringBuilder got = new StringBuilder();
            int from = 0, calls = 0;
            int[] rc = new int[2];
            int room = 1 + r.nextInt(6);
            while (true) {
                char[] out = new char[room + 2];
                int n = ConverterJNI.ConvertXToCArrR(x, jdk, from, jdk.length, out, 1, 1 + room, rc);
                Met.rc("ConvertXToCArrR", rc[0]);
                if (n < 0 || n > room) {
                    return "ConvertXToCArrR " + p.cp() + " wrote " + n + " into room " + room;
                }
                got.append(out, 1, n);
                from += rc[1];
                if (rc[0] != 32) {
                    break;
                }
                if (n == 0 && rc[1] == 0) {
                    // A shifted run is read whole: the caller grows its room,
                    // which at the text's length must hold any piece.
                    if (room > text.length()) {
                        return "ConvertXToCArrR " + p.cp() + " takes nothing at room " + room;
                    }
                    Met.state("converter", "room-grown");
                    room = Math.min(2 * room, text.length() + 1);
                }
                if (++calls > 64 * jdk.length + 64) {
                    return "ConvertXToCArrR " + p.cp() + " never moves on (room " + room + ")";
                }
            }
            if (rc[0] != 0 || from != jdk.length) {
                return "ConvertXToCArrR " + p.cp() + " ended with " + rc[0] + " at byte " + from + " of " + jdk.length;
            }
            return got.toString().equals(text) ? null : "ConvertXToCArrR " + p.cp() + " pieces read \"" + got + "\"";
        }
        byte[] x = init("0000", p.cp());
        if (x == null) {
            return "ConvertInit 0000 to " + p.cp() + " refused";
        }
        char[] chars = text.toCharArray();
        ByteArrayOutputStream got = new ByteArrayOutputStream();
        int from = 0, calls = 0, rcLast = -1;
        int[] rc = new int[2];
        int room = 1 + r.nextInt(16);
        while (true) {
            byte[] out = new byte[room + 2];
            int n = ConverterJNI.ConvertCToXArrR(x, chars, from, chars.length, out, 1, 1 + room, rc);
            Met.rc("ConvertCToXArrR", rc[0]);
            if (n < 0 || n > room) {
                return "ConvertCToXArrR " + p.cp() + " wrote " + n + " into room " + room;
            }
            got.write(out, 1, n);
            from += rc[1];
            rcLast = rc[0];
            if (rc[0] != 32) {
                break;
            }
            if (n == 0 && rc[1] == 0) {
                // The caller grows its room, as with iconv's E2BIG; eight bytes
                // hold any character with its shift in and out.
                if (room >= 8) {
                    return "ConvertCToXArrR " + p.cp() + " takes nothing at room " + room;
                }
                Met.state("converter", "room-grown");
                room = 8;
            }
            if (++calls > 64 * chars.length + 64) {
                return "ConvertCToXArrR " + p.cp() + " never moves on (room " + room + ")";
            }
        }
        if (rcLast != 0 || from != chars.length) {
            return "ConvertCToXArrR " + p.cp() + " ended with " + rcLast + " at char " + from + " of " + chars.length;
        }
        byte[] g = got.toByteArray();
        if (p.cp().equals("8200")) {
            // The page shifts back to JIS-Roman where the JDK shifts to ASCII.
            for (int i = 0; i + 2 < g.length; ++i) {
                if (g[i] == 0x1b && g[i + 1] == '(' && g[i + 2] == 'J') {
                    g[i + 2] = 'B';
                }
            }
            return new String(g, Charset.forName(p.charset())).equals(text) ? null
                : "ConvertCToXArrR 8200 pieces decode to " + new String(g, Charset.forName(p.charset()));
        }
        return Arrays.equals(g, jdk) ? null : "ConvertCToXArrR " + p.cp() + " pieces " + Arrays.toString(g) + ", the JDK " + Arrays.toString(jdk);
    }

    /**
     * A client set-up whose set-up request the gateway holds until every
     * foreign deallocate of the program has been answered: the
     * conversation's entry is in use while its ids are still unassigned.
     */
    static String cpicSetUp(FakeGateway gw, CountDownLatch setUpSent, CountDownLatch dealsDone) throws Exception {
        Met.state("conversation", "setting-up");
        gw.send("accept");
        gw.send("recv");
        gw.send("answer accept=32");
        gw.send("recv");
        byte[] id = new byte[8];
        int[] rc = {-99};
        Thread call = new Thread(() -> rc[0] = Met.rc("ZOR_CMINIT3", CpicDriver.nativeZOR_CMINIT3(id, "DEST1", "lu1", "tp1", "127.0.0.1", gw.port,
            "I", 0, 0, 0, null, null, null)));
        call.start();
        StringBuilder seen = new StringBuilder();
        for (int i = 0; i < 4; i++) {
            seen.append(gw.line()).append(i < 3 ? ", " : "");
        }
        setUpSent.countDown();
        dealsDone.await(30, java.util.concurrent.TimeUnit.SECONDS);
        gw.send("send " + FakeGateway.answer("GWCONV01", 0, new byte[0]));
        gw.line();
        call.join(30_000);
        if (rc[0] != 0) {
            return "the set-up answered " + rc[0];
        }
        Met.state("conversation", "initialized");
        int deal = Met.rc("CMDEAL", CpicDriver.nativeCMDEAL(id));
        return deal == 0 || deal == 18 || deal == 20 ? null : "deallocate of the own conversation answered " + deal;
    }

    static String cpicDealForeign(String form, CountDownLatch setUpSent, CountDownLatch dealsDone) throws Exception {
        try {
            setUpSent.await();
            return dealForeign(form);
        } finally {
            dealsDone.countDown();
        }
    }

    static String dealForeign(String form) {
        Met.state("conversation", "in-set-up-elsewhere");
        Met.state("conv-id", form.equals("control") ? "control" : form);
        byte[] id = switch (form) {
            case "blank" -> "        ".getBytes(StandardCharsets.US_ASCII);
            case "zeros" -> new byte[8];
            case "low" -> "00000000".getBytes(StandardCharsets.US_ASCII);
            default -> "ZZZZZZZZ".getBytes(StandardCharsets.US_ASCII);
        };
        int rc = Met.rc("CMDEAL", CpicDriver.nativeCMDEAL(id));
        int control = Met.rc("CMDEAL", CpicDriver.nativeCMDEAL("ZZZZZZZZ".getBytes(StandardCharsets.US_ASCII)));
        return rc == control ? null : "deallocate of id '" + form + "' answered " + rc + ", of an id nobody has " + control;
    }
}
