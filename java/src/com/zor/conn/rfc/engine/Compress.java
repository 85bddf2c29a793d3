package com.zor.conn.rfc.engine;

/**
 * Native compression of transfer data in libzorkiv3.so.
 *
 * A stream runs on a handle: get one, start compressing (CsRInitCompress,
 * LZH level 2, or CsRCompress with a start option) or decompressing
 * (CsRInitDecompress with the 8 header bytes), feed pieces until the result
 * code res[2] is 1, and give the handle back. res receives {bytes read,
 * bytes written, code}: 1 end of stream, 2 output full, 3 more input,
 * 0 call again with the rest (CRC-block mode), negative an error.
 *
 * Per call at most 4128 bytes of plain and 2080 bytes of compressed data
 * pass; an offset or length outside the array or that size gives -1.
 * No method throws.
 */
public final class Compress {
    static {
        System.loadLibrary("zorkiv3");
    }

    private Compress() {
    }

    /** A free handle (302..799) or a negative code (-85: none free). */
    public static native int CsRGetHandle();

    /** Gives a handle back: 0, or -81 when it is not in use. */
    public static native int CsRCloseHandle(int handle);

    /** Starts LZH level 2 for sumlen bytes; out[0..7] receives the header. */
    public static native int CsRInitCompress(int handle, byte[] out, int sumlen);

    /**
     * Compresses in[inOff, inOff+inLen) into out[outOff, outOff+outLen).
     * Option bit 0 starts a stream: option AND 6 is 0 for LZC, 2 for LZH;
     * 8 asks for CRC blocks; option >> 4 is the LZH level.
     */
    public static native int CsRCompress(int handle, int sumlen, byte[] in, int inOff, int inLen,
                                         byte[] out, int outOff, int outLen, int option, int[] res);

    /** Starts decompressing from the 8 header bytes at in[0]. */
    public static native int CsRInitDecompress(int handle, byte[] in);

    /** Decompresses in[inOff, inOff+inLen) into out[0, outLen). */
    public static native int CsRDecompress(int handle, byte[] in, int inOff, int inLen, byte[] out,
                                           int outLen, int option, int[] res);
}
