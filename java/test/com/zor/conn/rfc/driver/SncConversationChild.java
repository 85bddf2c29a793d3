package com.zor.conn.rfc.driver;

import com.zor.testkit.Check;
import com.zor.testkit.FakeGateway;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/** The child JVM of SncConversationTest: "session" or "nolib". */
public final class SncConversationChild {
    private static final String SERVICE = "p:zorsrv/host1@ZOR.TEST";
    private static final byte[] MARKER = "PLAINTEXT-MARKER-4711".getBytes(StandardCharsets.US_ASCII);

    private SncConversationChild() {
    }

    private static String hex(byte[] b) {
        StringBuilder sb = new StringBuilder();
        for (byte x : b) sb.append(String.format("%02x", x & 0xff));
        return sb.toString();
    }

    public static void main(String[] args) {
        boolean session = args[0].equals("session");
        Check.run("SncConversationChild " + args[0], c -> {
            c.eq("INIT", 0, CpicDriver.INIT());
            try (FakeGateway gw = new FakeGateway()) {
                byte[] id = new byte[8];
                byte[] buf = new byte[100];
                int[] res = new int[3];
                if (!session) {
                    // The library cannot load: the set-up fails before any
                    // connection, and the marker cannot go out on its id.
                    c.ok("set-up fails", CpicDriver.nativeZOR_CMINIT3(id, "DEST1", "lu1", "tp1", "127.0.0.1",
                        gw.port, "I", 0, 1, 3, "", SERVICE, "/nonexistent/libgss.so") != 0);
                    c.ok("the marker is not sent", CpicDriver.nativeCMSEND(id, MARKER, MARKER.length) != 0);
                    c.ok("error text", !CpicDriver.ZOR_CMPERR().isEmpty());
                    // The next connection the gateway sees is a plain
                    // conversation's, and no byte of the marker came.
                    gw.queueSetUp(0);
                    c.eq("plain set-up", 0, CpicDriver.nativeZOR_CMINIT3(id, "DEST1", "lu1", "tp1", "127.0.0.1",
                        gw.port, "I", 0, 0, 0, null, null, null));
                    for (int i = 0; i < 5; i++) gw.line();
                    gw.send("record");
                    String record = gw.line();
                    c.ok("recorded", record.startsWith("RECORD"), record);
                    c.ok("no marker on the wire", !record.contains(hex(MARKER)), record);
                    c.eq("SNC off", 0, CpicDriver.nativeSncMode(id));
                    return;
                }
                // The set-up request goes out announcing SNC; the gateway
                // answers with its id.
                gw.queueSetUp(0);
                int rc = CpicDriver.nativeZOR_CMINIT3(id, "DEST1", "lu1", "tp1", "127.0.0.1", gw.port, "I", 0, 1, 3,
                    "p:alice@ZOR.TEST", SERVICE, "");
                c.eq("set-up with SNC", 0, rc);
                if (rc != 0) {
                    System.out.println("error: " + CpicDriver.ZOR_CMPERR());
                    return;
                }
                c.ok("accepted", gw.line().startsWith("ACCEPTED"));
                gw.line();
                gw.line();
                byte[] m = gw.msg();
                c.ok("set-up request announces SNC", m.length == 420 && (m[10] & 0x20) != 0, Arrays.toString(m));
                gw.line();
                c.eq("conversation id", "GWCONV01", new String(id, StandardCharsets.US_ASCII));

                gw.queueReply();
                c.eq("allocate", 0, CpicDriver.nativeCMALLC(id));
                m = gw.msg();
                c.ok("allocate request", m.length == 80 && m[1] == 5, Arrays.toString(m));
                gw.line();

                // The first data start the handshake: the partner accepts
                // with the keytab's service key, then reads the data
                // protected and echoes them protected.
                gw.send("snc accept 3");
                gw.send("sncstep");
                gw.send("sncecho");
                c.eq("send", 0, CpicDriver.nativeCMSEND(id, MARKER, MARKER.length));
                rc = CpicDriver.nativeCpic_coxread(id, 0, buf, res);
                c.eq("receive", 0, rc);
                c.eq("partner", "SNC", gw.line());
                String step = gw.line();
                c.ok("handshake step", step.startsWith("STEP "), step);
                String echo = gw.line();
                c.ok("the partner read the data", echo.startsWith("ECHO ") && echo.endsWith(hex(MARKER)), echo);
                if (rc != 0) {
                    System.out.println("error: " + CpicDriver.ZOR_CMPERR());
                    return;
                }
                c.eq("echoed data", new String(MARKER, StandardCharsets.US_ASCII),
                    new String(buf, 0, res[2], StandardCharsets.US_ASCII));
                c.eq("SNC mode", 1, CpicDriver.nativeSncMode(id));
                String name = CpicDriver.nativeSncPartnerName(id);
                c.ok("partner name", name != null && name.contains("zorsrv/host1@ZOR.TEST"), name);
                byte[] key = new byte[300];
                int keyLength = CpicDriver.nativeSncPartnerAclKey(id, key);
                c.ok("ACL key", keyLength > 10, keyLength);
                byte[] small = new byte[Math.max(keyLength - 1, 0)];
                c.eq("ACL key into a smaller array", -1, CpicDriver.nativeSncPartnerAclKey(id, small));

                gw.send("record");
                String record = gw.line();
                c.ok("no plain data on the wire", record.startsWith("RECORD") && !record.contains(hex(MARKER)),
                    record);
                c.ok("buffer beyond the data untouched", Arrays.equals(new byte[100 - res[2]],
                    Arrays.copyOfRange(buf, res[2], 100)));
            }
        });
    }
}
