package com.zor.conn.rfc.driver;

import com.zor.testkit.Check;
import com.zor.testkit.SourceDir;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Comparator;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;

/**
 * CPI-C trace files in a folder every local user can write (0777): what
 * another user planted at a trace file's path (a link to a file of ours, a
 * file of theirs) is left as it is and the trace goes elsewhere; a new
 * trace file is this user's alone (0600). Runs as root, with the other
 * user's files planted by tests/peers/as_nobody.py as uid 65534.
 */
public final class TraceFileTest {
    private TraceFileTest() {
    }

    private static void plant(String action, Path path, String arg) throws Exception {
        ProcessBuilder pb = new ProcessBuilder("/usr/bin/python3",
            SourceDir.file("tests/peers/as_nobody.py").getPath(), action, path.toString(), arg);
        pb.environment().remove("LD_PRELOAD");
        Process p = pb.redirectErrorStream(true).start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        if (!p.waitFor(60, TimeUnit.SECONDS) || p.exitValue() != 0 || !out.startsWith("DONE")) {
            throw new IllegalStateException("as_nobody.py " + action + ": " + out);
        }
    }

    private static void delete(Path dir) throws Exception {
        try (Stream<Path> s = Files.walk(dir)) {
            for (Path p : (Iterable<Path>) s.sorted(Comparator.reverseOrder())::iterator) {
                Files.deleteIfExists(p);
            }
        }
    }

    public static void main(String[] args) {
        Check.run("TraceFileTest", c -> {
            if (!"root".equals(System.getProperty("user.name"))) {
                System.out.println("[ SKIPPED ] needs root to plant files as another user");
                return;
            }
            c.eq("INIT", 0, CpicDriver.INIT());
            Path shared = Files.createTempDirectory("kivshared");
            Path mine = Files.createTempDirectory("kivmine");
            try {
                Files.setPosixFilePermissions(shared, PosixFilePermissions.fromString("rwxrwxrwx"));
                Path victim = mine.resolve("victim");
                Files.writeString(victim, "precious");
                Path link = shared.resolve("link.trc");
                Path theirs = shared.resolve("theirs.trc");
                plant("link", link, victim.toString());
                plant("file", theirs, "their bytes");

                // Set as the trace file and switched to as the next one.
                c.eq("trace at a planted link", 0, CpicDriver.nativeSetCpicTrace(1, link.toString()));
                c.eq("switch to another user's file", 0, CpicDriver.nativeChangeCpicTraceFile(theirs.toString()));
                c.eq("trace off", 0, CpicDriver.nativeChangeCpicTraceLevel(0));
                c.eq("the link's target is untouched", "precious", Files.readString(victim));
                c.ok("the link stays a link", Files.isSymbolicLink(link));
                c.eq("the other user's file is untouched", "their bytes", Files.readString(theirs));

                Path fresh = shared.resolve("fresh.trc");
                c.eq("trace at a new path", 0, CpicDriver.nativeSetCpicTrace(1, fresh.toString()));
                c.eq("trace off again", 0, CpicDriver.nativeChangeCpicTraceLevel(0));
                c.eq("a new trace file is ours alone", "rw-------",
                    PosixFilePermissions.toString(Files.getPosixFilePermissions(fresh, LinkOption.NOFOLLOW_LINKS)));
                c.ok("a new trace file has its header", Files.size(fresh) > 0);
            } finally {
                delete(shared);
                delete(mine);
            }
        });
    }
}
