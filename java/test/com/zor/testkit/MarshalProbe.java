package com.zor.testkit;

/**
 * Natives of the test-only library libzorjmprobe.so, which drive the Java
 * marshalling functions of the product library from a real JVM. Each call
 * makes a native buffer of exactly the given size with guard bytes behind
 * it and returns the function's result, or -99 when the guard was hit.
 * mode: 0 normal, 1 null JNIEnv, 2 null native buffer.
 */
public final class MarshalProbe {
    public static final int OVERRUN = -99;

    static {
        System.loadLibrary("zorjmprobe");
    }

    private MarshalProbe() {
    }

    /** Sends the library trace to path at level; 0 when opened. */
    public static native int traceOpen(String path, int level);

    public static native void traceClose();

    /** jStrToUcs_ex into capacity characters; seen receives the buffer. */
    public static native int strToUcs(String s, int capacity, int mode, byte[] seen);

    /** ucsToJStr_ex of the bytes as a NUL-terminated native text (null: null). */
    public static native String ucsToStr(byte[] text, int mode);

    /** jBarrToArr_ex into length bytes; seen receives the buffer. */
    public static native int barrToArr(byte[] src, int length, int mode, byte[] seen);

    /** arrToJBarr_ex of length native bytes 1, 2, 3, ... into dst. */
    public static native int arrToBarr(int length, int mode, byte[] dst);

    /** jIarrToArr_ex into count ints; seen receives the buffer. */
    public static native int iarrToArr(int[] src, int count, int mode, int[] seen);

    /** arrToJIarr_ex of count native ints 1000, 1001, ... into dst. */
    public static native int arrToIarr(int count, int mode, int[] dst);

    /** kivTrace of the UTF-8 bytes. */
    public static native void kivTrace(int type, byte[] utf8);
}
