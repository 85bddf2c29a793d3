package com.zor.conn.rfc.driver;

import com.zor.testkit.ExitLinger;
import com.zor.testkit.FakeGateway;
import java.io.IOException;
import java.io.InputStream;
import java.io.UncheckedIOException;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CompletableFuture;

/**
 * Runs in a child JVM of ExitWaitTest: threads wait in every export that
 * can wait (a listen without time-out, an accept without limit, a blocking
 * receive, a set-up the gateway leaves unanswered, a message-server
 * look-up), each known to be inside by what its peer or the trace saw,
 * and others keep entering short calls; then the JVM exits. Prints
 * "WAITING" before the exit, and "RETURNED name rc" for a call that was
 * not inside any more.
 */
public final class ExitWaitChild {
    private static final String HOST = "127.0.0.1";
    private static final int LINGER_MS = 500;

    private ExitWaitChild() {
    }

    private interface Call {
        int run() throws Exception;
    }

    private static final List<Thread> waiters = new ArrayList<>();
    private static final List<String> returned = new ArrayList<>();

    private static void inside(String name, Call call) {
        Thread t = new Thread(() -> {
            try {
                int rc = call.run();
                synchronized (returned) {
                    returned.add(name + " " + rc);
                }
            } catch (Exception e) {
                synchronized (returned) {
                    returned.add(name + " " + e);
                }
            }
        }, name);
        t.setDaemon(true);
        t.start();
        waiters.add(t);
    }

    /** A registration of program SRV1: its handle. */
    private static int register(FakeGateway gw) throws IOException {
        gw.send("accept");
        gw.send("recv");
        gw.send("answer");
        gw.send("recv");
        int[] handle = {-1};
        int rc = CpicDriver.nativeZOR_CMREGTP3("SRV1", HOST, gw.port, handle, null, null, 0, false);
        if (rc != 0) throw new IOException("register: " + rc);
        for (int i = 0; i < 4; i++) gw.line();
        return handle[0];
    }

    /** Waits until the trace holds text: the call is past its last line before the wait. */
    private static void traced(Path trace, String text) throws Exception {
        long end = System.nanoTime() + 60_000_000_000L;
        while (!(Files.exists(trace) && new String(Files.readAllBytes(trace), StandardCharsets.ISO_8859_1).contains(text))) {
            if (System.nanoTime() > end) throw new IOException("no \"" + text + "\" in the trace");
            Thread.sleep(5);
        }
    }

    public static void main(String[] args) throws Exception {
        // Before the product library loads: its unload must run first.
        ExitLinger.arm(LINGER_MS);
        if (CpicDriver.INIT() != 0) throw new IOException("INIT");
        Path trace = Path.of("exitwait.trc").toAbsolutePath();
        CpicDriver.nativeSetCpicTrace(2, trace.toString());
        CpicDriver.nativeZOR_CMCONNECTTIMEOUT(600_000);

        // The gateways start side by side: each is a process of its own.
        List<CompletableFuture<FakeGateway>> starting = new ArrayList<>();
        for (int i = 0; i < 4; i++) {
            starting.add(CompletableFuture.supplyAsync(() -> {
                try {
                    return new FakeGateway();
                } catch (IOException e) {
                    throw new UncheckedIOException(e);
                }
            }));
        }

        // A listen without time-out on the registrations' select set.
        FakeGateway listenGw = starting.get(0).get();
        register(listenGw);
        inside("listen", () -> CpicDriver.nativeZOR_CMLISTEN(-1));
        traced(trace, "ZOR_CMLISTEN: timeout = -1");

        // An accept without limit: the gateway saw its request.
        FakeGateway acceptGw = starting.get(1).get();
        int h = register(acceptGw);
        inside("accept", () -> CpicDriver.nativeZOR_CMACCPTP3(new byte[8], h, -1));
        acceptGw.send("recv");
        acceptGw.msg();

        // A blocking receive: the gateway saw its request.
        FakeGateway rcvGw = starting.get(2).get();
        rcvGw.queueSetUp(32);
        byte[] id = new byte[8];
        if (CpicDriver.nativeZOR_CMINIT3(id, "DEST1", "lu1", "tp1", HOST, rcvGw.port, "I", 0, 0, 0, null, null,
            null) != 0) throw new IOException("init");
        for (int i = 0; i < 5; i++) rcvGw.line();
        inside("receive", () -> CpicDriver.nativeCpic_coxread(id, 0, new byte[4096], new int[3]));
        rcvGw.send("recv");
        rcvGw.msg();

        // A set-up whose request the gateway leaves unanswered.
        FakeGateway setUpGw = starting.get(3).get();
        setUpGw.send("accept");
        setUpGw.send("recv");
        setUpGw.send("answer accept=32");
        setUpGw.send("recv");
        inside("set-up", () -> CpicDriver.nativeZOR_CMINIT3(new byte[8], "DEST1", "lu1", "tp1", HOST,
            setUpGw.port, "I", 0, 0, 0, null, null, null));
        for (int i = 0; i < 3; i++) setUpGw.line();
        setUpGw.msg();

        // A logon-group look-up at a message server that never answers.
        ServerSocket ms = new ServerSocket(0, 1, InetAddress.getByName(HOST));
        inside("look-up", () -> LG.nativeGet_MS("GROUP1", HOST, Integer.toString(ms.getLocalPort()),
            new byte[100], new int[1]));
        Socket asked = ms.accept();
        InputStream in = asked.getInputStream();
        if (in.read() < 0) throw new IOException("look-up: nothing asked");

        // Calls that keep entering while the process ends.
        for (int i = 0; i < 2; i++) {
            Thread t = new Thread(() -> {
                for (;;) {
                    CpicDriver.ZOR_CMPERR();
                    CpicDriver.nativeGetCpicTrace();
                    CpicDriver.nativeGetDNSCacheTTL();
                }
            });
            t.setDaemon(true);
            t.start();
        }

        synchronized (returned) {
            for (String r : returned) System.out.println("RETURNED " + r);
        }
        System.out.println("WAITING " + waiters.size());
        System.out.flush();
        System.exit(0);
    }
}
