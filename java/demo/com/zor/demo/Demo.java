package com.zor.demo;

import com.zor.conn.rfc.driver.CpicDriver;
import com.zor.conn.rfc.driver.LG;
import com.zor.conn.rfc.engine.Compress;
import com.zor.i18n.cp.ConverterJNI;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.zip.DataFormatException;
import java.util.zip.Deflater;
import java.util.zip.Inflater;

/**
 * A short tour of what libzorkiv3 does today, through its Java classes
 * called directly: which library and jar were loaded, the start-up call,
 * its trace, compression with both codecs beside java.util.zip on the
 * same text, logon-group look-ups and a conversation through a gateway.
 * Exits 1 when a call fails or a round trip gives other bytes.
 *
 * Arguments: "--quick": the first 128 KB of the text and fewer timed passes
 * (for the test run); "--reverse": the compression rows in reverse order
 * (their figures do not depend on it); "--ms HOST:PORT" and "--gw HOST:PORT":
 * the message server and the gateway to talk to.
 */
public final class Demo {
    /** Text compressed when the machine has no license texts. */
    private static final String FALLBACK = "line %d: the quick brown fox jumps over the lazy dog\n";
    private static final String TEXTS = "/usr/share/common-licenses";
    /** Bytes of the text that "--quick" compresses: enough that garbage left by one row would reach the next. */
    private static final int QUICK_TEXT = 128 * 1024;

    private static boolean failed;

    private Demo() {
    }

    public static void main(String[] args) throws Exception {
        boolean quick = Arrays.asList(args).contains("--quick");
        String jarVersion = CpicDriver.class.getPackage().getImplementationVersion();
        row("library", banner());
        row("jar", where(CpicDriver.class) + (jarVersion == null ? "" : " " + jarVersion));

        int rc = CpicDriver.INIT();
        failed |= rc != 0;
        row("start-up", "CpicDriver.INIT() = " + rc + (rc == 0
            ? ": thread library, code pages and CPI-C started" : ": start-up failed"));
        String trace = traceLines();
        if (trace != null) {
            row("trace", trace);
        }

        byte[] text = sampleText();
        if (quick) {
            text = Arrays.copyOf(text, QUICK_TEXT);
        }
        row("compress", String.format("%,d bytes of text (%s), every round trip checked", text.length,
            new File(TEXTS).isDirectory() ? TEXTS + "/*" : "generated lines"));
        compressionTable(text, quick, Arrays.asList(args).contains("--reverse"));

        logonGroup(args);
        conversation(args);

        codePages();
        System.exit(failed ? 1 : 0);
    }

    /**
     * A text through the code pages 1160 (Windows-1252), 0120 (EBCDIC) and
     * 8000 (Shift-JIS) and back, with the JDK's charsets beside.
     */
    private static void codePages() {
        String[][] pages = {{"1160", "Cp1252", "Gr\u00fc\u00dfe \u20ac 5"}, {"0120", "Cp500", "Gr\u00fc\u00dfe 5"},
                            {"8000", "MS932", "\u3053\u3093\u306b\u3061\u306f 5"}};
        for (String[] p : pages) {
            int[] rc = new int[2];
            byte[] to = ConverterJNI.ConvertInit("0000".toCharArray(), p[0].toCharArray(), true, rc);
            byte[] bytes = ConverterJNI.ConvertCToX(to, p[2], rc);
            int down = rc[0];
            byte[] from = ConverterJNI.ConvertInit(p[0].toCharArray(), "0000".toCharArray(), true, rc);
            boolean back = p[2].equals(ConverterJNI.ConvertXToC(from, bytes, rc)) && down == 0 && rc[0] == 0;
            boolean jdk = Arrays.equals(bytes, p[2].getBytes(java.nio.charset.Charset.forName(p[1])));
            failed |= !back || !jdk;
            row("code page", String.format("%s: %d chars -> %d bytes -> back %s, as the JDK's %s: %s", p[0],
                p[2].length(), bytes.length, back ? "the same" : "DIFFERENT", p[1], jdk ? "yes" : "NO"));
        }
    }

