package com.zor.i18n.cp;

import com.zor.testkit.Check;
import com.zor.testkit.Jvm;
import com.zor.testkit.SourceDir;

import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.Charset;
import java.nio.charset.CharsetDecoder;
import java.nio.charset.CharsetEncoder;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Random;

/**
 * The ConverterJNI exports in this JVM (-Xcheck:jni), against the JDK's
 * charsets: every code page the library loads that has a Java alias, both
 * directions; the whole-array, String and range forms; the four table
 * exports; and bad Java arguments of every kind.
 */
public final class ConverterJNITest {
    private static final char[] JAVA = "0000".toCharArray();

    static byte[] init(Check c, String in, String out, boolean subst) {
        int[] rc = new int[2];
        byte[] o = ConverterJNI.ConvertInit(in.toCharArray(), out.toCharArray(), subst, rc);
        c.eq("ConvertInit " + in + "->" + out, 0, rc[0]);
        return o;
    }

    static String decode(Charset cs, byte[] b) {
        CharsetDecoder d = cs.newDecoder().onMalformedInput(CodingErrorAction.REPORT)
            .onUnmappableCharacter(CodingErrorAction.REPORT);
        try {
            String s = d.decode(ByteBuffer.wrap(b)).toString();
            return s.indexOf('\uFFFD') >= 0 ? null : s;
        } catch (Exception e) {
            return null;
        }
    }

    static byte[] encode(Charset cs, String s) {
        CharsetEncoder e = cs.newEncoder().onMalformedInput(CodingErrorAction.REPORT)
            .onUnmappableCharacter(CodingErrorAction.REPORT);
        try {
            ByteBuffer b = e.encode(CharBuffer.wrap(s));
            return Arrays.copyOfRange(b.array(), 0, b.limit());
        } catch (Exception x) {
            return null;
        }
    }

    /** Differences of a page from its Java charset, by direction, with the reason. */
    record Known(int in, int out, String reason) {
    }

    static final Map<String, Known> KNOWN = new HashMap<>();

    static {
        KNOWN.put("0120", new Known(1, 1, "the page reads EBCDIC 0x15 as NEL U+0085 and writes LF U+000A as"
            + " 0x25; the JDK's Cp500 pairs 0x15 with LF"));
        KNOWN.put("1800", new Known(2, 2, "the page drops the direction marks U+200E and U+200F (its drop range):"
            + " with substitution both ways give the substitute"));
        Known sj = new Known(0, 12, "CP932's round trip: the JDK's MS932 also writes cent, pound, yen, not,"
            + " dashes, overline, minus and wave dash with the codes of their Microsoft twins");
        KNOWN.put("8000", sj);
        KNOWN.put("8004", sj);
        Known big5 = new Known(10, 0, "only the normalising page 8308 decodes windows-950's ten one-way codes");
        KNOWN.put("8300", big5);
        KNOWN.put("8304", big5);
        Known gbk = new Known(2150, 2150, "the JDK's GBK maps the user-defined areas to private use and has"
            + " GB 18030's additions (the euro sign at A2E3, ...); the page leaves them undefined");
        KNOWN.put("8400", gbk);
        KNOWN.put("8404", gbk);
        Known uhc = new Known(188, 188, "the JDK's MS949 maps the user-defined rows C9 and FE to private use");
        KNOWN.put("8500", uhc);
        KNOWN.put("8504", uhc);
        KNOWN.put("8600", new Known(1, 1, "the JDK's TIS620 has the no-break space at A0, the page leaves A0"
            + " undefined"));
    }

    public static void main(String[] args) {
        Check.run("ConverterJNITest", c -> {
            vectors(c);
            latin1AndUtf8(c);
            longStrings(c);
            wholeLikeRange(c);
            rangesInPieces(c);
            convertersInTurns(c);
            secondTextAfterEveryStop(c);
            rangesWithoutCode(c);
            aliases(c);
            commonPartAndHkscs(c);
            tables(c);
            badArguments(c);
        });
    }

    static void vectors(Check c) throws Exception {
        c.eq("GetVersion", "3.1.0", ConverterJNI.GetVersion());
        c.eq("GetSystemCodePage", "1100", new String(ConverterJNI.GetSystemCodePage()));
        int[][] versions = {{3, 1, 1}, {3, 2, 0}, {2, 9, 1}, {4, 0, 0}};
        for (int[] v : versions) {
            c.eq("CheckRequiredVersion " + v[0] + "." + v[1], v[2] == 1,
                ConverterJNI.CheckRequiredVersion(v[0], v[1]));
        }
        int[] rc = {-1, -1};
        byte[] bad = ConverterJNI.ConvertInit("110".toCharArray(), JAVA, true, rc);
        c.eq("char[3] code page: 16", 16, rc[0]);
        c.eq("char[3] code page: zero object", new byte[ConverterJNI.CONVERTER_SIZE], bad);
        // The refusal records nothing: the last error stays for GetLastError
        // and nothing goes to standard error (a fresh process, to see it).
        Jvm.Result r = Jvm.run(Map.of(), ConverterJNIChild.class.getName(), "badcodepage");
        c.ok("char[3] code page: child", r.exitCode == 0 && r.clean(), r);
        c.ok("char[3] code page: 16 in the child", r.out.contains("code 16\n"), r);
        c.ok("char[3] code page: last error kept", r.out.contains("kept true\n"), r);
        int from = r.err.indexOf("<<\n"), to = r.err.indexOf(">>\n");
        c.ok("char[3] code page: nothing on stderr", from >= 0 && to == from + 3, r);

        byte[] o = init(c, "1100", "0000", true);
        rc = new int[] {-1, -1};
        c.eq("empty input", 0, ConverterJNI.ConvertXToX(o, new byte[0], rc).length);
        c.eq("empty input rc", new int[] {0, 0}, rc);

        // Not convertible without substitution: the code, the place, the text.
        byte[] strict = init(c, "4110", "1100", false);
        rc = new int[2];
        ConverterJNI.ConvertXToX(strict, "ab\u0100".getBytes(StandardCharsets.UTF_8), rc);
        c.eq("not convertible", new int[] {2048, 2}, rc);
        String err = ConverterJNI.GetLastError();
        c.ok("GetLastError names it", err.contains("character not convertable"), err);

        // Four output bytes per input byte: the buffer doubles, the output
        // holds the conversion once, all input consumed.
        byte[] wide = init(c, "1100", "4105", true);
        byte[] in = new byte[5000];
        Arrays.fill(in, (byte) 'x');
        rc = new int[2];
        byte[] ucs4 = ConverterJNI.ConvertXToX(wide, in, rc);
        c.eq("expanding: rc", new int[] {0, in.length}, rc);
        byte[] want = new String(in, StandardCharsets.ISO_8859_1).getBytes(Charset.forName("UTF-32BE"));
        c.ok("expanding: output once", Arrays.equals(want, ucs4) || Arrays.equals(swap4(want), ucs4),
            ucs4.length);

        // Shortcut types.
        c.eq("shortcut 1100->0000", 1, ConverterJNI.GetShortcutType(o));
        byte[] stop = o.clone();
        stop[40] = 0; // on_drop ".=stop": the reason line goes to stderr
        c.eq("shortcut with drop stop", 0, ConverterJNI.GetShortcutType(stop));
        c.eq("shortcut 0000->0000", 6, ConverterJNI.GetShortcutType(init(c, "0000", "0000", true)));
        c.eq("shortcut 4102->0000", 5, ConverterJNI.GetShortcutType(init(c, "4102", "0000", true)));
        c.eq("shortcut 8000->0000", 2, ConverterJNI.GetShortcutType(init(c, "8000", "0000", true)));
        c.eq("shortcut 0000->1100", 3, ConverterJNI.GetShortcutType(init(c, "0000", "1100", true)));
        c.eq("shortcut 0000->8000", 4, ConverterJNI.GetShortcutType(init(c, "0000", "8000", true)));

        // Copy-back: a changed substitution count alone leaves the Java
        // object of ConvertXToC as it was; ConvertXToX always writes it.
        byte[] u8 = init(c, "4110", "0000", true);
        byte[] before = u8.clone();
        rc = new int[2];
        c.eq("bad UTF-8 substituted", "a#b", ConverterJNI.ConvertXToC(u8, new byte[] {'a', (byte) 0xFF, 'b'}, rc));
        c.eq("XToC: object unchanged", before, u8);
        ConverterJNI.ConvertXToX(u8, new byte[] {'a', (byte) 0xFF, 'b'}, rc);
        c.ok("XToX: object written back", !Arrays.equals(before, u8));

        ConverterJNI.ConvertFinish(o);
        rc = new int[2];
        ConverterJNI.ConvertXToX(o, new byte[] {'a'}, rc);
        c.eq("finished converter refuses", 2048, rc[0]);
    }

