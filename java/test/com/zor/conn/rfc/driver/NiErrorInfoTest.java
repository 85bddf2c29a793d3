package com.zor.conn.rfc.driver;

import com.zor.testkit.Check;
import com.zor.testkit.FakeGateway;

import java.net.InetSocketAddress;
import java.net.Socket;

/**
 * The network layer's error information as Java reads it: a gateway that
 * answers the connect with a length no framed message can have makes the
 * set-up fail in the framed reader, and ZOR_CMPERR names the network
 * interface as component, with its version and the reader's detail. The
 * gateway layer marks the step it was in by its own module and system
 * call there. A receive on a standing conversation and a logon-group
 * look-up whose message server refuses the connect pass NI's record on
 * as NI made it.
 */
public final class NiErrorInfoTest {
    private NiErrorInfoTest() {
    }

    public static void main(String[] args) {
        Check.run("NiErrorInfoTest", c -> {
            c.eq("INIT", 0, CpicDriver.INIT());
            c.eq("connect time-out", 0, CpicDriver.nativeZOR_CMCONNECTTIMEOUT(5000));
            try (FakeGateway gw = new FakeGateway()) {
                gw.send("accept");
                gw.send("recv");
                gw.send("raw 80000000");
                int rc = CpicDriver.nativeZOR_CMINIT3(new byte[8], "DEST1", "lu1", "tp1", "127.0.0.1", gw.port,
                    "I", 0, 0, 0, null, null, null);
                c.ok("set-up refused", rc != 0, rc);
                String err = CpicDriver.ZOR_CMPERR();
                c.ok("component", err.matches("(?s).*COMPONENT\\s+NI \\(network interface\\)\\s.*"), err);
                c.ok("version", err.matches("(?s).*VERSION\\s+40\\s.*"), err);
                c.ok("detail", err.contains("invalid data (0x80000000); probably RAW_IO"), err);
            }
            // On a conversation that stands, a receive meets the same
            // length: the conversation layer passes the framed reader's
            // record on as it is, with the reader's module.
            try (FakeGateway gw = new FakeGateway()) {
                gw.queueSetUp(32);
                byte[] id = new byte[8];
                c.eq("set-up", 0, CpicDriver.nativeZOR_CMINIT3(id, "DEST1", "lu1", "tp1", "127.0.0.1", gw.port,
                    "I", 0, 0, 0, null, null, null));
                gw.send("recv");
                gw.send("raw 80000000");
                int rc = CpicDriver.nativeRflushCMRCV(id, new byte[5], 5, new int[3]);
                c.eq("receive refused", 20, rc);
                String err = CpicDriver.ZOR_CMPERR();
                c.ok("receive: component", err.matches("(?s).*COMPONENT\\s+NI \\(network interface\\)\\s.*"), err);
                c.ok("receive: version", err.matches("(?s).*VERSION\\s+40\\s.*"), err);
                c.ok("receive: module", err.matches("(?s).*MODULE\\s+nixxi\\s.*"), err);
                c.ok("receive: detail", err.contains("NiIRead: invalid data (0x80000000); probably RAW_IO"), err);
            }
            // A socket bound but not listening holds its port and refuses
            // every connect to it.
            try (Socket held = new Socket()) {
                held.bind(new InetSocketAddress("127.0.0.1", 0));
                byte[] addr = new byte[100];
                int[] port = {-1};
                int rc = LG.nativeGet_MS("ANY", "127.0.0.1", Integer.toString(held.getLocalPort()), addr, port);
                c.eq("look-up refused", LG.MS_LAYER, rc);
                String err = CpicDriver.ZOR_CMPERR();
                c.ok("refused: component", err.matches("(?s).*COMPONENT\\s+NI \\(network interface\\)\\s.*"), err);
                c.ok("refused: version", err.matches("(?s).*VERSION\\s+40\\s.*"), err);
                c.ok("refused: code", err.matches("(?s).*RC\\s+-10\\s.*"), err);
                c.ok("refused: system call", err.matches("(?s).*SYSTEM CALL\\s+connect\\s.*"), err);
            }
        });
    }
}