    /**
     * Three look-ups of the logon group DEMO and the listing of the message
     * server named by "--ms HOST:PORT" (scripts/demo.sh starts the test
     * message server with a group of three servers chosen in turn).
     */
    private static void logonGroup(String[] args) {
        String[] ms = hostPort(args, "--ms");
        if (ms == null) {
            row("logon grp", "no message server given (--ms HOST:PORT; scripts/demo.sh starts the test one)");
            return;
        }
        String host = ms[0];
        String port = ms[1];
        StringBuilder chosen = new StringBuilder();
        for (int n = 0; n < 3; n++) {
            byte[] addr = new byte[100];
            int[] p = new int[1];
            int rc = LG.nativeGet_MS("DEMO", host, port, addr, p);
            failed |= rc != 0;
            int len = 0;
            while (len < addr.length && addr[len] != 0) len++;
            chosen.append(n == 0 ? "" : ", ").append(rc == 0
                ? new String(addr, 0, len, StandardCharsets.UTF_8) + ":" + p[0] : "rc " + rc);
        }
        row("logon grp", "DEMO at " + host + ":" + port + " -> " + chosen);
        Object[] result = new Object[2];
        int rc = LG.nativeLgApplSrvInfo(host, port, result);
        failed |= rc != 0;
        row("", rc == 0 ? ((Object[]) result[0]).length + " group(s), " + ((Object[]) result[1]).length
            + " server(s) listed" : "listing failed: rc " + rc);
    }

    /** The value of "--NAME HOST:PORT" split at its last colon, or null. */
    private static String[] hostPort(String[] args, String name) {
        List<String> a = Arrays.asList(args);
        int i = a.indexOf(name);
        if (i < 0 || i + 1 >= a.size() || !a.get(i + 1).contains(":")) {
            return null;
        }
        String v = a.get(i + 1);
        return new String[] {v.substring(0, v.lastIndexOf(':')), v.substring(v.lastIndexOf(':') + 1)};
    }

    /**
     * A client conversation through the gateway named by "--gw HOST:PORT"
     * (scripts/demo.sh starts tests/peers/echo_gateway.py, which answers a
     * receive with the data sent before it): set-up, allocate, a send, a
     * receive of the answer, deallocate.
     */
    private static void conversation(String[] args) {
        String[] gw = hostPort(args, "--gw");
        if (gw == null) {
            row("gateway", "no gateway given (--gw HOST:PORT; scripts/demo.sh starts the test one)");
            return;
        }
        byte[] id = new byte[8];
        int rc = CpicDriver.nativeZOR_CMINIT3(id, "DEMO", "", "ECHO", gw[0], gw[1], "I", 0, 0, 0, null, null, null);
        StringBuilder steps = new StringBuilder("set-up " + rc);
        if (rc == 0) {
            String conv = new String(id, StandardCharsets.US_ASCII);
            rc = CpicDriver.nativeCMALLC(id);
            steps.append(", allocate ").append(rc);
            byte[] sent = "hello through the gateway".getBytes(StandardCharsets.US_ASCII);
            byte[] back = new byte[100];
            int[] res = new int[3];
            if (rc == 0) {
                rc = CpicDriver.nativeCMSEND(id, sent, sent.length);
                steps.append(", send ").append(rc);
            }
            if (rc == 0) {
                rc = CpicDriver.nativeCpic_coxread(id, 5000, back, res);
                steps.append(", receive ").append(rc);
            }
            int deal = CpicDriver.nativeCMDEAL(id);
            steps.append(", deallocate ").append(deal);
            boolean echoed = rc == 0 && Arrays.equals(sent, Arrays.copyOf(back, res[2]));
            failed |= !echoed || deal != 0;
            row("gateway", gw[0] + ":" + gw[1] + ", conversation " + conv + ": " + steps);
            row("", echoed ? "sent \"" + new String(sent, StandardCharsets.US_ASCII) + "\", received the same "
                + res[2] + " bytes back" : "no echo: " + CpicDriver.ZOR_CMPERR());
            return;
        }
        failed = true;
        row("gateway", gw[0] + ":" + gw[1] + ": " + steps + ": " + CpicDriver.ZOR_CMPERR());
    }

