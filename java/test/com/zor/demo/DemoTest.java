package com.zor.demo;

import com.zor.testkit.Check;
import com.zor.testkit.FakeLgServer;
import com.zor.testkit.Jvm;
import com.zor.testkit.Peer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;

/**
 * The demo runs through with every job of this build working and every round
 * trip equal, its trace free of warnings, and its compression table giving
 * the same figures with its rows in either order.
 */
public final class DemoTest {
    private DemoTest() {
    }

    public static void main(String[] args) {
        Check.run("DemoTest", c -> {
            Run first = runDemo("--quick");
            Run second = runDemo("--quick", "--reverse");
            Jvm.Result r = first.jvm;
            Jvm.Result reversed = second.jvm;
            for (Run demo : new Run[] {first, second}) {
                Jvm.Result run = demo.jvm;
                c.eq("exit code", 0, run.exitCode);
                c.ok("clean JVM", run.clean(), run);
                c.ok("start-up traced", run.out.matches("(?s).*KIVNATIVE_TRACE=2: [1-9][0-9]* start-up lines.*"), run);
                // The exports warn of arrays longer than what they take.
                c.ok("no array length warnings in the trace", !demo.trace.contains("GetArrayLength"),
                    demo.trace.lines().filter(l -> l.contains("GetArrayLength")).findFirst().orElse(""));
            }
            c.ok("banner of the loaded library", r.out.contains("libzorkiv3.so, Version: 721 Patch level: 0"), r);
            c.ok("INIT started the library", r.out.contains("CpicDriver.INIT() = 0: thread library, code pages and CPI-C started"), r);
            for (String cp : new String[] {"1160", "0120", "8000"}) {
                c.ok("code page " + cp + " both ways", r.out.lines().anyMatch(l -> l.startsWith("code page")
                    && l.contains(cp + ":") && l.contains("back the same") && l.endsWith(": yes")), r);
            }
            c.ok("logon group chosen in turn", r.out.lines().anyMatch(l -> l.startsWith("logon grp")
                && l.contains("10.0.0.11:3200") && l.contains("10.0.0.12:3201") && l.contains("10.0.0.13:3202")), r);
            c.ok("groups and servers listed", r.out.contains("1 group(s), 3 server(s) listed"), r);
            c.ok("conversation through the gateway", r.out.lines().anyMatch(l -> l.startsWith("gateway")
                && l.contains("conversation GWECHO01: set-up 0, allocate 0, send 0, receive 0, deallocate 0")), r);
            c.ok("the gateway's echo", r.out.contains("sent \"hello through the gateway\", received the same 25 bytes back"), r);

            // The compression table: every row with its rates in both runs,
            // in reverse order in the second, and the same figures either way.
            List<String> back = new ArrayList<>(CODECS);
            Collections.reverse(back);
            c.eq("rows in order", CODECS, List.copyOf(rates(r.out).keySet()));
            c.eq("rows in reverse order", back, List.copyOf(rates(reversed.out).keySet()));
            String differs = differences(r.out, reversed.out);
            if (differs != null) {
                // A load that changed between the two runs can move a figure
                // that far once; a figure that follows its row's place moves
                // again.
                differs = differences(runDemo("--quick").jvm.out, runDemo("--quick", "--reverse").jvm.out);
            }
            c.ok("the same figures in either order", differs == null, differs);
        });
    }

    /** One run of the demo and the text of its trace file. */
    private record Run(Jvm.Result jvm, String trace) {
    }

    /** The demo in a child JVM beside the peers scripts/demo.sh starts, its trace file read and removed. */
    private static Run runDemo(String... options) throws Exception {
        Path traces = Files.createTempDirectory("zordemo");
        try (FakeLgServer ms = new FakeLgServer(); Peer gw = new Peer("echo_gateway.py")) {
            // The group scripts/demo.sh gives the test message server.
            ms.ok("group DEMO 2 127.0.0.1 3200 753 1 201 300 100");
            for (int i = 1; i <= 3; i++) {
                ms.ok("server app" + i + " host" + i + " zor0" + (i - 1) + " 10.0.0.1" + i + " " + (3199 + i));
                ms.ok("ints app" + i + " 0 0 0 0 0 0 0 0 -2147483648 0");
            }
            List<String> args = new ArrayList<>(List.of(options));
            args.addAll(List.of("--ms", "127.0.0.1:" + ms.port, "--gw", "127.0.0.1:" + gw.port));
            Jvm.Result r = Jvm.run(Map.of("KIVNATIVE_TRACE", "2", "KIVNATIVE_TRACE_DIR", traces.toString()),
                Demo.class.getName(), args.toArray(new String[0]));
            Path file = traces.resolve("KIVNATIVE_" + r.pid + ".trc");
            return new Run(r, Files.isRegularFile(file) ? Files.readString(file, StandardCharsets.ISO_8859_1) : "");
        } finally {
            try (Stream<Path> left = Files.list(traces)) {
                for (Path p : (Iterable<Path>) left::iterator) {
                    Files.delete(p);
                }
            }
            Files.delete(traces);
        }
    }

    private static final List<String> CODECS = List.of("LZC (Compress)", "LZH level 2 (Compress)",
        "LZH level 9 (Compress)", "deflate 2 (java.util.zip)", "deflate 6 (java.util.zip)");

    /**
     * The figures of the two tables that differ more than three times, or
     * null. Each run's figures are taken relative to their own geometric
     * mean, so that a machine busier during one run than during the other
     * moves none; a figure that followed its row's place in the table moved
     * four to six times.
     */
    private static String differences(String out, String reversedOut) {
        Map<String, double[]> ahead = rates(out);
        Map<String, double[]> behind = rates(reversedOut);
        if (!ahead.keySet().containsAll(CODECS) || !behind.keySet().containsAll(CODECS)) {
            return "rows missing:\n" + out + "\n" + reversedOut;
        }
        double scale = geoMean(ahead) / geoMean(behind);
        StringBuilder differs = new StringBuilder();
        for (String codec : CODECS) {
            for (int way = 0; way < 2; way++) {
                double a = ahead.get(codec)[way];
                double b = behind.get(codec)[way] * scale;
                if (a > 3 * b || b > 3 * a) {
                    differs.append(String.format("%s %s: %.0f MB/s first, %.0f MB/s (scaled) reversed%n", codec,
                        way == 0 ? "compress" : "decompress", a, b));
                }
            }
        }
        return differs.length() == 0 ? null : differs + out + "\n" + reversedOut;
    }

    /** Codec name to {compress, decompress} MB/s, in the table's order. */
    private static Map<String, double[]> rates(String out) {
        Map<String, double[]> rows = new LinkedHashMap<>();
        Matcher m = ROW.matcher(out);
        while (m.find()) {
            rows.put(m.group(1), new double[] {Double.parseDouble(m.group(2)), Double.parseDouble(m.group(3))});
        }
        return rows;
    }

    private static final Pattern ROW = Pattern.compile(
        "^ +(\\S.*?) +[0-9,]+ +[0-9.]+ +([0-9]+) MB/s +([0-9]+) MB/s$", Pattern.MULTILINE);

    private static double geoMean(Map<String, double[]> rows) {
        double logs = 0;
        for (double[] r : rows.values()) {
            logs += Math.log(Math.max(r[0], 1)) + Math.log(Math.max(r[1], 1));
        }
        return Math.exp(logs / (2 * rows.size()));
    }
}