    static byte[] swap4(byte[] b) {
        byte[] s = new byte[b.length];
        for (int i = 0; i + 3 < b.length; i += 4) {
            s[i] = b[i + 3];
            s[i + 1] = b[i + 2];
            s[i + 2] = b[i + 1];
            s[i + 3] = b[i];
        }
        return s;
    }

    static void latin1AndUtf8(Check c) {
        byte[] o = init(c, "1100", "0000", true);
        for (int b = 0; b < 256; ++b) {
            byte[] one = {(byte) b};
            int[] rc = new int[2];
            String got = ConverterJNI.ConvertXToC(o, one, rc);
            if (!c.eq("1100 byte " + b, new String(one, StandardCharsets.ISO_8859_1), got)) {
                break;
            }
        }
        byte[] all = new byte[256];
        for (int b = 0; b < 256; ++b) {
            all[b] = (byte) b;
        }
        int[] rc = new int[2];
        c.eq("1100 all bytes", new String(all, StandardCharsets.ISO_8859_1), ConverterJNI.ConvertXToC(o, all, rc));
        c.eq("1100 all bytes rc", new int[] {0, 256}, rc);

        byte[] u = init(c, "0000", "4110", true);
        Random r = new Random(5);
        for (int i = 0; i < 200; ++i) {
            StringBuilder sb = new StringBuilder();
            for (int k = r.nextInt(300); k > 0; --k) {
                int cp = r.nextInt(4) == 0 ? 0x10000 + r.nextInt(0x100000) : r.nextInt(0xD800);
                sb.appendCodePoint(cp);
            }
            String s = sb.toString();
            rc = new int[2];
            if (!c.eq("UTF-8 of a random text", s.getBytes(StandardCharsets.UTF_8), ConverterJNI.ConvertCToX(u, s, rc))
                || !c.eq("UTF-8 rc", new int[] {0, s.length()}, rc)) {
                break;
            }
        }
        // The range forms on the same text.
        String s = "h\u00e9llo w\u00f6rld";
        char[] chars = s.toCharArray();
        byte[] out = new byte[40];
        rc = new int[2];
        int n = ConverterJNI.ConvertCToXArrR(u, chars, 1, 5, out, 3, 40, rc);
        c.eq("CToXArrR bytes", "\u00e9llo".getBytes(StandardCharsets.UTF_8).length, n);
        c.eq("CToXArrR rc", new int[] {0, 4}, rc);
        c.eq("CToXArrR output", "\u00e9llo", new String(out, 3, n, StandardCharsets.UTF_8));
        char[] back = new char[20];
        byte[] d = init(c, "4110", "0000", true);
        int m = ConverterJNI.ConvertXToCArr(d, out, 3, 3 + n, back, 2, 20);
        c.eq("XToCArr chars", "\u00e9llo", new String(back, 2, m));
        c.eq("CToXArr without rc", n, ConverterJNI.ConvertCToXArr(u, chars, 1, 5, out, 0, 40));
        rc = new int[2];
        c.eq("XToCArrR output full", 2, ConverterJNI.ConvertXToCArrR(d, out, 0, n, back, 0, 2, rc));
        c.eq("XToCArrR output full rc", 32, rc[0]);
    }

    /**
     * Long results are made from a filled array (bytes when every char is
     * Latin-1, else chars), short ones by the virtual machine's NewString:
     * the same String either way, at each length about the switch and with
     * the one wide char first, last or alone in a Latin-1 text.
     */
    static void longStrings(Check c) {
        byte[] latin1 = init(c, "1100", "0000", true), utf8 = init(c, "4110", "0000", true);
        Random r = new Random(17);
        for (int n : new int[] {0, 1, 255, 256, 257, 320, 4099, 70000}) {
            byte[] b = new byte[n];
            for (int k = 0; k < n; ++k) {
                b[k] = (byte) (0x20 + r.nextInt(0xE0)); // no control codes (the page's 1B 2C)
            }
            String want = new String(b, StandardCharsets.ISO_8859_1);
            int[] rc = new int[2];
            String got = ConverterJNI.ConvertXToC(latin1, b, rc);
            if (!c.eq("1100 text of " + n, want, got) || !c.eq("1100 rc of " + n, new int[] {0, n}, rc)
                || !c.eq("1100 hash of " + n, want.hashCode(), got.hashCode())) {
                return;
            }
            if (n == 0) {
                continue;
            }
            for (int at : new int[] {0, n / 2, n - 1, -1}) {
                char[] chars = want.toCharArray();
                if (at >= 0) {
                    chars[at] = '\u4e2d';
                }
                String s = new String(chars);
                byte[] u = s.getBytes(StandardCharsets.UTF_8);
                rc = new int[2];
                got = ConverterJNI.ConvertXToC(utf8, u, rc);
                String what = "UTF-8 text of " + n + " wide at " + at;
                if (!c.eq(what, s, got) || !c.eq(what + " rc", new int[] {0, u.length}, rc)
                    || !c.eq(what + " hash", s.hashCode(), got.hashCode())
                    || !c.ok(what + " equal both ways", got.equals(s) && s.equals(got) && got.compareTo(s) == 0)) {
                    return;
                }
            }
        }
    }

