package com.zor.gen;

import com.zor.conn.rfc.driver.CpicDriver;
import com.zor.conn.rfc.driver.LG;
import com.zor.testkit.FakeGateway;
import com.zor.testkit.FakeLgServer;
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import java.util.Set;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * Logon-group look-ups, the CPI-C trace with planted secrets, and the
 * group cache under a stepped wall clock, for the program generator.
 *
 * Resources and their models:
 * - a message server (one per program, fake_lgserver.py) with the group
 *   GENG of two servers, answering at once, late, a byte at a time, or
 *   with its client list in pieces: a look-up of GENG or "ANY" gives one
 *   of its servers, an unknown group -6, a null string or array 1 (a
 *   short array takes what fits), and nothing waits past the
 *   library's wait (10 s) for each exchange; the list of groups and
 *   servers holds GENG and both servers;
 * - the CPI-C trace (level 3, with the library trace when bit 4 is set)
 *   while a conversation sends and receives data holding anonymous ids
 *   ("SID:ANON:" or "SID%3aANON%3a", up to "-ATT" or "-NEW") at any
 *   offset and distance: no piece of an id stands in any trace file
 *   afterwards, as characters or as the dump's hexadecimal pairs; the
 *   trace calls' refusals (null name 1, a name above 2048 characters 32);
 * - the group cache under a wall clock stepped by an hour either way
 *   (a program in a child JVM with the interposer of tests/gen): an
 *   entry lives its group's own seconds; a step neither ends a live one
 *   nor keeps an ended one.
 */
final class LgTrace {
    private LgTrace() {
    }

    static final String HOST = "127.0.0.1";
    static final String[] SERVERS = {"10.9.0.1:3301", "10.9.0.2:3302"};
    static final Set<Integer> LG_CODES = Set.of(0, 1, -1, -3, -4, -5, -6, -9, -10, -101, -102);

    /** Adds the look-up, trace and clock lines of a program. */
    static void generate(Random r, int threads, List<String> prog, boolean withGateway) {
        if (r.nextInt(3) == 0) {
            prog.add("0 lg.peer " + new String[] {"delay", "trickle", "listparts", "plain"}[r.nextInt(4)] + " " + r.nextInt(200));
        }
        for (int t = 0; t < threads; ++t) {
            int n = r.nextInt(3);
            for (int i = 0; i < n; ++i) {
                switch (r.nextInt(4)) {
                    case 0:
                        prog.add(t + " lg.info " + r.nextInt(3));
                        break;
                    case 1:
                        if (withGateway) {
                            prog.add(t + " trace.plant " + r.nextLong());
                            break;
                        }
                        // fall through
                    default:
                        prog.add(t + " lg.get " + r.nextInt(6) + " " + r.nextInt(5) + " " + r.nextInt(3) + " " + r.nextBoolean());
                        break;
                }
            }
        }
        if (r.nextInt(3) == 0) {
            prog.add(r.nextInt(threads) + " lg.clock " + (r.nextBoolean() ? 3600 : -3600) + " " + (r.nextInt(4) == 0 ? 1 : 60));
        }
    }

    /** The program's message server, set up once with its groups. */
    static FakeLgServer server() throws IOException {
        FakeLgServer ms = new FakeLgServer();
        ms.ok("group GENG 2 10.9.0.9 3200 753 1 0 3600 100");
        ms.ok("server ga hga zga 10.9.0.1 3301");
        ms.ok("ints ga 0 0 0 0 0 100 0 0 -2147483648 0");
        ms.ok("server gb hgb zgb 10.9.0.2 3302");
        ms.ok("ints gb 0 0 0 0 0 300 0 0 -2147483648 0");
        return ms;
    }

    static String call(Cpic.ProgramState ps, String[] a) throws Exception {
        switch (a[1]) {
            case "lg.peer": {
                String mode = a[2];
                int v = Integer.parseInt(a[3]);
                ps.lgMode = mode;
                if (mode.equals("delay")) {
                    ps.lg.ok("delay " + v);
                } else if (mode.equals("trickle")) {
                    ps.lg.ok("trickle " + (v % 3));
                } else if (mode.equals("listparts")) {
                    ps.lg.ok("listparts " + (1 + v % 3));
                }
                return null;
            }
            case "lg.get": return get(ps, Integer.parseInt(a[2]), Integer.parseInt(a[3]), Integer.parseInt(a[4]), Boolean.parseBoolean(a[5]));
            case "lg.info": return info(ps, Integer.parseInt(a[2]));
            case "trace.plant": return Cpic.withTurn(ps, () -> plant(ps, Long.parseLong(a[2])));
            case "lg.clock": return clock(ps, Integer.parseInt(a[2]), Integer.parseInt(a[3]));
            default: return "unknown op " + a[1];
        }
    }

