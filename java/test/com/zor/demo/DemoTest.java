package com.zor.demo;

import com.zor.testkit.Check;
import com.zor.testkit.FakeLgServer;
import com.zor.testkit.Jvm;
import com.zor.testkit.Peer;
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
            Jvm.Result r;
            try (FakeLgServer ms = new FakeLgServer(); Peer gw = new Peer("echo_gateway.py")) {
                // The group scripts/demo.sh gives the test message server.
                ms.ok("group DEMO 2 127.0.0.1 3200 753 1 201 300 100");
                for (int i = 1; i <= 3; i++) {
                    ms.ok("server app" + i + " host" + i + " zor0" + (i - 1) + " 10.0.0.1" + i + " " + (3199 + i));
                    ms.ok("ints app" + i + " 0 0 0 0 0 0 0 0 -2147483648 0");
                }
                r = Jvm.run(Map.of("KIVNATIVE_TRACE", "2", "KIVNATIVE_TRACE_DIR", traces.toString()),
                    Demo.class.getName(), "--quick", "--ms", "127.0.0.1:" + ms.port, "--gw", "127.0.0.1:" + gw.port);
            }
            Files.deleteIfExists(traces.resolve("KIVNATIVE_" + r.pid + ".trc"));
            Files.delete(traces);
            c.eq("exit code", 0, r.exitCode);
            c.ok("clean JVM", r.clean(), r);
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
            c.ok("start-up traced", r.out.matches("(?s).*KIVNATIVE_TRACE=2: [1-9][0-9]* start-up lines.*"), r);
            for (String codec : new String[] {"LZC (Compress)", "LZH level 2 (Compress)", "LZH level 9 (Compress)",
                                              "deflate 2 (java.util.zip)", "deflate 6 (java.util.zip)"}) {
                c.ok(codec + " row with its rates", r.out.lines().anyMatch(
                    l -> l.contains(codec) && l.matches(".* MB/s +[0-9]+ MB/s$")), r);
            }
        });
    }
}
