package com.zor.conn.rfc;

import com.zor.testkit.Check;
import com.zor.testkit.MarshalProbe;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;

/**
 * The Java marshalling functions driven through a real JVM: strings at and
 * beyond the bound, non-ASCII text, arrays shorter and longer than the
 * native buffer, null arguments and negative lengths; and the trace lines
 * each case must (or must not) leave.
 */
public final class MarshalTest {
    private static final byte F = 0x55; // the probe's fill of untouched native bytes

    private static byte[] latin1(String s) {
        return s.getBytes(StandardCharsets.ISO_8859_1);
    }

    /** The native text the probe saw: bytes up to the first NUL. */
    private static String nativeText(byte[] seen) {
        int n = 0;
        while (n < seen.length && seen[n] != 0) {
            n++;
        }
        return new String(seen, 0, n, StandardCharsets.ISO_8859_1);
    }

    /**
     * What Java's own ISO-8859-1 encoder makes of s, read as the native text:
     * its replacement '?' (one per character, a surrogate pair being one) as
     * '#', and a NUL as '#' too, since a NUL must not cut the native text.
     */
    private static String javaLatin1(String s) {
        byte[] b = s.getBytes(StandardCharsets.ISO_8859_1);
        for (int i = 0; i < b.length; i++) {
            if (b[i] == '?' || b[i] == 0) {
                b[i] = '#';
            }
        }
        return new String(b, StandardCharsets.ISO_8859_1);
    }

    private static int count(String text, String what) {
        int n = 0;
        for (int at = text.indexOf(what); at >= 0; at = text.indexOf(what, at + 1)) {
            n++;
        }
        return n;
    }

    private static byte[] filled(int n, byte fill) {
        byte[] b = new byte[n];
        Arrays.fill(b, fill);
        return b;
    }

    public static void main(String[] args) {
        Check.run("MarshalTest", c -> {
            Path trace = Files.createTempFile("jmarsh", ".trc");
            c.eq("trace opens", 0, MarshalProbe.traceOpen(trace.toString(), 3));
            strings(c);
            byteArrays(c);
            intArrays(c);
            kivTrace(c);
            MarshalProbe.traceClose();
            traceLines(c, Files.readString(trace, StandardCharsets.ISO_8859_1));
            Files.deleteIfExists(trace);
        });
    }

    private static void strings(Check c) {
        String s32 = "a".repeat(32);
        String s33 = "b".repeat(33);
        // {string, capacity, result, native text}
        Object[][] cases = {
            {s32, 33, 0, s32},
            {s33, 33, 32, "b".repeat(32)},
            {"", 1, 0, ""},
            {"x", 1, 32, ""},
            {"Gr\u00fc\u00dfe \u00e9t\u00e9", 20, 0, "Gr\u00fc\u00dfe \u00e9t\u00e9"},
            {"\u00e9\u00e9\u00e9", 3, 32, "\u00e9\u00e9"},
            {"\u20ac 5", 10, 0, javaLatin1("\u20ac 5")},
            {"a\u0000b", 10, 0, javaLatin1("a\u0000b")},
            {"x\ud83d\ude00y", 10, 0, javaLatin1("x\ud83d\ude00y")},
            {"\u00e9\u0000\ud83d\ude00\u0141\udc00z", 20, 0, javaLatin1("\u00e9\u0000\ud83d\ude00\u0141\udc00z")},
            {"\u4e2d\u6587", 3, 0, "##"},
            {"\u4e2d\u6587", 2, 32, "#"},
            {"abc", 0, 1, ""},
            {"abc", -1, 1, ""},
        };
        for (Object[] k : cases) {
            String s = (String) k[0];
            int cap = (Integer) k[1];
            byte[] seen = new byte[Math.max(cap, 0)];
            int rc = MarshalProbe.strToUcs(s, cap, 0, seen);
            String name = "jStrToUcs \"" + s + "\" capacity " + cap;
            c.eq(name + " result", k[2], rc);
            if (cap > 0) {
                c.eq(name + " text", k[3], nativeText(seen));
            }
        }
        c.eq("jStrToUcs null string", 1, MarshalProbe.strToUcs(null, 8, 0, new byte[8]));
        c.eq("jStrToUcs null env", 1, MarshalProbe.strToUcs("x", 8, 1, new byte[8]));
        c.eq("jStrToUcs null target", 1, MarshalProbe.strToUcs("x", 8, 2, new byte[8]));

        c.eq("ucsToJStr ascii", "hello", MarshalProbe.ucsToStr(latin1("hello"), 0));
        c.eq("ucsToJStr latin-1", "\u00c4rger \u00fcber \u00df", MarshalProbe.ucsToStr(latin1("\u00c4rger \u00fcber \u00df"), 0));
        c.eq("ucsToJStr null source gives empty", "", MarshalProbe.ucsToStr(null, 0));
        c.eq("ucsToJStr null env", null, MarshalProbe.ucsToStr(latin1("x"), 1));
        c.eq("ucsToJStr 2047 bytes fit", "y".repeat(2047), MarshalProbe.ucsToStr(latin1("y".repeat(2047)), 0));
        c.eq("ucsToJStr 2048 bytes refused", null, MarshalProbe.ucsToStr(latin1("z".repeat(2048)), 0));
        c.eq("ucsToJStr 1024 two-byte chars refused", null, MarshalProbe.ucsToStr(latin1("\u00e9".repeat(1024)), 0));
        c.eq("ucsToJStr 1023 two-byte chars fit", "\u00e9".repeat(1023), MarshalProbe.ucsToStr(latin1("\u00e9".repeat(1023)), 0));
    }

