package com.zor.conn.rfc.driver;

import com.zor.testkit.Check;
import com.zor.testkit.FakeLgServer;

import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/** The LG natives in a real JVM against the self-answering fake message server. */
public final class LgTest {
    static String cString(byte[] b) {
        int n = 0;
        while (n < b.length && b[n] != 0) n++;
        return new String(b, 0, n, StandardCharsets.UTF_8);
    }

    static boolean zeroFrom(byte[] b, int from) {
        for (int i = from; i < b.length; i++) if (b[i] != 0) return false;
        return true;
    }

    /**
     * Eight Java threads look up one weighted round-robin group at once. Its
     * servers a, b and down have 4, 2 and 1 dialog processes, so from 10000000
     * each choice lowers them by 2500, 5000 and 10000: every seven lookups a
     * comes four times, b twice and down (inactive, but listed) once, in
     * whatever order the threads arrive. A process without message types with
     * 100 dialog processes would win almost every choice if it were taken.
     */
    static void eightThreads(Check c, FakeLgServer ms, String host) throws Exception {
        ms.ok("clear");
        ms.ok("group WRR 2 10.0.0.1 3200 753 1 202 3600 1000");
        String[][] servers = {
            {"proc", "10.7.0.9", "3309", "0", "1", "100"},
            {"a", "10.7.0.1", "3301", "1", "1", "4"},
            {"down", "10.7.0.2", "3302", "1", "2", "1"},
            {"b", "10.7.0.3", "3303", "1", "1", "2"},
        };
        for (String[] v : servers) {
            ms.ok("server " + v[0] + " h" + v[0] + " z" + v[0] + " " + v[1] + " " + v[2] + " " + v[3]
                    + " 00000000 " + v[4]);
            ms.ok("ints " + v[0] + " 0 0 0 0 0 0 0 0 -2147483648 " + v[5]);
        }
        final int threads = 8, rounds = 7;
        java.util.concurrent.ConcurrentHashMap<String, Integer> seen = new java.util.concurrent.ConcurrentHashMap<>();
        java.util.concurrent.CountDownLatch start = new java.util.concurrent.CountDownLatch(threads);
        Thread[] t = new Thread[threads];
        for (int i = 0; i < threads; i++) {
            t[i] = new Thread(() -> {
                start.countDown();
                try {
                    start.await();
                } catch (InterruptedException e) {
                    return;
                }
                for (int r = 0; r < rounds; r++) {
                    byte[] addr = new byte[100];
                    int[] port = {-1};
                    int rc = LG.nativeGet_MS("WRR", host, ms.port, addr, port);
                    seen.merge(rc == 0 ? cString(addr) + ":" + port[0] : "rc " + rc, 1, Integer::sum);
                }
            });
            t[i].start();
        }
        for (Thread th : t) th.join();
        c.eq("eight threads choose by weight",
                new java.util.TreeMap<>(java.util.Map.of("10.7.0.1:3301", 32, "10.7.0.3:3303", 16,
                        "10.7.0.2:3302", 8)),
                new java.util.TreeMap<>(seen));
    }

