package com.zor.conn.rfc;

import com.zor.conn.rfc.driver.CpicDriver;
import com.zor.conn.rfc.engine.Compress;
import com.zor.i18n.cp.ConverterJNI;
import com.zor.testkit.Check;
import com.zor.testkit.FakeGateway;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;

/**
 * The child JVM of ExtremeNumbersTest, "fresh" or "live", in a directory
 * of its own (the trace levels it sets open trace files in the working
 * directory).
 */
public final class ExtremeNumbersChild {
    private static final int[] EXTREMES = {Integer.MIN_VALUE, Integer.MIN_VALUE + 1, -1, 0, Integer.MAX_VALUE};
    private static final ExecutorService WORKER = Executors.newSingleThreadExecutor(r -> {
        Thread t = new Thread(r, "export call");
        t.setDaemon(true);
        return t;
    });

    private ExtremeNumbersChild() {
    }

    /** One call of an export with the int arguments a; its result as a value Check compares. */
    interface Call {
        Object call(int[] a) throws Exception;
    }

    /**
     * An export: its int parameters' names, the values of a good call, the
     * call, and the results the documentation defines (key "param=value").
     */
    record Export(String name, String[] params, int[] good, Call call, Map<String, Object> defined) {
        Export(String name, String[] params, int[] good, Call call) {
            this(name, params, good, call, Map.of());
        }
    }

    private static Map<String, Object> defined(Object... pairs) {
        Map<String, Object> m = new HashMap<>();
        for (int i = 0; i < pairs.length; i += 2) m.put((String) pairs[i], pairs[i + 1]);
        return m;
    }

    /** Every parameter of e at every extreme value. */
    static void sweep(Check c, Export e) throws Exception {
        for (int p = 0; p < e.params.length; p++) {
            for (int v : EXTREMES) {
                int[] a = e.good.clone();
                a[p] = v;
                String key = e.params[p] + "=" + v;
                String what = e.name + "(" + key + ")";
                Future<Object> f = WORKER.submit(() -> e.call.call(a));
                Object r;
                try {
                    r = f.get(120, TimeUnit.SECONDS);
                } catch (TimeoutException t) {
                    c.ok(what + " returns", false, "still running after 120 s");
                    throw t;
                }
                System.out.println(what + " = " + r);
                if (e.defined.containsKey(key)) {
                    c.eq(what, e.defined.get(key), r);
                } else {
                    c.ok(what + " returns", true);
                }
            }
        }
    }

    static String res(int rc, int[] res) {
        return rc + "/" + res[2];
    }

    static List<Export> compression() {
        List<Export> rows = new ArrayList<>();
        int invalid = Compress.E_INVALID_HANDLE;
        int max = Integer.MAX_VALUE;
        int min = Integer.MIN_VALUE;
        // Outside 300..799 the number less 300, where it has one.
        rows.add(new Export("CsRCloseHandle", new String[] {"handle"}, new int[] {0},
            a -> Compress.CsRCloseHandle(a[0]),
            defined("handle=" + min, invalid, "handle=" + (min + 1), invalid, "handle=-1", -301, "handle=0", -300,
                "handle=" + max, max - 300)));
        int h = Compress.CsRGetHandle();
        rows.add(new Export("CsRInitCompress", new String[] {"handle", "sumlen"}, new int[] {h, 100},
            a -> Compress.CsRInitCompress(a[0], new byte[2080], a[1]),
            defined("handle=" + min, invalid, "handle=-1", invalid, "handle=0", invalid, "handle=" + max, invalid,
                "sumlen=" + min, -13, "sumlen=-1", -13, "sumlen=0", 0, "sumlen=" + max, 0)));
        byte[] plain = "extreme numbers, extreme numbers, extreme numbers".getBytes(StandardCharsets.US_ASCII);
        String array = Compress.E_ARRAY + "/0";
        rows.add(new Export("CsRCompress",
            new String[] {"handle", "sumlen", "inOff", "inLen", "outOff", "outLen", "option"},
            new int[] {h, plain.length, 0, plain.length, 0, 2080, 1}, a -> {
                int[] r = new int[3];
                return res(Compress.CsRCompress(a[0], a[1], plain, a[2], a[3], new byte[2080], a[4], a[5], a[6], r), r);
            }, defined("handle=" + min, "0/" + invalid, "handle=-1", "0/" + invalid, "handle=" + max, "0/" + invalid,
                "inOff=" + min, array, "inOff=-1", array, "inOff=" + max, array,
                "inLen=" + min, array, "inLen=-1", array, "inLen=" + max, array,
                "outOff=" + min, array, "outOff=-1", array, "outOff=" + max, array,
                "outLen=" + min, array, "outLen=-1", array, "outLen=" + max, array)));
        byte[] packed = new byte[2080];
        int[] r0 = new int[3];
        Compress.CsRCompress(h, plain.length, plain, 0, plain.length, packed, 0, 2080, 1, r0);
        int packedLength = r0[1];
        rows.add(new Export("CsRInitDecompress", new String[] {"handle"}, new int[] {h},
            a -> Compress.CsRInitDecompress(a[0], Arrays.copyOf(packed, 8)),
            defined("handle=" + min, invalid, "handle=-1", invalid, "handle=0", invalid, "handle=" + max, invalid)));
        rows.add(new Export("CsRDecompress", new String[] {"handle", "inOff", "inLen", "outLen", "option"},
            new int[] {h, 8, packedLength - 8, 4128, 0}, a -> {
                Compress.CsRInitDecompress(h, Arrays.copyOf(packed, 8));
                int[] r = new int[3];
                return res(Compress.CsRDecompress(a[0], packed, a[1], a[2], new byte[4128], a[3], a[4], r), r);
            }, defined("handle=" + min, "0/" + invalid, "handle=-1", "0/" + invalid, "handle=" + max, "0/" + invalid,
                "inOff=" + min, array, "inOff=-1", array, "inOff=" + max, array,
                "inLen=" + min, array, "inLen=-1", array, "inLen=" + max, array,
                "outLen=" + min, array, "outLen=-1", array, "outLen=" + max, array)));
        return rows;
    }