    private static void byteArrays(Check c) {
        // Java -> native: {array length, native length, result, bytes the native buffer holds}
        byte[] src = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
        int[][] in = {{10, 10}, {4, 10}, {10, 4}, {0, 5}, {5, 0}};
        for (int[] k : in) {
            byte[] arr = Arrays.copyOf(src, k[0]);
            byte[] seen = new byte[k[1]];
            int rc = MarshalProbe.barrToArr(arr, k[1], 0, seen);
            byte[] want = filled(k[1], F);
            System.arraycopy(src, 0, want, 0, Math.min(k[0], k[1]));
            String name = "jBarrToArr byte[" + k[0] + "] into " + k[1];
            c.eq(name + " result", 0, rc);
            c.eq(name + " bytes", want, seen);
        }
        c.eq("jBarrToArr negative length refused", 1, MarshalProbe.barrToArr(src, -1, 0, null));
        c.eq("jBarrToArr null array", 1, MarshalProbe.barrToArr(null, 4, 0, null));
        c.eq("jBarrToArr null target", 1, MarshalProbe.barrToArr(src, 4, 2, null));
        c.eq("jBarrToArr null env", 1, MarshalProbe.barrToArr(src, 4, 1, null));

        // native -> Java: {native length, array length}
        int[][] out = {{6, 6}, {10, 4}, {4, 10}, {0, 3}, {3, 0}};
        for (int[] k : out) {
            byte[] dst = filled(k[1], (byte) -1);
            int rc = MarshalProbe.arrToBarr(k[0], 0, dst);
            byte[] want = filled(k[1], (byte) -1);
            for (int i = 0; i < Math.min(k[0], k[1]); i++) {
                want[i] = (byte) (i + 1);
            }
            String name = "arrToJBarr " + k[0] + " into byte[" + k[1] + "]";
            c.eq(name + " result", 0, rc);
            c.eq(name + " bytes", want, dst);
        }
        byte[] untouched = filled(4, (byte) 7);
        c.eq("arrToJBarr negative length refused", 1, MarshalProbe.arrToBarr(-3, 0, untouched));
        c.eq("arrToJBarr negative length copies nothing", filled(4, (byte) 7), untouched);
        c.eq("arrToJBarr null array", 1, MarshalProbe.arrToBarr(4, 0, null));
        c.eq("arrToJBarr null source", 1, MarshalProbe.arrToBarr(4, 2, new byte[4]));
    }

