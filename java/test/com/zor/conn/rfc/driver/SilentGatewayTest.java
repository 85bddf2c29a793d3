package com.zor.conn.rfc.driver;

import com.zor.testkit.Check;
import com.zor.testkit.FakeGateway;
import java.util.concurrent.TimeUnit;

/**
 * A gateway that answers the connect handshake and then says nothing: the
 * set-up, an allocation and a registration count each end with 20 (a
 * failed set-up) within the connect time-out, although the receive
 * time-out of user data is left blocking. A gateway that announces an
 * answer longer than it sends ends a timed receive at its time-out.
 */
public final class SilentGatewayTest {
    private SilentGatewayTest() {
    }

    private static final int CONNECT_TIMEOUT_MS = 1500;
    private static final int RECEIVE_TIMEOUT_MS = 500;
    // What a call may take beyond the connect time-out: a blocking receive
    // never ends, while a JVM under the sanitizers on busy cores is seconds
    // late.
    private static final long SLACK_MS = 2000;

    private interface Call {
        int run() throws Exception;
    }

    private static void bounded(Check c, String what, Call call) throws Exception {
        long start = System.nanoTime();
        int rc = call.run();
        long ms = TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - start);
        c.eq(what + ": set-up error", 20, rc);
        c.ok(what + ": within the connect time-out", ms <= CONNECT_TIMEOUT_MS + SLACK_MS, ms + " ms");
        c.ok(what + ": error text", CpicDriver.ZOR_CMPERR().contains("timeout"), CpicDriver.ZOR_CMPERR());
    }

    public static void main(String[] args) {
        Check.run("SilentGatewayTest", c -> {
            c.eq("INIT", 0, CpicDriver.INIT());
            c.eq("connect time-out", 0, CpicDriver.nativeZOR_CMCONNECTTIMEOUT(CONNECT_TIMEOUT_MS));
            try (FakeGateway gw = new FakeGateway()) {
                // Set-up: the handshake is answered, the set-up request is not.
                gw.send("accept");
                gw.send("recv");
                gw.send("answer accept=32");
                bounded(c, "set-up", () -> CpicDriver.nativeZOR_CMINIT3(new byte[8], "DEST1", "lu1", "tp1",
                    "127.0.0.1", gw.port, "I", 0, 0, 0, null, null, null));
                for (int i = 0; i < 3; i++) gw.line();

                // Allocation: set up, then the allocation goes unanswered.
                gw.queueSetUp(32);
                byte[] id = new byte[8];
                c.eq("init", 0, CpicDriver.nativeZOR_CMINIT3(id, "DEST1", "lu1", "tp1", "127.0.0.1", gw.port,
                    "I", 0, 0, 0, null, null, null));
                for (int i = 0; i < 5; i++) gw.line();
                gw.send("recv");
                bounded(c, "allocate", () -> CpicDriver.nativeCMALLC(id));
                c.ok("allocate request", gw.msg().length == 80);
                c.eq("the conversation is given up", 19, CpicDriver.nativeCMALLC(id));

                // Count: the handshake is answered, the count is not.
                gw.send("accept");
                gw.send("recv");
                gw.send("answer");
                bounded(c, "count", () -> CpicDriver.nativeZOR_CMNOREGTP("SRV1", "127.0.0.1", gw.port, new int[4]));
                for (int i = 0; i < 3; i++) gw.line();

                // A timed receive whose answer, error information (AppcRc 27,
                // ZorRc 700), is announced longer than it is sent: it ends at
                // its time-out with 20 and the NI time-out, and the
                // conversation, out of step with its gateway, is given up.
                gw.queueSetUp(32);
                byte[] rid = new byte[8];
                c.eq("init for the receive", 0, CpicDriver.nativeZOR_CMINIT3(rid, "DEST1", "lu1", "tp1", "127.0.0.1",
                    gw.port, "I", 0, 0, 0, null, null, null));
                for (int i = 0; i < 5; i++) gw.line();
                String h = FakeGateway.answer("GWCONV01", 27, new byte[0]);
                h = h.substring(0, 60) + "10" + h.substring(62, 72) + "000002bc" + h.substring(80);
                gw.send("recv");
                gw.send("cut 40000 33000 " + h);
                long start = System.nanoTime();
                int rc = CpicDriver.nativeCpic_coxread(rid, RECEIVE_TIMEOUT_MS, new byte[4096], new int[3]);
                long ms = TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - start);
                c.eq("cut answer: failed read", 20, rc);
                c.ok("cut answer: within the receive time-out", ms <= RECEIVE_TIMEOUT_MS + SLACK_MS, ms + " ms");
                c.ok("cut answer: error text", CpicDriver.ZOR_CMPERR().contains("timeout"), CpicDriver.ZOR_CMPERR());
                c.eq("cut answer: the conversation is given up", 19, CpicDriver.nativeCMALLC(rid));
                c.ok("cut answer: receive request", gw.msg().length == 80);
                c.ok("cut answer: sent", gw.line().startsWith("SENT 33000"));
            }
        });
    }
}