    /**
     * The whole-text forms read their input in place (pinned) and retry with
     * a doubled buffer; the range forms convert a copy once. Both must give
     * the same characters, codes, counts and object for any text of a
     * single-byte or double-byte page: bytes the page leaves undefined, control codes,
     * characters outside the page, surrogate pairs and lone surrogates, with
     * and without substitution, short texts and long ones (past 4096 units,
     * where a page whose units stand for themselves takes Java's Latin-1
     * copies, and so does ASCII text on a double-byte page: odd lengths,
     * every byte, '?' with and without wider chars, an escape among letters).
     */
    static void wholeLikeRange(Check c) {
        Random r = new Random(11);
        for (String cp : new String[] {"1100", "1160", "0120", "1401", "8000", "8300"}) {
            for (boolean subst : new boolean[] {true, false}) {
                for (int i = 0; i < 72; ++i) {
                    int n = 1 + r.nextInt(i < 30 ? 40 : i < 60 ? 3000 : 9000);
                    if (i >= 66) {
                        n |= 4096;
                    }
                    // Mostly letters; every third text also any byte or character.
                    boolean wild = i % 3 == 0;
                    byte[] b = new byte[n];
                    char[] s = new char[n];
                    for (int k = 0; k < n; ++k) {
                        b[k] = (byte) (wild && r.nextInt(50) == 0 ? r.nextInt(256) : 0x41 + r.nextInt(26));
                        int pick = wild ? r.nextInt(60) : 9;
                        s[k] = pick == 0 ? (char) r.nextInt(0x10000)
                            : pick == 1 ? (char) (0xD800 + r.nextInt(0x800))
                            : pick == 2 ? (char) (0xA0 + r.nextInt(0x60))
                            : pick == 3 ? '?' : (char) (0x61 + r.nextInt(26));
                    }
                    if (i % 4 == 1 && n > 8) {
                        // An escape among ASCII letters: a double-byte page may
                        // read it as the start of a longer code.
                        b[n / 2] = 0x1B;
                        b[n / 2 + 1] = '$';
                        b[n / 2 + 2] = 'B';
                    }
                    if (i == 70) {
                        // Every byte and every Latin-1 char, with '?' among them.
                        for (int k = 0; k < n; ++k) {
                            b[k] = (byte) k;
                            s[k] = (char) (k & 0xFF);
                        }
                    }
                    String what = cp + (subst ? " substituting" : "") + " text " + i;
                    byte[] o1 = init(c, cp, "0000", subst), o2 = init(c, cp, "0000", subst);
                    int[] rc1 = new int[2], rc2 = new int[2];
                    String whole = ConverterJNI.ConvertXToC(o1, b, rc1);
                    char[] out = new char[8 * n];
                    int m = ConverterJNI.ConvertXToCArrR(o2, b, 0, n, out, 0, out.length, rc2);
                    boolean same = c.eq("XToC " + what, new String(out, 0, m), whole)
                        && c.eq("XToC rc " + what, rc2, rc1) && c.eq("XToC object " + what, o2, o1);
                    byte[] x1 = init(c, "0000", cp, subst), x2 = init(c, "0000", cp, subst);
                    byte[] got = ConverterJNI.ConvertCToX(x1, new String(s), rc1);
                    byte[] bytes = new byte[8 * n];
                    m = ConverterJNI.ConvertCToXArrR(x2, s, 0, n, bytes, 0, bytes.length, rc2);
                    same = same && c.eq("CToX " + what, Arrays.copyOf(bytes, m), got)
                        && c.eq("CToX rc " + what, rc2, rc1);
                    if (!same) {
                        return;
                    }
                }
            }
        }
    }

    /** A page, its JDK charset and a text both hold whole. */
    record Page(String cp, String charset, String text) {
    }

    /** The page's JIS shifts back to JIS-Roman (ESC ( J), the JDK's to ASCII (ESC ( B). */
    static byte[] asJdkShifts(String cp, byte[] b) {
        byte[] x = b.clone();
        if (cp.equals("8200")) {
            for (int i = 0; i + 2 < x.length; ++i) {
                if (x[i] == 0x1b && x[i + 1] == '(' && x[i + 2] == 'J') {
                    x[i + 2] = 'B';
                }
            }
        }
        return x;
    }

    /**
     * One call of a range form from input unit `from` with `room` output
     * units: the units written, rc[0] the code and rc[1] the input units
     * taken.
     */
    interface RangeCall {
        int call(int from, int room, int[] rc);
    }

    /**
     * The caller of the table: from `room`, each call from the input the one
     * before took, what it wrote kept (appended by the call itself); the
     * room doubles only after a call that took nothing and wrote nothing.
     * afterStop runs after every call that ended with the output full. The
     * last code, or -1 when the pieces do not end.
     */
    static int grow(RangeCall piece, int room, int inUnits, Runnable afterStop) {
        int from = 0;
        int[] rc = new int[2];
        for (int calls = 0; calls < 64 * inUnits + 64 && room < (1 << 20); ++calls) {
            int n = piece.call(from, room, rc);
            from += rc[1];
            if (rc[0] != 32) {
                return from == inUnits || rc[0] != 0 ? rc[0] : -2;
            }
            if (afterStop != null) {
                afterStop.run();
            }
            if (n == 0 && rc[1] == 0) {
                room *= 2;
            }
        }
        return -1;
    }