    static String cString(byte[] b) {
        int n = 0;
        while (n < b.length && b[n] != 0) {
            ++n;
        }
        return new String(b, 0, n, StandardCharsets.UTF_8);
    }

    /**
     * A look-up of a group (0 GENG, 1 "ANY", 2 unknown, 3 empty, 4 null, 5
     * 1000 characters) into an address array (0 byte[100], 1 null, 2
     * byte[0], 3 byte[99], 4 byte[101]) and a port array (0 int[1], 1 null,
     * 2 int[0]), with or without the SNC name.
     */
    static String get(Cpic.ProgramState ps, int g, int addrKind, int portKind, boolean snc) {
        String group = new String[] {"GENG", "ANY", "NOPE", "", null, "G".repeat(1000)}[g];
        byte[] addr = switch (addrKind) {
            case 0 -> new byte[100];
            case 1 -> null;
            case 2 -> new byte[0];
            case 3 -> new byte[99];
            default -> new byte[101];
        };
        int[] port = portKind == 0 ? new int[] {-7} : portKind == 1 ? null : new int[0];
        byte[] sncName = new byte[256];
        Met.state("lg-server", ps.lgMode);
        Met.state("lg-group", new String[] {"GENG", "ANY", "unknown", "empty", "null", "long"}[g]);
        Met.state("lg-array", addr == null || port == null ? "null" : port.length == 0 ? "empty-port" : addr.length < 100 ? "short" : "whole");
        long t0 = System.nanoTime();
        int rc = snc ? Met.rc("Get_MS_SNC", LG.nativeGet_MS_SNC(group, HOST, ps.lg.port, null, sncName, addr, port))
            : Met.rc("Get_MS", LG.nativeGet_MS(group, HOST, ps.lg.port, addr, port));
        long took = (System.nanoTime() - t0) / 1_000_000;
        String what = "look-up of " + (group == null ? "null" : group.length() > 20 ? group.length() + " characters" : "'" + group + "'")
            + " into addr " + (addr == null ? "null" : addr.length) + ", port " + (port == null ? "null" : port.length);
        // Exchanges of a look-up: the group, the list and two per server,
        // each within the library's wait of 10 s.
        if (took > 6 * 10_000 + Cpic.MARGIN_MS) {
            return what + " took " + took + " ms";
        }
        if (!LG_CODES.contains(rc)) {
            return what + " answered " + rc;
        }
        if (group == null) {
            return rc == 1 ? null : what + " answered " + rc + ", not 1";
        }
        // What the look-up itself answers: the group's server, -6 for an
        // unknown group, a refusal of a name longer than any group; with the
        // SNC name, -5 or -10 while SNC is off in this process.
        Set<Integer> lookUp = switch (g) {
            case 2 -> Set.of(LG.GROUP_NOT_FOUND);
            case 5 -> Set.of(1, -3, LG.GROUP_NOT_FOUND);
            // "ANY" names no group for the SNC look-up.
            case 1 -> snc ? Set.of(0, -5, -6, -10) : Set.of(0);
            default -> snc ? Set.of(0, -5, -10) : Set.of(0);
        };
        if (g == 3) {
            // The empty name: no group of that name, or the first one as for "ANY".
            lookUp = snc ? Set.of(0, -5, -6, -10) : Set.of(0, LG.GROUP_NOT_FOUND);
        }
        if (addr == null || port == null) {
            // Nothing to copy into: 1, or the look-up's own failure.
            return rc == 1 || rc != 0 && lookUp.contains(rc) ? null : what + " answered " + rc;
        }
        if (!lookUp.contains(rc)) {
            return what + " answered " + rc + ", not one of " + lookUp;
        }
        if (rc != 0) {
            return null;
        }
        // A short array takes what fits (the marshalling's rule).
        if (port.length == 0 || addr.length < 100) {
            String a0 = new String(addr, StandardCharsets.ISO_8859_1);
            return a0.isEmpty() || "10.9.0.1".startsWith(cString(addr)) || "10.9.0.2".startsWith(cString(addr)) ? null
                : what + " gave " + a0;
        }
        String at = cString(addr) + ":" + port[0];
        if (!List.of(SERVERS).contains(at)) {
            return what + " gave " + at;
        }
        for (int i = 100; i < addr.length; ++i) {
            if (addr[i] != 0) {
                return what + " wrote past 100 bytes";
            }
        }
        return null;
    }

