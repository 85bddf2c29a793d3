package com.zor.conn.rfc.engine;

import com.zor.testkit.Check;

import com.zor.testkit.Jvm;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.Comparator;
import java.util.HashMap;
import java.util.Map;
import java.util.Random;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.regex.Pattern;
import java.util.stream.Stream;

/** Drives the Compress natives as the connector does, in a real JVM. */
public final class CompressTest {
    static final int LZC = 0;
    static final int LZH = 2;
    static final int CRC = 8;

    /** Compresses with the given start option (-1: CsRInitCompress, LZH 2). */
    static byte[] compress(byte[] plain, int startOption, int inChunk, int outRoom) {
        int h = Compress.CsRGetHandle();
        if (h < 302) throw new IllegalStateException("handle " + h);
        try {
            ByteArrayOutputStream packed = new ByteArrayOutputStream();
            int[] res = new int[3];
            byte[] out = new byte[2080];
            int off = 0;
            int option = 0;
            if (startOption < 0) {
                int rc = Compress.CsRInitCompress(h, out, plain.length);
                if (rc != 0) throw new IllegalStateException("CsRInitCompress " + rc);
                packed.write(out, 0, 8);
            } else {
                int rc = Compress.CsRCompress(h, plain.length, plain, 0, 0, out, 0, 8, startOption | 1, res);
                if (rc != 0 || res[2] < 0) throw new IllegalStateException("start " + rc + "/" + res[2]);
                packed.write(out, 0, res[1]);
            }
            for (int calls = 0; calls < 10_000_000; calls++) {
                int n = Math.min(inChunk, plain.length - off);
                byte[] in = Arrays.copyOfRange(plain, off, off + n);
                int rc = Compress.CsRCompress(h, plain.length, in, 0, n, out, 0, outRoom, option, res);
                if (rc != 0 || res[2] < 0) throw new IllegalStateException("CsRCompress " + rc + "/" + res[2]);
                packed.write(out, 0, res[1]);
                off += res[0];
                if (res[2] == 1) return packed.toByteArray();
            }
            throw new IllegalStateException("compression did not end");
        } finally {
            Compress.CsRCloseHandle(h);
        }
    }

    static byte[] decompress(byte[] packed, int inChunk, int outRoom) {
        int h = Compress.CsRGetHandle();
        try {
            int rc = Compress.CsRInitDecompress(h, Arrays.copyOf(packed, 8));
            if (rc != 0) throw new IllegalStateException("CsRInitDecompress " + rc);
            ByteArrayOutputStream plain = new ByteArrayOutputStream();
            int[] res = new int[3];
            byte[] out = new byte[4128];
            int off = 8;
            for (int calls = 0; calls < 10_000_000; calls++) {
                // The piece sits at offset 3 of a 2080-byte array, as a caller's
                // receive buffer would hold it.
                int n = Math.min(Math.min(inChunk, 2077), packed.length - off);
                byte[] in = new byte[2080];
                System.arraycopy(packed, off, in, 3, n);
                rc = Compress.CsRDecompress(h, in, 3, n, out, outRoom, 0, res);
                if (rc != 0 || res[2] < 0) throw new IllegalStateException("CsRDecompress " + rc + "/" + res[2]);
                plain.write(out, 0, res[1]);
                off += res[0];
                if (res[2] == 1) return plain.toByteArray();
            }
            throw new IllegalStateException("decompression did not end");
        } finally {
            Compress.CsRCloseHandle(h);
        }
    }