    private static void intArrays(Check c) {
        int[] src = {-1, 2, -3, 4, Integer.MAX_VALUE, Integer.MIN_VALUE};
        int[][] in = {{6, 6}, {2, 6}, {6, 2}, {0, 3}};
        for (int[] k : in) {
            int[] arr = Arrays.copyOf(src, k[0]);
            int[] seen = new int[k[1]];
            int rc = MarshalProbe.iarrToArr(arr, k[1], 0, seen);
            int[] want = new int[k[1]];
            Arrays.fill(want, 0x55); // the probe fills ints with 0x55 too
            System.arraycopy(src, 0, want, 0, Math.min(k[0], k[1]));
            String name = "jIarrToArr int[" + k[0] + "] into " + k[1];
            c.eq(name + " result", 0, rc);
            c.eq(name + " values", want, seen);
        }
        c.eq("jIarrToArr negative count refused", 1, MarshalProbe.iarrToArr(src, -2, 0, null));
        c.eq("jIarrToArr null array", 1, MarshalProbe.iarrToArr(null, 2, 0, null));
        c.eq("jIarrToArr null target", 1, MarshalProbe.iarrToArr(src, 2, 2, null));

        int[] one = {-5};
        c.eq("arrToJIarr count 2 into int[1]", 0, MarshalProbe.arrToIarr(2, 0, one));
        c.eq("arrToJIarr count 2 into int[1] copies one", new int[] {1000}, one);
        int[] three = {-5, -5, -5};
        c.eq("arrToJIarr count 2 into int[3]", 0, MarshalProbe.arrToIarr(2, 0, three));
        c.eq("arrToJIarr count 2 into int[3] values", new int[] {1000, 1001, -5}, three);
        int[] keep = {9, 9};
        c.eq("arrToJIarr negative count refused", 1, MarshalProbe.arrToIarr(-1, 0, keep));
        c.eq("arrToJIarr negative count copies nothing", new int[] {9, 9}, keep);
        c.eq("arrToJIarr null array", 1, MarshalProbe.arrToIarr(2, 0, null));
        c.eq("arrToJIarr null source", 1, MarshalProbe.arrToIarr(2, 2, new int[2]));
    }

    private static void kivTrace(Check c) {
        MarshalProbe.kivTrace(1, "kiv flow \u00e9t\u00e9".getBytes(StandardCharsets.UTF_8));
        MarshalProbe.kivTrace(0, "kiv error line".getBytes(StandardCharsets.UTF_8));
        MarshalProbe.kivTrace(1, "k".repeat(7000).getBytes(StandardCharsets.UTF_8));
        c.ok("kivTrace returns", true);
    }

    private static void traceLines(Check c, String t) {
        String[] expected = {
            "PLOX> Utf8sToUcs failed (32): ",
            "PLOX> jstr == NULL: ",
            "PLOX> env == NULL: ",
            "PLOX> warning: source is NULL: ",
            "Could not convert String: " + "z".repeat(2048) + " to Utf8 (",
            "PLOX> Warning GetArrayLength 10 does not match with leng 4 ",
            "PLOX> Warning GetArrayLength 4 does not match with leng 10 ",
            "PLOX> Warning GetArrayLength 1 does not match with leng 2 ",
            "PLOX> j_barr == NULL: ",
            "PLOX> target == NULL: ",
            "PLOX> src == NULL: ",
            "PLOX> j_iarr == NULL: ",
            "PLOX> invalid length -1: ",
            "kiv flow \u00e9t\u00e9\n",
            "*** ERROR => kiv error line",
            "[ploxutil_mt ",
        };
        for (String e : expected) {
            c.ok("trace holds \"" + e.trim() + "\"", t.contains(e), null);
        }
        // Lines name the calling source file and line.
        c.ok("trace names the caller", t.contains("jmarsh_probe.cpp "), null);
        // The warning goes only the way that loses data: {array length, native length, count}.
        int[][] warnings = {{10, 4, 1}, {4, 10, 1}, {5, 0, 1}, {0, 5, 0}, {0, 3, 1}, {6, 2, 1}, {2, 6, 0}, {1, 2, 1}, {3, 2, 0}};
        for (int[] w : warnings) {
            String line = "PLOX> Warning GetArrayLength " + w[0] + " does not match with leng " + w[1] + " ";
            c.eq("warnings \"" + line.trim() + "\"", w[2], count(t, line));
        }
        c.ok("over-long kivTrace message dropped", !t.contains("kkkkkkkkkk"), null);
    }
}
