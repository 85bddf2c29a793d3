package com.zor.bench;

import com.zor.conn.rfc.driver.CpicDriver;

/**
 * The cost of one export call that does no work (nativeCpicGetVersion into
 * an int[2]) beside the same two stores made by a Java method the JIT may
 * not inline. Not a test; run by hand from a release tree:
 *
 *   java -Djava.library.path=build/rel -cp build/rel/java/classes com.zor.bench.CpicCallBench
 *
 * Figures are ns per call, best of 5 runs of 2 million calls after a warm-up.
 */
public final class CpicCallBench {
    private CpicCallBench() {
    }

    static int javaVersion(int[] v) {
        if (v == null) return 1;
        v[0] = 721;
        if (v.length > 1) v[1] = 1014;
        return 0;
    }

    interface Call {
        int run(int[] v);
    }

    static double best(Call call) {
        int[] v = new int[2];
        final int n = 2_000_000;
        double best = Double.MAX_VALUE;
        int sink = 0;
        for (int r = 0; r < 6; r++) {
            long t0 = System.nanoTime();
            for (int i = 0; i < n; i++) sink += call.run(v);
            double ns = (System.nanoTime() - t0) / (double) n;
            if (r > 0) best = Math.min(best, ns);
        }
        if (sink != 0) System.out.println("unexpected results " + sink);
        return best;
    }

    public static void main(String[] args) {
        double ex = best(CpicDriver::nativeCpicGetVersion);
        double peer = best(CpicCallBench::javaVersion);
        System.out.printf("nativeCpicGetVersion  %7.1f ns/call%n", ex);
        System.out.printf("Java method (peer)    %7.1f ns/call%n", peer);
    }
}