    /**
     * Refused decompression starts between the pieces of a running
     * compression leave it as it was: the stream ends and decodes.
     */
    static void refusedStartsLeaveTheStream(Check c, byte[] text) {
        byte[] badMagic = {16, 0, 0, 0, 0x12, 0x1F, (byte) 0x9E, 2};
        byte[] badAlg = {16, 0, 0, 0, 0x13, 0x1F, (byte) 0x9D, 2};
        byte[] badWidth = {16, 0, 0, 0, 0x11, 0x1F, (byte) 0x9D, (byte) 0x8F};
        int[] expected = {-50, -21, -51}; // bad magic, unknown algorithm, LZC code width
        byte[][] headers = {badMagic, badAlg, badWidth};
        byte[] data = Arrays.copyOf(text, 20000);
        for (int option : new int[] {LZH, LZC, LZH | CRC, LZC | CRC}) {
            String what = "refused starts, option " + option;
            int h = Compress.CsRGetHandle();
            ByteArrayOutputStream packed = new ByteArrayOutputStream();
            int[] res = new int[3];
            byte[] out = new byte[2080];
            Compress.CsRCompress(h, data.length, data, 0, 0, out, 0, 8, option | 1, res);
            packed.write(out, 0, res[1]);
            int off = 0;
            boolean refusedRight = true;
            for (int calls = 0; res[2] != Compress.END_OF_STREAM && res[2] >= 0 && calls < 1000; calls++) {
                refusedRight &= Compress.CsRInitDecompress(h, headers[calls % 3]) == expected[calls % 3];
                int n = Math.min(1000, data.length - off);
                Compress.CsRCompress(h, data.length, Arrays.copyOfRange(data, off, off + n), 0, n, out, 0, 700, 0, res);
                if (res[2] >= 0) {
                    packed.write(out, 0, res[1]);
                    off += res[0];
                }
            }
            Compress.CsRCloseHandle(h);
            c.ok(what + ": each refused", refusedRight);
            c.eq(what + ": stream ends", Compress.END_OF_STREAM, res[2]);
            byte[] back;
            try {
                back = decompress(packed.toByteArray(), 2080, 4128);
            } catch (IllegalStateException e) {
                back = null;
            }
            c.ok(what + ": and decodes", Arrays.equals(data, back));
        }
    }

    /**
     * An empty piece at the very end of an array is legal: the native copy of
     * such a piece points just past one buffer, where another may begin.
     */
    static void emptyPiecesAtTheEndOfAnArray(Check c, byte[] text) {
        int h = Compress.CsRGetHandle();
        int[] res = new int[3];
        byte[] in = Arrays.copyOf(text, 4128);
        byte[] out = new byte[2080];
        c.eq("LZC start with an empty piece at the input's end", 0,
             Compress.CsRCompress(h, 4128, in, 4128, 0, out, 0, 8, LZC | 1, res));
        c.eq("is no error", Compress.END_INBUFFER, res[2]);
        c.eq("a piece with the output's end as room", 0,
             Compress.CsRCompress(h, 4128, in, 0, 100, out, 2080, 0, 0, res));
        c.eq("is no error either", Compress.END_OUTBUFFER, res[2]);
        byte[] header = new byte[2080];
        System.arraycopy(new byte[] {16, 0, 0, 0, 0x11, 0x1F, (byte) 0x9D, (byte) 0x8D}, 0, header, 0, 8);
        c.eq("LZC decompression start", 0, Compress.CsRInitDecompress(h, header));
        c.eq("a piece empty at the input's end", 0,
             Compress.CsRDecompress(h, header, 2080, 0, new byte[4128], 100, 0, res));
        c.eq("asks for input", Compress.END_INBUFFER, res[2]);
        Compress.CsRCloseHandle(h);
    }

    /**
     * Output at an offset of a larger array: the bytes a call writes land
     * there and decode, and every other byte of the output arrays keeps its
     * value.
     */
    static void outputAmidAnArray(Check c, byte[] text) {
        byte[] data = Arrays.copyOf(text, 3000);
        int h = Compress.CsRGetHandle();
        int[] res = new int[3];
        byte[] out = new byte[2080];
        Arrays.fill(out, (byte) 0x5A);
        c.eq("compress at offset 300", 0, Compress.CsRCompress(h, data.length, data, 0, data.length, out, 300, 1780,
                                                               LZH | 1, res));
        Compress.CsRCloseHandle(h);
        c.eq("in one call", Compress.END_OF_STREAM, res[2]);
        int n = res[1];
        c.ok("bytes around the written ones kept", kept(out, 0, 300) && kept(out, 300 + n, out.length), n);
        byte[] packed = Arrays.copyOfRange(out, 300, 300 + n);
        h = Compress.CsRGetHandle();
        c.eq("decompression start", 0, Compress.CsRInitDecompress(h, packed));
        byte[] plain = new byte[4128];
        Arrays.fill(plain, (byte) 0x5A);
        c.eq("decompress", 0, Compress.CsRDecompress(h, packed, 8, n - 8, plain, 4128, 0, res));
        Compress.CsRCloseHandle(h);
        c.eq("all of it", Compress.END_OF_STREAM, res[2]);
        c.ok("the bytes come back", Arrays.equals(data, Arrays.copyOf(plain, res[1])), res[1]);
        c.ok("and the rest of the array is kept", kept(plain, res[1], plain.length));
    }