    static List<Export> conversion() {
        List<Export> rows = new ArrayList<>();
        int[] rc = new int[2];
        byte[] conv = ConverterJNI.ConvertInit("1100".toCharArray(), "4103".toCharArray(), true, rc);
        byte[] bytes = "abcdefghij".getBytes(StandardCharsets.ISO_8859_1);
        char[] chars = "abcdefghij".toCharArray();
        rows.add(new Export("CheckRequiredVersion", new String[] {"major", "minor"}, new int[] {1, 0},
            a -> ConverterJNI.CheckRequiredVersion(a[0], a[1])));
        String[] range = {"from", "to", "outFrom", "outTo"};
        int[] good = {0, 10, 0, 10};
        rows.add(new Export("ConvertXToCArrR", range, good,
            a -> ConverterJNI.ConvertXToCArrR(conv, bytes, a[0], a[1], new char[10], a[2], a[3], new int[2])));
        rows.add(new Export("ConvertCToXArrR", range, good,
            a -> ConverterJNI.ConvertCToXArrR(conv, chars, a[0], a[1], new byte[10], a[2], a[3], new int[2])));
        rows.add(new Export("ConvertXToCArr", range, good,
            a -> ConverterJNI.ConvertXToCArr(conv, bytes, a[0], a[1], new char[10], a[2], a[3])));
        rows.add(new Export("ConvertCToXArr", range, good,
            a -> ConverterJNI.ConvertCToXArr(conv, chars, a[0], a[1], new byte[10], a[2], a[3])));
        return rows;
    }

    /** The answer the gateway gives a receive, queued before the call that needs it. */
    static void queueAnswer(FakeGateway gw, String data) throws Exception {
        gw.send("recv");
        gw.send("send " + FakeGateway.answer("GWCONV01", 0, data.getBytes(StandardCharsets.US_ASCII)));
    }

    /** A client conversation set up on gw; its id, or null when the set-up was refused. */
    static byte[] setUp(FakeGateway gw, int traceLevel, int sncMode) throws Exception {
        gw.queueSetUp(32);
        byte[] id = new byte[8];
        int rc = CpicDriver.nativeZOR_CMINIT3(id, "DEST1", "lu1", "tp1", "127.0.0.1", gw.port, "I", traceLevel,
            sncMode, 0, null, null, null);
        if (rc != 0) return null;
        for (int i = 0; i < 5; i++) gw.line();
        return id;
    }

    /** The allocation of a set-up conversation id on gw; CMALLC's code. */
    static int allocate(FakeGateway gw, byte[] id) throws Exception {
        gw.queueReply();
        int rc = CpicDriver.nativeCMALLC(id);
        gw.line();
        gw.line();
        return rc;
    }

