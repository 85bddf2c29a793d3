package com.zor.bench;

import com.zor.conn.rfc.engine.Compress;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import java.util.zip.DataFormatException;
import java.util.zip.Deflater;
import java.util.zip.Inflater;

/**
 * Throughput of the Compress natives through the JVM beside their peers, in
 * one run, with the connector's pieces (4128 plain, 2080 compressed bytes
 * per call): LZH level 2 against java.util.zip Deflater level 2 (raw) and
 * Inflater on 3.4 MB of C headers; LZC against compress/uncompress -b13 (a
 * process per run, files in /tmp) on 34 MB of headers. Not a test; run by
 * hand from a release tree:
 *
 *   java -Djava.library.path=build/rel -cp build/rel/java/classes com.zor.bench.CompressBench
 *
 * Figures are MB/s of plain data, best of the runs after a warm-up.
 */
public final class CompressBench {
    static final int PLAIN = 4128;
    static final int PACKED = 2080;
    static final int LZC = 0;
    static final int LZH2 = 2 | (2 << 4);

    interface Body {
        int run() throws Exception;
    }

    static double best(String name, long plainBytes, int runs, Body body) throws Exception {
        body.run();
        long bestNs = Long.MAX_VALUE;
        int size = 0;
        for (int i = 0; i < runs; i++) {
            long t0 = System.nanoTime();
            size = body.run();
            bestNs = Math.min(bestNs, System.nanoTime() - t0);
        }
        double mbs = plainBytes / (bestNs / 1e9) / 1e6;
        String ratio = size > 0 ? String.format("  ratio %.4f", (double) size / plainBytes) : "";
        System.out.printf("%-34s %9.1f MB/s%s%n", name, mbs, ratio);
        return mbs;
    }

    static byte[] headers(long limit) throws IOException {
        List<Path> files;
        try (Stream<Path> s = Files.walk(Path.of("/usr/include"))) {
            files = s.filter(p -> p.toString().endsWith(".h") && Files.isRegularFile(p))
                    .sorted((a, b) -> a.toString().compareTo(b.toString())).collect(Collectors.toList());
        }
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        for (Path p : files) {
            if (out.size() >= limit) break;
            out.write(Files.readAllBytes(p));
        }
        byte[] b = out.toByteArray();
        return Arrays.copyOf(b, (int) Math.min(limit, b.length));
    }

    static byte[] ours(byte[] plain, int option) {
        int h = Compress.CsRGetHandle();
        try {
            ByteArrayOutputStream packed = new ByteArrayOutputStream(plain.length / 2);
            int[] res = new int[3];
            byte[] out = new byte[PACKED];
            byte[] piece = new byte[PLAIN];
            int off = 0;
            int opt = option | 1;
            for (;;) {
                // The natives take a piece from the start of an array, as the connector holds it.
                int n = Math.min(PLAIN, plain.length - off);
                System.arraycopy(plain, off, piece, 0, n);
                int rc = Compress.CsRCompress(h, plain.length, piece, 0, n, out, 0, PACKED, opt, res);
                if (rc != 0 || res[2] < 0) throw new IllegalStateException("CsRCompress " + rc + "/" + res[2]);
                opt = 0;
                packed.write(out, 0, res[1]);
                off += res[0];
                if (res[2] == 1) return packed.toByteArray();
            }
        } finally {
            Compress.CsRCloseHandle(h);
        }
    }

    static int oursBack(byte[] packed, byte[] plain) {
        int h = Compress.CsRGetHandle();
        try {
            int rc = Compress.CsRInitDecompress(h, Arrays.copyOf(packed, 8));
            if (rc != 0) throw new IllegalStateException("CsRInitDecompress " + rc);
            int[] res = new int[3];
            byte[] out = new byte[PLAIN];
            byte[] piece = new byte[PACKED];
            int off = 8, pos = 0;
            for (;;) {
                int n = Math.min(PACKED, packed.length - off);
                System.arraycopy(packed, off, piece, 0, n);
                rc = Compress.CsRDecompress(h, piece, 0, n, out, PLAIN, 0, res);
                if (rc != 0 || res[2] < 0) throw new IllegalStateException("CsRDecompress " + rc + "/" + res[2]);
                System.arraycopy(out, 0, plain, pos, res[1]);
                pos += res[1];
                off += res[0];
                if (res[2] == 1) return pos;
            }
        } finally {
            Compress.CsRCloseHandle(h);
        }
    }