    static final String JA = "a\u65e5\u672c\u8a9e b\uff71\uff72 \u3042c\u4e00";
    static final String JIS = "a\u65e5\u672c\u8a9e b\u3042\u3044 \u4e9cc\u4e00";
    static final String ZH = "x\u4e2d\u6587y\u4e00";
    static final Page[] PAGES = {
        new Page("4110", "UTF-8", "a\u65e5\u672c\u00e4 \ud83d\ude00z"),
        new Page("4102", "UTF-16BE", "a\u65e5\ud83d\ude00z"),
        // The machine's UTF-16: the same page on both sides, a copy.
        new Page("4103", "UTF-16LE", "ab\u00e4\ud83d\ude00z\u65e5"),
        new Page("4105", "UTF-32LE", "\u00e4\ud83d\ude00\u4e00"),
        new Page("1100", "ISO-8859-1", "A\u00e4\u00ff z"),
        new Page("0120", "IBM500", "A\u00e4 z"),
        new Page("8000", "windows-31j", JA),
        new Page("8200", "ISO-2022-JP", JIS),
        new Page("8300", "x-windows-950", "x\u4e2d\u6587y\u4e00"),
        new Page("8400", "GBK", ZH),
        new Page("8500", "x-windows-949", "k\ud55c\uad6d\uc5b4-\u4e00"),
    };

    /**
     * The range forms with the code in pieces, both ways, against one call
     * and the JDK: a caller starts at every output room from 1 up to past
     * the widest unit, keeps what each call wrote, goes on from the input
     * the call took and doubles its room only after a call that took
     * nothing and wrote nothing. After every stop the converter takes a new
     * text as a fresh one does.
     */
    static void rangesInPieces(Check c) {
        for (Page p : PAGES) {
            Charset cs = Charset.forName(p.charset());
            String text = p.text(), second = "AB" + text;
            char[] chars = text.toCharArray();
            int[] rc = new int[2];
            byte[] whole = ConverterJNI.ConvertCToX(init(c, "0000", p.cp(), true), text, rc);
            byte[] jdk = encode(cs, text);
            if (!c.eq("CToX " + p.cp() + " rc", 0, rc[0])
                || !c.eq("CToX " + p.cp() + " as the JDK", jdk, asJdkShifts(p.cp(), whole))) {
                continue;
            }
            byte[] secondWhole = ConverterJNI.ConvertCToX(init(c, "0000", p.cp(), true), second, rc);
            for (int room = 1; room <= whole.length + 1; ++room) {
                byte[] x = init(c, "0000", p.cp(), true);
                java.io.ByteArrayOutputStream got = new java.io.ByteArrayOutputStream();
                String what = "CToXArrR " + p.cp() + " from room " + room;
                boolean[] fresh = {true};
                int last = grow((from, r, code) -> {
                    byte[] out = new byte[r + 3];
                    int n = ConverterJNI.ConvertCToXArrR(x, chars, from, chars.length, out, 3, 3 + r, code);
                    got.write(out, 3, n);
                    return n;
                }, room, chars.length, () -> {
                    byte[] y = x.clone();
                    fresh[0] &= Arrays.equals(secondWhole, ConverterJNI.ConvertCToX(y, second, new int[2]));
                });
                // An ISO-2022 output closes the run a stop comes in, and the
                // next call opens it again: the same text, shifted once a piece.
                boolean shifts = p.cp().equals("8200");
                if (!c.eq(what + " rc", 0, last)
                    || (shifts ? !c.eq(what, text, decode(cs, got.toByteArray()))
                        : !c.eq(what, whole, got.toByteArray()))
                    || !c.ok(what + ": a new text after every stop as on a fresh converter", fresh[0])) {
                    break;
                }
            }
            String back = ConverterJNI.ConvertXToC(init(c, p.cp(), "0000", true), jdk, rc);
            if (!c.eq("XToC " + p.cp() + " rc", 0, rc[0]) || !c.eq("XToC " + p.cp() + " as the JDK", text, back)) {
                continue;
            }
            byte[] secondBytes = encode(cs, second);
            String secondBack = ConverterJNI.ConvertXToC(init(c, p.cp(), "0000", true), secondBytes, rc);
            for (int room = 1; room <= chars.length + 1; ++room) {
                byte[] o = init(c, p.cp(), "0000", true);
                StringBuilder got = new StringBuilder();
                String what = "XToCArrR " + p.cp() + " from room " + room;
                boolean[] fresh = {true};
                int last = grow((from, r, code) -> {
                    char[] out = new char[r + 2];
                    int n = ConverterJNI.ConvertXToCArrR(o, jdk, from, jdk.length, out, 2, 2 + r, code);
                    got.append(out, 2, n);
                    return n;
                }, room, jdk.length, () -> {
                    byte[] y = o.clone();
                    fresh[0] &= secondBack.equals(ConverterJNI.ConvertXToC(y, secondBytes, new int[2]));
                });
                if (!c.eq(what + " rc", 0, last) || !c.eq(what, text, got.toString())
                    || !c.ok(what + ": a new text after every stop as on a fresh converter", fresh[0])) {
                    break;
                }
            }
        }
    }