    /** The groups and servers into an Object[2] (kind 1: Object[1], 2: null). */
    static String info(Cpic.ProgramState ps, int kind) {
        Object[] result = kind == 0 ? new Object[2] : kind == 1 ? new Object[1] : null;
        Met.state("lg-server", ps.lgMode);
        Met.state("lg-array", kind == 0 ? "whole" : kind == 1 ? "short" : "null");
        int rc = Met.rc("LgApplSrvInfo", LG.nativeLgApplSrvInfo(HOST, ps.lg.port, result));
        if (kind != 0) {
            return rc == 1 && (result == null || result[0] == null) ? null : "list into a bad array answered " + rc;
        }
        if (rc != 0) {
            return "list of groups and servers answered " + rc;
        }
        String groups = java.util.Arrays.deepToString((Object[]) result[0]);
        String servers = java.util.Arrays.deepToString((Object[]) result[1]);
        if (!groups.contains("GENG") || !servers.contains("10.9.0.1") || !servers.contains("10.9.0.2")) {
            return "list gave groups " + groups + ", servers " + servers;
        }
        return null;
    }

    // ---- planted secrets in the trace ----

    static final AtomicInteger TRACES = new AtomicInteger();

    /** A secret of n capitals no trace text holds (Z, which ids of the programs use, is left out). */
    static String secret(Random r, int n) {
        String letters = "QJXKVWY";
        StringBuilder sb = new StringBuilder();
        while (sb.length() < n) {
            char c = letters.charAt(r.nextInt(letters.length()));
            if (sb.length() > 0 && sb.charAt(sb.length() - 1) == c) {
                continue;
            }
            sb.append(c);
        }
        return sb.toString();
    }

    /** The secrets of which any piece of 4 stands in text, as characters or as hexadecimal pairs. */
    static List<String> shownIn(String text, List<String> secrets) {
        List<String> runs = byteRuns(text);
        List<String> shown = new ArrayList<>();
        for (String s : secrets) {
            for (int at = 0; at + 4 <= s.length(); ++at) {
                String piece = s.substring(at, at + 4);
                if (text.contains(piece) || inBytes(runs, Cpic.hex(Cpic.ascii(piece)))) {
                    shown.add(s);
                    break;
                }
            }
        }
        return shown;
    }

    /**
     * The byte runs a dump shows: on each line, neighbouring words of an
     * even count of hex digits joined (pairs or groups of them); any other
     * word ends a run. A byte's two digits then stand at an even place.
     */
    static List<String> byteRuns(String text) {
        List<String> runs = new ArrayList<>();
        for (String line : text.split("\n")) {
            StringBuilder run = new StringBuilder();
            for (String word : line.trim().split("\\s+")) {
                if (word.length() % 2 == 0 && !word.isEmpty() && word.matches("[0-9A-Fa-f]+")) {
                    run.append(word.toLowerCase(java.util.Locale.ROOT));
                } else if (run.length() > 0) {
                    runs.add(run.toString());
                    run.setLength(0);
                }
            }
            if (run.length() > 0) {
                runs.add(run.toString());
            }
        }
        return runs;
    }

    /** True when some run holds the hex digits at a byte's place. */
    static boolean inBytes(List<String> runs, String hex) {
        for (String run : runs) {
            for (int j = run.indexOf(hex); j >= 0; j = run.indexOf(hex, j + 1)) {
                if (j % 2 == 0) {
                    return true;
                }
            }
        }
        return false;
    }

