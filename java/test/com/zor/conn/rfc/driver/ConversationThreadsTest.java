package com.zor.conn.rfc.driver;

import com.zor.testkit.Check;
import com.zor.testkit.FakeGateway;
import com.zor.testkit.Peer;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.Set;
import java.util.TreeSet;
import java.util.concurrent.TimeUnit;

/**
 * Two Java threads on one conversation. While one thread is inside a call,
 * every call of another on the same conversation is refused with 25 (state
 * check) and sends nothing; the first call ends as if alone. Then two
 * threads send and receive on one conversation at the echo gateway for a
 * bounded time: every call ends with a code, none corrupts memory (the ASan
 * build runs this test with the instrumented library).
 */
public final class ConversationThreadsTest {
    private ConversationThreadsTest() {
    }

    // Codes a call may end with when another thread shares its
    // conversation: done, poll time-out, refused (25), or the conversation
    // ended by the other thread's failure or deallocation.
    private static final Set<Integer> SHARED_CODES = Set.of(0, -1, 17, 18, 19, 20, 25, 26, 27);

    public static void main(String[] args) {
        Check.run("ConversationThreadsTest", c -> {
            c.eq("INIT", 0, CpicDriver.INIT());
            try (FakeGateway gw = new FakeGateway()) {
                gw.queueSetUp(32);
                byte[] id = new byte[8];
                c.eq("init", 0, CpicDriver.nativeZOR_CMINIT3(id, "DEST1", "lu1", "tp1", "127.0.0.1", gw.port, "I",
                    0, 0, 0, null, null, null));
                for (int i = 0; i < 5; i++) gw.line();
                gw.queueReply();
                c.eq("allocate", 0, CpicDriver.nativeCMALLC(id));
                gw.msg();
                gw.line();

                // The receive request has reached the gateway: the thread
                // is inside its call, waiting for the answer.
                gw.send("recv");
                byte[] buf = new byte[100];
                int[] res = new int[3];
                int[] firstRc = {-99};
                Thread first = new Thread(() -> firstRc[0] = CpicDriver.nativeCpic_coxread(id, 0, buf, res));
                first.start();
                c.ok("receive request", gw.msg().length == 80);

                byte[] other = new byte[100];
                int[] otherRes = {-7, -7, -7};
                Object[][] refused = {
                    {"send", CpicDriver.nativeCMSEND(id, other, 10)},
                    {"receive", CpicDriver.nativeCpic_coxread(id, 0, other, otherRes)},
                    {"poll", CpicDriver.nativeCpic_coxread(id, 1, other, otherRes)},
                    {"flush receive", CpicDriver.nativeRflushCMRCV(id, other, 10, otherRes)},
                    {"allocate", CpicDriver.nativeCMALLC(id)},
                    {"partner LU name", CpicDriver.nativeCMSPLN(id, "LU2")},
                    {"cancel", CpicDriver.nativeZOR_CMCANCEL(id, 0)},
                    {"keep-alive", CpicDriver.nativeZOR_CMKEEPALIVE(id, 1000)},
                    {"deallocate", CpicDriver.nativeCMDEAL(id)},
                };
                for (Object[] t : refused) {
                    c.eq("refused while another thread receives: " + t[0], 25, t[1]);
                }
                c.ok("refusal's error text", CpicDriver.ZOR_CMPERR().contains("another thread"),
                    CpicDriver.ZOR_CMPERR());
                // The SNC queries answer data: refused, they give their
                // failure values, with the refusal in the error text.
                Object[][] refusedQueries = {
                    {"SNC mode", 0, CpicDriver.nativeSncMode(id)},
                    {"SNC partner name", null, CpicDriver.nativeSncPartnerName(id)},
                    {"SNC ACL key", -1, CpicDriver.nativeSncPartnerAclKey(id, new byte[64])},
                };
                for (Object[] t : refusedQueries) {
                    c.eq("refused while another thread receives: " + t[0], t[1], t[2]);
                    // The longer function names wrap the text's line.
                    String text = CpicDriver.ZOR_CMPERR();
                    c.ok(t[0] + ": refusal's error text", text.replaceAll("\\s+", " ").contains("another thread"), text);
                }
                c.eq("refused receives leave their results", new int[] {-7, -7, -7}, otherRes);

                gw.send("send " + FakeGateway.answer("GWCONV01", 0, "abc".getBytes(StandardCharsets.US_ASCII)));
                first.join(TimeUnit.SECONDS.toMillis(60));
                c.ok("first receive ended", !first.isAlive());
                c.eq("first receive", 0, firstRc[0]);
                c.eq("first receive: data", "abc", new String(buf, 0, res[2], StandardCharsets.US_ASCII));
                gw.line();

                // Nothing the refused calls made went out: the deallocate is
                // the next request.
                gw.send("recv");
                c.eq("deallocate", 0, CpicDriver.nativeCMDEAL(id));
                byte[] m = gw.msg();
                c.ok("deallocate request next", m.length == 80 && m[1] == 11, Arrays.toString(m));
            }

            try (Peer gw = new Peer("echo_gateway.py")) {
                byte[] id = new byte[8];
                c.eq("init at the echo gateway", 0, CpicDriver.nativeZOR_CMINIT3(id, "DEST1", "lu1", "tp1",
                    "127.0.0.1", gw.port, "I", 0, 0, 0, null, null, null));
                c.eq("allocate at the echo gateway", 0, CpicDriver.nativeCMALLC(id));
                long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(2);
                Set<Integer> seen = java.util.Collections.synchronizedSet(new TreeSet<>());
                int[] done = new int[2];
                Thread[] ts = new Thread[2];
                for (int k = 0; k < 2; k++) {
                    final int me = k;
                    ts[k] = new Thread(() -> {
                        byte[] data = ("thread " + me + " data").getBytes(StandardCharsets.US_ASCII);
                        byte[] in = new byte[64];
                        int[] r = new int[3];
                        for (int round = 0; round < 2000 && System.nanoTime() < end; round++) {
                            seen.add(CpicDriver.nativeCMSEND(id, data, data.length));
                            int rc = CpicDriver.nativeCpic_coxread(id, 2000, in, r);
                            seen.add(rc);
                            if (rc == 0) done[me]++;
                        }
                    });
                    ts[k].start();
                }
                for (Thread t : ts) t.join(TimeUnit.SECONDS.toMillis(120));
                c.ok("both threads ended", !ts[0].isAlive() && !ts[1].isAlive());
                c.ok("only the codes of a shared conversation", SHARED_CODES.containsAll(seen), seen);
                c.ok("receives answered", done[0] + done[1] > 0, Arrays.toString(done));
                int rc = CpicDriver.nativeCMDEAL(id);
                c.ok("deallocate after the threads", rc == 0 || rc == 19, rc);
            }
        });
    }
}
