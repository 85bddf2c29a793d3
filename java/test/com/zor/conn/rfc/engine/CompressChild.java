package com.zor.conn.rfc.engine;

/**
 * Child program of CompressTest for what needs a fresh process (the trace
 * is set up at library load): "refusals" makes each refused call of
 * CompressTest.REFUSALS once, in its order, and prints "label code" for it.
 */
public final class CompressChild {
    private CompressChild() {
    }

    public static void main(String[] args) {
        if (args.length == 0 || !args[0].equals("refusals")) return;
        int h = Compress.CsRGetHandle();
        byte[] in = new byte[100];
        byte[] big = new byte[3000];
        byte[] out = new byte[4128];
        int[] res = new int[3];
        byte[] header = new byte[2080];
        Compress.CsRInitCompress(h, header, 100);
        int[] rc = {
            Compress.CsRInitCompress(h, null, 100),
            Compress.CsRInitCompress(h, new byte[7], 100),
            Compress.CsRCompress(h, 100, null, 0, 0, out, 0, 10, 0, res),
            Compress.CsRCompress(h, 100, in, 0, 10, null, 0, 10, 0, res),
            Compress.CsRCompress(h, 100, in, 95, 10, out, 0, 100, 0, res),
            Compress.CsRCompress(h, 100, in, 0, 10, out, -5, 100, 0, res),
            Compress.CsRCompress(h, 100, in, 0, 10, out, 0, 2081, 0, res),
            Compress.CsRCompress(h, 100, in, 0, 10, out, 0, 100, 0, null),
            Compress.CsRCompress(h, 100, in, 0, 10, out, 0, 100, 0, new int[2]),
            Compress.CsRInitDecompress(h, null),
            Compress.CsRInitDecompress(h, new byte[4]),
            Compress.CsRDecompress(h, null, 0, 10, out, 100, 0, res),
            Compress.CsRDecompress(h, big, 0, 10, null, 100, 0, res),
            Compress.CsRDecompress(h, big, 0, 2081, out, 100, 0, res),
            Compress.CsRDecompress(h, big, 0, 10, out, 4129, 0, res),
            Compress.CsRDecompress(h, big, 0, 10, out, 100, 0, null),
            Compress.CsRDecompress(h, big, 0, 10, out, 100, 0, new int[1]),
        };
        for (int i = 0; i < rc.length; i++) {
            System.out.println(CompressTest.REFUSALS[i][0] + " " + rc[i]);
        }
        // A valid start after them: the refusals left the handle usable.
        System.out.println("start " + Compress.CsRInitDecompress(h, header));
        Compress.CsRCloseHandle(h);
    }
}
