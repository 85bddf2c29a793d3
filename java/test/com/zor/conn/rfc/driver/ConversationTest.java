package com.zor.conn.rfc.driver;

import com.zor.testkit.Check;
import com.zor.testkit.FakeGateway;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/**
 * A client conversation through the exports against the fake gateway on
 * loopback: set-up, allocate, a buffered send with a receive, a poll that
 * finds nothing, a plain receive, and deallocate; every bad Java argument
 * between them gets its defined result and puts nothing on the wire.
 */
public final class ConversationTest {
    private ConversationTest() {
    }

    /** Whether the thread's error text names the CPI-C layer's component, version and module. */
    static boolean cpicRecord(String text) {
        return text.matches("(?s).*COMPONENT\\s+CPIC \\(TCP/IP\\)\\s.*VERSION\\s+3\\s.*MODULE\\s+daqcpic_mt\\s.*");
    }

    public static void main(String[] args) {
        Check.run("ConversationTest", c -> {
            c.eq("INIT", 0, CpicDriver.INIT());
            // A set-up that needs side information and names no destination.
            c.eq("init without a destination", 775, CpicDriver.nativeZOR_CMINIT3(new byte[8], "", "", "", "", "",
                "I", 0, 0, 0, null, null, null));
            c.ok("failed set-up: the CPI-C record", cpicRecord(CpicDriver.ZOR_CMPERR()), CpicDriver.ZOR_CMPERR());
            try (FakeGateway gw = new FakeGateway()) {
                // Strings above their capacity or null: 1 before anything
                // is sent (the gateway has accepted nothing meanwhile).
                String[][] bad = {
                    {"D".repeat(128), "lu1", "tp1", "127.0.0.1", gw.port, "I"},
                    {null, "lu1", "tp1", "127.0.0.1", gw.port, "I"},
                    {"DEST1", "l".repeat(1025), "tp1", "127.0.0.1", gw.port, "I"},
                    {"DEST1", "lu1", "t".repeat(1025), "127.0.0.1", gw.port, "I"},
                    {"DEST1", "lu1", "tp1", "h".repeat(1025), gw.port, "I"},
                    {"DEST1", "lu1", "tp1", "127.0.0.1", "3".repeat(33), "I"},
                    {"DEST1", "lu1", "tp1", "127.0.0.1", gw.port, "I".repeat(32)},
                    {"DEST1", "lu1", "tp1", "127.0.0.1", gw.port, null},
                };
                for (int i = 0; i < bad.length; i++) {
                    String[] b = bad[i];
                    byte[] id = new byte[8];
                    c.eq("init refused, case " + i, 1,
                        CpicDriver.nativeZOR_CMINIT3(id, b[0], b[1], b[2], b[3], b[4], b[5], 0, 0, 0, null, null, null));
                    c.eq("init refused leaves the id", new byte[8], id);
                }
                c.eq("init with SNC names above 256", 1, CpicDriver.nativeZOR_CMINIT3(new byte[8], "DEST1", "lu1",
                    "tp1", "127.0.0.1", gw.port, "I", 0, 1, 0, "m".repeat(257), "p", ""));
                for (byte[] id : new byte[][] {null, new byte[7], new byte[9]}) {
                    c.eq("init with a bad id", 1, CpicDriver.nativeZOR_CMINIT3(id, "DEST1", "lu1", "tp1",
                        "127.0.0.1", gw.port, "I", 0, 0, 0, null, null, null));
                }

                // Set-up: the gateway accepts, answers the connect buffer and
                // the initialisation with its conversation id.
                // The gateway takes NI keep-alive checks (accept bit 0x20).
                gw.queueSetUp(32);
                byte[] id = new byte[8];
                c.eq("init", 0, CpicDriver.nativeZOR_CMINIT3(id, "DEST1", "lu1", "tp1", "127.0.0.1", gw.port, "I",
                    0, 0, 0, null, null, null));
                c.eq("conversation id", "GWCONV01", new String(id, StandardCharsets.US_ASCII));
                c.ok("accepted", gw.line().startsWith("ACCEPTED"));
                gw.line();
                gw.line();
                c.eq("initialisation request", 420, gw.msg().length);
                gw.line();

                // The set-up started the network layer: the host-cache
                // lifetimes are its defaults and can be set within a day.
                c.eq("host-cache lifetime", 86400, CpicDriver.nativeGetDNSCacheTTL());
                c.eq("negative lifetime", 600, CpicDriver.nativeGetDNSNegativeCacheTTL());
                int[][] sets = {{86401, -8}, {-1, -8}, {60, 0}, {86400, 0}};
                for (int[] t : sets) {
                    c.eq("set lifetime " + t[0], t[1], CpicDriver.nativeSetDNSCacheTTL(t[0]));
                    c.eq("set negative lifetime " + t[0], t[1], CpicDriver.nativeSetDNSNegativeCacheTTL(t[0]));
                }
                c.eq("lifetime after the sets", 86400, CpicDriver.nativeGetDNSCacheTTL());
                c.eq("negative lifetime after the sets", 86400, CpicDriver.nativeGetDNSNegativeCacheTTL());
                CpicDriver.nativeSetDNSNegativeCacheTTL(600);

                // The partner LU name: bad names and ids send nothing; the
                // good one goes out with its length.
                Object[][] lu = {
                    {"LU name null", 1, CpicDriver.nativeCMSPLN(id, null)},
                    {"LU name 2048", 32, CpicDriver.nativeCMSPLN(id, "L".repeat(2048))},
                    {"LU name 129", 19, CpicDriver.nativeCMSPLN(id, "L".repeat(129))},
                    {"LU name, byte[7] id", 1, CpicDriver.nativeCMSPLN(new byte[7], "LU9")},
                };
                for (Object[] t : lu) {
                    c.eq((String) t[0], t[1], t[2]);
                }
                gw.send("recv");
                c.eq("LU name", 0, CpicDriver.nativeCMSPLN(id, "L".repeat(128)));
                byte[] m = gw.msg();
                c.ok("LU name request", m.length > 80 && m[1] == 15 && m[59] == (byte) 128
                    && new String(m, 80, 128, StandardCharsets.US_ASCII).equals("L".repeat(128)), Arrays.toString(m));

                gw.queueReply();
                c.eq("allocate", 0, CpicDriver.nativeCMALLC(id));
                m = gw.msg();
                c.ok("allocate request", m.length == 80 && m[1] == 5, Arrays.toString(m));
                gw.line();

                // Every bad argument: its result, nothing sent.
                int[] res = {-5, -5, -5};
                byte[] buf = new byte[100];
                Object[][] table = {
                    {"send null id", 1, CpicDriver.nativeCMSEND(null, buf, 1)},
                    {"send byte[7] id", 1, CpicDriver.nativeCMSEND(new byte[7], buf, 1)},
                    {"send null data", 1, CpicDriver.nativeCMSEND(id, null, 1)},
                    {"send length above the array", 19, CpicDriver.nativeCMSEND(id, buf, 101)},
                    {"send negative length", 19, CpicDriver.nativeCMSEND(id, buf, -1)},
                    {"read null results", 1, CpicDriver.nativeCpic_coxread(id, 0, buf, null)},
                    {"read int[2] results", 1, CpicDriver.nativeCpic_coxread(id, 0, buf, new int[2])},
                    {"read null id", 1, CpicDriver.nativeCpic_coxread(null, 0, buf, res)},
                    {"read byte[7] id", 1, CpicDriver.nativeCpic_coxread(new byte[7], 0, buf, res)},
                    {"read null buffer", 1, CpicDriver.nativeCpic_coxread(id, 0, null, res)},
                    {"read byte[40000]", 19, CpicDriver.nativeCpic_coxread(id, 0, new byte[40000], res)},
                    {"flush null results", 1, CpicDriver.nativeRflushCMRCV(id, buf, 10, null)},
                    {"flush int[2] results", 1, CpicDriver.nativeRflushCMRCV(id, buf, 10, new int[2])},
                    {"flush byte[7] id", 1, CpicDriver.nativeRflushCMRCV(new byte[7], buf, 10, res)},
                    {"flush null buffer", 1, CpicDriver.nativeRflushCMRCV(id, null, 10, res)},
                    {"flush negative length", 19, CpicDriver.nativeRflushCMRCV(id, buf, -1, res)},
                    {"allocate byte[7] id", 1, CpicDriver.nativeCMALLC(new byte[7])},
                    {"deallocate null id", 1, CpicDriver.nativeCMDEAL(null)},
                    {"cancel byte[9] id", 1, CpicDriver.nativeZOR_CMCANCEL(new byte[9], 0)},
                    {"keep-alive null id", -1, CpicDriver.nativeZOR_CMKEEPALIVE(null, 10)},
                    {"ping period 4", 19, CpicDriver.nativeZOR_CMSETPING(1, 1, 4, 10)},
                };
                for (Object[] t : table) {
                    c.eq((String) t[0], t[1], t[2]);
                }
                c.eq("flush negative length: received length", 0, res[2]);
                c.ok("send above the array: error text", CpicDriver.ZOR_CMPERR().contains("length"),
                    CpicDriver.ZOR_CMPERR());

                // A buffered send travels with the receive.
                byte[] data = "0123456789".getBytes(StandardCharsets.US_ASCII);
                c.eq("send", 0, CpicDriver.nativeCMSEND(id, data, 10));
                gw.send("recv");
                gw.send("send " + FakeGateway.answer("GWCONV01", 0, "abc".getBytes(StandardCharsets.US_ASCII)));
                Arrays.fill(buf, (byte) 0);
                c.eq("receive", 0, CpicDriver.nativeCpic_coxread(id, 0, buf, res));
                m = gw.msg();
                c.ok("send and receive request", m.length == 98
                    && new String(m, 80, 10, StandardCharsets.US_ASCII).equals("0123456789"), Arrays.toString(m));
                gw.line();
                c.eq("received length", 3, res[2]);
                c.eq("received data", "abc", new String(buf, 0, 3, StandardCharsets.US_ASCII));

                // A poll that finds nothing: -1, results untouched.
                gw.send("recv");
                int[] untouched = {-7, -7, -7};
                c.eq("poll", -1, CpicDriver.nativeCpic_coxread(id, 1, buf, untouched));
                c.eq("poll leaves results", new int[] {-7, -7, -7}, untouched);
                c.ok("poll's receive request", gw.msg().length == 80);

                // Then a plain receive waits without limit for the answer,
                // at most the buffer's length asked for.
                gw.send("send " + FakeGateway.answer("GWCONV01", 0, "xyz".getBytes(StandardCharsets.US_ASCII)));
                byte[] small = new byte[5];
                c.eq("receive after the poll", 0, CpicDriver.nativeRflushCMRCV(id, small, 500, res));
                c.eq("receive after the poll: length", 3, res[2]);
                c.eq("receive after the poll: data", "xyz", new String(small, 0, 3, StandardCharsets.US_ASCII));
                gw.line();

                // A timed receive refused with 19 leaves the conversation
                // waiting without limit again: the plain receive after it
                // waits for its answer instead of polling.
                c.eq("timed receive refused", 19, CpicDriver.nativeCpic_coxread(id, 1, new byte[40000], res));
                c.eq("plain receive refused", 19, CpicDriver.nativeRflushCMRCV(id, buf, -1, res));
                c.ok("refused receive: the CPI-C record", cpicRecord(CpicDriver.ZOR_CMPERR()), CpicDriver.ZOR_CMPERR());
                gw.send("recv");
                gw.send("send " + FakeGateway.answer("GWCONV01", 0, "uvw".getBytes(StandardCharsets.US_ASCII)));
                // Above 32000 is refused whatever the array holds, with the
                // answer waiting: the layer's limit, not the array's, decides.
                int above = CpicDriver.nativeRflushCMRCV(id, small, 32001, res);
                c.eq("plain receive above 32000", 19, above);
                if (above != 19) return; // it took the answer the next receive waits for
                c.eq("plain receive after it", 0, CpicDriver.nativeRflushCMRCV(id, small, 5, res));
                c.eq("plain receive after it: data", "uvw", new String(small, 0, 3, StandardCharsets.US_ASCII));
                c.ok("plain receive's request", gw.msg().length == 80);
                gw.line();

                // A keep-alive check on the live conversation: one NI ping.
                gw.send("recv");
                c.eq("keep-alive", 0, CpicDriver.nativeZOR_CMKEEPALIVE(id, 1000));
                c.eq("keep-alive check", "MSG 8 4e495f50494e4700", gw.line());

                // Cancel the receive a poll left waiting: the cancel request,
                // then the late answer of the receive and the confirmation.
                c.eq("nothing to cancel", 25, CpicDriver.nativeZOR_CMCANCEL(id, 0));
                gw.send("recv");
                c.eq("poll before the cancel", -1, CpicDriver.nativeCpic_coxread(id, 1, buf, untouched));
                c.ok("its receive request", gw.msg().length == 80);
                gw.queueReply();
                gw.send("send " + FakeGateway.answer("GWCONV01", 10002, new byte[0]));
                c.eq("cancel", 0, CpicDriver.nativeZOR_CMCANCEL(id, 0));
                m = gw.msg();
                c.ok("cancel request", m.length >= 80 && (m[1] & 0xff) == 213, Arrays.toString(m));
                gw.line();
                gw.line();

                // Deallocate: the header alone; nothing the bad calls made
                // went out before it.
                gw.send("recv");
                c.eq("deallocate", 0, CpicDriver.nativeCMDEAL(id));
                m = gw.msg();
                c.ok("deallocate request", m.length == 80 && m[1] == 11, Arrays.toString(m));
            }
        });
    }
}