    /** Data with anonymous ids planted at random places, in either form, at random distances. */
    static byte[] planted(Random r, List<String> secrets) {
        String[] begins = {"SID:ANON:", "SID%3aANON%3a"};
        String[] ends = {"-ATT", "-NEW"};
        StringBuilder sb = new StringBuilder(new String(Cpic.data(r, r.nextInt(20)), StandardCharsets.ISO_8859_1));
        int ids = 1 + r.nextInt(3);
        for (int i = 0; i < ids; ++i) {
            String s = secret(r, 8 + r.nextInt(16));
            secrets.add(s);
            int form = r.nextInt(2);
            sb.append(begins[form]).append(s);
            if (i < ids - 1 || r.nextInt(4) != 0) {
                sb.append(ends[r.nextInt(2)]);
            }
            sb.append(new String(Cpic.data(r, r.nextInt(18)), StandardCharsets.ISO_8859_1));
        }
        return sb.toString().getBytes(StandardCharsets.ISO_8859_1);
    }

    /**
     * The CPI-C trace at level 3 (with the library trace or not) over a
     * conversation that sends and receives planted ids; the trace calls'
     * refusals; then no trace file shows a secret.
     */
    static String plant(Cpic.ProgramState ps, long seed) throws Exception {
        Random r = new Random(seed);
        FakeGateway gw = ps.gw;
        Path dir = Path.of(System.getenv().getOrDefault("ZOR_BIN", "."), "gen-trace");
        Files.createDirectories(dir);
        Path file = dir.resolve("t" + ProcessHandle.current().pid() + "-" + TRACES.incrementAndGet() + ".trc");
        Files.deleteIfExists(file);
        int level = 3 | (r.nextBoolean() ? 4 : 0);
        Met.state("trace-file", "refused-null");
        Met.state("trace-file", "refused-long");
        Met.state("trace-file", "off");
        Object[][] refusals = {
            {"set, null name", 1, Met.rc("SetCpicTrace", CpicDriver.nativeSetCpicTrace(3, null))},
            {"set, 2049 characters", 32, Met.rc("SetCpicTrace", CpicDriver.nativeSetCpicTrace(3, "t".repeat(2049)))},
            {"change file, null", 1, Met.rc("ChangeCpicTraceFile", CpicDriver.nativeChangeCpicTraceFile(null))},
            {"change file, 2049 characters", 32, Met.rc("ChangeCpicTraceFile", CpicDriver.nativeChangeCpicTraceFile("t".repeat(2049)))},
        };
        for (Object[] c : refusals) {
            if (!c[1].equals(c[2])) {
                return "trace " + c[0] + " answered " + c[2] + ", not " + c[1];
            }
        }
        int rc = Met.rc("SetCpicTrace", CpicDriver.nativeSetCpicTrace(level, file.toString()));
        if (rc != 0) {
            return "trace on at " + level + " answered " + rc;
        }
        List<String> secrets = new ArrayList<>();
        String why = null;
        try {
            if (Met.rc("GetCpicTrace", CpicDriver.nativeGetCpicTrace()) != 3) {
                return "the trace level read " + CpicDriver.nativeGetCpicTrace() + " after it was set to 3";
            }
            StringBuilder err = new StringBuilder();
            Met.state("trace-file", level == 3 ? "level-3" : "level-3-library");
            Met.state("conversation", "traced");
            byte[] id = Cpic.setUp(gw, "GWTRACE1", err);
            if (id == null) {
                return err.toString();
            }
            for (int i = 0; i < 1 + r.nextInt(3); ++i) {
                byte[] d = planted(r, secrets);
                rc = Met.rc("CMSEND", CpicDriver.nativeCMSEND(id, d, d.length));
                if (rc != 0) {
                    why = "send of planted data answered " + rc;
                    break;
                }
                byte[] answer = planted(r, secrets);
                byte[] buf = new byte[answer.length];
                int[] res = {-7, -7, -7};
                gw.send("recv");
                gw.send("send " + FakeGateway.answer("GWTRACE1", 0, answer));
                rc = Met.rc("Cpic_coxread", CpicDriver.nativeCpic_coxread(id, 0, buf, res));
                gw.line();
                gw.line();
                if (rc != 0 || res[2] != answer.length) {
                    why = "receive of planted data gave " + rc + " with " + res[2] + " bytes";
                    break;
                }
            }
            gw.send("recv");
            Met.rc("CMDEAL", CpicDriver.nativeCMDEAL(id));
            gw.line();
            gw.send("close");
            gw.line();
        } finally {
            Met.state("trace-file", "on-being-ended");
            Met.rc("ChangeCpicTraceLevel", CpicDriver.nativeChangeCpicTraceLevel(0));
        }
        int after = Met.rc("GetCpicTrace", CpicDriver.nativeGetCpicTrace());
        if (after != 0 && after != 20) {
            return "the trace level read " + after + " after it was set to 0";
        }
        if (why != null) {
            return why;
        }
        List<Path> files = new ArrayList<>(List.of(file));
        Path dev = Path.of("dev_kiv_native.trc");
        if (Files.exists(dev)) {
            files.add(dev);
        }
        for (Path f : files) {
            if (!Files.exists(f)) {
                continue;
            }
            String text = new String(Files.readAllBytes(f), StandardCharsets.ISO_8859_1);
            List<String> shown = shownIn(text, secrets);
            if (!shown.isEmpty()) {
                return "the trace " + f.getFileName() + " shows the planted id " + shown.get(0);
            }
        }
        if (!Files.exists(file) || Files.size(file) == 0) {
            return "the trace at level 3 wrote nothing";
        }
        Files.deleteIfExists(file);
        return null;
    }