    static boolean kept(byte[] a, int from, int to) {
        for (int i = from; i < to; i++) {
            if (a[i] != 0x5A) return false;
        }
        return true;
    }

    /**
     * The refused calls of CompressChild, in its order: label, the code Java
     * sees, and the one error line that names the check (after the JNI name
     * of the export).
     */
    static final String[][] REFUSALS = {
        {"init-null-out", "1", "CsRInitCompress out is NULL"},
        {"init-short-out", "1", "CsRInitCompress out shorter than the 8-byte header (7 bytes)"},
        {"compress-null-in", "-1", "CsRCompress in is NULL"},
        {"compress-null-out", "-1", "CsRCompress out is NULL"},
        {"compress-in-range", "-1", "CsRCompress in offset 95 length 10 outside the array (100 bytes) or the buffer (4128 bytes)"},
        {"compress-out-negative", "-1", "CsRCompress out offset -5 length 100 outside the array (4128 bytes) or the buffer (2080 bytes)"},
        {"compress-out-buffer", "-1", "CsRCompress out offset 0 length 2081 outside the array (4128 bytes) or the buffer (2080 bytes)"},
        {"compress-null-res", "-1", "CsRCompress res_iarr is NULL"},
        {"compress-short-res", "-1", "CsRCompress GetIntArrayElements failed"},
        {"init-decompress-null-in", "-1", "CsRInitDecompress in is NULL"},
        {"init-decompress-short-in", "-1", "CsRInitDecompress in shorter than the 8-byte header (4 bytes)"},
        {"decompress-null-in", "-1", "CsRDecompress in is NULL"},
        {"decompress-null-out", "-1", "CsRDecompress out is NULL"},
        {"decompress-in-buffer", "-1", "CsRDecompress in offset 0 length 2081 outside the array (3000 bytes) or the buffer (2080 bytes)"},
        {"decompress-out-buffer", "-1", "CsRDecompress out offset 0 length 4129 outside the array (4128 bytes) or the buffer (4128 bytes)"},
        {"decompress-null-res", "-1", null},
        {"decompress-short-res", "-1", null},
    };

    /**
     * Every refused call of every export returns the value Java knows (-1,
     * 1 from CsRInitCompress) and writes exactly one error line with the
     * source's location, naming the check, in the trace of a child JVM.
     */
    static void refusalsAndTheirLines(Check c) throws Exception {
        Path dir = Files.createTempDirectory("cstrace");
        try {
            Map<String, String> env = new HashMap<>();
            env.put("KIVNATIVE_TRACE", "1");
            env.put("KIVNATIVE_TRACE_DIR", dir.toString());
            Jvm.Result r = Jvm.run(env, CompressChild.class.getName(), "refusals");
            c.ok("refusals child", r.exitCode == 0 && r.clean(), r);
            String t = "";
            try (Stream<Path> files = Files.list(dir)) {
                for (Path p : (Iterable<Path>) files::iterator) {
                    t += Files.readString(p, StandardCharsets.ISO_8859_1);
                }
            }
            String loc = " \\[ploxcs_mt +[0-9]+\\]$";
            String jni = "\\*\\*\\* ERROR => PLOX> Java_com_zor_conn_rfc_engine_Compress_";
            for (String[] row : REFUSALS) {
                c.ok(row[0] + " returns " + row[1], r.out.contains(row[0] + " " + row[1] + "\n"), r.out);
                // CsRDecompress names no export in its result lines.
                String line = row[2] != null ? jni + Pattern.quote(row[2])
                            : "\\*\\*\\* ERROR => PLOX> " + (row[0].endsWith("null-res") ? "res_iarr is NULL"
                                                                                         : "GetIntArrayElements failed");
                c.ok(row[0] + ": its error line with the location", Pattern.compile(line + loc, Pattern.MULTILINE).matcher(t).find(), t);
            }
            c.eq("one error line per refusal", REFUSALS.length, t.split("\\*\\*\\* ERROR =>", -1).length - 1);
            c.ok("the handle still starts a stream", r.out.contains("start 0\n"), r.out);
        } finally {
            try (Stream<Path> s = Files.walk(dir)) {
                s.sorted(Comparator.reverseOrder()).map(Path::toFile).forEach(File::delete);
            }
        }
    }