    private static void row(String what, String text) {
        System.out.printf("%-10s  %s%n", what, text);
    }

    /** The "@(#)" version banner of the loaded library, found where System.loadLibrary finds it. */
    static String banner() throws IOException {
        String file = System.mapLibraryName("zorkiv3");
        for (String dir : System.getProperty("java.library.path").split(File.pathSeparator)) {
            File f = new File(dir, file);
            if (!f.isFile()) {
                continue;
            }
            String bytes = new String(Files.readAllBytes(f.toPath()), StandardCharsets.ISO_8859_1);
            // Other modules carry "@(#)" strings of their own; the library's
            // banner is the one that names it.
            int name = bytes.indexOf("@(#) libzorkiv3");
            int at = bytes.indexOf("Version: ", Math.max(name, 0));
            if (name < 0 || at < 0) {
                return f + " (no version banner)";
            }
            int end = bytes.indexOf(" thread-safe", at);
            return f + ", " + bytes.substring(at, end < 0 ? bytes.indexOf('\0', at) : end);
        }
        return file + " (not on java.library.path)";
    }

    private static String where(Class<?> c) {
        try {
            Path p = Path.of(c.getProtectionDomain().getCodeSource().getLocation().toURI());
            Path here = Path.of("").toAbsolutePath();
            return (p.startsWith(here) ? here.relativize(p) : p).toString();
        } catch (Exception e) {
            return "(unknown)";
        }
    }

    /** The start-up lines the library traced, when KIVNATIVE_TRACE asked for a trace file. */
    private static String traceLines() throws IOException {
        String level = System.getenv("KIVNATIVE_TRACE");
        if (level == null) {
            return null;
        }
        String dir = System.getenv("KIVNATIVE_TRACE_DIR");
        Path file = Path.of(dir == null || dir.isEmpty() ? "." : dir,
            "KIVNATIVE_" + ProcessHandle.current().pid() + ".trc");
        if (!Files.isRegularFile(file)) {
            failed = true;
            return "KIVNATIVE_TRACE=" + level + " but no " + file;
        }
        long plox = Files.readAllLines(file, StandardCharsets.ISO_8859_1).stream()
            .filter(l -> l.contains("PLOX> ")).count();
        return "KIVNATIVE_TRACE=" + level + ": " + plox + " start-up lines in " + file;
    }

    private static byte[] sampleText() throws IOException {
        ByteArrayOutputStream all = new ByteArrayOutputStream();
        File[] files = new File(TEXTS).listFiles(File::isFile);
        if (files != null) {
            Arrays.sort(files);
            for (File f : files) {
                all.write(Files.readAllBytes(f.toPath()));
            }
        }
        for (int i = 0; all.size() < 100_000; i++) {
            all.write(String.format(FALLBACK, i % 97).getBytes(StandardCharsets.US_ASCII));
        }
        return all.toByteArray();
    }

    /**
     * The compression table: each codec's size and its MB/s each way (10^6
     * bytes of plain text per second), every round trip checked. A row keeps
     * the buffers it makes once, as a connector keeps its own: with arrays
     * made anew in each pass the collector cleared one row's garbage while
     * the next row ran, and a row's figures followed its place in the table
     * rather than its codec. After a warm-up the rows take turns, forwards
     * in one round and backwards in the next, so that each meets the same
     * neighbours on both sides; each figure is the median of its passes.
     * A pass is timed by the processor time of this thread: on a busy
     * machine a pass's wall time holds as many waits for a processor as it
     * happened to meet, and the figures followed the load instead.
     */
    private static void compressionTable(byte[] text, boolean quick, boolean reverse) {
        List<Codec> rows = new ArrayList<>(List.of(new Lib("LZC (Compress)", text, 1),
            new Lib("LZH level 2 (Compress)", text, -1), new Lib("LZH level 9 (Compress)", text, 1 | 2 | (9 << 4)),
            new Zip("deflate 2 (java.util.zip)", text, 2), new Zip("deflate 6 (java.util.zip)", text, 6)));
        if (reverse) {
            Collections.reverse(rows);
        }
        int warmUp = quick ? 1 : 2;
        int rounds = quick ? 11 : 15;
        List<Codec> backwards = new ArrayList<>(rows);
        Collections.reverse(backwards);
        for (int round = 0; round < warmUp + rounds; round++) {
            for (Codec c : round % 2 == 0 ? rows : backwards) {
                c.pass(round >= warmUp);
            }
        }
        System.out.printf("%-10s  %-26s %9s %6s %10s %11s%n", "", "codec", "bytes", "ratio", "compress",
            "decompress");
        for (Codec c : rows) {
            c.end();
            if (c.error != null) {
                failed = true;
                System.out.printf("%-10s  %-26s failed: %s%n", "", c.name, c.error);
                continue;
            }
            System.out.printf("%-10s  %-26s %,9d %6.3f %5.0f MB/s %6.0f MB/s%n", "", c.name, c.size,
                (double) c.size / text.length, rate(text.length, c.packNs), rate(text.length, c.unpackNs));
        }
    }

