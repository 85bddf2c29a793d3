package com.zor.testkit;

import java.io.IOException;

/**
 * tests/peers/fake_lgserver.py, the self-answering message server of the
 * logon-group tests, driven line by line from a Java test.
 */
public final class FakeLgServer extends Peer {
    public FakeLgServer() throws IOException {
        super("fake_lgserver.py", "serve");
    }

    /** One command that must answer "OK". */
    public void ok(String line) throws IOException {
        String r = does(line);
        if (!"OK".equals(r)) throw new IOException(line + " -> " + r);
    }
}
