package com.zor.conn.rfc.driver;

import com.zor.testkit.Check;
import com.zor.testkit.Jvm;
import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Comparator;
import java.util.HashMap;
import java.util.Map;
import java.util.stream.Stream;

/**
 * Library load, INIT and unload in real JVMs: the load trace file appears
 * only for a trace level above 0, carries its header and the start-up
 * lines, INIT runs the start-up once even when threads race for it, and
 * every JVM exits cleanly after the unload hook.
 */
public final class LoadTraceTest {
    private LoadTraceTest() {
    }

    private static int count(String text, String what) {
        int n = 0;
        for (int at = text.indexOf(what); at >= 0; at = text.indexOf(what, at + 1)) {
            n++;
        }
        return n;
    }

    private static Map<String, String> env(String level, Path dir) {
        Map<String, String> env = new HashMap<>();
        env.put("KIVNATIVE_TRACE", level);
        env.put("KIVNATIVE_TRACE_DIR", dir == null ? null : dir.toString());
        return env;
    }

    private static String[] list(Path dir) throws Exception {
        try (Stream<Path> s = Files.list(dir)) {
            return s.map(p -> p.getFileName().toString()).sorted().toArray(String[]::new);
        }
    }

    private static void clear(Path dir) throws Exception {
        try (Stream<Path> s = Files.list(dir)) {
            for (Path p : (Iterable<Path>) s::iterator) {
                Files.delete(p);
            }
        }
    }

    public static void main(String[] args) {
        Check.run("LoadTraceTest", c -> {
            Path dir = Files.createTempDirectory("kivtrace");
            try {
                noFileBelowLevelOne(c, dir);
                fileWithHeaderAndStartUp(c, dir);
                racingInit(c, dir);
                cacheBuiltAtInit(c, dir);
                Jvm.Result r = Jvm.run(env(null, null), LoadChild.class.getName(), "process");
                c.eq("process: INIT and the child's exit status", "INIT 0\nEXIT 5\n", r.out);
                // In this JVM as well: INIT twice.
                c.eq("INIT in-process", 0, CpicDriver.INIT());
                c.eq("INIT in-process again", 0, CpicDriver.INIT());
            } finally {
                try (Stream<Path> s = Files.walk(dir)) {
                    s.sorted(Comparator.reverseOrder()).map(Path::toFile).forEach(File::delete);
                }
            }
        });
    }

    private static void noFileBelowLevelOne(Check c, Path dir) throws Exception {
        String[] levels = {null, "0", "-1", "abc"};
        for (String level : levels) {
            Jvm.Result r = Jvm.run(env(level, dir), LoadChild.class.getName(), "init");
            String name = "KIVNATIVE_TRACE=" + level;
            c.eq(name + ": exit code", 0, r.exitCode);
            c.ok(name + ": clean JVM", r.clean(), r);
            c.eq(name + ": INIT results", "INIT 0\nINIT 0\n", r.out);
            c.eq(name + ": no trace file", 0, list(dir).length);
            clear(dir);
        }
    }

    private static void fileWithHeaderAndStartUp(Check c, Path dir) throws Exception {
        Jvm.Result r = Jvm.run(env("2", dir), LoadChild.class.getName(), "init");
        c.eq("level 2: exit code", 0, r.exitCode);
        c.ok("level 2: clean JVM", r.clean(), r);
        String file = "KIVNATIVE_" + r.pid + ".trc";
        c.eq("level 2: one file named by the pid", new String[] {file}, list(dir));
        Path p = dir.resolve(file);
        if (!Files.exists(p)) {
            return;
        }
        String t = Files.readString(p, StandardCharsets.ISO_8859_1);
        String header = "trc file: \"" + file + "\", trc level: 2, release: \"721\"";
        c.ok("level 2: header", t.contains("------\n" + header + "\n------"), t);
        c.eq("level 2: start-up once", 1, count(t, "PLOX> Initialize the Thread library\n"));
        c.eq("level 2: completed", 1, count(t, "PLOX> Initialization completed successfully\n"));
        c.eq("level 2: second INIT only notes it", 1, count(t, "PLOX> Initialization has already been done\n"));
        clear(dir);

        r = Jvm.run(env("1", dir), LoadChild.class.getName(), "init");
        file = "KIVNATIVE_" + r.pid + ".trc";
        c.eq("level 1: exit code", 0, r.exitCode);
        c.eq("level 1: file", new String[] {file}, list(dir));
        if (Files.exists(dir.resolve(file))) {
            t = Files.readString(dir.resolve(file), StandardCharsets.ISO_8859_1);
            c.ok("level 1: header", t.contains("trc level: 1,"), t);
            c.eq("level 1: no flow lines", 0, count(t, "PLOX> Initialize"));
        }
        clear(dir);
    }

    // INIT builds the code-page cache: its start tables read TCPDB.DAT from
    // the working directory, whose bad line is reported once.
    private static void cacheBuiltAtInit(Check c, Path dir) throws Exception {
        Files.writeString(dir.resolve("TCPDB.DAT"), "12345\n1100\n");
        Jvm.Result r = Jvm.runIn(dir.toFile(), env(null, null), LoadChild.class.getName(), "init");
        c.eq("cache: exit code", 0, r.exitCode);
        c.ok("cache: clean JVM", r.clean(), r);
        c.eq("cache: INIT results", "INIT 0\nINIT 0\n", r.out);
        c.eq("cache: the start tables were read once", 1,
            count(r.err, "TCPDB.DAT line 1: format error: \"12345\".\n"));
        clear(dir);
    }

    private static void racingInit(Check c, Path dir) throws Exception {
        int n = 8;
        Jvm.Result r = Jvm.run(env("2", dir), LoadChild.class.getName(), "race", String.valueOf(n));
        c.eq("race: exit code", 0, r.exitCode);
        c.ok("race: clean JVM", r.clean(), r);
        c.eq("race: every INIT returns 0", "INIT 0\n".repeat(n), r.out);
        Path p = dir.resolve("KIVNATIVE_" + r.pid + ".trc");
        if (Files.exists(p)) {
            String t = Files.readString(p, StandardCharsets.ISO_8859_1);
            c.eq("race: start-up ran once", 1, count(t, "PLOX> Initialize the Thread library\n"));
            c.eq("race: the others saw it done", n - 1, count(t, "PLOX> Initialization has already been done\n"));
        } else {
            c.ok("race: trace file exists", false, p);
        }
        clear(dir);
    }
}