    static byte[] deflate(byte[] plain) {
        Deflater d = new Deflater(2, true);
        ByteArrayOutputStream packed = new ByteArrayOutputStream(plain.length / 2);
        byte[] out = new byte[PACKED];
        int off = 0;
        while (!d.finished()) {
            if (d.needsInput() && off < plain.length) {
                int n = Math.min(PLAIN, plain.length - off);
                d.setInput(plain, off, n);
                off += n;
                if (off == plain.length) d.finish();
            }
            int k = d.deflate(out, 0, PACKED);
            packed.write(out, 0, k);
        }
        d.end();
        return packed.toByteArray();
    }

    static int inflate(byte[] packed, byte[] plain) throws DataFormatException {
        Inflater f = new Inflater(true);
        byte[] out = new byte[PLAIN];
        int off = 0, pos = 0;
        while (!f.finished()) {
            if (f.needsInput()) {
                int n = Math.min(PACKED, packed.length - off);
                f.setInput(packed, off, n);
                off += n;
            }
            int k = f.inflate(out, 0, PLAIN);
            System.arraycopy(out, 0, plain, pos, k);
            pos += k;
        }
        f.end();
        return pos;
    }

    static int sh(String cmd) throws Exception {
        Process p = new ProcessBuilder("sh", "-c", cmd).inheritIO().start();
        if (p.waitFor() != 0) throw new IllegalStateException(cmd);
        return 0;
    }

    public static void main(String[] args) throws Exception {
        int runs = args.length > 0 ? Integer.parseInt(args[0]) : 10;
        byte[] text = headers(3_400_000);
        byte[] big = headers(34_000_000);
        byte[] back = new byte[big.length];
        System.out.printf("LZH: %d bytes of headers; LZC: %d bytes; pieces %d/%d%n", text.length, big.length,
                PLAIN, PACKED);

        byte[] lzh = ours(text, LZH2);
        byte[] zip = deflate(text);
        double c = best("LZH level 2 compress", text.length, runs, () -> ours(text, LZH2).length);
        double cp = best("Deflater level 2", text.length, runs, () -> deflate(text).length);
        double d = best("LZH decompress", text.length, runs, () -> {
            if (oursBack(lzh, back) != text.length) throw new IllegalStateException("LZH round trip");
            return 0;
        });
        double dp = best("Inflater", text.length, runs, () -> {
            if (inflate(zip, back) != text.length) throw new IllegalStateException("inflate");
            return 0;
        });
        if (!Arrays.equals(Arrays.copyOf(back, text.length), text)) throw new IllegalStateException("LZH bytes");

        byte[] lzc = ours(big, LZC);
        Path dir = Files.createTempDirectory("csbench");
        Path in = dir.resolve("in"), z = dir.resolve("in.Z");
        Files.write(in, big);
        sh("compress -f -c -b13 < " + in + " > " + z);
        int lzcRuns = Math.max(2, runs / 3);
        double lc = best("LZC compress", big.length, lzcRuns, () -> ours(big, LZC).length);
        double lcp = best("compress -b13 (process)", big.length, lzcRuns,
                () -> sh("compress -f -c -b13 < " + in + " > " + dir.resolve("out.Z")));
        double ld = best("LZC decompress", big.length, lzcRuns, () -> {
            if (oursBack(lzc, back) != big.length) throw new IllegalStateException("LZC round trip");
            return 0;
        });
        double ldp = best("uncompress (process)", big.length, lzcRuns,
                () -> sh("uncompress -c < " + z + " > " + dir.resolve("out")));
        if (!Arrays.equals(back, big)) throw new IllegalStateException("LZC bytes");
        sh("rm -rf " + dir);

        System.out.printf("%nLZH compress / Deflater 2:   %.2fx%n", c / cp);
        System.out.printf("LZH decompress / Inflater:   %.2fx%n", d / dp);
        System.out.printf("LZC compress / compress:     %.2fx%n", lc / lcp);
        System.out.printf("LZC decompress / uncompress: %.2fx%n", ld / ldp);
    }
}
