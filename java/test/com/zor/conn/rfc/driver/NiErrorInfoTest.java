package com.zor.conn.rfc.driver;

import com.zor.testkit.Check;
import com.zor.testkit.FakeGateway;

/**
 * The network layer's error information as Java reads it: a gateway that
 * answers the connect with a length no framed message can have makes the
 * set-up fail in the framed reader, and ZOR_CMPERR names the network
 * interface as component, with its version and the reader's detail. The
 * gateway layer marks the step it was in by its own module and system
 * call, so the reader's module is checked where NI records it (the NI
 * error tests).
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
        });
    }
}
