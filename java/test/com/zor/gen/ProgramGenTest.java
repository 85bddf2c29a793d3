package com.zor.gen;

import com.zor.conn.rfc.driver.CpicDriver;
import com.zor.testkit.Check;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.stream.Stream;

/**
 * The program generator's run: first every kept case of tests/gen/cases
 * again, then fresh programs for ZOR_GEN_SECONDS (30 by default) from the
 * seed ZOR_GEN_SEED (the clock's milliseconds by default; printed, so a
 * failure replays). A failing program is cut down to the fewest lines that
 * still fail, printed, and written to $ZOR_BIN/gen-cases/ to be kept as a
 * case. With ZOR_GEN_PROGRESS set it prints a progress line every 10 s.
 */
public final class ProgramGenTest {
    private ProgramGenTest() {
    }

    public static void main(String[] args) throws Exception {
        if (args.length == 2 && args[0].equals("--one")) {
            // One program in this JVM (a child of a run): its verdict.
            CpicDriver.INIT();
            Met.on = true;
            String why = Programs.run(read(Path.of(args[1])));
            Met.lines().forEach(System.out::println);
            System.out.println("VERDICT " + (why == null ? "null" : why.replace('\n', ' ')));
            System.out.flush();
            System.exit(0);
        }
        Check.run("ProgramGenTest", c -> {
            c.eq("INIT", 0, CpicDriver.INIT());
            String src = System.getenv().getOrDefault("ZOR_SRC", ".");
            String bin = System.getenv().getOrDefault("ZOR_BIN", ".");
            {
                Path cases = Path.of(src, "tests", "gen", "cases");
                List<Path> kept = new ArrayList<>();
                if (Files.isDirectory(cases)) {
                    try (Stream<Path> s = Files.list(cases)) {
                        s.filter(p -> p.toString().endsWith(".prog")).sorted().forEach(kept::add);
                    }
                }
                for (Path p : kept) {
                    List<String> prog = read(p);
                    // A case of threads may pass by chance: three runs.
                    for (int i = 0; i < 3; ++i) {
                        if (!c.eq("case " + p.getFileName() + " run " + i, null, Programs.run(prog))) {
                            break;
                        }
                    }
                }
                fresh(c, Path.of(bin, "gen-cases"));
            }
        });
    }

    static List<String> read(Path p) throws IOException {
        List<String> prog = new ArrayList<>();
        for (String l : Files.readAllLines(p)) {
            if (!l.isBlank() && !l.startsWith("#")) {
                prog.add(l.trim());
            }
        }
        return prog;
    }

    static void fresh(Check c, Path out) throws Exception {
        Map<String, String> env = System.getenv();
        long seconds = Long.parseLong(env.getOrDefault("ZOR_GEN_SECONDS", "30"));
        long seed = env.containsKey("ZOR_GEN_SEED") ? Long.parseLong(env.get("ZOR_GEN_SEED")) : System.currentTimeMillis();
        boolean progress = env.containsKey("ZOR_GEN_PROGRESS");
        System.out.println("fresh programs from seed " + seed + " for " + seconds + " s");
        long end = System.nanoTime() + seconds * 1_000_000_000L, nextLine = System.nanoTime() + 10_000_000_000L;
        long programs = 0, calls = 0, failures = 0;
        Map<String, Long> perOp = new TreeMap<>();
        for (long s = seed; System.nanoTime() < end; ++s) {
            List<String> prog = Programs.generate(s, true);
            if (env.containsKey("ZOR_GEN_CURRENT")) {
                // The seed of the program under way, for a run whose JVM dies in it.
                Files.writeString(Path.of(env.get("ZOR_GEN_CURRENT")), s + "\n");
            }
            long t0 = System.nanoTime();
            Met.on = true;
            String why;
            try {
                why = Programs.run(prog);
            } finally {
                Met.on = false;
            }
            if (env.containsKey("ZOR_GEN_DEBUG")) {
                System.err.println("program of seed " + s + ": " + (System.nanoTime() - t0) / 1_000_000 + " ms");
            }
            ++programs;
            calls += prog.size();
            if (prog.isEmpty()) {
                continue;
            }
            for (String l : prog) {
                perOp.merge(l.split(" ")[1], 1L, Long::sum);
            }
            if (why != null) {
                ++failures;
                List<String> small = minimise(prog, why);
                Files.createDirectories(out);
                Path f = out.resolve("seed-" + s + ".prog");
                List<String> text = new ArrayList<>();
                text.add("# seed " + s + ": " + why);
                text.addAll(small);
                Files.write(f, text);
                c.ok("program of seed " + s, false, why + "; cut down to " + small + ", written to " + f);
                if (!progress) {
                    break;
                }
            }
            if (progress && System.nanoTime() > nextLine) {
                System.out.println("programs " + programs + ", calls " + calls + ", failures " + failures);
                nextLine += 10_000_000_000L;
            }
        }
        if (env.containsKey("ZOR_GEN_CURRENT")) {
            Files.writeString(Path.of(env.get("ZOR_GEN_CURRENT")), "");
        }
        System.out.println("programs " + programs + ", calls " + calls + ", failures " + failures + "; calls per op " + perOp);
        Met.print(System.out, progress);
    }

    /** What a failure says, without its numbers and the line that met it: the same fault's mark. */
    static String mark(String why) {
        // The op and its words (an algorithm, an id's form), and the message.
        int from = why.indexOf('`'), at = why.indexOf("`: ");
        String call = from < 0 || at < 0 ? "" : why.substring(from + 1, at).replaceFirst("^[0-9]+ ", "");
        String said = at < 0 ? why : why.substring(at + 3);
        return (call + ": " + said).replaceAll("-?[0-9]+", "#").replaceAll("\\[[^]]*\\]", "[]");
    }

    /** The fewest lines of a failing program that still fail alike (each try run up to 3 times). */
    static List<String> minimise(List<String> prog, String why) throws Exception {
        String want = mark(why);
        List<String> cur = new ArrayList<>(prog);
        // A program of slow calls would take long to cut line by line: the
        // cut stops after ZOR_GEN_CUT_SECONDS (60) with what it has.
        long end = System.nanoTime() + Long.parseLong(System.getenv().getOrDefault("ZOR_GEN_CUT_SECONDS", "60")) * 1_000_000_000L;
        boolean cut = true;
        while (cut && System.nanoTime() < end) {
            cut = false;
            for (int i = 0; i < cur.size() && System.nanoTime() < end; ++i) {
                List<String> less = new ArrayList<>(cur);
                less.remove(i);
                if (less.isEmpty()) {
                    continue;
                }
                for (int run = 0; run < 3; ++run) {
                    String again = Programs.run(less);
                    if (again != null && mark(again).equals(want)) {
                        cur = less;
                        cut = true;
                        --i;
                        break;
                    }
                }
            }
        }
        return cur;
    }
}
