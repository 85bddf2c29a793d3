package com.zor.conn.rfc.driver;

import com.zor.testkit.Check;
import java.nio.file.Files;
import java.nio.file.Path;

/** Runs in a child JVM of CpicMiscTest: "trace" or "qop" (in a directory of its own) or "dns". */
public final class CpicMiscChild {
    private CpicMiscChild() {
    }

    public static void main(String[] args) {
        if (args[0].equals("dns")) {
            Check.run("CpicMiscChild dns", c -> {
                c.eq("lifetime before set-up", 0, CpicDriver.nativeGetDNSCacheTTL());
                c.eq("negative lifetime before set-up", 0, CpicDriver.nativeGetDNSNegativeCacheTTL());
                c.eq("set before set-up", -24, CpicDriver.nativeSetDNSCacheTTL(100));
                c.eq("set negative before set-up", -24, CpicDriver.nativeSetDNSNegativeCacheTTL(100));
                c.eq("INIT", 0, CpicDriver.INIT());
                c.eq("INIT leaves the network layer down", 0, CpicDriver.nativeGetDNSCacheTTL());
            });
            return;
        }
        if (args[0].equals("qop")) {
            // With SNC_QOP=5 in the environment: the record holds the
            // quality's low byte, 8 for 0; a record quality of 0 is "not
            // given" and the environment's is taken (a trace line says so).
            // The library cannot load, so nothing is connected.
            Check.run("CpicMiscChild qop", c -> {
                c.eq("INIT", 0, CpicDriver.INIT());
                c.eq("trace", 0, CpicDriver.nativeSetCpicTrace(3, "cpic.trc"));
                Object[][] cases = {{0, false}, {9, false}, {-1, false}, {256, true}, {512, true}};
                int seen = 0;
                for (Object[] t : cases) {
                    int qop = (Integer) t[0];
                    c.ok("qop " + qop + ": set-up fails", CpicDriver.nativeZOR_CMINIT3(new byte[8], "DEST1", "lu1",
                        "tp1", "127.0.0.1", "1", "I", 0, 1, qop, "", "p:partner@ZOR.TEST",
                        "/nonexistent/libgss.so") != 0);
                    String trace = Files.readString(Path.of("cpic.trc"));
                    int lines = trace.split("SNC_QOP from ", -1).length - 1;
                    c.eq("qop " + qop + ": the environment's quality taken", t[1], lines > seen);
                    c.ok("qop " + qop + ": as 5", lines == seen || trace.contains("SNC_QOP from env: 5"),
                        trace);
                    seen = lines;
                }
            });
            return;
        }
        Check.run("CpicMiscChild trace", c -> {
            Path dev = Path.of("dev_kiv_native.trc");
            c.eq("INIT", 0, CpicDriver.INIT());
            c.eq("null file", 1, CpicDriver.nativeSetCpicTrace(1, null));
            c.eq("file name above 2048", 32, CpicDriver.nativeSetCpicTrace(1, "f".repeat(2049)));
            c.ok("refused calls open nothing", !Files.exists(dev));
            // Level 4 alone opens the developer file and closes it at once:
            // it stays empty, no header.
            CpicDriver.nativeChangeCpicTraceLevel(4);
            c.ok("level 4: developer trace opened", Files.exists(dev));
            c.eq("level 4: no header", "", Files.readString(dev));
            // Level 5 while no CPI-C trace file is open: the level change is
            // refused, and its error line is the developer file's first line.
            c.eq("level 5 without a CPI-C file", 20, CpicDriver.nativeChangeCpicTraceLevel(5));
            c.eq("level 5", 0, CpicDriver.nativeSetCpicTrace(5, "cpic.trc"));
            c.ok("developer trace opened", Files.exists(dev));
            String devText = Files.readString(dev);
            c.ok("level 5: the developer trace starts with its first line's time stamp, no header",
                devText.startsWith("\n[Thr ") && devText.contains("ZOR_CMCHANGETRACELEVEL returned 20")
                    && !devText.contains("trc file:"), devText);
            c.ok("CPI-C trace opened", Files.exists(Path.of("cpic.trc")));
            c.eq("level after 5", 1, CpicDriver.nativeGetCpicTrace());
            String first = Files.readString(dev);
            c.eq("level 5 again", 0, CpicDriver.nativeSetCpicTrace(5, "cpic.trc"));
            c.eq("developer trace not reopened", first, Files.readString(dev));
            c.eq("change file", 0, CpicDriver.nativeChangeCpicTraceFile("cpic2.trc"));
            c.ok("second CPI-C file", Files.exists(Path.of("cpic2.trc")));
            c.eq("change file null", 1, CpicDriver.nativeChangeCpicTraceFile(null));
            c.eq("level 2", 0, CpicDriver.nativeChangeCpicTraceLevel(2));
            c.eq("level read back", 2, CpicDriver.nativeGetCpicTrace());
            // An export's error lines name it by its JNI name.
            c.eq("snc mode of a null id", 1, CpicDriver.nativeSncMode(null));
            c.eq("uuid null", 10, CpicDriver.nativeCreateUUID(null));
            String jni = "PLOX> Java_com_zor_conn_rfc_driver_CpicDriver_";
            String named = Files.readString(Path.of("cpic2.trc"));
            c.ok("conv id line names the export",
                named.contains(jni + "nativeSncMode conv_id == NULL (out of native memory): plox_mt "), named);
            c.ok("uuid line names the export",
                named.contains(jni + "nativeCreateUUID uuid == NULL (out of native memory): plox_mt "), named);
            // The marshalling lines name the export module, not a source file.
            c.ok("a null string of a conversation export names plox_mt",
                java.util.regex.Pattern.compile("PLOX> jstr == NULL: plox_mt [0-9]+ ").matcher(named).find(), named);
            c.eq("logon group of a null name", 1, LG.nativeGet_MS(null, "localhost", "3600", new byte[100], new int[1]));
            String lg = Files.readString(Path.of("cpic2.trc"));
            c.ok("a null string of a logon-group export names ploxlg_mt",
                java.util.regex.Pattern.compile("PLOX> jstr == NULL: ploxlg_mt [0-9]+ ").matcher(lg).find(), lg);
            // A failed SNC-name query's line ends where the trace's own line
            // ending follows, with no newline of its own.
            c.eq("partner name of no conversation", null, CpicDriver.nativeSncPartnerName(new byte[8]));
            String snc = Files.readString(Path.of("cpic2.trc"));
            java.util.regex.Matcher sncLine = java.util.regex.Pattern
                .compile(java.util.regex.Pattern.quote(jni + "nativeSncPartnerName ZOR_CMSNCNAME failed (") + "-?[0-9]+\\)(.)",
                    java.util.regex.Pattern.DOTALL)
                .matcher(snc);
            c.ok("SNC name line without a newline of its own", sncLine.find() && !sncLine.group(1).equals("\n"), snc);
            c.eq("level 4 closes both", 0, CpicDriver.nativeChangeCpicTraceLevel(4));
            c.eq("level after closing", 0, CpicDriver.nativeGetCpicTrace());

            // Switches while other threads write error lines: no file is
            // written after it was closed, none closed twice.
            Thread[] writers = new Thread[3];
            java.util.concurrent.atomic.AtomicBoolean stop = new java.util.concurrent.atomic.AtomicBoolean();
            for (int i = 0; i < writers.length; i++) {
                writers[i] = new Thread(() -> {
                    while (!stop.get()) {
                        CpicDriver.nativeSncMode(null);
                        CpicDriver.nativeSncPartnerName(new byte[3]);
                    }
                });
                writers[i].start();
            }
            int bad = 0;
            for (int i = 0; i < 200; i++) {
                bad += CpicDriver.nativeSetCpicTrace(i % 2 == 0 ? 5 : 6, "race.trc") == 0 ? 0 : 1;
                bad += CpicDriver.nativeChangeCpicTraceLevel(i % 3 == 0 ? 4 : 0) == 0 ? 0 : 1;
            }
            stop.set(true);
            for (Thread t : writers) {
                t.join();
            }
            c.eq("200 switches beside writers", 0, bad);
        });
    }
}
