package com.zor.bench;

import com.zor.i18n.cp.ConverterJNI;

import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.nio.charset.Charset;
import java.util.Arrays;
import java.util.Random;

/**
 * The ConverterJNI conversions beside the JDK's charsets, in one JVM run:
 * ConvertXToC against new String(bytes, charset) and ConvertCToX against
 * String.getBytes(charset) on 64 KB texts of the single-byte pages 1100 and
 * ISO8859_1, 1160 and Cp1252, 0120 and Cp500, of 4110 and UTF8, and of the
 * double-byte pages 8000 and windows-31j, 8400 and GBK, 8402 and GB18030,
 * 8300 and Big5, 8500 and x-windows-949, the double-byte pages again with
 * ASCII text alone (decode), then the cost of one call from 10 bytes to 10 KB. Each result is checked against the JDK's before it is
 * timed. Not a test; run by hand from a release tree:
 *
 *   java -Djava.library.path=build/rel -cp build/rel/java/classes com.zor.bench.ConverterBench
 *
 * Figures: MB/s of the code page's bytes, our time divided by the JDK's, and
 * nanoseconds per call: medians of the runs, whose rounds alternate between
 * ours and the JDK's after a warm-up (optional argument: the runs, default
 * 15); the best run of each would favour whichever a quiet moment met. Times
 * are the calling thread's CPU time, so that a machine shared with other
 * work (time slices lost to other processes) does not count; work of the
 * virtual machine's own threads (garbage collection) is left out for both.
 *
 * On a virtual machine whose page faults are dear, every call that
 * allocates heap memory the collector has just handed back pays for its
 * first touch, ours and the JDK's alike, and the figures swing by several
 * times between runs; a heap touched once at start keeps that out of both:
 *
 *   java -Xms2g -Xmx2g -XX:+AlwaysPreTouch -Djava.library.path=build/rel ...
 */
public final class ConverterBench {
    static final char[] UTF16 = "0000".toCharArray();
    static final int TEXT = 64 * 1024;

    interface Body {
        Object run();
    }

    static volatile Object sink;
    static final ThreadMXBean CPU = ManagementFactory.getThreadMXBean();

    static long now() {
        return CPU.getCurrentThreadCpuTime();
    }

    // Calls of a body per timed run: repeated until a run lasts about 20 ms,
    // so short calls are not lost in the clock.
    static long reps(Body body) {
        long reps = 1;
        for (;;) {
            long t0 = now();
            for (long i = 0; i < reps; i++) sink = body.run();
            if (now() - t0 > 20_000_000L || reps > (1L << 30)) return reps;
            reps *= 2;
        }
    }

    // Median time of one call of each body in nanoseconds; the runs of the
    // two alternate, so both meet the same load of a shared machine.
    static double[] medianNs(int runs, Body a, Body b) {
        long ra = reps(a), rb = reps(b);
        double[] ta = new double[runs], tb = new double[runs];
        for (int r = 0; r < runs; r++) {
            long t0 = now();
            for (long i = 0; i < ra; i++) sink = a.run();
            ta[r] = (now() - t0) / (double) ra;
            t0 = now();
            for (long i = 0; i < rb; i++) sink = b.run();
            tb[r] = (now() - t0) / (double) rb;
        }
        Arrays.sort(ta);
        Arrays.sort(tb);
        return new double[] {ta[runs / 2], tb[runs / 2]};
    }

    static byte[] init(String in, String out) {
        int[] rc = new int[2];
        byte[] conv = ConverterJNI.ConvertInit(in.toCharArray(), out.toCharArray(), true, rc);
        if (rc[0] != 0) throw new IllegalStateException("ConvertInit " + in + "->" + out + ": " + rc[0]);
        return conv;
    }

    // The first character of a double-byte page's script block: kana and
    // kanji for Japanese, Hangul for Korean, Han for Chinese.
    static int script(String page, Random r) {
        if (page.startsWith("80")) return r.nextInt(3) == 0 ? 0x3041 + r.nextInt(0x53) : 0x4E00 + r.nextInt(0x1000);
        if (page.startsWith("85")) return 0xAC00 + r.nextInt(0x2BA4);
        return 0x4E00 + r.nextInt(0x2000);
    }

    // A text of the characters a code page and its charset share: mostly
    // letters, digits and blanks, with one character of the wider repertoire
    // in eight (for UTF8 every fourth of them outside the BMP's Latin part);
    // double-byte pages: ASCII with its script's characters, one in two.
    static String text(String page, Charset cs, int bytes, long seed) {
        return text(page, cs, bytes, seed, null);
    }

    static String text(String page, Charset cs, int bytes, long seed, Page own) {
        Random r = new Random(seed);
        String base = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789    .,;:-";
        StringBuilder sb = new StringBuilder();
        int n = 0;
        for (;;) {
            String c;
            if (own != null && page.startsWith("8") && r.nextInt(2) == 0) {
                c = new String(Character.toChars(script(page, r)));
                // Only what both convert alike (the pages' tables and the
                // charsets differ in a few places).
                if (!cs.newEncoder().canEncode(c) || !own.same(c)) continue;
            } else if (r.nextInt(8) != 0 || page.startsWith("8")) {
                c = String.valueOf(base.charAt(r.nextInt(base.length())));
            } else if (page.equals("4110")) {
                int k = r.nextInt(4);
                int cp = k == 0 ? 0xE0 + r.nextInt(0x20)
                        : k == 1 ? 0x4E00 + r.nextInt(0x5000)
                        : k == 2 ? 0x3041 + r.nextInt(0x50) : 0x1F600 + r.nextInt(0x40);
                c = new String(Character.toChars(cp));
            } else {
                char ch = (char) (0xA0 + r.nextInt(0x60));
                if (!cs.newEncoder().canEncode(ch)) continue;
                c = String.valueOf(ch);
            }
            int k = c.getBytes(cs).length;
            if (n + k > bytes) break;
            sb.append(c);
            n += k;
        }
        return sb.toString();
    }

