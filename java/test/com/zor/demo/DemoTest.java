package com.zor.demo;

import com.zor.testkit.Check;
import com.zor.testkit.Jvm;
import java.util.Map;

/** The demo program runs through and reports what this build carries. */
public final class DemoTest {
    private DemoTest() {
    }

    public static void main(String[] args) {
        Check.run("DemoTest", c -> {
            Jvm.Result r = Jvm.run(Map.of(), Demo.class.getName());
            c.eq("exit code", 0, r.exitCode);
            c.ok("clean JVM", r.clean(), r);
            c.ok("banner of the loaded library", r.out.contains("libzorkiv3") && r.out.contains("Version: 721"), r);
            c.ok("INIT started the library", r.out.contains("INIT      : 0 (started)"), r);
            c.ok("compression line", r.out.contains("compress  : not in this build")
                || r.out.contains("identical"), r);
        });
    }
}
