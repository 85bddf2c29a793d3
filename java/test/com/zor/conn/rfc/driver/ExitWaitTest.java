package com.zor.conn.rfc.driver;

import com.zor.testkit.Check;
import com.zor.testkit.Jvm;
import java.io.File;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CompletableFuture;

/**
 * A JVM that exits while its threads wait inside the library (listen,
 * accept, receive, set-up, message-server look-up) and others enter short
 * calls: the unload at the process end frees nothing those calls use. The
 * child keeps its process alive a moment after the unload with every
 * socket shut, so a waiting call runs on after it; a use of anything freed
 * shows as a sanitizer report or a crash, and changes the exit code.
 */
public final class ExitWaitTest {
    private static final int RUNS = 2;

    private ExitWaitTest() {
    }

    public static void main(String[] args) {
        Check.run("ExitWaitTest", c -> {
            // The children run side by side: most of their time is waiting.
            List<File> dirs = new ArrayList<>();
            List<CompletableFuture<Jvm.Result>> runs = new ArrayList<>();
            for (int run = 0; run < RUNS; run++) {
                File dir = Files.createTempDirectory("zorexitwait").toFile();
                dirs.add(dir);
                runs.add(CompletableFuture.supplyAsync(() -> {
                    try {
                        return Jvm.runIn(dir, Map.of(), ExitWaitChild.class.getName());
                    } catch (Exception e) {
                        throw new IllegalStateException(e);
                    }
                }));
            }
            try {
                for (int run = 0; run < RUNS; run++) {
                    Jvm.Result r = runs.get(run).get();
                    String at = "run " + (run + 1) + ": ";
                    c.ok(at + "every call waiting at the exit", r.out.contains("WAITING 5")
                        && !r.out.contains("RETURNED"), r.toString());
                    c.eq(at + "exit code", 0, r.exitCode);
                    c.ok(at + "no crash, no sanitizer report", r.clean() && !r.err.contains("runtime error"),
                        r.toString());
                }
            } finally {
                for (File dir : dirs) {
                    for (File f : dir.listFiles()) f.delete();
                    dir.delete();
                }
            }
        });
    }
}
