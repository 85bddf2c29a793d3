package com.zor.demo;

import com.zor.testkit.Check;
import com.zor.testkit.Jvm;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Map;

/** The demo runs through with every job of this build working and every round trip equal. */
public final class DemoTest {
    private DemoTest() {
    }

    public static void main(String[] args) {
        Check.run("DemoTest", c -> {
            Path traces = Files.createTempDirectory("zordemo");
            Jvm.Result r = Jvm.run(Map.of("KIVNATIVE_TRACE", "2", "KIVNATIVE_TRACE_DIR", traces.toString()),
                Demo.class.getName(), "--quick");
            Files.deleteIfExists(traces.resolve("KIVNATIVE_" + r.pid + ".trc"));
            Files.delete(traces);
            c.eq("exit code", 0, r.exitCode);
            c.ok("clean JVM", r.clean(), r);
            c.ok("banner of the loaded library", r.out.contains("libzorkiv3.so, Version: 721 Patch level: 0"), r);
            c.ok("INIT started the library", r.out.contains("CpicDriver.INIT() = 0: thread library started"), r);
            c.ok("start-up traced", r.out.matches("(?s).*KIVNATIVE_TRACE=2: [1-9][0-9]* start-up lines.*"), r);
            for (String codec : new String[] {"LZC (Compress)", "LZH level 2 (Compress)", "LZH level 9 (Compress)",
                                              "deflate 2 (java.util.zip)", "deflate 6 (java.util.zip)"}) {
                c.ok(codec + " row with its rates", r.out.lines().anyMatch(
                    l -> l.contains(codec) && l.matches(".* MB/s +[0-9]+ MB/s$")), r);
            }
        });
    }
}