    /**
     * Converters of identical bytes, each with a text of its own, called in
     * turns at the smallest room (each growing its own), nine and more of
     * them, every third call on a thread of its own: each gets its own
     * text's bytes. Then the whole forms going on from a range call's stop
     * (a long and a short XToC, the ASCII road of a long XToC, CToX, an
     * XToX whose buffer must grow): what one call gives.
     */
    static void convertersInTurns(Check c) throws Exception {
        String[] words = {"\u65e5", "\u672c", "\u8a9e", "x\u4e9cy", "\u3042\u3044", "ab", "\u4e00\u4e8c",
            "\u5c71z", "q\u5ddd", "\u7530\u4e2d\u592a", "\ud83d\ude00"};
        for (String cp : new String[] {"4110", "8200"}) {
            Charset cs = Charset.forName(cp.equals("4110") ? "UTF-8" : "ISO-2022-JP");
            byte[] proto = init(c, "0000", cp, true);
            int k = words.length;
            if (cp.equals("8200")) {
                --k;
            }
            byte[][] objs = new byte[k][];
            java.io.ByteArrayOutputStream[] got = new java.io.ByteArrayOutputStream[k];
            int[] from = new int[k], room = new int[k], last = new int[k];
            for (int t = 0; t < k; ++t) {
                objs[t] = proto.clone();
                got[t] = new java.io.ByteArrayOutputStream();
                room[t] = 1;
                last[t] = 32;
            }
            for (int round = 0, left = k; left > 0 && round < 200; ++round) {
                for (int t = 0; t < k; ++t) {
                    if (last[t] != 32) {
                        continue;
                    }
                    final int i = t;
                    char[] in = words[t].toCharArray();
                    byte[] out = new byte[room[t]];
                    int[] rc = new int[2], n = new int[1];
                    Runnable call = () -> n[0] = ConverterJNI.ConvertCToXArrR(objs[i], in, from[i], in.length, out,
                        0, room[i], rc);
                    if (round % 3 == 2) {
                        Thread th = new Thread(call);
                        th.start();
                        th.join();
                    } else {
                        call.run();
                    }
                    got[t].write(out, 0, n[0]);
                    from[t] += rc[1];
                    last[t] = rc[0];
                    if (rc[0] == 32 && n[0] == 0 && rc[1] == 0) {
                        room[t] *= 2;
                    }
                    if (rc[0] != 32) {
                        --left;
                    }
                }
            }
            for (int t = 0; t < k; ++t) {
                c.eq("CToXArrR " + cp + " text " + t + " in turns", 0, last[t]);
                // A stop closes its ISO-2022 run: the text, shifted once a piece.
                if (cp.equals("8200")) {
                    c.eq("CToXArrR " + cp + " text " + t + " in turns", words[t],
                        decode(cs, got[t].toByteArray()));
                } else {
                    c.eq("CToXArrR " + cp + " text " + t + " in turns", encode(cs, words[t]),
                        asJdkShifts(cp, got[t].toByteArray()));
                }
            }
        }
        // The whole forms going on from a range call that stopped before a
        // pair: what one call gives.
        StringBuilder a = new StringBuilder("\ud83d\ude00");
        while (a.length() < 5000) {
            a.append("abcdefgh");
        }
        for (String text : new String[] {a.toString(), "\ud83d\ude00ab", "\u65e5xy"}) {
            byte[] utf8 = text.getBytes(StandardCharsets.UTF_8);
            byte[] o = init(c, "4110", "0000", true);
            int[] rc = new int[2];
            char[] one = new char[1];
            int n = ConverterJNI.ConvertXToCArrR(o, utf8, 0, utf8.length, one, 0, 1, rc);
            String head = new String(one, 0, n);
            String rest = ConverterJNI.ConvertXToC(o, Arrays.copyOfRange(utf8, rc[1], utf8.length), rc);
            c.eq("XToC going on from a stop of " + text.length() + " chars", text, head + rest);
            c.eq("XToC going on from a stop, rc", 0, rc[0]);
            byte[] x = init(c, "0000", "4110", true);
            char[] chars = text.toCharArray();
            byte[] small = new byte[1];
            n = ConverterJNI.ConvertCToXArrR(x, chars, 0, chars.length, small, 0, 1, rc);
            byte[] tail = ConverterJNI.ConvertCToX(x, text.substring(rc[1]), rc);
            byte[] all = Arrays.copyOf(small, n + tail.length);
            System.arraycopy(tail, 0, all, n, tail.length);
            c.eq("CToX going on from a stop of " + text.length() + " chars", utf8, all);
        }
        // A table page whose first character is a pair, then ASCII bytes
        // enough for the whole form's ASCII road: a range call stops before
        // the pair, and the whole form goes on from its cursor.
        java.io.ByteArrayOutputStream hk = new java.io.ByteArrayOutputStream();
        hk.write(0xFA);
        hk.write(0x40);
        while (hk.size() < 5000) {
            hk.writeBytes("abcdefgh".getBytes(StandardCharsets.US_ASCII));
        }
        byte[] big5 = hk.toByteArray();
        byte[] o = init(c, "8341", "0000", true);
        int[] rc = new int[2];
        char[] one = new char[1];
        int n = ConverterJNI.ConvertXToCArrR(o, big5, 0, big5.length, one, 0, 1, rc);
        String rest = ConverterJNI.ConvertXToC(o, Arrays.copyOfRange(big5, rc[1], big5.length), rc);
        String whole = new String(one, 0, n) + rest;
        c.ok("XToC 8341 going on from a stop by the ASCII road",
            decode(Charset.forName("Big5-HKSCS"), big5).equals(whole),
            whole.length() + " chars, first " + (whole.isEmpty() ? "none" : Integer.toHexString(whole.charAt(0))));
        c.eq("XToC 8341 going on from a stop by the ASCII road, rc", 0, rc[0]);
        // UTF-32 output: a range call stops below one character's four
        // bytes, and the byte form goes on from its cursor with four bytes
        // for each ASCII byte, more than its first buffer takes.
        StringBuilder w = new StringBuilder("\u65e5");
        while (w.length() < 600) {
            w.append("abcdefgh");
        }
        byte[] utf8 = w.toString().getBytes(StandardCharsets.UTF_8);
        o = init(c, "4110", "4105", true);
        n = ConverterJNI.ConvertXToCArrR(o, utf8, 0, utf8.length, one, 0, 1, rc);
        // The chars carry the output's bytes in the machine's order.
        ByteBuffer head = ByteBuffer.allocate(2 * n).order(java.nio.ByteOrder.nativeOrder());
        head.asCharBuffer().put(one, 0, n);
        byte[] tail = ConverterJNI.ConvertXToX(o, Arrays.copyOfRange(utf8, rc[1], utf8.length), rc);
        byte[] all = Arrays.copyOf(head.array(), 2 * n + tail.length);
        System.arraycopy(tail, 0, all, 2 * n, tail.length);
        byte[] want = w.toString().getBytes(Charset.forName("UTF-32BE"));
        c.ok("XToX going on from a stop, its buffer grown",
            Arrays.equals(want, all) || Arrays.equals(swap4(want), all), all.length);
        c.eq("XToX going on from a stop, rc", 0, rc[0]);
    }

    /**
     * A JIS converter used for a second text after each kind of stop of a
     * first one inside a shift: the output full at every room, a cut
     * character, the end. The second text gives what a fresh converter
     * gives, by the range and by the whole form; a shift held into it would
     * read "AB" as one kanji.
     */
    static void secondTextAfterEveryStop(Check c) {
        byte[] second = "AB\u001b$B0!\u001b(Bz".getBytes(StandardCharsets.ISO_8859_1);
        int[] rc = new int[2];
        char[] big = new char[64];
        int n = ConverterJNI.ConvertXToCArrR(init(c, "8200", "0000", true), second, 0, second.length, big, 0,
            big.length, rc);
        String want = new String(big, 0, n);
        c.eq("second text on a fresh converter", "AB\u4e9cz/0", want + "/" + rc[0]);
        String[] firsts = {"a\u001b$B0!0\"", "a\u001b$B0!0\"0", "a\u001b$B0!0\"\u001b(Bb"};
        for (String f : firsts) {
            byte[] first = f.getBytes(StandardCharsets.ISO_8859_1);
            for (int room = 1; room <= 5; ++room) {
                byte[] o = init(c, "8200", "0000", true);
                byte[] p = o.clone();
                char[] out = new char[room];
                ConverterJNI.ConvertXToCArrR(o, first, 0, first.length, out, 0, room, rc);
                ConverterJNI.ConvertXToCArrR(p, first, 0, first.length, out, 0, room, rc);
                String what = "after " + rc[0] + " of " + f.replace("\u001b", "ESC") + " in room " + room;
                n = ConverterJNI.ConvertXToCArrR(o, second, 0, second.length, big, 0, big.length, rc);
                String whole = ConverterJNI.ConvertXToC(p, second, rc);
                if (!c.eq(what, want, new String(big, 0, n)) || !c.eq(what + " (whole form)", want, whole)) {
                    break;
                }
            }
        }
    }