    // ---- the stepped wall clock ----

    /** The interposer of the wall clock (tests/gen), beside the test libraries; null when not built. */
    static File interposer() {
        for (String d : System.getProperty("java.library.path", "").split(File.pathSeparator)) {
            File f = new File(d, "libzorwallstep.so");
            if (f.isFile()) {
                return f;
            }
        }
        return null;
    }

    /**
     * In a JVM whose wall clock the interposer steps (ZOR_WALLSTEP_FILE
     * set): a group of life seconds is read afresh, the clock is stepped
     * by step seconds, and the group is looked up again (after its life
     * when it is 1 s): a live entry answers from the cache, an ended one
     * is read afresh. Elsewhere (no interposer) the call does nothing.
     */
    static String clock(Cpic.ProgramState ps, int step, int life) throws Exception {
        String stepFile = System.getenv("ZOR_WALLSTEP_FILE");
        if (stepFile == null) {
            return null;
        }
        String group = "CLK" + life + (step < 0 ? "B" : "F") + TRACES.incrementAndGet();
        Met.state("lg-cache", (life > 1 ? "live" : "ended") + "-stepped-" + (step > 0 ? "forward" : "back"));
        ps.lg.ok("group " + group + " 2 10.9.0.9 3200 753 1 0 " + life + " 100");
        int before = conns(ps.lg);
        byte[] addr = new byte[100];
        int[] port = {-1};
        int rc = Met.rc("Get_MS", LG.nativeGet_MS(group, HOST, ps.lg.port, addr, port));
        int first = conns(ps.lg);
        if (rc != 0 || first == before) {
            return "the first look-up of " + group + " answered " + rc + (first == before ? " from no exchange" : "");
        }
        long stamped = System.nanoTime();
        long wall = System.currentTimeMillis();
        Files.writeString(Path.of(stepFile), Integer.toString(step));
        try {
            // The JVM's own wall clock shows that the step took.
            if (Math.abs(System.currentTimeMillis() - wall - step * 1000L) > 60_000) {
                return "the interposer did not step the wall clock";
            }
            if (life == 1) {
                // Over once the second two after its stamp has begun.
                Thread.sleep(Math.max(0, 2100 - (System.nanoTime() - stamped) / 1_000_000));
            }
            rc = Met.rc("Get_MS", LG.nativeGet_MS(group, HOST, ps.lg.port, addr, port));
            int second = conns(ps.lg);
            boolean afresh = second != first;
            boolean live = life > 1;
            if (rc != 0 || afresh == live) {
                return "after a wall-clock step of " + step + " s an entry of " + life + " s was " + (afresh ? "" : "not ")
                    + "read afresh (" + rc + ")";
            }
        } finally {
            Files.writeString(Path.of(stepFile), "0");
        }
        return null;
    }

    static int conns(FakeLgServer ms) throws IOException {
        String l = ms.does("counts");
        String[] w = l.split(" ");
        return w.length > 1 ? Integer.parseInt(w[1]) : -1;
    }
}
