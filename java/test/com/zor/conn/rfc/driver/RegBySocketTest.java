package com.zor.conn.rfc.driver;

import com.zor.testkit.Check;
import com.zor.testkit.CpicProbe;
import com.zor.testkit.FakeGateway;
import java.io.IOException;
import java.nio.charset.StandardCharsets;

/**
 * The registered-server functions the library keeps without exporting
 * (reached through the test-only library of CpicProbe) against the fake
 * gateway: a registration by socket, its accept, and the close and abort
 * of the Java side, which deallocate and unregister as asked; bad arrays
 * are refused before anything reaches the gateway. Also the SNC record the
 * exported registration stores.
 */
public final class RegBySocketTest {
    private static final String HOST = "127.0.0.1";

    private RegBySocketTest() {
    }

    private static byte[] ascii(String s) {
        return s.getBytes(StandardCharsets.US_ASCII);
    }

    /** Registers tp by socket; the socket, or -1. */
    private static int register(Check c, FakeGateway gw, String tp) throws IOException {
        gw.send("accept");
        gw.send("recv");
        gw.send("answer");
        gw.send("recv");
        int[] handle = {-5};
        c.eq("register " + tp, 0, CpicProbe.regTp2(tp, HOST, gw.port, handle, null, null, 0, false));
        gw.line();
        gw.line();
        gw.line();
        byte[] block = gw.msg();
        c.ok("registration block of " + tp, block.length == 512
            && new String(block, 128, tp.length(), StandardCharsets.US_ASCII).equals(tp));
        return handle[0];
    }

    /** The request code of the next header-only message the gateway receives. */
    private static int request(FakeGateway gw) throws IOException {
        gw.send("recv");
        byte[] m = gw.msg();
        return m.length == 80 ? m[1] & 0xff : -m.length;
    }

    public static void main(String[] args) {
        Check.run("RegBySocketTest", c -> {
            try (FakeGateway gw = new FakeGateway()) {
                c.eq("null handle array", 1, CpicProbe.regTp2("SRV3", HOST, gw.port, null, null, null, 0, false));
                c.eq("own SNC name 257", 32,
                    CpicProbe.regTp2("SRV3", HOST, gw.port, new int[1], "m".repeat(257), null, 0, true));
                c.eq("accept with a byte[7] id", 1, CpicProbe.accpTp(new byte[7], 1, 0));

                int s = register(c, gw, "SRV3");
                byte[] kept = ascii("KEEPTHIS");
                c.eq("accept on an unknown socket", 19, CpicProbe.accpTp(kept, s + 1000, 0));
                c.eq("failed accept leaves the id", "KEEPTHIS", new String(kept, StandardCharsets.US_ASCII));

                gw.send("recv");
                gw.send("send " + FakeGateway.announce("CONV0003"));
                byte[] id = new byte[8];
                c.eq("accept", 0, CpicProbe.accpTp(id, s, 5));
                byte[] m = gw.msg();
                c.eq("accept request", 209, m.length == 80 ? m[1] & 0xff : -m.length);
                gw.line();
                c.eq("accepted id", "CONV0003", new String(id, StandardCharsets.US_ASCII));

                // Close: the conversation is deallocated, then the
                // registration ends.
                CpicProbe.coxclose(id, s, false, true);
                c.eq("close: deallocate", 11, request(gw));
                c.eq("close: connection handed back", 210, request(gw));
                c.eq("close: unregister", 208, request(gw));

                // Abort with a bad id still ends the registration; close
                // with a bad id does nothing.
                int s2 = register(c, gw, "SRV4");
                CpicProbe.coxclose(new byte[7], s2, false, true);
                CpicProbe.coxabort(new byte[7], s2, false, true);
                c.eq("abort: unregister", 208, request(gw));
                // Keeping the conversation and the registration: nothing.
                int s3 = register(c, gw, "SRV5");
                CpicProbe.coxabort(ascii("NOSUCH01"), s3, true, false);
                CpicProbe.coxabort(ascii("NOSUCH01"), s3, true, true);
                c.eq("abort keeping the conversation: unregister only", 208, request(gw));

                // The SNC record a registration holds: zeros without SNC
                // (whatever the environment says), else version 1, mode 1,
                // acceptor, the QOP's low byte or 8 for 0.
                Object[][] records = {
                    {false, 3, null, null, "0 0 0 0 <> <>"},
                    {true, 256, null, null, "1 1 8 2 <> <>"},
                    {true, 0, "p:me", "libx.so", "1 1 8 2 <p:me> <libx.so>"},
                    {true, 3, "m".repeat(256), "", "1 1 3 2 <" + "m".repeat(256) + "> <>"},
                    {true, 259, "", "", "1 1 3 2 <> <>"},
                };
                for (Object[] r : records) {
                    gw.send("accept");
                    gw.send("recv");
                    gw.send("answer");
                    gw.send("recv");
                    int[] h = {-1};
                    c.eq("register for the record " + r[4], 0, CpicProbe.regTp3("SRV6", HOST, gw.port, h,
                        (String) r[2], (String) r[3], (Integer) r[1], (Boolean) r[0]));
                    for (int i = 0; i < 4; i++) gw.line();
                    c.eq("SNC record", r[4], CpicProbe.sncRecord(h[0]));
                    c.eq("unregister", 0, CpicProbe.unregTp3(h[0]));
                    c.eq("unregister request", 208, request(gw));
                }
            }
        });
    }
}
