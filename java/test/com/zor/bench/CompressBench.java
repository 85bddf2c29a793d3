package com.zor.bench;

import com.zor.conn.rfc.engine.Compress;

import java.io.ByteArrayOutputStream;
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
 *   java -Djava.library.path=build/rel -cp build/rel/java/classes com.zor.bench.CompressBench [runs] [lzh]
 *
 * With "lzh" only the LZH rows run.
 *
 * Each row runs beside its peer, one run of each in turn (either first in
 * every other round), so that both meet the same load. Both sides keep
 * their output in an array made once, as a connector reuses its buffers: a
 * fresh array per run made whichever row came second in a block up to a
 * third slower. Figures are MB/s of plain data, medians of the runs after a
 * warm-up (the best run of each would favour whichever a quiet moment met),
 * by wall clock and by processor time: the calling thread's for
 * the natives and java.util.zip, the shell's and the tool's (user and
 * system, from the children's resource usage) for the processes, whose
 * wall time also holds their start.
 */
public final class CompressBench {
    static final int PLAIN = 4128;
    static final int PACKED = 2080;
    static final int LZC = 0;
    static final int LZH2 = 2 | (2 << 4);
    static final ThreadMXBean THREADS = ManagementFactory.getThreadMXBean();

    /** One timed run: how many bytes it wrote (0: none to report), its times. */
    static final class Times {
        long wallNs, cpuNs;
        int size;
    }

    interface Body {
        void run(Times t) throws Exception;
    }

    /** A body of this thread's work, timed by this thread. */
    interface Work {
        int run() throws Exception;
    }

    static Body inThread(Work w) {
        return t -> {
            long c0 = THREADS.getCurrentThreadCpuTime(), t0 = System.nanoTime();
            t.size = w.run();
            t.wallNs = System.nanoTime() - t0;
            t.cpuNs = THREADS.getCurrentThreadCpuTime() - c0;
        };
    }

    /** Median wall and processor time of one row over its runs. */
    static final class Row {
        final String name;
        final Body body;
        final List<Long> wall = new ArrayList<>(), cpu = new ArrayList<>();
        int size;

        Row(String name, Body body) {
            this.name = name;
            this.body = body;
        }

        void once() throws Exception {
            Times t = new Times();
            body.run(t);
            wall.add(t.wallNs);
            cpu.add(t.cpuNs);
            size = t.size;
        }

        long wallNs() {
            return median(wall);
        }

        long cpuNs() {
            return median(cpu);
        }
    }

    static long median(List<Long> v) {
        List<Long> s = new ArrayList<>(v);
        Collections.sort(s);
        return s.get(s.size() / 2);
    }

    /** Ours beside the peer, run in turn; prints both and returns {wall, CPU} ratios. */
    static double[] pair(long plainBytes, int runs, Row ours, Row peer) throws Exception {
        ours.body.run(new Times());
        peer.body.run(new Times());
        for (int i = 0; i < runs; i++) {
            // Either side goes first in every other round.
            Row first = i % 2 == 0 ? ours : peer;
            first.once();
            (first == ours ? peer : ours).once();
        }
        for (Row r : new Row[] {ours, peer}) {
            String ratio = r.size > 0 ? String.format("  ratio %.4f", (double) r.size / plainBytes) : "";
            System.out.printf("%-34s %9.1f MB/s wall %9.1f MB/s CPU%s%n", r.name, mbs(plainBytes, r.wallNs()),
                    mbs(plainBytes, r.cpuNs()), ratio);
        }
        return new double[] {(double) peer.wallNs() / ours.wallNs(), (double) peer.cpuNs() / ours.cpuNs()};
    }

    static double mbs(long bytes, long ns) {
        return bytes / (ns / 1e9) / 1e6;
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

    /** Output kept in one array for all runs; grows only should a run need more. */
    static final class Sink {
        byte[] buf;
        int len;

        Sink(int capacity) {
            buf = new byte[capacity];
        }

        void write(byte[] b, int n) {
            if (len + n > buf.length) buf = Arrays.copyOf(buf, Math.max(2 * buf.length, len + n));
            System.arraycopy(b, 0, buf, len, n);
            len += n;
        }

        byte[] bytes() {
            return Arrays.copyOf(buf, len);
        }
    }

    static int ours(byte[] plain, int option, Sink packed) {
        packed.len = 0;
        int h = Compress.CsRGetHandle();
        try {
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
                packed.write(out, res[1]);
                off += res[0];
                if (res[2] == 1) return packed.len;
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

    static int deflate(byte[] plain, Sink packed) {
        packed.len = 0;
        Deflater d = new Deflater(2, true);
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
            packed.write(out, k);
        }
        d.end();
        return packed.len;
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

    // Runs a shell command and prints its wall time and the processor time
    // of the shell and its children, in nanoseconds.
    static final String TIMER = String.join("\n",
            "import resource, subprocess, sys, time",
            "def cpu():",
            "    r = resource.getrusage(resource.RUSAGE_CHILDREN)",
            "    return r.ru_utime + r.ru_stime",
            "c0, t0 = cpu(), time.perf_counter()",
            "rc = subprocess.call(['sh', '-c', sys.argv[1]])",
            "t1, c1 = time.perf_counter(), cpu()",
            "print(int((t1 - t0) * 1e9), int((c1 - c0) * 1e9))",
            "sys.exit(rc)");

    static void sh(String cmd, Times t) throws Exception {
        Process p = new ProcessBuilder("python3", "-c", TIMER, cmd).redirectError(ProcessBuilder.Redirect.INHERIT)
                .start();
        String line = new String(p.getInputStream().readAllBytes(), StandardCharsets.US_ASCII).trim();
        if (p.waitFor() != 0) throw new IllegalStateException(cmd);
        String[] f = line.split(" ");
        t.wallNs = Long.parseLong(f[0]);
        t.cpuNs = Long.parseLong(f[1]);
    }

    static void sh(String cmd) throws Exception {
        sh(cmd, new Times());
    }

    public static void main(String[] args) throws Exception {
        int runs = args.length > 0 ? Integer.parseInt(args[0]) : 10;
        boolean lzhOnly = args.length > 1 && args[1].equals("lzh");
        byte[] text = headers(3_400_000);
        byte[] big = lzhOnly ? text : headers(34_000_000);
        byte[] back = new byte[big.length];
        System.out.printf("LZH: %d bytes of headers; LZC: %d bytes; pieces %d/%d%n", text.length, big.length,
                PLAIN, PACKED);

        Sink sink = new Sink(text.length);
        Sink peerSink = new Sink(text.length);
        ours(text, LZH2, sink);
        byte[] lzh = sink.bytes();
        deflate(text, peerSink);
        byte[] zip = peerSink.bytes();
        double[] c = pair(text.length, runs, new Row("LZH level 2 compress", inThread(() -> ours(text, LZH2, sink))),
                new Row("Deflater level 2", inThread(() -> deflate(text, peerSink))));
        double[] d = pair(text.length, runs, new Row("LZH decompress", inThread(() -> {
            if (oursBack(lzh, back) != text.length) throw new IllegalStateException("LZH round trip");
            return 0;
        })), new Row("Inflater", inThread(() -> {
            if (inflate(zip, back) != text.length) throw new IllegalStateException("inflate");
            return 0;
        })));
        if (!Arrays.equals(Arrays.copyOf(back, text.length), text)) throw new IllegalStateException("LZH bytes");
        if (lzhOnly) {
            summary(c, d, null, null);
            return;
        }

        Sink bigSink = new Sink(big.length);
        ours(big, LZC, bigSink);
        byte[] lzc = bigSink.bytes();
        Path dir = Files.createTempDirectory("csbench");
        Path in = dir.resolve("in"), z = dir.resolve("in.Z"), outZ = dir.resolve("out.Z");
        Files.write(in, big);
        sh("compress -f -c -b13 < " + in + " > " + z);
        double[] lc = pair(big.length, runs, new Row("LZC compress", inThread(() -> ours(big, LZC, bigSink))),
                new Row("compress -b13 (process)", t -> {
                    sh("compress -f -c -b13 < " + in + " > " + outZ, t);
                    t.size = (int) Files.size(outZ);
                }));
        double[] ld = pair(big.length, runs, new Row("LZC decompress", inThread(() -> {
            if (oursBack(lzc, back) != big.length) throw new IllegalStateException("LZC round trip");
            return 0;
        })), new Row("uncompress (process)", t -> sh("uncompress -c < " + z + " > " + dir.resolve("out"), t)));
        if (!Arrays.equals(back, big)) throw new IllegalStateException("LZC bytes");
        sh("rm -rf " + dir);

        summary(c, d, lc, ld);
    }

    /** The speed ratios (the peer's time / ours) of the rows that ran (null: not run). */
    static void summary(double[] c, double[] d, double[] lc, double[] ld) {
        System.out.printf("%n                             wall   CPU%n");
        String[] names = {"LZH compress / Deflater 2:  ", "LZH decompress / Inflater:  ",
            "LZC compress / compress:    ", "LZC decompress / uncompress:"};
        double[][] rows = {c, d, lc, ld};
        for (int i = 0; i < rows.length; i++) {
            if (rows[i] != null) System.out.printf("%s %.2fx  %.2fx%n", names[i], rows[i][0], rows[i][1]);
        }
    }
}
