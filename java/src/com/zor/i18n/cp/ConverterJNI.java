package com.zor.i18n.cp;

/**
 * Native code-page conversion in libzorkiv3.so.
 *
 * A converter is a byte[] the caller keeps: {@link #ConvertInit} creates it
 * for a pair of code pages (four digit chars each; "0000" names Java's own
 * UTF-16), every conversion passes it back and may update it, and
 * {@link #ConvertFinish} ends it. Results come back as converter return codes,
 * single bits (16 a Java argument that cannot be used, 32 output too long,
 * 512 input ends inside a character, 2048 a character cannot be converted
 * without substitution, 4096 a converter array that was changed): in rc[0],
 * with rc[1] the input units consumed, or as the result. {@link #GetLastError}
 * describes the last failure of the calling thread. No method throws.
 *
 * A converter of the shortcut types 1-4 can also hand out flat tables, with
 * which the caller converts simple code pages itself.
 */
public final class ConverterJNI {
    static {
        System.loadLibrary("zorkiv3");
    }

    /** Bytes of a converter array. */
    public static final int CONVERTER_SIZE = 152;

    /** Shortcut types of {@link #GetShortcutType}. */
    public static final int SHORTCUT_NONE = 0;
    public static final int SHORTCUT_SB_TO_UTF16 = 1;
    public static final int SHORTCUT_DB_TO_UTF16 = 2;
    public static final int SHORTCUT_UTF16_TO_SB = 3;
    public static final int SHORTCUT_UTF16_TO_DB = 4;
    public static final int SHORTCUT_UTF16_SWAP = 5;
    public static final int SHORTCUT_UTF16_COPY = 6;

    private ConverterJNI() {
    }

    /** Whether this library serves a caller that needs version major.minor (below 3.2). */
    public static native boolean CheckRequiredVersion(int major, int minor);

    /** "3.1.0". */
    public static native String GetVersion();

    /** The code page of the user's text, four digit chars ("1100"). */
    public static native char[] GetSystemCodePage();

    /** The report of the calling thread's last converter error ("" when none). */
    public static native String GetLastError();

    /**
     * A converter from inCp to outCp; with substitute, characters that cannot be
     * converted become "#" instead of stopping the conversion. rc[0] the code; on
     * failure the array is all zeros.
     */
    public static native byte[] ConvertInit(char[] inCp, char[] outCp, boolean substitute, int[] rc);

    /** Ends a converter. */
    public static native void ConvertFinish(byte[] converter);

    /** Bytes to bytes; rc = {code, bytes consumed}. */
    public static native byte[] ConvertXToX(byte[] converter, byte[] in, int[] rc);

    /** A String to bytes; rc = {code, chars consumed}. */
    public static native byte[] ConvertCToX(byte[] converter, String in, int[] rc);

    /** Bytes to a String; rc = {code, bytes consumed}. */
    public static native String ConvertXToC(byte[] converter, byte[] in, int[] rc);

    /** in[from, to) into out from outFrom (at most outTo); chars written; rc = {code, bytes consumed}. */
    public static native int ConvertXToCArrR(byte[] converter, byte[] in, int from, int to, char[] out,
                                             int outFrom, int outTo, int[] rc);

    /** in[from, to) into out from outFrom (at most outTo); bytes written; rc = {code, chars consumed}. */
    public static native int ConvertCToXArrR(byte[] converter, char[] in, int from, int to, byte[] out,
                                             int outFrom, int outTo, int[] rc);

    /** As {@link #ConvertXToCArrR} without the code. */
    public static native int ConvertXToCArr(byte[] converter, byte[] in, int from, int to, char[] out,
                                            int outFrom, int outTo);

    /** As {@link #ConvertCToXArrR} without the code. */
    public static native int ConvertCToXArr(byte[] converter, char[] in, int from, int to, byte[] out,
                                            int outFrom, int outTo);

    /** What the caller may convert itself with this converter: SHORTCUT_*. */
    public static native int GetShortcutType(byte[] converter);

    /** UTF-16 to single bytes: entry u is the byte of char u (the array ends after the last mapped char). */
    public static native byte[] GetUc2SbTab(byte[] converter, int[] rc);

    /** Single bytes to UTF-16 into a char[256]; the code. */
    public static native int GetSb2UcTab(byte[] converter, char[] acSb2UcTab);

    /**
     * UTF-16 to double bytes: anUc2ValueTab (65536) receives the code of each char,
     * at a high surrogate its block of the result (1024 codes by low surrogate).
     */
    public static native char[] GetUc2DbTab(byte[] converter, char[] anUc2ValueTab, int[] rc);

    /**
     * Double bytes to UTF-16: per byte its length (1 or 2), its char or its row
     * (row x 256 into the result), the char a lead byte alone converts to; the result
     * the chars of all pairs (0xFFFF: the lead byte alone, then the second anew).
     */
    public static native int[] GetDb2UcTab(byte[] converter, byte[] abLeadByte2LengthTab,
                                           char[] acLeadByte2ValueTab, char[] acBrokenDb2UcTab, int[] rc);
}
