package com.zor.conn.rfc.engine;

/**
 * Child program of CompressTest for what needs a fresh process (the trace
 * is set up at library load): "null-result" makes one stream call of each
 * direction with a null result array.
 */
public final class CompressChild {
    private CompressChild() {
    }

    public static void main(String[] args) {
        if (args.length > 0 && args[0].equals("null-result")) {
            int h = Compress.CsRGetHandle();
            byte[] in = new byte[100];
            byte[] out = new byte[4128];
            System.out.println(Compress.CsRDecompress(h, in, 0, 10, out, 100, 0, null));
            System.out.println(Compress.CsRCompress(h, 100, in, 0, 10, out, 0, 100, 0, null));
            Compress.CsRCloseHandle(h);
        }
    }
}
