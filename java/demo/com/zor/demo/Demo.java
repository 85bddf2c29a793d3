package com.zor.demo;

import com.zor.conn.rfc.driver.CpicDriver;
import com.zor.conn.rfc.driver.LG;
import com.zor.conn.rfc.engine.Compress;
import com.zor.i18n.cp.ConverterJNI;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import java.util.function.UnaryOperator;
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
 * Argument "--quick": one timing pass per codec (for the test run).
 */
public final class Demo {
    /** Text compressed when the machine has no license texts. */
    private static final String FALLBACK = "line %d: the quick brown fox jumps over the lazy dog\n";
    private static final String TEXTS = "/usr/share/common-licenses";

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
        row("compress", String.format("%,d bytes of text (%s), every round trip checked", text.length,
            new File(TEXTS).isDirectory() ? TEXTS + "/*" : "generated lines"));
        System.out.printf("%-10s  %-26s %9s %6s %10s %11s%n", "", "codec", "bytes", "ratio", "compress",
            "decompress");
        compressionRow(text, quick, "LZC (Compress)", p -> lib(p, 1), Demo::unlib);
        compressionRow(text, quick, "LZH level 2 (Compress)", p -> lib(p, -1), Demo::unlib);
        compressionRow(text, quick, "LZH level 9 (Compress)", p -> lib(p, 1 | 2 | (9 << 4)), Demo::unlib);
        compressionRow(text, quick, "deflate 2 (java.util.zip)", p -> deflate(p, 2), Demo::inflate);
        compressionRow(text, quick, "deflate 6 (java.util.zip)", p -> deflate(p, 6), Demo::inflate);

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

    /** Times both directions (best of several passes), checks the round trip, prints one row. */
    private static void compressionRow(byte[] text, boolean quick, String name, UnaryOperator<byte[]> pack,
                                       UnaryOperator<byte[]> unpack) {
        try {
            byte[] packed = pack.apply(text);
            byte[] back = unpack.apply(packed);
            boolean same = Arrays.equals(text, back);
            failed |= !same;
            double packRate = rate(text.length, quick, () -> pack.apply(text));
            double unpackRate = rate(text.length, quick, () -> unpack.apply(packed));
            System.out.printf("%-10s  %-26s %,9d %6.3f %5.0f MB/s %6.0f MB/s%s%n", "", name, packed.length,
                (double) packed.length / text.length, packRate, unpackRate, same ? "" : "  ROUND TRIP DIFFERS");
        } catch (RuntimeException e) {
            failed = true;
            System.out.printf("%-10s  %-26s failed: %s%n", "", name, e.getMessage());
        }
    }

    /** MB/s (10^6 bytes of plain text per second) of the best pass. */
    private static double rate(int plainBytes, boolean quick, Runnable pass) {
        long best = Long.MAX_VALUE;
        long spent = 0;
        for (int i = 0; i < (quick ? 1 : 30) && (i < 3 || spent < 300_000_000L); i++) {
            long t0 = System.nanoTime();
            pass.run();
            long t = System.nanoTime() - t0;
            spent += t;
            best = Math.min(best, t);
        }
        return plainBytes / 1e6 / (Math.max(best, 1) / 1e9);
    }

    // --- the library's codecs: one call moves at most 4128 plain or 2080
    // compressed bytes; res receives {bytes read, bytes written, code}, code
    // END_OF_STREAM ending the stream.

    private static int handle() {
        int h = Compress.CsRGetHandle();
        if (h < 0) {
            throw new IllegalStateException("CsRGetHandle " + h);
        }
        return h;
    }

    /** Compresses with a start option; -1 starts through CsRInitCompress (LZH level 2). */
    private static byte[] lib(byte[] plain, int start) {
        int h = handle();
        try {
            ByteArrayOutputStream packed = new ByteArrayOutputStream(plain.length / 2);
            byte[] out = new byte[2080];
            int[] res = new int[3];
            int option = start;
            if (start < 0) {
                check("CsRInitCompress", Compress.CsRInitCompress(h, out, plain.length), res);
                packed.write(out, 0, 8);
                option = 0;
            }
            int off = 0;
            while (true) {
                // Offset and length count within the first 4128 bytes of
                // the array: each piece travels in an array of its own.
                byte[] piece = Arrays.copyOfRange(plain, off, off + Math.min(4128, plain.length - off));
                check("CsRCompress", Compress.CsRCompress(h, plain.length, piece, 0, piece.length, out, 0,
                    out.length, option, res), res);
                option = 0;
                packed.write(out, 0, res[1]);
                off += res[0];
                if (res[2] == Compress.END_OF_STREAM) {
                    return packed.toByteArray();
                }
            }
        } finally {
            Compress.CsRCloseHandle(h);
        }
    }

    private static byte[] unlib(byte[] packed) {
        int h = handle();
        try {
            int[] res = new int[3];
            check("CsRInitDecompress", Compress.CsRInitDecompress(h, packed), res);
            ByteArrayOutputStream plain = new ByteArrayOutputStream(packed.length * 4);
            byte[] out = new byte[4128];
            int off = 8;
            while (true) {
                byte[] piece = Arrays.copyOfRange(packed, off, off + Math.min(2080, packed.length - off));
                check("CsRDecompress", Compress.CsRDecompress(h, piece, 0, piece.length, out, out.length, 0, res),
                    res);
                plain.write(out, 0, res[1]);
                off += res[0];
                if (res[2] == Compress.END_OF_STREAM) {
                    return plain.toByteArray();
                }
            }
        } finally {
            Compress.CsRCloseHandle(h);
        }
    }

    private static void check(String call, int rc, int[] res) {
        if (rc != Compress.OK || res[2] < 0) {
            throw new IllegalStateException(call + " returned " + rc + ", code " + res[2]);
        }
    }

    // --- java.util.zip on the same text: raw deflate, as the library's LZH
    // writes it without a zlib or gzip frame.

    private static byte[] deflate(byte[] plain, int level) {
        Deflater d = new Deflater(level, true);
        try {
            d.setInput(plain);
            d.finish();
            ByteArrayOutputStream packed = new ByteArrayOutputStream(plain.length / 2);
            byte[] out = new byte[65536];
            while (!d.finished()) {
                packed.write(out, 0, d.deflate(out));
            }
            return packed.toByteArray();
        } finally {
            d.end();
        }
    }

    private static byte[] inflate(byte[] packed) {
        Inflater i = new Inflater(true);
        try {
            i.setInput(packed);
            ByteArrayOutputStream plain = new ByteArrayOutputStream(packed.length * 4);
            byte[] out = new byte[65536];
            while (!i.finished()) {
                int n = i.inflate(out);
                if (n == 0 && (i.needsInput() || i.needsDictionary())) {
                    throw new IllegalStateException("inflate: stream cut short");
                }
                plain.write(out, 0, n);
            }
            return plain.toByteArray();
        } catch (DataFormatException e) {
            throw new IllegalStateException("inflate: " + e.getMessage());
        } finally {
            i.end();
        }
    }
}
