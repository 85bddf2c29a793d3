package com.zor.conn.rfc.driver;

import com.zor.testkit.Check;
import com.zor.testkit.Jvm;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.HashSet;
import java.util.Map;
import java.util.Set;
import java.util.UUID;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;

/**
 * The CpicDriver exports for version, UUIDs, trace-file names, error text
 * and the SNC names of a conversation, with every bad array they can get;
 * the trace switches and the host-cache lifetimes run in child JVMs (one
 * process state each).
 */
public final class CpicMiscTest {
    private CpicMiscTest() {
    }

    private static boolean fitsInt(String digits) {
        try {
            Integer.parseInt(digits);
            return true;
        } catch (NumberFormatException e) {
            return false;
        }
    }

    public static void main(String[] args) {
        Check.run("CpicMiscTest", c -> {
            // Version: as much as fits, nothing beyond.
            int[] v2 = {-1, -1};
            c.eq("version int[2] rc", 0, CpicDriver.nativeCpicGetVersion(v2));
            c.eq("version int[2]", new int[] {721, 1014}, v2);
            int[] v1 = {-1};
            c.eq("version int[1] rc", 0, CpicDriver.nativeCpicGetVersion(v1));
            c.eq("version int[1]", new int[] {721}, v1);
            c.eq("version int[0] rc", 0, CpicDriver.nativeCpicGetVersion(new int[0]));
            c.eq("version null", 1, CpicDriver.nativeCpicGetVersion(null));

            // UUIDs: only a byte[16] is written.
            for (int len : new int[] {0, 15, 17}) {
                byte[] b = new byte[len];
                Arrays.fill(b, (byte) 0x55);
                c.eq("uuid byte[" + len + "]", 6, CpicDriver.nativeCreateUUID(b));
                byte[] same = new byte[len];
                Arrays.fill(same, (byte) 0x55);
                c.eq("uuid byte[" + len + "] unchanged", same, b);
            }
            c.eq("uuid null", 10, CpicDriver.nativeCreateUUID(null));
            Set<UUID> seen = new HashSet<>();
            boolean allV1 = true;
            byte[] u = new byte[16];
            for (int i = 0; i < 1000; i++) {
                if (CpicDriver.nativeCreateUUID(u) != 0) {
                    allV1 = false;
                    break;
                }
                long hi = 0;
                long lo = 0;
                for (int k = 0; k < 8; k++) {
                    hi = (hi << 8) | (u[k] & 0xff);
                    lo = (lo << 8) | (u[8 + k] & 0xff);
                }
                UUID id = new UUID(hi, lo);
                allV1 &= id.version() == 1 && id.variant() == 2;
                seen.add(id);
            }
            c.ok("1000 UUIDs are version 1, RFC 4122 variant", allV1);
            c.eq("1000 UUIDs differ", 1000, seen.size());

            // The second number is the thread id printed as an int ("%05d"),
            // never the pointer-wide id itself.
            String name = CpicDriver.getTraceFileName();
            Matcher trc = Pattern.compile(String.format("plox%05d_(\\d{5,}|-\\d{4,})\\.trc",
                ProcessHandle.current().pid())).matcher(name == null ? "" : name);
            c.ok("trace file name", trc.matches() && fitsInt(trc.group(1)), name);
            c.ok("error text", CpicDriver.ZOR_CMPERR() != null);

            // SNC names: a conversation id that is not a byte[8], or one no
            // conversation has, gets the function's own failure value.
            c.eq("INIT", 0, CpicDriver.INIT());
            byte[][] ids = {null, new byte[7], new byte[9], new byte[8]};
            int[] modeWant = {1, 1, 1, 0};
            for (int i = 0; i < ids.length; i++) {
                String what = ids[i] == null ? "null id" : "byte[" + ids[i].length + "] id";
                c.eq(what + ": snc mode", modeWant[i], CpicDriver.nativeSncMode(ids[i]));
                c.eq(what + ": partner name", null, CpicDriver.nativeSncPartnerName(ids[i]));
                byte[] key = new byte[10];
                c.eq(what + ": acl key", -1, CpicDriver.nativeSncPartnerAclKey(ids[i], key));
                c.eq(what + ": acl key untouched", new byte[10], key);
                c.eq(what + ": null acl key", -1, CpicDriver.nativeSncPartnerAclKey(ids[i], null));
                c.eq(what + ": acl key byte[0]", -1, CpicDriver.nativeSncPartnerAclKey(ids[i], new byte[0]));
            }

            // Each in a directory of its own; SNC_QOP for the quality a
            // set-up record leaves open.
            Object[][] children = {{"trace", Map.of()}, {"qop", Map.of("SNC_QOP", "5")}};
            for (Object[] child : children) {
                Path dir = Files.createTempDirectory("cpicmisc");
                try {
                    @SuppressWarnings("unchecked")
                    Map<String, String> env = (Map<String, String>) child[1];
                    Jvm.Result r = Jvm.runIn(dir.toFile(), env, CpicMiscChild.class.getName(), (String) child[0]);
                    c.ok(child[0] + ": child checks pass, JNI clean", r.exitCode == 0 && r.clean(), r);
                } finally {
                    try (Stream<Path> s = Files.list(dir)) {
                        for (Path p : (Iterable<Path>) s::iterator) {
                            Files.delete(p);
                        }
                    }
                    Files.delete(dir);
                }
            }
            Jvm.Result r = Jvm.run(Map.of(), CpicMiscChild.class.getName(), "dns");
            c.ok("host-cache lifetimes: child checks pass, JNI clean", r.exitCode == 0 && r.clean(), r);
        });
    }
}