    /**
     * The range forms without the code never tell how much input they took,
     * so their caller cannot go on from a stop: a room too small for the
     * first character gets none of it (no half of a surrogate pair or of a
     * double-byte code), and the array keeps what it held.
     */
    static void rangesWithoutCode(Check c) {
        byte[] utf8 = "\ud83d\ude00a".getBytes(StandardCharsets.UTF_8);
        char[] one = {'#'};
        c.eq("XToCArr of a pair into one char", "0 #",
            ConverterJNI.ConvertXToCArr(init(c, "4110", "0000", true), utf8, 0, utf8.length, one, 0, 1) + " "
                + one[0]);
        char[] ja = "\u65e5a".toCharArray();
        byte[] b = {'#'};
        c.eq("CToXArr of a double-byte character into one byte", "0 #",
            ConverterJNI.ConvertCToXArr(init(c, "0000", "8000", true), ja, 0, ja.length, b, 0, 1) + " "
                + (char) b[0]);
    }


    /** Every loadable code page with a Java alias, both ways, against the JDK. */
    static void aliases(Check c) throws Exception {
        Path f = SourceDir.file("krn/rscp/repository/f5alias.txt").toPath();
        List<String[]> pairs = new ArrayList<>();
        for (String line : Files.readAllLines(f)) {
            String[] p = line.split("\\|");
            // Not per character: the Unicode forms and the stateful ISO-2022-JP
            // (the engine's own tests hold those).
            if (p.length == 3 && p[0].equals("JAVA") && Charset.isSupported(p[2]) && !p[1].startsWith("41")
                && !p[1].startsWith("43") && !p[1].equals("8200")) {
                pairs.add(new String[] {p[1], p[2]});
            }
        }
        int tried = 0;
        for (String[] p : pairs) {
            int[] rc = new int[2];
            byte[] dec = ConverterJNI.ConvertInit(p[0].toCharArray(), JAVA, true, rc);
            if (rc[0] != 0) {
                continue; // not in the built-in repository
            }
            byte[] enc = ConverterJNI.ConvertInit(JAVA, p[0].toCharArray(), true, rc);
            if (rc[0] != 0) {
                continue;
            }
            ++tried;
            Charset cs = Charset.forName(p[1]);
            int inDiffs = 0, outDiffs = 0;
            StringBuilder examples = new StringBuilder();
            List<byte[]> codes = new ArrayList<>();
            for (int b = 0; b < 256; ++b) {
                byte[] one = {(byte) b};
                if (decode(cs, one) != null) {
                    codes.add(one);
                } else if (cs.newEncoder().maxBytesPerChar() >= 2) {
                    for (int s = 0x40; s < 0xFF; ++s) {
                        byte[] two = {(byte) b, (byte) s};
                        if (decode(cs, two) != null) {
                            codes.add(two);
                        }
                    }
                }
            }
            for (byte[] code : codes) {
                String want = decode(cs, code);
                String got = ConverterJNI.ConvertXToC(dec, code, rc);
                if (want.isEmpty()) {
                    continue; // a shift or escape byte alone
                }
                if (!want.equals(got)) {
                    if (inDiffs++ < 3) {
                        examples.append(String.format(" in %s: U+%04X got %s;", hex(code), (int) want.charAt(0),
                            got.isEmpty() ? "none" : String.format("U+%04X", (int) got.charAt(0))));
                    }
                }
            }
            StringBuilder agreed = new StringBuilder();
            for (char ch = 0; ch < 0xFFFF; ++ch) {
                if (Character.isSurrogate(ch)) {
                    continue;
                }
                String s = String.valueOf(ch);
                byte[] want = encode(cs, s);
                if (want == null) {
                    continue;
                }
                byte[] got = ConverterJNI.ConvertCToX(enc, s, rc);
                if (!Arrays.equals(want, got)) {
                    if (outDiffs++ < 3) {
                        examples.append(String.format(" out U+%04X: %s got %s;", (int) ch, hex(want), hex(got)));
                    }
                } else if (s.equals(decode(cs, want))) {
                    agreed.append(ch);
                }
            }
            Known k = KNOWN.getOrDefault(p[0], new Known(0, 0, ""));
            c.ok(p[0] + " " + p[1] + " decoding differences", inDiffs == k.in(), inDiffs + ":" + examples);
            c.ok(p[0] + " " + p[1] + " encoding differences", outDiffs == k.out(), outDiffs + ":" + examples);
            // Random texts of characters both convert alike, in one call each way.
            Random r = new Random(p[0].hashCode());
            StringBuilder text = new StringBuilder();
            for (int i = 0; i < 3000 && agreed.length() > 0; ++i) {
                text.append(agreed.charAt(r.nextInt(agreed.length())));
            }
            String t = text.toString();
            byte[] bytes = ConverterJNI.ConvertCToX(enc, t, rc);
            c.ok(p[0] + " random text to " + p[1], Arrays.equals(t.getBytes(cs), bytes) && rc[0] == 0, rc[0]);
            c.eq(p[0] + " random text from " + p[1], t, ConverterJNI.ConvertXToC(dec, bytes, rc));
        }
        c.ok("code pages tried", tried >= 20, tried);
    }