    /** A client conversation set up and allocated on gw; its id. */
    static byte[] conversation(Check c, FakeGateway gw, int traceLevel, int sncMode) throws Exception {
        byte[] id = setUp(gw, traceLevel, sncMode);
        if (id != null) c.eq("allocate", 0, allocate(gw, id));
        return id;
    }

    static List<Export> conversations(Check c, FakeGateway gw, byte[] id) {
        List<Export> rows = new ArrayList<>();
        int min = Integer.MIN_VALUE;
        int max = Integer.MAX_VALUE;
        String traceFile = "cpic.trc";
        // The set-up: every number but an SNC mode of 1 sets up a plain
        // conversation on a gateway of its own; with SNC the library
        // cannot load and nothing is connected.
        rows.add(new Export("nativeZOR_CMINIT3", new String[] {"traceLevel", "sncMode"}, new int[] {0, 0}, a -> {
            try (FakeGateway own = new FakeGateway()) {
                byte[] other = conversation(c, own, a[0], a[1]);
                return other == null ? "refused" : "allocated " + CpicDriver.nativeCMDEAL(other);
            }
        }));
        rows.add(new Export("nativeZOR_CMINIT3 with SNC", new String[] {"sncQop"}, new int[] {3},
            a -> CpicDriver.nativeZOR_CMINIT3(new byte[8], "DEST1", "lu1", "tp1", "127.0.0.1", gw.port, "I", 0, 1,
                a[0], "", "p:partner@ZOR.TEST", "/nonexistent/libgss.so") != 0));
        // Each length the layer takes goes out with the next receive.
        byte[] data = new byte[100];
        rows.add(new Export("nativeCMSEND", new String[] {"length"}, new int[] {10},
            a -> CpicDriver.nativeCMSEND(id, data, a[0]),
            defined("length=" + min, 19, "length=" + (min + 1), 19, "length=-1", 19, "length=0", 0,
                "length=" + max, 19)));
        // Every time-out receives the answer queued before it.
        rows.add(new Export("nativeCpic_coxread", new String[] {"timeoutMs"}, new int[] {0}, a -> {
            queueAnswer(gw, "abc");
            int rc = CpicDriver.nativeCpic_coxread(id, a[0], new byte[100], new int[3]);
            gw.line();
            gw.line();
            return rc;
        }, defined("timeoutMs=" + min, 0, "timeoutMs=" + (min + 1), 0, "timeoutMs=-1", 0, "timeoutMs=0", 0,
            "timeoutMs=" + max, 0)));
        // Lengths the layer refuses (19) read nothing and send nothing.
        rows.add(new Export("nativeRflushCMRCV", new String[] {"requestedLength"}, new int[] {0}, a -> {
            boolean taken = a[0] >= 0 && a[0] <= 32000;
            if (taken) queueAnswer(gw, "");
            int rc = CpicDriver.nativeRflushCMRCV(id, new byte[100], a[0], new int[3]);
            if (taken) {
                gw.line();
                gw.line();
            }
            return rc;
        }, defined("requestedLength=" + min, 19, "requestedLength=" + (min + 1), 19, "requestedLength=-1", 19,
            "requestedLength=0", 0, "requestedLength=" + max, 19)));
        // Nothing to cancel, whatever the type.
        rows.add(new Export("nativeZOR_CMCANCEL", new String[] {"cancelType"}, new int[] {0},
            a -> CpicDriver.nativeZOR_CMCANCEL(id, a[0])));
        // Lifetimes outside 0..86400 s: -8, the lifetime kept.
        Map<String, Object> lifetimes = defined("seconds=" + min, -8, "seconds=" + (min + 1), -8, "seconds=-1", -8,
            "seconds=0", 0, "seconds=" + max, -8);
        rows.add(new Export("nativeSetDNSCacheTTL", new String[] {"seconds"}, new int[] {86400},
            a -> CpicDriver.nativeSetDNSCacheTTL(a[0]), lifetimes));
        rows.add(new Export("nativeSetDNSNegativeCacheTTL", new String[] {"seconds"}, new int[] {600},
            a -> CpicDriver.nativeSetDNSNegativeCacheTTL(a[0]), lifetimes));
        rows.add(new Export("nativeSetCpicTrace", new String[] {"level"}, new int[] {0},
            a -> CpicDriver.nativeSetCpicTrace(a[0], traceFile)));
        rows.add(new Export("nativeChangeCpicTraceLevel", new String[] {"level"}, new int[] {0},
            a -> CpicDriver.nativeChangeCpicTraceLevel(a[0])));
        // A connect time-out the layer takes bounds the next set-up: -1
        // waits without limit, a refused one leaves 60 s in force. Under
        // 0 ms each answer of the set-up must be there at the first look,
        // so where it fails (if at all) depends on the machine's timing.
        String allocated = ", set-up allocated 0, deallocated 0";
        rows.add(new Export("nativeZOR_CMCONNECTTIMEOUT", new String[] {"timeoutMs"}, new int[] {60000}, a -> {
            int rc = CpicDriver.nativeZOR_CMCONNECTTIMEOUT(a[0]);
            try (FakeGateway own = new FakeGateway()) {
                byte[] other = setUp(own, 0, 0);
                String then = other == null ? "refused"
                    : "allocated " + allocate(own, other) + ", deallocated " + CpicDriver.nativeCMDEAL(other);
                CpicDriver.nativeZOR_CMCONNECTTIMEOUT(60000);
                return rc + ", set-up " + then;
            }
        }, defined("timeoutMs=" + min, 20 + allocated, "timeoutMs=" + (min + 1), 20 + allocated,
            "timeoutMs=-1", 0 + allocated, "timeoutMs=" + max, 0 + allocated)));
        rows.add(new Export("nativeZOR_CMSETPING", new String[] {"active", "withReply", "periodSeconds", "timeout"},
            new int[] {0, 0, 60, 10}, a -> CpicDriver.nativeZOR_CMSETPING(a[0], a[1], a[2], a[3]),
            defined("periodSeconds=" + min, 19, "periodSeconds=-1", 19, "periodSeconds=0", 19,
                "periodSeconds=" + max, 19, "timeout=" + min, 19, "timeout=-1", 19)));
        rows.add(new Export("nativeZOR_CMMAXCONV", new String[] {"maxConversations"}, new int[] {0},
            a -> CpicDriver.nativeZOR_CMMAXCONV(a[0])));
        rows.add(new Export("nativeLaunchZorGui", new String[] {"reserved"}, new int[] {0},
            a -> Arrays.toString(CpicDriver.nativeLaunchZorGui("conn", "rfc", "sys", a[0]))));
        // Unknown registrations: refused at once, whatever the wait.
        rows.add(new Export("nativeZOR_CMACCPTP3", new String[] {"handle", "timeout"}, new int[] {77777, 0},
            a -> CpicDriver.nativeZOR_CMACCPTP3(new byte[8], a[0], a[1])));
        rows.add(new Export("nativeZOR_CMUNREGTP3", new String[] {"handle"}, new int[] {77777},
            a -> CpicDriver.nativeZOR_CMUNREGTP3(a[0])));
        // Last: a keep-alive check sends a ping the gateway never reads.
        rows.add(new Export("nativeZOR_CMKEEPALIVE", new String[] {"timeout"}, new int[] {1000},
            a -> CpicDriver.nativeZOR_CMKEEPALIVE(id, a[0])));
        return rows;
    }