    public static void main(String[] args) throws Exception {
        byte[] text = Files.readAllBytes(Path.of("/usr/share/common-licenses/GPL-3"));
        byte[] random = new byte[20000];
        new Random(5).nextBytes(random);
        // Structured binary: records of counters and small values.
        byte[] binary = new byte[50000];
        for (int i = 0; i < binary.length; i++) {
            binary[i] = (byte) ((i % 16 < 4) ? (i / 16) >> (8 * (i % 4)) : (i % 16 < 8) ? i % 7 : 0xEF);
        }
        // 1 MB of this machine's text: the license texts, repeated.
        ByteArrayOutputStream mb = new ByteArrayOutputStream();
        try (var files = Files.list(Path.of("/usr/share/common-licenses"))) {
            for (Path p : files.sorted().toList()) {
                if (Files.isRegularFile(p)) mb.write(Files.readAllBytes(p));
            }
        }
        byte[] all = mb.toByteArray();
        byte[] machine = new byte[1 << 20];
        for (int i = 0; i < machine.length; i++) machine[i] = all[i % all.length];
        byte[][] corpora = {new byte[0], {42}, text, binary, random, new byte[50000],
                            Arrays.copyOf(text, 40000 > text.length ? text.length : 40000), machine};
        String[] names = {"empty", "one byte", "text", "binary", "random", "zeros", "40000", "1 MB text"};

        Check.run("CompressTest", c -> {
            int first = Compress.CsRGetHandle();
            c.eq("first handle of the process", 302, first);
            c.eq("close it", 0, Compress.CsRCloseHandle(first));
            c.eq("close it twice", Compress.E_INVALID_HANDLE, Compress.CsRCloseHandle(first));
            c.eq("close the older interface's 300", Compress.E_INVALID_HANDLE, Compress.CsRCloseHandle(300));
            c.eq("close 301", Compress.E_INVALID_HANDLE, Compress.CsRCloseHandle(301));
            c.eq("close 800: the number less 300", 500, Compress.CsRCloseHandle(800));
            c.eq("close 250: the number less 300", -50, Compress.CsRCloseHandle(250));

            int[][] roads = {{-1, 4128, 2080}, {LZH | 0x10, 1000, 1000}, {LZH | 0x90 | CRC, 4128, 2080},
                             {LZC, 4128, 2080}, {LZC | CRC, 777, 100}, {LZH, 1, 1}};
            for (int i = 0; i < corpora.length; i++) {
                for (int[] road : roads) {
                    byte[] data = corpora[i];
                    if ((road[0] & 6) == LZC && road[0] >= 0 && data.length == 0) continue; // LZC: -13
                    if (road[1] == 1 && data.length > 3000) continue; // byte-by-byte only on small data
                    if (data.length > 100000 && road[0] != -1 && road[0] != LZC) continue;
                    String what = names[i] + " option " + road[0] + " in " + road[1] + " out " + road[2];
                    try {
                        byte[] packed = compress(data, road[0], road[1], road[2]);
                        byte[] back = decompress(packed, Math.min(road[1], 2080), Math.min(road[2] * 2, 4128));
                        c.ok(what, Arrays.equals(data, back), back.length + " bytes back");
                    } catch (IllegalStateException e) {
                        c.ok(what, false, e.getMessage());
                    }
                }
            }

            // Every offset and length from Java is checked before native use.
            int h = Compress.CsRGetHandle();
            byte[] out = new byte[2080];
            byte[] in = new byte[100];
            int[] res = new int[3];
            c.eq("init", 0, Compress.CsRInitCompress(h, out, 100));
            byte[] header = Arrays.copyOf(out, 8);
            int[][] bad = {{-1, 10, 0, 100}, {0, -1, 0, 100}, {95, 10, 0, 100}, {0, 10, -5, 100},
                           {0, 10, 0, 2081}, {0, 10, 2000, 100}, {0, 101, 0, 10}};
            for (int[] b : bad) {
                c.eq("compress refuses " + Arrays.toString(b), Compress.E_ARRAY,
                     Compress.CsRCompress(h, 100, in, b[0], b[1], out, b[2], b[3], 0, res));
            }
            c.eq("compress refuses a null array", Compress.E_ARRAY, Compress.CsRCompress(h, 100, null, 0, 0, out, 0, 10, 0, res));
            c.eq("compress refuses a null result", Compress.E_ARRAY, Compress.CsRCompress(h, 100, in, 0, 10, out, 0, 10, 0, null));
            c.eq("compress refuses a short result", Compress.E_ARRAY,
                 Compress.CsRCompress(h, 100, in, 0, 10, out, 0, 10, 0, new int[2]));
            c.eq("init refuses a null out", Compress.E_INIT_ARRAY, Compress.CsRInitCompress(h, null, 100));
            c.eq("init refuses a short out", Compress.E_INIT_ARRAY, Compress.CsRInitCompress(h, new byte[7], 100));
            c.eq("the stream still runs", 0, Compress.CsRCompress(h, 100, in, 0, 100, out, 0, 2080, 0, res));
            c.eq("and ends", Compress.END_OF_STREAM, res[2]);
            byte[] plain = new byte[4128];
            c.eq("decompress init", 0, Compress.CsRInitDecompress(h, header));
            int[][] dbad = {{-1, 5, 100}, {0, 2081, 100}, {0, 10, 4129}, {0, 10, -1}, {2079, 2, 100}};
            byte[] big = new byte[3000];
            for (int[] b : dbad) {
                c.eq("decompress refuses " + Arrays.toString(b), Compress.E_ARRAY,
                     Compress.CsRDecompress(h, big, b[0], b[1], plain, b[2], 0, res));
            }
            c.eq("decompress refuses a null result", Compress.E_ARRAY, Compress.CsRDecompress(h, out, 8, 10, plain, 100, 0, null));
            c.eq("decompress init refuses a short header", Compress.E_ARRAY, Compress.CsRInitDecompress(h, new byte[4]));
            c.eq("close", 0, Compress.CsRCloseHandle(h));

            // A decompressing call on a handle whose CRC-block compression has
            // a block waiting is refused (-71), not run on the block buffer.
            int h2 = Compress.CsRGetHandle();
            int[] r2 = new int[3];
            c.eq("start CRC blocks", 0, Compress.CsRCompress(h2, 3000, random, 0, 0, out, 0, 8, LZC | CRC | 1, r2));
            c.eq("compress a piece", 0, Compress.CsRCompress(h2, 3000, random, 0, 3000, out, 0, 100, 0, r2));
            c.eq("a block waits", Compress.END_OUTBUFFER, r2[2]);
            c.eq("decompress on it", 0, Compress.CsRDecompress(h2, big, 0, 100, plain, 100, 0, r2));
            c.eq("is refused", Compress.E_NO_FRAME, r2[2]);
            c.eq("close it", 0, Compress.CsRCloseHandle(h2));

            refusedStartsLeaveTheStream(c, text);
            emptyPiecesAtTheEndOfAnArray(c, text);
            outputAmidAnArray(c, text);
            refusalsAndTheirLines(c);

            // Streams on different handles in parallel threads.
            AtomicInteger bad2 = new AtomicInteger();
            Thread[] ts = new Thread[6];
            for (int t = 0; t < ts.length; t++) {
                final int opt = (t % 2 == 0) ? -1 : (LZC | (t % 4 == 1 ? CRC : 0));
                ts[t] = new Thread(() -> {
                    for (int k = 0; k < 5; k++) {
                        try {
                            byte[] p = compress(text, opt, 4128, 2080);
                            if (!Arrays.equals(text, decompress(p, 2080, 4128))) bad2.incrementAndGet();
                        } catch (RuntimeException e) {
                            bad2.incrementAndGet();
                        }
                    }
                });
                ts[t].start();
            }
            for (Thread t : ts) {
                try {
                    t.join();
                } catch (InterruptedException e) {
                    bad2.incrementAndGet();
                }
            }
            c.eq("parallel round trips failed", 0, bad2.get());
        });
    }
}
