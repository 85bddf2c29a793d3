package com.zor.conn.rfc.driver;

import com.zor.testkit.Check;
import com.zor.testkit.Jvm;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.HashMap;
import java.util.Map;
import java.util.stream.Stream;

/**
 * The GUI launcher in child JVMs (ZORGUI is read per launch from the
 * environment): a fake GUI program answers by its first connection word;
 * a second JVM without ZORGUI traces the default program path.
 */
public final class GuiLaunchTest {
    private GuiLaunchTest() {
    }

    static final String FAKE_GUI = String.join("\n",
        "#!/bin/sh",
        "# A fake GUI program: $1..$3 are -n -b -o, $4 chooses the answer.",
        "case \"$4\" in",
        "  ok) echo 'RFC_OK;ASHOST=h SYSNR=00' ;;",
        "  err) echo 'RFC_ERROR=no logon' ;;",
        "  silent) exit 0 ;;",
        "  odd) echo 'HELLO' ;;",
        "  args) shift 3; IFS='|'; echo \"RFC_OK;$*\" ;;",
        "esac",
        "");

    public static void main(String[] args) {
        Check.run("GuiLaunchTest", c -> {
            Path dir = Files.createTempDirectory("zorgui");
            try {
                Path gui = dir.resolve("zorgui");
                Files.writeString(gui, FAKE_GUI);
                Files.setPosixFilePermissions(gui, PosixFilePermissions.fromString("rwx------"));

                Map<String, String> env = new HashMap<>();
                env.put("ZORGUI", gui.toString());
                Jvm.Result r = Jvm.run(env, GuiLaunchChild.class.getName(), "fake");
                c.ok("fake GUI: child checks pass, JNI clean", r.exitCode == 0 && r.clean(), r);

                env.put("ZORGUI", null);
                env.put("KIVNATIVE_TRACE", "2");
                env.put("KIVNATIVE_TRACE_DIR", dir.toString());
                r = Jvm.run(env, GuiLaunchChild.class.getName(), "default");
                c.ok("default path: child checks pass, JNI clean", r.exitCode == 0 && r.clean(), r);
                String trace = Files.readString(dir.resolve("KIVNATIVE_" + r.pid + ".trc"));
                c.ok("default path traced",
                    trace.contains("Starting ZORGUI: /usr/zor/ABC/SYS/exe/run/zorgui -n -b -o x /Rfc=R1"), trace);
                c.ok("an empty system id makes the default path",
                    trace.contains("Starting ZORGUI: /usr/zor//SYS/exe/run/zorgui -n -b -o x /Rfc=R1"), trace);
                String masked = "/H/gw1/S/3299/P/***/H/app1";
                c.ok("route password masked in every line", !trace.contains("secret")
                    && trace.contains("Starting ZORGUI: /usr/zor/ABC/SYS/exe/run/zorgui -n -b -o " + masked + " more /Rfc=R1")
                    && trace.contains("Starting ZORGUI cmdLine: /usr/zor/ABC/SYS/exe/run/zorgui -n -b -o " + masked
                        + " more /Rfc=R1")
                    && trace.contains("Starting ZORGUI argv 4: " + masked), trace);

                // ZORGUI too long for a path: nothing is started.
                env.put("ZORGUI", "/" + "p".repeat(1023));
                env.put("KIVNATIVE_TRACE", null);
                r = Jvm.run(env, GuiLaunchChild.class.getName(), "long");
                c.ok("ZORGUI too long: child checks pass, JNI clean", r.exitCode == 0 && r.clean(), r);
            } finally {
                try (Stream<Path> s = Files.list(dir)) {
                    for (Path p : (Iterable<Path>) s::iterator) {
                        Files.delete(p);
                    }
                }
                Files.delete(dir);
            }
        });
    }
}