    private static final ThreadMXBean THREADS = ManagementFactory.getThreadMXBean();
    private static final boolean CPU_TIME =
        THREADS.isCurrentThreadCpuTimeSupported() && THREADS.isThreadCpuTimeEnabled();

    /** Nanoseconds of this thread's processor time (of the clock where the JVM cannot tell). */
    private static long now() {
        return CPU_TIME ? THREADS.getCurrentThreadCpuTime() : System.nanoTime();
    }

    /** MB/s of the median pass. */
    private static double rate(int plainBytes, List<Long> ns) {
        Collections.sort(ns);
        return plainBytes / 1e6 / (Math.max(ns.get(ns.size() / 2), 1) / 1e9);
    }

    /** One row: a codec with its buffers, its timed passes and the first error it met. */
    private abstract static class Codec {
        final String name;
        final byte[] plain;
        /** Room for one byte more than the text, so that a longer result shows. */
        final byte[] back;
        byte[] packed;
        int packedLen;
        int size;
        String error;
        final List<Long> packNs = new ArrayList<>();
        final List<Long> unpackNs = new ArrayList<>();

        Codec(String name, byte[] plain) {
            this.name = name;
            this.plain = plain;
            back = new byte[plain.length + 1];
            packed = new byte[plain.length + 1024];
        }

        /** Compresses plain into packed[0, packedLen). */
        abstract void pack();

        /** Decompresses packed[0, packedLen) into back; returns the length. */
        abstract int unpack();

        void end() {
        }

        /** Room for n more bytes in packed (grows only when a pass needs more). */
        final void room(int n) {
            if (packedLen + n > packed.length) {
                packed = Arrays.copyOf(packed, Math.max(2 * packed.length, packedLen + n));
            }
        }

        /** Both ways once, timed when asked; the round trip checked outside the timing. */
        final void pass(boolean timed) {
            if (error != null) {
                return;
            }
            try {
                long t0 = now();
                pack();
                long t1 = now();
                int n = unpack();
                long t2 = now();
                if (n != plain.length || !Arrays.equals(back, 0, n, plain, 0, n)) {
                    error = "round trip gave " + (n == plain.length ? "other bytes" : n + " bytes");
                    return;
                }
                size = size == 0 ? packedLen : size;
                if (timed) {
                    packNs.add(t1 - t0);
                    unpackNs.add(t2 - t1);
                }
            } catch (RuntimeException e) {
                error = e.getMessage();
            }
        }
    }

    // --- the library's codecs: one call moves at most 4128 plain or 2080
    // compressed bytes, each taken from or written to the start of an array
    // (offsets count within those first bytes); res receives {bytes read,
    // bytes written, code}, code END_OF_STREAM ending the stream.

    private static final class Lib extends Codec {
        /** The start option; -1 starts through CsRInitCompress (LZH level 2). */
        private final int start;
        private final byte[] plainPiece = new byte[4128];
        private final byte[] packedPiece = new byte[2080];
        private final byte[] header = new byte[8];
        private final int[] res = new int[3];

