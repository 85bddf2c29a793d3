package com.zor.conn.rfc.driver;

import com.zor.testkit.Check;
import com.zor.testkit.FakeGateway;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/**
 * A registered server program through the exports against the fake gateway
 * on loopback: register, wait in the select set, take the handle with
 * input, accept, receive, listen for the next data, deallocate, unregister,
 * and count the registrations of the program id. Every bad Java argument
 * gets its defined result before anything reaches the gateway; a
 * registration with SNC on refuses a partner without SNC, and one without
 * SNC never takes it from the environment.
 */
public final class RegServerTest {
    private static final String HOST = "127.0.0.1";

    private RegServerTest() {
    }

    private static byte[] ascii(String s) {
        return s.getBytes(StandardCharsets.US_ASCII);
    }

    /** Queues the gateway's side of a connection's handshake. */
    private static void queueHandshake(FakeGateway gw) throws IOException {
        gw.send("accept");
        gw.send("recv");
        gw.send("answer");
        gw.send("recv");
    }

    /** Reads the handshake's answer lines; the registration block's program id. */
    private static String handshake(FakeGateway gw) throws IOException {
        gw.line(); // ACCEPTED
        gw.line(); // connect buffer
        gw.line(); // SENT
        byte[] block = gw.msg();
        if (block.length != 512) return "block of " + block.length;
        int end = 128;
        while (end < 192 && block[end] != 0) end++;
        return new String(block, 128, end - 128, StandardCharsets.US_ASCII);
    }

    /** The request code of the next header-only message the gateway receives. */
    private static int request(FakeGateway gw) throws IOException {
        gw.send("recv");
        byte[] m = gw.msg();
        return m.length == 80 ? m[1] & 0xff : -m.length;
    }

    /** Listens until the select set hands out a handle (the first wake-up may be an add). */
    private static int nextHandle(Check c) {
        int[] h = {-5};
        for (int round = 0; round < 3; round++) {
            c.eq("listen", 0, CpicDriver.nativeZOR_CMLISTEN(5000));
            int rc = CpicDriver.nativeZOR_CMGETNEXTHDL(h);
            // Nothing ready (a wake-up only): 10001 with handle -1.
            c.ok("next handle", rc == 0 ? h[0] != -1 : rc == 10001 && h[0] == -1, rc + ", handle " + h[0]);
            if (rc != 10001) break;
        }
        return h[0];
    }