    /** Registers program SRV1 at gw; the registration handle, or -1. */
    static int register(FakeGateway gw, String myName, int sncQop, boolean snc) throws Exception {
        gw.send("accept");
        gw.send("recv");
        gw.send("answer");
        gw.send("recv");
        int[] handle = {-1};
        if (CpicDriver.nativeZOR_CMREGTP3("SRV1", "127.0.0.1", gw.port, handle, myName, "", sncQop, snc) != 0) {
            return -1;
        }
        for (int i = 0; i < 4; i++) gw.line();
        return handle[0];
    }

    static List<Export> registrations(FakeGateway gw, int handle) {
        List<Export> rows = new ArrayList<>();
        // The quality's low byte, 8 for 0, on a registration of its own.
        rows.add(new Export("nativeZOR_CMREGTP3", new String[] {"sncQop"}, new int[] {3}, a -> {
            try (FakeGateway own = new FakeGateway()) {
                int h = register(own, null, a[0], true);
                return h < 0 ? "refused" : "registered " + CpicDriver.nativeZOR_CMUNREGTP3(h);
            }
        }));
        // The registration's announced conversation (or the wake-up that
        // adds it to the set) waits unread: every listen returns at once.
        rows.add(new Export("nativeZOR_CMLISTEN", new String[] {"timeout"}, new int[] {5000},
            a -> CpicDriver.nativeZOR_CMLISTEN(a[0]),
            defined("timeout=" + Integer.MIN_VALUE, 0, "timeout=" + (Integer.MIN_VALUE + 1), 0, "timeout=-1", 0,
                "timeout=0", 0, "timeout=" + Integer.MAX_VALUE, 0)));
        // An accept on the live registration with a conversation announced
        // (the first takes the one the listens saw), then its end.
        rows.add(new Export("nativeZOR_CMACCPTP3 on a registration", new String[] {"timeout"}, new int[] {5000},
            a -> {
                gw.send("send " + FakeGateway.announce("CONV0002"));
                gw.line();
                byte[] id = new byte[8];
                int rc = CpicDriver.nativeZOR_CMACCPTP3(id, handle, a[0]);
                return rc == 0 ? "accepted " + CpicDriver.nativeCMDEAL(id) : rc;
            }));
        return rows;
    }

