package com.zor.bench;

import com.zor.conn.rfc.driver.CpicDriver;
import com.zor.testkit.Peer;

import java.io.DataInputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.net.Socket;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * Resident memory per open conversation: n conversations through the
 * CpicDriver exports (set-up, allocate, one 80-byte send and the receive
 * that carries it back), all left open, beside n plain Java sockets that
 * each made the same connect handshake and one framed 80-byte exchange, all
 * against tests/peers/echo_gateway.py. Not a test; run by hand from a
 * release tree with a fixed, pre-touched heap, so that the heap's own pages
 * do not count:
 *
 *   ZOR_SRC=. java -Xms128m -Xmx128m -XX:+AlwaysPreTouch -Djava.library.path=build/rel \
 *       -cp build/rel/java/classes com.zor.bench.ConvMemBench [n]
 *
 * Figures are the growth of the process's resident set (VmRSS) while the n
 * were opened, divided by n, after a warm-up round of each kind.
 */
public final class ConvMemBench {
    static final int DATA = 80;
    static final int SEND = 203;

    private ConvMemBench() {
    }

    static long rssKb() throws IOException {
        for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
            if (line.startsWith("VmRSS:")) return Long.parseLong(line.replaceAll("[^0-9]", ""));
        }
        throw new IOException("no VmRSS");
    }

    static long settledRssKb() throws IOException {
        System.gc();
        return rssKb();
    }

    /** One conversation through the exports, left open; its id. */
    static byte[] openConversation(String port) {
        byte[] id = new byte[8];
        byte[] data = new byte[DATA], in = new byte[DATA];
        int[] res = new int[3];
        int rc = CpicDriver.nativeZOR_CMINIT3(id, "BENCH", "lu1", "tp1", "127.0.0.1", port, "I", 0, 0, 0, null,
                null, null);
        if (rc == 0) rc = CpicDriver.nativeCMALLC(id);
        if (rc == 0) rc = CpicDriver.nativeCMSEND(id, data, DATA);
        if (rc == 0) rc = CpicDriver.nativeCpic_coxread(id, 0, in, res);
        if (rc != 0 || res[2] != DATA) throw new IllegalStateException("conversation: " + rc + "/" + res[2]);
        return id;
    }

    static void frame(OutputStream out, byte[] msg) throws IOException {
        out.write(ByteBuffer.allocate(4 + msg.length).putInt(msg.length).put(msg).array());
        out.flush();
    }

    static byte[] readFrame(DataInputStream in) throws IOException {
        byte[] b = new byte[in.readInt()];
        in.readFully(b);
        return b;
    }

    /** A plain socket with the connect handshake and one framed 80-byte exchange, left open. */
    static Socket openPlain(int port) throws IOException {
        Socket s = new Socket("127.0.0.1", port);
        s.setTcpNoDelay(true);
        OutputStream out = s.getOutputStream();
        DataInputStream in = new DataInputStream(s.getInputStream());
        byte[] connect = new byte[64];
        connect[0] = 2;
        frame(out, connect);
        readFrame(in);
        // A ZOR_SEND request asking for an answer: header, data, an 8-byte trailer.
        byte[] req = new byte[80 + DATA + 8];
        req[0] = 6;
        req[1] = (byte) SEND;
        req[27] = 8;
        req[30] = 0x05;
        System.arraycopy("        ".getBytes(StandardCharsets.US_ASCII), 0, req, 40, 8);
        frame(out, req);
        if (readFrame(in).length != 80 + DATA) throw new IOException("plain exchange");
        return s;
    }

    public static void main(String[] args) throws Exception {
        int n = args.length > 0 ? Integer.parseInt(args[0]) : 500;
        if (CpicDriver.INIT() != 0) throw new IllegalStateException("INIT");
        CpicDriver.nativeZOR_CMMAXCONV(n + 16);
        try (Peer gw = new Peer("echo_gateway.py")) {
            int port = Integer.parseInt(gw.port);
            // Warm-up: the classes, the JIT and the tables of both kinds.
            for (int i = 0; i < 8; i++) {
                CpicDriver.nativeCMDEAL(openConversation(gw.port));
                openPlain(port).close();
            }
            long r0 = settledRssKb();
            List<Socket> plain = new ArrayList<>();
            for (int i = 0; i < n; i++) plain.add(openPlain(port));
            long r1 = settledRssKb();
            for (Socket s : plain) s.close();
            plain.clear();
            long r2 = settledRssKb();
            List<byte[]> ids = new ArrayList<>();
            for (int i = 0; i < n; i++) ids.add(openConversation(gw.port));
            long r3 = settledRssKb();
            for (byte[] id : ids) CpicDriver.nativeCMDEAL(id);
            System.out.printf("%d open, each after one %d-byte exchange:%n", n, DATA);
            System.out.printf("conversations (CpicDriver)  %6.1f KB each%n", (r3 - r2) / (double) n);
            System.out.printf("plain Java sockets (peer)   %6.1f KB each%n", (r1 - r0) / (double) n);
        }
    }
}
