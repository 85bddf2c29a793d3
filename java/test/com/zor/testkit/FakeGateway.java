package com.zor.testkit;

import java.io.IOException;
import java.nio.charset.StandardCharsets;

/**
 * tests/peers/fake_gateway.py on 127.0.0.1, driven from a Java test: commands
 * may be queued ahead of the call that needs them, their answer lines read
 * after it.
 */
public final class FakeGateway extends Peer {
    public FakeGateway() throws IOException {
        super("fake_gateway.py", "serve", "4");
    }

    /**
     * Queues the gateway's side of a client set-up: it accepts, answers the
     * connect buffer with the accept bits given, and answers the set-up
     * request with the id "GWCONV01". Answer lines: ACCEPTED, MSG, SENT,
     * MSG, SENT.
     */
    public void queueSetUp(int acceptBits) throws IOException {
        send("accept");
        send("recv");
        send("answer accept=" + acceptBits);
        queueReply();
    }

    /** Queues: read the next request, answer it for "GWCONV01" without data (lines MSG, SENT). */
    public void queueReply() throws IOException {
        send("recv");
        send("send " + answer("GWCONV01", 0, new byte[0]));
    }

    /** The bytes of the next "MSG n HEX" line (empty for any other line). */
    public byte[] msg() throws IOException {
        String l = line();
        if (l == null || !l.startsWith("MSG ")) return new byte[0];
        String hex = l.substring(l.indexOf(' ', 4) + 1);
        byte[] b = new byte[hex.length() / 2];
        for (int i = 0; i < b.length; i++) b[i] = (byte) Integer.parseInt(hex.substring(2 * i, 2 * i + 2), 16);
        return b;
    }

    /**
     * A gateway answer of request 9 for conversation gwId with the CPI-C code
     * appc and data behind the 80-byte header, as hex for "send".
     */
    public static String answer(String gwId, int appc, byte[] data) {
        return message(9, gwId, appc, data);
    }

    /**
     * The gateway's announcement of conversation gwId to a registered
     * server (request 207, connection index 42), as hex for "send".
     */
    public static String announce(String gwId) {
        return message(207, gwId, 0, new byte[0]);
    }

    private static String message(int request, String gwId, int appc, byte[] data) {
        byte[] m = new byte[80 + data.length];
        m[0] = 6;
        m[1] = (byte) request;
        put32(m, 32, appc);
        System.arraycopy(gwId.getBytes(StandardCharsets.US_ASCII), 0, m, 40, 8);
        put32(m, 52, data.length == 0 ? 0 : 2);
        put32(m, 56, data.length);
        m[78] = 0;
        m[79] = 42;
        System.arraycopy(data, 0, m, 80, data.length);
        StringBuilder sb = new StringBuilder();
        for (byte x : m) sb.append(String.format("%02x", x & 0xff));
        return sb.toString();
    }

    private static void put32(byte[] m, int at, int v) {
        m[at] = (byte) (v >>> 24);
        m[at + 1] = (byte) (v >>> 16);
        m[at + 2] = (byte) (v >>> 8);
        m[at + 3] = (byte) v;
    }
}