    /**
     * 1106 is the part ISO 8859-1, -2, -3, -4, -9, -14 and -15 share: the
     * 26 characters all seven carry on the same byte convert both ways, the
     * other bytes from 0xA0 and the other Latin-1 characters are refused.
     * The HKSCS pages of the first table (8340, 8344) keep its private-use
     * code points, those of the later table (8341, 8345) the code points
     * beyond the BMP; the JDK's x-MS950-HKSCS-XP and Big5-HKSCS agree.
     */
    static void commonPartAndHkscs(Check c) {
        String common = "\u00a0\u00a7\u00ad\u00c1\u00c2\u00c4\u00c9\u00cb\u00cd\u00ce\u00d4\u00d6\u00da"
            + "\u00dc\u00df\u00e1\u00e2\u00e4\u00e9\u00eb\u00ed\u00ee\u00f4\u00f6\u00fa\u00fc";
        byte[] dec = init(c, "1106", "0000", false), enc = init(c, "0000", "1106", false);
        int[] rc = new int[2];
        for (int b = 0xA0; b < 0x100; ++b) {
            String ch = String.valueOf((char) b);
            boolean shared = common.indexOf(ch) >= 0;
            // The JDK has no ISO 8859-14: its other six parts read the byte alike.
            for (String part : new String[] {"ISO8859_1", "ISO8859_2", "ISO8859_3", "ISO8859_4", "ISO8859_9",
                "ISO8859_15"}) {
                if (shared) {
                    c.eq("1106 byte " + b + " in " + part, ch, decode(Charset.forName(part), new byte[] {(byte) b}));
                }
            }
            String got = ConverterJNI.ConvertXToC(dec, new byte[] {(byte) b}, rc);
            c.ok("1106 from byte " + b, shared ? got.equals(ch) && rc[0] == 0 : rc[0] != 0, got + " " + rc[0]);
            byte[] back = ConverterJNI.ConvertCToX(enc, ch, rc);
            c.ok("1106 to byte " + b, shared ? Arrays.equals(back, new byte[] {(byte) b}) && rc[0] == 0 : rc[0] != 0,
                hex(back) + " " + rc[0]);
        }
        c.eq("1106 the common part in one call", common,
            ConverterJNI.ConvertXToC(dec, ConverterJNI.ConvertCToX(enc, common, rc), rc));

        byte[] codes = {(byte) 0xFA, 0x40, (byte) 0x88, 0x40};
        String[][] hk = {{"8340", "\ue000\uf303", "x-MS950-HKSCS-XP"}, {"8344", "\ue000\uf303", "x-MS950-HKSCS-XP"},
            {"8341", "\ud841\udd47\u31c0", "Big5-HKSCS"}, {"8345", "\ud841\udd47\u31c0", "Big5-HKSCS"}};
        for (String[] p : hk) {
            byte[] d = init(c, p[0], "0000", false), e = init(c, "0000", p[0], false);
            c.eq(p[0] + " FA40 8840", p[1], ConverterJNI.ConvertXToC(d, codes, rc));
            c.eq(p[0] + " FA40 8840 rc", new int[] {0, 4}, rc);
            c.eq(p[0] + " back to FA40 8840", codes, ConverterJNI.ConvertCToX(e, p[1], rc));
            if (Charset.isSupported(p[2])) {
                c.eq(p[0] + " as " + p[2], p[1], decode(Charset.forName(p[2]), codes));
            }
        }
    }

    static String hex(byte[] b) {
        StringBuilder s = new StringBuilder();
        for (byte x : b) {
            s.append(String.format("%02X", x & 0xFF));
        }
        return s.length() == 0 ? "none" : s.toString();
    }

    static void tables(Check c) {
        // Single byte to UTF-16: 1160 leaves out the five bytes Cp1252 leaves
        // undefined and exports no table; 1100 is Java's ISO8859_1.
        byte[] gap = init(c, "1160", "0000", true);
        c.eq("GetSb2UcTab 1160", 2048, ConverterJNI.GetSb2UcTab(gap, new char[256]));
        byte[] o = init(c, "1100", "0000", true);
        char[] tab = new char[256];
        c.eq("GetSb2UcTab 1100", 0, ConverterJNI.GetSb2UcTab(o, tab));
        Charset latin1 = Charset.forName("ISO8859_1");
        for (int b = 0; b < 256; ++b) {
            String want = decode(latin1, new byte[] {(byte) b});
            if (!c.eq("Sb2Uc 1100 byte " + b, want.charAt(0), tab[b])) {
                break;
            }
        }
        c.eq("GetSb2UcTab char[255]", 1, ConverterJNI.GetSb2UcTab(o, new char[255]));
        // The exports' own records carry a source the report names only by
        // its heading: the box shows "stranger" and no text.
        String err = ConverterJNI.GetLastError();
        c.ok("Incorrect array size: heading only",
            err.contains("| Error from:                                        stranger          |\n")
                && !err.contains("Incorrect array size"), err);

        // UTF-16 to single byte: 1100 and 1401 against the engine and the JDK.
        for (String[] p : new String[][] {{"1100", "ISO8859_1"}, {"1401", "ISO8859_2"}}) {
            byte[] e = init(c, "0000", p[0], true);
            int[] rc = new int[2];
            byte[] t = ConverterJNI.GetUc2SbTab(e, rc);
            c.eq("GetUc2SbTab " + p[0], 0, rc[0]);
            Charset cs = Charset.forName(p[1]);
            int bad = 0;
            for (char ch = 0; ch < t.length; ++ch) {
                byte[] want = encode(cs, String.valueOf(ch));
                byte w = want == null ? (byte) '#' : want[0];
                if (t[ch] != w && bad++ < 3) {
                    c.ok("Uc2Sb " + p[0] + " U+" + Integer.toHexString(ch), false, t[ch]);
                }
            }
            c.eq("Uc2Sb " + p[0] + " differences", 0, bad);
        }

        // Double byte: 8000 both ways against the exports' own conversions.
        byte[] down = init(c, "0000", "8000", true);
        char[] first = new char[65536];
        int[] rc = new int[2];
        char[] blocks = ConverterJNI.GetUc2DbTab(down, first, rc);
        c.eq("GetUc2DbTab 8000", 0, rc[0]);
        c.eq("no supplementary block", 0, blocks.length);
        int bad = 0;
        for (char ch = 0; ch < 0xD800; ++ch) {
            byte[] got = ConverterJNI.ConvertCToX(down, String.valueOf(ch), rc);
            int code = got.length == 1 ? got[0] & 0xFF : (got[0] & 0xFF) << 8 | (got[1] & 0xFF);
            if (code != first[ch]) {
                bad++;
            }
        }
        c.eq("Uc2Db 8000 equals the conversions", 0, bad);
        byte[] up = init(c, "8000", "0000", true);
        byte[] len = new byte[256];
        char[] lead = new char[256], broken = new char[256];
        int[] values = ConverterJNI.GetDb2UcTab(up, len, lead, broken, rc);
        c.eq("GetDb2UcTab 8000", 0, rc[0]);
        c.eq("Db2Uc 0x82A0", 0x3042, values[lead[0x82] + 0xA0]);
        c.eq("Db2Uc 'A'", 'A', lead['A']);
        c.eq("Db2Uc lengths", 2, (int) len[0x82]);
        bad = 0;
        for (int b = 0x81; b < 0xA0; ++b) {
            if (len[b] != 2) {
                continue; // 0x80, 0x85, 0x86: C1 controls of the control-code variant
            }
            for (int s = 0x40; s < 0xFD; ++s) {
                int v = values[lead[b] + s];
                String got = ConverterJNI.ConvertXToC(up, new byte[] {(byte) b, (byte) s}, rc);
                String want = v == 0xFFFF ? String.valueOf(broken[b]) : String.valueOf((char) v);
                // (a gap in a row whose lead byte has a character: "#" first)
                if (!got.startsWith(want) && !(v == 0xFFFF && got.startsWith("#")) && bad++ < 3) {
                    c.ok("Db2Uc 8000 " + Integer.toHexString(b) + Integer.toHexString(s), false,
                        Integer.toHexString(v) + " got " + (got.isEmpty() ? "none" : Integer.toHexString(got.charAt(0))));
                }
            }
        }
        c.eq("Db2Uc 8000 equals the conversions", 0, bad);
    }