    /**
     * The process settings and the calls on registrations, in a process
     * that has set up nothing yet: no INIT, no conversation table, no
     * network layer, no select set.
     */
    static List<Export> fresh() {
        List<Export> rows = new ArrayList<>();
        rows.add(new Export("nativeZOR_CMMAXCONV", new String[] {"maxConversations"}, new int[] {200},
            a -> CpicDriver.nativeZOR_CMMAXCONV(a[0])));
        rows.add(new Export("nativeZOR_CMCONNECTTIMEOUT", new String[] {"timeoutMs"}, new int[] {60000},
            a -> CpicDriver.nativeZOR_CMCONNECTTIMEOUT(a[0])));
        rows.add(new Export("nativeZOR_CMSETPING", new String[] {"active", "withReply", "periodSeconds", "timeout"},
            new int[] {0, 0, 60, 10}, a -> CpicDriver.nativeZOR_CMSETPING(a[0], a[1], a[2], a[3])));
        rows.add(new Export("nativeSetDNSCacheTTL", new String[] {"seconds"}, new int[] {86400},
            a -> CpicDriver.nativeSetDNSCacheTTL(a[0])));
        rows.add(new Export("nativeSetDNSNegativeCacheTTL", new String[] {"seconds"}, new int[] {600},
            a -> CpicDriver.nativeSetDNSNegativeCacheTTL(a[0])));
        rows.add(new Export("nativeZOR_CMUNREGTP3", new String[] {"handle"}, new int[] {77777},
            a -> CpicDriver.nativeZOR_CMUNREGTP3(a[0])));
        rows.add(new Export("nativeZOR_CMACCPTP3", new String[] {"handle", "timeout"}, new int[] {77777, 0},
            a -> CpicDriver.nativeZOR_CMACCPTP3(new byte[8], a[0], a[1])));
        rows.add(new Export("nativeChangeCpicTraceLevel", new String[] {"level"}, new int[] {0},
            a -> CpicDriver.nativeChangeCpicTraceLevel(a[0])));
        rows.add(new Export("nativeSetCpicTrace", new String[] {"level"}, new int[] {0},
            a -> CpicDriver.nativeSetCpicTrace(a[0], "cpic.trc")));
        return rows;
    }

    public static void main(String[] args) {
        if (args.length > 0 && args[0].equals("fresh")) {
            Check.run("ExtremeNumbersChild fresh", c -> {
                for (Export e : fresh()) sweep(c, e);
            });
            return;
        }
        Check.run("ExtremeNumbersChild", c -> {
            for (Export e : compression()) sweep(c, e);
            for (Export e : conversion()) sweep(c, e);
            c.eq("INIT", 0, CpicDriver.INIT());
            // Registrations first: the set-ups with SNC below leave SNC
            // unusable in this process.
            try (FakeGateway rg = new FakeGateway()) {
                int h = register(rg, null, 0, false);
                c.ok("registration", h >= 0, CpicDriver.ZOR_CMPERR());
                // Ready to accept: the registration joins the set (or a
                // wake-up that adds it waits); then a conversation is
                // announced on it.
                rg.send("recv");
                c.eq("accept, no wait", 0, CpicDriver.nativeZOR_CMACCPTP3(new byte[8], h, -2));
                rg.line();
                rg.send("send " + FakeGateway.announce("CONV0001"));
                rg.line();
                for (Export e : registrations(rg, h)) sweep(c, e);
                c.eq("unregister", 0, CpicDriver.nativeZOR_CMUNREGTP3(h));
            }
            try (FakeGateway gw = new FakeGateway()) {
                byte[] id = conversation(c, gw, 0, 0);
                c.ok("conversation", id != null, CpicDriver.ZOR_CMPERR());
                for (Export e : conversations(c, gw, id)) sweep(c, e);
                CpicDriver.nativeCMDEAL(id);
            }
        });
    }
}