        Lib(String name, byte[] plain, int start) {
            super(name, plain);
            this.start = start;
        }

        @Override
        void pack() {
            int h = handle();
            try {
                packedLen = 0;
                int option = start;
                if (start < 0) {
                    check("CsRInitCompress", Compress.CsRInitCompress(h, packedPiece, plain.length), null);
                    append(8);
                    option = 0;
                }
                for (int off = 0;;) {
                    int n = Math.min(plainPiece.length, plain.length - off);
                    System.arraycopy(plain, off, plainPiece, 0, n);
                    check("CsRCompress", Compress.CsRCompress(h, plain.length, plainPiece, 0, n, packedPiece, 0,
                        packedPiece.length, option, res), res);
                    option = 0;
                    append(res[1]);
                    off += res[0];
                    if (res[2] == Compress.END_OF_STREAM) {
                        return;
                    }
                    progress("CsRCompress");
                }
            } finally {
                Compress.CsRCloseHandle(h);
            }
        }

        private void append(int n) {
            room(n);
            System.arraycopy(packedPiece, 0, packed, packedLen, n);
            packedLen += n;
        }

        @Override
        int unpack() {
            int h = handle();
            try {
                // The export takes the 8 header bytes alone.
                System.arraycopy(packed, 0, header, 0, header.length);
                check("CsRInitDecompress", Compress.CsRInitDecompress(h, header), null);
                int len = 0;
                for (int off = header.length;;) {
                    int n = Math.min(packedPiece.length, packedLen - off);
                    System.arraycopy(packed, off, packedPiece, 0, n);
                    int room = Math.min(plainPiece.length, back.length - len);
                    check("CsRDecompress", Compress.CsRDecompress(h, packedPiece, 0, n, plainPiece, room, 0, res),
                        res);
                    System.arraycopy(plainPiece, 0, back, len, res[1]);
                    len += res[1];
                    off += res[0];
                    if (res[2] == Compress.END_OF_STREAM) {
                        return len;
                    }
                    progress("CsRDecompress");
                }
            } finally {
                Compress.CsRCloseHandle(h);
            }
        }

        /** A call that neither read nor wrote would be called again for ever. */
        private void progress(String call) {
            if (res[0] == 0 && res[1] == 0) {
                throw new IllegalStateException(call + " moved no byte, code " + res[2]);
            }
        }
    }

    private static int handle() {
        int h = Compress.CsRGetHandle();
        if (h < 0) {
            throw new IllegalStateException("CsRGetHandle " + h);
        }
        return h;
    }

    /** A method's code, and the stream code of res when given. */
    private static void check(String call, int rc, int[] res) {
        if (rc != Compress.OK || res != null && res[2] < 0) {
            throw new IllegalStateException(call + " returned " + rc + (res == null ? "" : ", code " + res[2]));
        }
    }

    // --- java.util.zip on the same text: raw deflate, as the library's LZH
    // writes it without a zlib or gzip frame.

    private static final class Zip extends Codec {
        private final Deflater deflater;
        private final Inflater inflater = new Inflater(true);

        Zip(String name, byte[] plain, int level) {
            super(name, plain);
            deflater = new Deflater(level, true);
        }

        @Override
        void pack() {
            deflater.reset();
            deflater.setInput(plain);
            deflater.finish();
            packedLen = 0;
            while (!deflater.finished()) {
                room(4096);
                packedLen += deflater.deflate(packed, packedLen, packed.length - packedLen);
            }
        }

        @Override
        int unpack() {
            inflater.reset();
            inflater.setInput(packed, 0, packedLen);
            int len = 0;
            try {
                while (!inflater.finished() && len < back.length) {
                    int n = inflater.inflate(back, len, back.length - len);
                    if (n == 0 && (inflater.needsInput() || inflater.needsDictionary())) {
                        throw new IllegalStateException("inflate: stream cut short");
                    }
                    len += n;
                }
                return len;
            } catch (DataFormatException e) {
                throw new IllegalStateException("inflate: " + e.getMessage());
            }
        }

        @Override
        void end() {
            deflater.end();
            inflater.end();
        }
    }
}
