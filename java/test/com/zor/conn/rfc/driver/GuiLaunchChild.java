package com.zor.conn.rfc.driver;

import com.zor.testkit.Check;
import java.io.File;

/** Runs in a child JVM of GuiLaunchTest: "fake" with ZORGUI set, "default" without, "long" with one too long. */
public final class GuiLaunchChild {
    private GuiLaunchChild() {
    }

    static String[] launch(String conn, String rfc, String sid) {
        return CpicDriver.nativeLaunchZorGui(conn, rfc, sid, 0);
    }

    static String[] ok(String s) {
        return new String[] {s, null};
    }

    static String[] err(String s) {
        return new String[] {null, s};
    }

    static int fds() {
        return new File("/proc/self/fd").list().length;
    }

    static long children() {
        return ProcessHandle.current().children().count();
    }

    public static void main(String[] args) {
        if (args[0].equals("long")) {
            Check.run("GuiLaunchChild long", c -> c.eq("ZORGUI too long for a path",
                err("Can't start ZORGUI for Java"), launch("x", "R1", "ABC")));
            return;
        }
        if (args[0].equals("default")) {
            Check.run("GuiLaunchChild default", c -> {
                c.eq("no program at the default path", err("Can't start ZORGUI for Java"), launch("x", "R1", "ABC"));
                // Connect data with a route password: its trace lines mask it.
                c.eq("route with a password", err("Can't start ZORGUI for Java"),
                    launch("/H/gw1/S/3299/P/secret/H/app1 more", "R1", "ABC"));
                // The system id is one directory of the path, never more;
                // an empty one makes the default path with an empty
                // directory, where no program is.
                for (String sid : new String[] {"../x", "A/B", "..", ".", ""}) {
                    c.eq("system id " + sid, err("Can't start ZORGUI for Java"), launch("x", "R1", sid));
                }
            });
            return;
        }
        Check.run("GuiLaunchChild fake", c -> {
            String s32 = "R".repeat(32);
            Object[][] cases = {
                {"ok", "R1", "ABC", ok("ASHOST=h SYSNR=00")},
                {"err", "R1", "ABC", err("no logon")},
                {"silent", "R1", "ABC", err("Can't start ZORGUI for Java")},
                {"odd", "R1", "ABC", err("")},
                {"args a  b c", "R1", "ABC", ok("args|a|b|c|/Rfc=R1")},
                {"args", s32, s32, ok("args|/Rfc=" + s32)},
                // Strings above their capacity: no array at all.
                {null, "R1", "ABC", null},
                {"ok", null, "ABC", null},
                {"ok", "R1", null, null},
                {"ok", s32 + "R", "ABC", null},
                {"ok", "R1", s32 + "S", null},
                {"x".repeat(1025), "R1", "ABC", null},
                // Fits its field, but not the command line: refused, not cut.
                {"x".repeat(1024), "R1", "ABC", err("Can't start ZORGUI for Java")},
                // More than 18 words after the program: refused, none dropped.
                {"args" + " w".repeat(14), "R1", "ABC", err("Can't start ZORGUI for Java")},
                {"args" + " w".repeat(13), "R1", "ABC", ok("args" + "|w".repeat(13) + "|/Rfc=R1")},
            };
            for (Object[] k : cases) {
                String name = k[0] == null ? "null" : ((String) k[0]).substring(0, Math.min(20, ((String) k[0]).length()));
                c.eq("case " + name + " / " + k[1], k[3], launch((String) k[0], (String) k[1], (String) k[2]));
            }

            // Only our own children are waited for: Java's processes keep
            // their exit codes while launches reap.
            launch("ok", "R1", "ABC");
            int fdsBefore = fds();
            long childrenBefore = children();
            Process[] beside = new Process[20];
            for (int i = 0; i < 100; i++) {
                if (i % 5 == 0) {
                    beside[i / 5] = new ProcessBuilder("sh", "-c", "exit 7").start();
                }
                c.eq("launch " + i, ok("ASHOST=h SYSNR=00"), launch("ok", "R1", "ABC"));
            }
            for (Process p : beside) {
                c.eq("Java's process keeps its exit code", 7, p.waitFor());
            }
            c.eq("100 launches leave the descriptors", fdsBefore, fds());
            // The last programs may still be ending; earlier ones are reaped.
            c.ok("100 launches leave no zombies behind", children() <= childrenBefore + 2,
                children() + " children, " + childrenBefore + " before");
        });
    }
}