    static final class Page {
        final String cp;
        final Charset cs;
        final byte[] toC, toX;

        Page(String cp, String charset) {
            this.cp = cp;
            this.cs = Charset.forName(charset);
            this.toC = init(cp, "0000");
            this.toX = init("0000", cp);
        }

        String decode(byte[] b) {
            int[] rc = new int[2];
            String s = ConverterJNI.ConvertXToC(toC, b, rc);
            if (rc[0] != 0) throw new IllegalStateException("ConvertXToC " + cp + ": " + rc[0]);
            return s;
        }

        byte[] encode(String s) {
            int[] rc = new int[2];
            byte[] b = ConverterJNI.ConvertCToX(toX, s, rc);
            if (rc[0] != 0) throw new IllegalStateException("ConvertCToX " + cp + ": " + rc[0]);
            return b;
        }

        // c converts alike both ways here and in the charset.
        boolean same(String c) {
            try {
                byte[] b = c.getBytes(cs);
                return Arrays.equals(encode(c), b) && decode(b).equals(c);
            } catch (IllegalStateException e) {
                return false;
            }
        }

        void check(String s, byte[] b) {
            if (!decode(b).equals(new String(b, cs))) throw new IllegalStateException(cp + ": decoding differs from " + cs);
            if (!Arrays.equals(encode(s), s.getBytes(cs))) throw new IllegalStateException(cp + ": encoding differs from " + cs);
        }
    }

    public static void main(String[] args) {
        int runs = args.length > 0 ? Integer.parseInt(args[0]) : 15;
        Page[] pages = {
            new Page("1100", "ISO8859_1"), new Page("1160", "Cp1252"), new Page("0120", "Cp500"),
            new Page("4110", "UTF8"), new Page("8000", "windows-31j"), new Page("8400", "GBK"),
            new Page("8402", "GB18030"), new Page("8300", "Big5"), new Page("8500", "x-windows-949"),
        };
        System.out.printf("ConverterJNI %s beside the JDK %s: 64 KB texts, MB/s of code-page bytes%n",
                ConverterJNI.GetVersion(), System.getProperty("java.version"));
        System.out.printf("%-6s %-13s %12s %12s %7s %12s %12s %7s   (ratio: our time / the JDK's)%n", "page",
                "charset", "XToC", "new String", "ratio", "CToX", "getBytes", "ratio");
        for (Page p : pages) {
            String s = text(p.cp, p.cs, TEXT, 41, p);
            byte[] b = s.getBytes(p.cs);
            p.check(s, b);
            double mb = b.length / 1e6;
            double[] dec = medianNs(runs, () -> p.decode(b), () -> new String(b, p.cs));
            double[] enc = medianNs(runs, () -> p.encode(s), () -> s.getBytes(p.cs));
            double xc = mb / (dec[0] / 1e9), xcJdk = mb / (dec[1] / 1e9);
            double cx = mb / (enc[0] / 1e9), cxJdk = mb / (enc[1] / 1e9);
            System.out.printf("%-6s %-13s %12.1f %12.1f %7.2f %12.1f %12.1f %7.2f%n", p.cp, p.cs.name(), xc, xcJdk,
                    xcJdk / xc, cx, cxJdk, cxJdk / cx);
        }

        // Text of ASCII bytes only on the double-byte pages (the JDK's
        // decoders of these pages copy such bytes into a compact String).
        System.out.printf("%n64 KB of ASCII text, decode%n%-6s %-13s %12s %12s %7s%n", "page", "charset", "XToC",
                "new String", "ratio");
        for (Page p : pages) {
            if (!p.cp.startsWith("8")) continue;
            String s = text("1100", p.cs, TEXT, 43).replaceAll("[^ -~]", "a");
            byte[] b = s.getBytes(p.cs);
            p.check(s, b);
            double mb = b.length / 1e6;
            double[] dec = medianNs(runs, () -> p.decode(b), () -> new String(b, p.cs));
            System.out.printf("%-6s %-13s %12.1f %12.1f %7.2f%n", p.cp, p.cs.name(), mb / (dec[0] / 1e9),
                    mb / (dec[1] / 1e9), dec[0] / dec[1]);
        }

        System.out.printf("%nOne call, ns (code-page bytes per call)%n");
        System.out.printf("%-6s %7s %10s %10s %10s %10s%n", "page", "bytes", "XToC", "new String", "CToX", "getBytes");
        for (Page p : new Page[] {pages[0], pages[1], pages[3]}) {
            for (int n : new int[] {10, 100, 1000, 10_000}) {
                String s = text(p.cp, p.cs, n, n);
                byte[] b = s.getBytes(p.cs);
                p.check(s, b);
                double[] dec = medianNs(runs, () -> p.decode(b), () -> new String(b, p.cs));
                double[] enc = medianNs(runs, () -> p.encode(s), () -> s.getBytes(p.cs));
                System.out.printf("%-6s %7d %10.0f %10.0f %10.0f %10.0f%n", p.cp, b.length, dec[0], dec[1],
                        enc[0], enc[1]);
            }
        }
        for (Page p : pages) {
            ConverterJNI.ConvertFinish(p.toC);
            ConverterJNI.ConvertFinish(p.toX);
        }
    }
}
