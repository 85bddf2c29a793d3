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
 * pass. A Java argument that cannot be used gives E_ARRAY (-1), or
 * E_INIT_ARRAY (1) from CsRInitCompress, and one error line in the library
 * trace that names the check; such a call runs no stream function. No
 * method throws.
 *
 * Threads: any thread may call. A handle carries one stream and belongs to
 * one thread at a time; streams on different handles run in parallel. The
 * library keeps nothing of a call's arrays: each call copies its piece in
 * and its output back.
 *
 * An LZH stream starts with up to three filler bits of random value, so that
 * the compressed size of the same text may differ by a byte from one
 * stream to the next; every stream decompresses to the same text.
 */
public final class Compress {
    static {
        System.loadLibrary("zorkiv3");
    }

    /** Success of a method; in res[2] of CRC-block mode: call again with the rest. */
    public static final int OK = 0;
    /** res[2]: all data is out. */
    public static final int END_OF_STREAM = 1;
    /** res[2]: the output room is full. */
    public static final int END_OUTBUFFER = 2;
    /** res[2]: all input is used. */
    public static final int END_INBUFFER = 3;
    /** res[2]: output room unusable. */
    public static final int E_OUT_BUFFER_LEN = -10;
    /** res[2]: input unusable. */
    public static final int E_IN_BUFFER_LEN = -11;
    /** A call without a running stream of its direction. */
    public static final int E_NO_FRAME = -71;
    /** The handle is not in use, or not one Java can hold. */
    public static final int E_INVALID_HANDLE = -81;
    /** All handles are in use. */
    public static final int E_NO_FREE_HANDLE = -85;

    /**
     * An array cannot be used: null, an offset or length negative, a piece
     * outside its array or the native buffer, a header array shorter than 8,
     * res null or shorter than 3, or a failed copy.
     */
    public static final int E_ARRAY = -1;
    /** CsRInitCompress: out is null, shorter than 8 bytes or not copied. */
    public static final int E_INIT_ARRAY = 1;

    private Compress() {
    }

    /**
     * Takes a free stream handle.
     *
     * @return a handle (302..799), or {@link #E_NO_FREE_HANDLE} when all are in use
     */
    public static native int CsRGetHandle();

    /**
     * Gives a handle back, ending its stream.
     *
     * @param handle a handle of {@link #CsRGetHandle}
     * @return {@link #OK}; {@link #E_INVALID_HANDLE} when it is not in use or is one of
     *         the older interface's fixed handles 300 and 301; for a number outside
     *         300..799 that number less 300 (nothing is closed), and
     *         {@link #E_INVALID_HANDLE} for the 300 lowest ints, whose difference has no int
     */
    public static native int CsRCloseHandle(int handle);

    /**
     * Starts LZH level 2 for sumlen bytes; out[0..7] receives the header.
     *
     * @param handle a handle of {@link #CsRGetHandle}
     * @param out receives the 8 header bytes at out[0]
     * @param sumlen bytes of plain data the stream will carry in all
     * @return {@link #OK}, {@link #E_INIT_ARRAY} or the start's stream code
     */
    public static native int CsRInitCompress(int handle, byte[] out, int sumlen);

    /**
     * Compresses in[inOff, inOff+inLen) into out[outOff, outOff+outLen).
     * Option bit 0 starts a stream: option AND 6 is 0 for LZC, 2 for LZH;
     * 8 asks for CRC blocks; option >> 4 is the LZH level. OK once res holds
     * {read, written, stream code}.
     *
     * @param handle a handle of {@link #CsRGetHandle}
     * @param sumlen bytes of plain data the stream carries in all
     * @param in plain data
     * @param inOff start of the piece in in
     * @param inLen bytes of the piece (inOff + inLen at most 4128)
     * @param out receives compressed data
     * @param outOff where the output starts in out
     * @param outLen room for output (outOff + outLen at most 2080)
     * @param option start and codec bits, as above; 0 after the start
     * @param res receives {bytes read, bytes written, stream code}: {@link #END_OF_STREAM},
     *     {@link #END_OUTBUFFER}, {@link #END_INBUFFER}, {@link #OK} or a negative error
     * @return {@link #OK} once res is filled, or {@link #E_ARRAY}
     */
    public static native int CsRCompress(int handle, int sumlen, byte[] in, int inOff, int inLen,
                                         byte[] out, int outOff, int outLen, int option, int[] res);

    /**
     * Starts decompressing from the 8 header bytes at in[0]. The export
     * takes the header alone: pass a byte[8] (a longer array is read up to
     * 2080 bytes and gives a warning in the library trace).
     *
     * @param handle a handle of {@link #CsRGetHandle}
     * @param in the stream's first 8 bytes
     * @return {@link #OK}, {@link #E_ARRAY} or the start's stream code
     */
    public static native int CsRInitDecompress(int handle, byte[] in);

    /**
     * Decompresses in[inOff, inOff+inLen) into out[0, outLen). OK once res
     * holds {read, written, stream code}. The 8 header bytes are not
     * passed again: the first piece starts behind them.
     *
     * @param handle a handle of {@link #CsRGetHandle}
     * @param in compressed data
     * @param inOff start of the piece in in
     * @param inLen bytes of the piece (inOff + inLen at most 2080)
     * @param out receives plain data from out[0]
     * @param outLen room for output (at most 4128)
     * @param option 0; 1 starts the stream from the header at in[inOff] instead
     *     of {@link #CsRInitDecompress}
     * @param res receives {bytes read, bytes written, stream code}, as for {@link #CsRCompress}
     * @return {@link #OK} once res is filled, or {@link #E_ARRAY}
     */
    public static native int CsRDecompress(int handle, byte[] in, int inOff, int inLen, byte[] out,
                                           int outLen, int option, int[] res);
}