    public static void main(String[] args) {
        Check.run("RegServerTest", c -> {
            c.eq("INIT", 0, CpicDriver.INIT());
            try (FakeGateway gw = new FakeGateway()) {
                String port = gw.port;
                // Bad arguments: refused before any connection is made (the
                // next connection the gateway accepts is the registration).
                Object[][] bad = {
                    {"null handle array", 1, CpicDriver.nativeZOR_CMREGTP3("SRV1", HOST, port, null, null, null, 0, false)},
                    {"int[0] handle array", 1, CpicDriver.nativeZOR_CMREGTP3("SRV1", HOST, port, new int[0], null, null, 0, false)},
                    {"null program id", 1, CpicDriver.nativeZOR_CMREGTP3(null, HOST, port, new int[1], null, null, 0, false)},
                    {"program id 2049", 32, CpicDriver.nativeZOR_CMREGTP3("T".repeat(2049), HOST, port, new int[1], null, null, 0, false)},
                    {"program id 65", 1, CpicDriver.nativeZOR_CMREGTP3("T".repeat(65), HOST, port, new int[1], null, null, 0, false)},
                    {"gateway host 2049", 32, CpicDriver.nativeZOR_CMREGTP3("SRV1", "h".repeat(2049), port, new int[1], null, null, 0, false)},
                    {"gateway service 33", 32, CpicDriver.nativeZOR_CMREGTP3("SRV1", HOST, "3".repeat(33), new int[1], null, null, 0, false)},
                    {"own SNC name 257", 32, CpicDriver.nativeZOR_CMREGTP3("SRV1", HOST, port, new int[1], "m".repeat(257), null, 0, true)},
                    {"SNC library 257", 32, CpicDriver.nativeZOR_CMREGTP3("SRV1", HOST, port, new int[1], null, "l".repeat(257), 0, true)},
                    {"next handle null", 1, CpicDriver.nativeZOR_CMGETNEXTHDL(null)},
                    {"next handle int[0]", 1, CpicDriver.nativeZOR_CMGETNEXTHDL(new int[0])},
                    {"listen3 null id", 1, CpicDriver.nativeZOR_CMLISTEN3(null)},
                    {"listen3 byte[7] id", 1, CpicDriver.nativeZOR_CMLISTEN3(new byte[7])},
                    {"accept null id", 1, CpicDriver.nativeZOR_CMACCPTP3(null, 1, 0)},
                    {"accept byte[9] id", 1, CpicDriver.nativeZOR_CMACCPTP3(new byte[9], 1, 0)},
                    {"count null program id", 1, CpicDriver.nativeZOR_CMNOREGTP(null, HOST, port, new int[4])},
                    {"count service 33", 32, CpicDriver.nativeZOR_CMNOREGTP("SRV1", HOST, "3".repeat(33), new int[4])},
                };
                for (Object[] t : bad) {
                    c.eq((String) t[0], t[1], t[2]);
                }

                // Register: handshake and registration block with the id.
                queueHandshake(gw);
                int[] handle = {-5};
                c.eq("register", 0, CpicDriver.nativeZOR_CMREGTP3("SRV1", HOST, port, handle, null, null, 0, false));
                c.eq("registration block", "SRV1", handshake(gw));
                int[] none = {-5};
                c.eq("next handle before any listen", 10001, CpicDriver.nativeZOR_CMGETNEXTHDL(none));
                c.eq("no handle before any listen", -1, none[0]);
                int h = handle[0];
                c.ok("handle", h >= 0, "" + h);

                // Ready to accept, without waiting: the handle joins the set.
                byte[] id = ascii("--------");
                c.eq("accept, no wait", 0, CpicDriver.nativeZOR_CMACCPTP3(id, h, -2));
                c.eq("accept request", 209, request(gw));
                byte[] kept = ascii("KEEPTHIS");
                c.eq("accept on an unknown handle", 19, CpicDriver.nativeZOR_CMACCPTP3(kept, h + 1000, 0));
                c.ok("refused accept: the CPI-C record", ConversationTest.cpicRecord(CpicDriver.ZOR_CMPERR()),
                    CpicDriver.ZOR_CMPERR());
                c.eq("failed accept leaves the id", "KEEPTHIS", new String(kept, StandardCharsets.US_ASCII));

                gw.send("send " + FakeGateway.announce("CONV0001"));
                gw.line();
                c.eq("the handle with input", h, nextHandle(c));
                c.eq("accept", 0, CpicDriver.nativeZOR_CMACCPTP3(id, h, 5));
                c.eq("accepted id", "CONV0001", new String(id, StandardCharsets.US_ASCII));

                // A receive: the partner's first data.
                byte[] buf = new byte[100];
                int[] res = {-1, -1, -1};
                gw.send("recv");
                gw.send("send " + FakeGateway.answer("CONV0001", 0, ascii("hello")));
                c.eq("receive", 0, CpicDriver.nativeCpic_coxread(id, 0, buf, res));
                byte[] m = gw.msg();
                c.ok("receive request", m.length == 80 && m[1] == 9, Arrays.toString(m));
                gw.line();
                c.eq("received", "hello", new String(buf, 0, res[2], StandardCharsets.US_ASCII));

                // The answer is held; the listen sends it with the next
                // receive request and waits in the set for the partner.
                c.eq("send", 0, CpicDriver.nativeCMSEND(id, ascii("world"), 5));
                gw.send("recv");
                c.eq("listen3", 0, CpicDriver.nativeZOR_CMLISTEN3(id));
                m = gw.msg();
                c.ok("listen's request carries the held data", m.length > 85
                    && new String(m, 80, 5, StandardCharsets.US_ASCII).equals("world"), Arrays.toString(m));
                gw.send("send " + FakeGateway.answer("CONV0001", 0, ascii("again")));
                gw.line();
                c.eq("the conversation's handle with input", h, nextHandle(c));
                Arrays.fill(buf, (byte) 0);
                c.eq("receive after the listen", 0, CpicDriver.nativeRflushCMRCV(id, buf, 100, res));
                c.eq("received after the listen", "again", new String(buf, 0, res[2], StandardCharsets.US_ASCII));

                // The end of the conversation hands the connection back to
                // the registration, which then ends.
                c.eq("deallocate", 0, CpicDriver.nativeCMDEAL(id));
                c.eq("deallocate request", 11, request(gw));
                c.eq("unaccept request", 210, request(gw));
                c.eq("unregister", 0, CpicDriver.nativeZOR_CMUNREGTP3(h));
                c.eq("unregister request", 208, request(gw));

                // While an accept waits on a registration, the registration
                // is that call's: another thread's accept is refused (25);
                // an unregister stops the waiting accept, which ends as for
                // a registration the gateway cancels (18), and then ends the
                // registration.
                queueHandshake(gw);
                int[] held = {-5};
                c.eq("register, held", 0, CpicDriver.nativeZOR_CMREGTP3("SRV3", HOST, port, held, null, null, 0, false));
                c.eq("registration block, held", "SRV3", handshake(gw));
                byte[] heldId = ascii("--------");
                c.eq("accept, no wait, held", 0, CpicDriver.nativeZOR_CMACCPTP3(heldId, held[0], -2));
                c.eq("accept request, held", 209, request(gw));
                int[] waited = {-1};
                // The waiting accept tries again while this thread's probe
                // holds the registration for a moment.
                Thread waiter = new Thread(() -> {
                    do {
                        waited[0] = CpicDriver.nativeZOR_CMACCPTP3(heldId, held[0], 10);
                    } while (waited[0] == 25);
                });
                waiter.start();
                // Until the waiting accept holds it, a second one without
                // waiting only puts the handle back into the set.
                byte[] second = ascii("KEEPTHIS");
                int secondRc;
                do {
                    second = ascii("KEEPTHIS");
                    secondRc = CpicDriver.nativeZOR_CMACCPTP3(second, held[0], -2);
                } while (secondRc != 25 && waiter.isAlive());
                c.eq("a second accept while one waits", 25, secondRc);
                c.eq("the second's id untouched", "KEEPTHIS", new String(second, StandardCharsets.US_ASCII));
                c.eq("unregister while an accept waits", 0, CpicDriver.nativeZOR_CMUNREGTP3(held[0]));
                waiter.join();
                c.eq("the waiting accept, stopped", 18, waited[0]);
                c.eq("unregister request, held", 208, request(gw));

                // Counts: as many as the array holds, at most four.
                int[][] arrays = {{-9, -9}, {-9, -9, -9, -9, -9, -9}, null, {}};
                int[][] want = {{5, -32768}, {5, -32768, -1, 1, -9, -9}, null, {}};
                for (int i = 0; i < arrays.length; i++) {
                    queueHandshake(gw);
                    gw.send("send 00058000FFFF0001");
                    c.eq("count, case " + i, 0, CpicDriver.nativeZOR_CMNOREGTP("SRV1", HOST, port, arrays[i]));
                    c.eq("count's block", "SRV1", handshake(gw));
                    gw.line();
                    if (arrays[i] != null) c.eq("counts, case " + i, want[i], arrays[i]);
                }

                // SNC on (library and own name the defaults, QOP 256: the
                // default 8): a partner without SNC is refused, the id stays.
                queueHandshake(gw);
                c.eq("register with SNC", 0, CpicDriver.nativeZOR_CMREGTP3("SRV2", HOST, port, handle, null, "", 256, true));
                c.eq("SNC registration block", "SRV2", handshake(gw));
                gw.send("send " + FakeGateway.announce("CONV0002"));
                gw.line();
                byte[] id2 = ascii("KEEPTHIS");
                c.eq("SNC registration refuses a plain partner", 17, CpicDriver.nativeZOR_CMACCPTP3(id2, handle[0], 5));
                c.eq("refused accept leaves the id", "KEEPTHIS", new String(id2, StandardCharsets.US_ASCII));
                c.ok("refusal explained", CpicDriver.ZOR_CMPERR().contains("SNC"), CpicDriver.ZOR_CMPERR());
                c.ok("refused SNC accept: the CPI-C record", ConversationTest.cpicRecord(CpicDriver.ZOR_CMPERR()),
                    CpicDriver.ZOR_CMPERR());
                // The partner hears why: the deallocation carries the same
                // record (after the request to wait).
                gw.send("recv");
                byte[] told = gw.msg();
                if (told.length == 80 && (told[1] & 0xff) == 209) {
                    gw.send("recv");
                    told = gw.msg();
                }
                String record = new String(told, StandardCharsets.ISO_8859_1);
                c.ok("the partner's error record", told.length > 80 && told[1] == 11 && record.contains("*ERR*")
                    && record.contains("CPIC (TCP/IP)") && record.contains("daqcpic_mt"), record);
                gw.send("close");
                gw.line();
                CpicDriver.nativeZOR_CMUNREGTP3(handle[0]);
            }
        });
    }
}