    /** Every export with unusable Java arguments: a code, no exception, no crash. */
    static void badArguments(Check c) {
        byte[] good = init(c, "1100", "0000", true);
        byte[] in = "abc".getBytes(StandardCharsets.ISO_8859_1);
        char[] chars = "abc".toCharArray();
        for (int n = 0; n <= 200; ++n) {
            byte[] o = n == 0 ? null : Arrays.copyOf(good, n - 1);
            boolean usable = o != null && o.length >= ConverterJNI.CONVERTER_SIZE;
            int want = usable ? 0 : 16;
            int[] rc = new int[2];
            ConverterJNI.ConvertXToX(o, in, rc);
            boolean ok = rc[0] == want;
            ConverterJNI.ConvertCToX(o, "abc", rc);
            ok &= rc[0] == want;
            ConverterJNI.ConvertXToC(o, in, rc);
            ok &= rc[0] == want;
            ok &= (ConverterJNI.ConvertXToCArrR(o, in, 0, 3, new char[3], 0, 3, rc) == 1) == !usable && rc[0] == want;
            ok &= (ConverterJNI.ConvertCToXArr(o, chars, 0, 3, new byte[3], 0, 3) == 1) == !usable;
            ok &= ConverterJNI.GetShortcutType(o) == (usable ? 1 : 0);
            ok &= ConverterJNI.GetSb2UcTab(o, new char[256]) == want;
            // Usable: no such table, a failure of the table function (1).
            ok &= ConverterJNI.GetUc2SbTab(o, rc) == null && rc[0] == (usable ? 1 : 16);
            ok &= ConverterJNI.GetUc2DbTab(o, new char[65536], rc) == null && rc[0] == (usable ? 1 : 16);
            int[] rows = ConverterJNI.GetDb2UcTab(o, new byte[256], new char[256], new char[256], rc);
            ok &= usable ? rows != null && rows.length == 0 && rc[0] == 0 : rows == null && rc[0] == 16;
            ConverterJNI.ConvertFinish(o);
            if (!c.ok("object array of " + (o == null ? "null" : o.length), ok)) {
                break;
            }
        }
        // Null and wrong-sized arrays, ranges outside their arrays.
        int[] rc = new int[2];
        ConverterJNI.ConvertXToX(good, null, rc);
        c.eq("null input", 16, rc[0]);
        ConverterJNI.ConvertCToX(good, null, rc);
        c.eq("null String", 16, rc[0]);
        ConverterJNI.ConvertInit(null, JAVA, true, rc);
        c.eq("null code page", 16, rc[0]);
        ConverterJNI.ConvertInit(JAVA, new char[5], true, rc);
        c.eq("char[5] code page", 16, rc[0]);
        c.eq("Sb2Uc null table", 16, ConverterJNI.GetSb2UcTab(good, null));
        byte[] down = init(c, "0000", "8000", true);
        c.ok("Uc2Db char[100]", ConverterJNI.GetUc2DbTab(down, new char[100], rc) == null && rc[0] == 1);
        byte[] up = init(c, "8000", "0000", true);
        c.ok("Db2Uc byte[255]", ConverterJNI.GetDb2UcTab(up, new byte[255], new char[256], new char[256], rc) == null
            && rc[0] == 1);
        c.ok("Db2Uc null broken", ConverterJNI.GetDb2UcTab(up, new byte[256], new char[256], null, rc) == null
            && rc[0] == 16);
        int[][] ranges = {{-1, 2, 0, 3}, {2, 1, 0, 3}, {0, 4, 0, 3}, {0, 3, -1, 3}, {0, 3, 2, 1}, {0, 3, 0, 4},
            {Integer.MAX_VALUE, Integer.MIN_VALUE, 0, 3}, {0, 3, Integer.MIN_VALUE, Integer.MAX_VALUE}};
        for (int[] r : ranges) {
            char[] out = new char[3];
            rc = new int[] {-1, -1};
            int n = ConverterJNI.ConvertXToCArrR(good, in, r[0], r[1], out, r[2], r[3], rc);
            c.ok("range " + Arrays.toString(r), n == 1 && rc[0] == 16 && Arrays.equals(out, new char[3]),
                n + " " + Arrays.toString(rc));
            byte[] bout = new byte[3];
            n = ConverterJNI.ConvertCToXArr(good, chars, r[0], r[1], bout, r[2], r[3]);
            c.ok("range (char input) " + Arrays.toString(r), n == 1 && Arrays.equals(bout, new byte[3]));
        }
        // rc arrays: what fits.
        int[] one = {-1};
        ConverterJNI.ConvertXToX(good, in, one);
        c.eq("rc of length 1", 0, one[0]);
        ConverterJNI.ConvertXToX(good, in, new int[0]);
        ConverterJNI.ConvertXToX(good, in, null);
        int[] three = {-1, -1, -7};
        ConverterJNI.ConvertXToX(good, in, three);
        c.eq("rc of length 3", new int[] {0, 3, -7}, three);
        // Object bytes changed behind a matching timestamp.
        byte[] tampered = init(c, "0000", "1100", true);
        tampered[60] ^= 0x01; // in_no
        ConverterJNI.GetUc2SbTab(tampered, rc);
        c.eq("changed object: tables refuse (a failed table function)", 1, rc[0]);
        byte[] t2 = good.clone();
        t2[67] = (byte) 0x7F; // out_no far outside the cache
        ConverterJNI.ConvertXToC(t2, in, rc);
        c.eq("changed object: conversion refuses", 4096, rc[0]);
    }
}