    /**
     * The time-out (10 s, set by the exports) bounds each wait for an answer,
     * not the look-up: a message server that answers every request 1.6 s
     * late serves the group PUBLIC of three servers (group record, client
     * list and two storage reads per server: eight answers, 12.8 s) with the
     * best-quality server; a silent one ends the look-up after one time-out.
     */
    static void lateAndSilent(Check c, FakeLgServer ms, String host) throws Exception {
        ms.ok("clear");
        ms.ok("group PUBLIC 2 10.5.0.70 3270 753 1 0 3600 100");
        String[][] servers = {{"pa", "10.5.0.71", "100"}, {"pb", "10.5.0.72", "300"}, {"pc", "10.5.0.73", "200"}};
        for (String[] v : servers) {
            ms.ok("server " + v[0] + " h" + v[0] + " z" + v[0] + " " + v[1] + " 3271");
            ms.ok("ints " + v[0] + " 0 0 0 0 0 " + v[2] + " 0 0 -2147483648 0");
        }
        byte[] addr = new byte[100];
        int[] port = {-1};
        ms.ok("delay 1600");
        long start = System.nanoTime();
        int rc = LG.nativeGet_MS("PUBLIC", host, ms.port, addr, port);
        long took = (System.nanoTime() - start) / 1_000_000;
        c.eq("late server: rc", 0, rc);
        c.eq("late server: best quality", "10.5.0.72", cString(addr));
        c.eq("late server: port", 3271, port[0]);
        c.ok("late server: longer than one time-out", took > 10000, took + " ms");

        ms.ok("delay 0");
        ms.ok("silent all");
        ms.ok("group QUIET 2 10.5.0.80 3280 753 1 0 3600 100");
        start = System.nanoTime();
        rc = LG.nativeGet_MS("QUIET", host, ms.port, addr, port);
        took = (System.nanoTime() - start) / 1_000_000;
        String err = CpicDriver.ZOR_CMPERR();
        // The group read reports its failure as the message-server layer's,
        // whose report holds that layer's code: no message within the wait.
        c.eq("silent server: rc", LG.MS_LAYER, rc);
        c.ok("silent server: no message", err.matches("(?s).*COMPONENT\\s+MS\\b.*RC\\s+-2\\s.*"), err);
        c.ok("silent server: after one time-out", took >= 10000 && took < 20000, took + " ms");
    }

    /**
     * The answer to the SNC-name question about the better server comes after
     * the question gave up (the export waits 10 s): it is not taken for the
     * other server's question, so the address comes with that server's own
     * SNC name, in this look-up and in the next one, from the cache.
     */
    static void lateSncAnswer(Check c, FakeLgServer ms, String host) throws Exception {
        ms.ok("clear");
        ms.ok("group PAIR 2 10.5.0.90 3290 753 1 0 3600 100");
        String[][] servers = {{"s1", "10.5.0.91", "3291", "300", "p:CN=one"},
                              {"s2", "10.5.0.92", "3292", "100", "p:CN=two"}};
        java.util.Map<String, String> own = new java.util.HashMap<>();
        for (String[] v : servers) {
            ms.ok("server " + v[0] + " h" + v[0] + " z" + v[0] + " " + v[1] + " " + v[2]);
            ms.ok("ints " + v[0] + " 0 0 0 0 0 " + v[3] + " 0 0 -2147483648 0");
            ms.ok("snc " + v[1] + " " + v[2] + " " + v[4]);
            own.put(v[1] + ":" + v[2], v[4]);
        }
        ms.ok("late snc 10.5.0.91:3291 11500");
        for (String look : new String[] {"late answer", "next look-up"}) {
            byte[] addr = new byte[100];
            byte[] snc = new byte[256];
            int[] port = {-1};
            int rc = LG.nativeGet_MS_SNC("PAIR", host, ms.port, null, snc, addr, port);
            String at = cString(addr) + ":" + port[0];
            String name = cString(snc);
            c.eq(look + ": rc", 0, rc);
            c.ok(look + ": a server of the group", own.containsKey(at), at);
            c.ok(look + ": its own SNC name or none", name.isEmpty() || name.equals(own.get(at)),
                    at + " " + name);
        }
    }

    public static void main(String[] args) {
        Check.run("LgTest", c -> {
            try (FakeLgServer ms = new FakeLgServer()) {
                String host = "127.0.0.1";
                // Groups are listed in the order they were stored.
                ms.ok("group FIRST 4 ::ffff:10.5.0.1 40000 753 0 0 0 0");
                ms.ok("group SECOND 2 10.5.0.2 3202 753 0 0 0 0");

                byte[] addr = new byte[100];
                Arrays.fill(addr, (byte) 0x55);
                int[] port = {-1};
                c.eq("get_ms rc", 0, LG.nativeGet_MS("SECOND", host, ms.port, addr, port));
                c.eq("get_ms addr", "10.5.0.2", cString(addr));
                c.ok("get_ms zero filled", zeroFrom(addr, 8));
                c.eq("get_ms port", 3202, port[0]);

                for (String any : new String[] {"ANY", "any"}) {
                    port[0] = -1;
                    c.eq(any + " rc", 0, LG.nativeGet_MS(any, host, ms.port, addr, port));
                    c.eq(any + " first group", "10.5.0.1", cString(addr));
                    c.eq(any + " port above 32767", 40000, port[0]);
                }
                for (String notAny : new String[] {"Any", "ANYX", "aNY", "AN"}) {
                    c.eq(notAny + " is a name", LG.GROUP_NOT_FOUND,
                            LG.nativeGet_MS(notAny, host, ms.port, addr, port));
                }

                // SNC names: exactly the name's bytes, an empty one copies
                // nothing. A name stored as UTF-8 keeps its bytes; one that is
                // not UTF-8 arrives as valid text (read as ISO 8859-1).
                byte[] snc = new byte[256];
                String[][] sncNames = {
                    {"p:CN=S%C3%A9rver", "p:CN=S\u00e9rver"},
                    {"p:CN=%F0%9D%84%9E", "p:CN=\ud834\udd1e"},
                    {"p:CN=S%E9rver", "p:CN=S\u00e9rver"},
                };
                for (String[] v : sncNames) {
                    ms.ok("snc 10.5.0.2 3202 " + v[0]);
                    Arrays.fill(snc, (byte) 0x55);
                    c.eq("snc rc " + v[0], 0,
                            LG.nativeGet_MS_SNC("SECOND", host, ms.port, "unused", snc, addr, port));
                    byte[] want = v[1].getBytes(StandardCharsets.UTF_8);
                    c.eq("snc bytes " + v[0], want, Arrays.copyOf(snc, want.length));
                    c.eq("snc untouched after " + v[0], (byte) 0x55, snc[want.length]);
                }
                ms.ok("snc 10.5.0.1 40000 -");
                Arrays.fill(snc, (byte) 0x55);
                c.eq("empty snc rc", 0, LG.nativeGet_MS_SNC("FIRST", host, ms.port, null, snc, addr, port));
                c.eq("empty snc copies nothing", (byte) 0x55, snc[0]);
                c.eq("ANY is a name with SNC", LG.GROUP_NOT_FOUND,
                        LG.nativeGet_MS_SNC("ANY", host, ms.port, null, snc, addr, port));

                // Listing: rows of 5 and 7 pairs, names beyond ASCII. The
                // message server stores names as UTF-8: they arrive as the same
                // Java strings; bytes that are not UTF-8 arrive as valid text
                // (read as ISO 8859-1).
                ms.ok("server s%E9rv1 h%F6st zor00 10.6.0.1 3300 1");
                ms.ok("server plain hB zor01 10.6.0.2 3301 3");
                ms.ok("sncname plain p:CN=plain");
                ms.ok("server Zo%C3%AB-%E6%9D%B1%E4%BA%AC h%F0%9D%84%9E%CE%A9 zor02 10.6.0.3 3302 1");
                ms.ok("group GR%C3%9CN 2 10.5.0.9 3209 753 0 0 0 0");
                ms.ok("snc 10.5.0.9 3209 p:CN=Zo%C3%AB");
                // A process without message types is no application server.
                ms.ok("server proc hp zp 10.6.0.9 3309 0");
                Object[] result = new Object[2];
                c.eq("info rc", 0, LG.nativeLgApplSrvInfo(host, ms.port, result));
                String[][][] groups = (String[][][]) result[0];
                String[][][] servers = (String[][][]) result[1];
                c.eq("groups", 3, groups.length);
                c.eq("group pairs", 5, groups[0].length);
                c.eq("group keys", Arrays.asList("cname", "hadrstr", "snrstr", "release", "snc"),
                        Arrays.asList(groups[0][0][0], groups[0][1][0], groups[0][2][0], groups[0][3][0],
                                groups[0][4][0]));
                c.eq("group row", Arrays.asList("FIRST", "10.5.0.1", "40000", "753", ""),
                        Arrays.asList(groups[0][0][1], groups[0][1][1], groups[0][2][1], groups[0][3][1],
                                groups[0][4][1]));
                c.eq("servers", 3, servers.length);
                c.eq("UTF-8 group name", "GR\u00dcN", groups[2][0][1]);
                c.eq("UTF-8 SNC name", "p:CN=Zo\u00eb", groups[2][4][1]);
                c.eq("UTF-8 beyond Latin-1", "Zo\u00eb-\u6771\u4eac", servers[2][0][1]);
                c.eq("UTF-8 beyond U+FFFF", "h\ud834\udd1e\u03a9", servers[2][1][1]);
                c.eq("server pairs", 7, servers[0].length);
                c.eq("server name", "s\u00e9rv1", servers[0][0][1]);
                c.eq("host name", "h\u00f6st", servers[0][1][1]);
                c.eq("server keys", Arrays.asList("asname", "hname", "hadrstr", "sname", "snrstr",
                        "zorserv", "snc"), Arrays.asList(servers[1][0][0], servers[1][1][0],
                        servers[1][2][0], servers[1][3][0], servers[1][4][0], servers[1][5][0],
                        servers[1][6][0]));
                c.eq("server row", Arrays.asList("plain", "hB", "10.6.0.2", "zor01", "3301", "DIA UPD ",
                        "p:CN=plain"), Arrays.asList(servers[1][0][1], servers[1][1][1], servers[1][2][1],
                        servers[1][3][1], servers[1][4][1], servers[1][5][1], servers[1][6][1]));

                Object[] three = {"a", "b", "c"};
                c.eq("result of 3", 1, LG.nativeLgApplSrvInfo(host, ms.port, three));
                c.eq("untouched", Arrays.asList("a", "b", "c"), Arrays.asList(three));
                // Arrays whose elements cannot be the lists: 1, nothing
                // stored, no exception left behind (the call returns).
                Object[][] wrongTypes = {new String[2], new Integer[2], new String[2][]};
                for (Object[] w : wrongTypes) {
                    String what = "result " + w.getClass().getSimpleName();
                    c.eq(what, 1, LG.nativeLgApplSrvInfo(host, ms.port, w));
                    c.eq(what + " untouched", Arrays.asList(null, null), Arrays.asList(w));
                }
                Object[][] wide = new Object[2][];
                c.eq("result Object[2][]", 0, LG.nativeLgApplSrvInfo(host, ms.port, wide));
                c.ok("result Object[2][] filled", wide[0] instanceof String[][][] && wide[1] instanceof String[][][]);
                c.eq("null strings", 1, LG.nativeGet_MS(null, host, ms.port, addr, port));
                ms.ok("group THIRD 2 10.5.0.3 3203 753 0 0 0 0");
                c.eq("snc missing", -10, LG.nativeGet_MS_SNC("THIRD", host, ms.port, null, snc, addr, port));

                // A message server without groups.
                ms.ok("clear");
                c.eq("no groups", LG.NO_GROUPS, LG.nativeGet_MS("ANY", host, ms.port, addr, port));
                Object[] empty = new Object[2];
                c.eq("empty info", 0, LG.nativeLgApplSrvInfo(host, ms.port, empty));
                c.eq("no group rows", 0, ((String[][][]) empty[0]).length);
                c.eq("no server rows", 0, ((String[][][]) empty[1]).length);

                eightThreads(c, ms, host);

                lateAndSilent(c, ms, host);

                lateSncAnswer(c, ms, host);
            }
        });
    }
}
