package com.zor.i18n.cp;

/**
 * Native code-page conversion in libzorkiv3.so.
 *
 * A converter is a byte[] the caller keeps: {@link #ConvertInit} creates it
 * for a pair of code pages (four digit chars each; "0000" names Java's own
 * UTF-16), every conversion passes it back and may update it, and
 * {@link #ConvertFinish} ends it.
 * Results come back as converter return codes,
 * single bits: RSCPEINVAL (16) a Java argument that cannot be used,
 * RSCPETOOLONG (32) output too long, RSCPEUNIQ (512) input ends inside a
 * character, RSCPENOCONV (2048) a code page not available or a character
 * that cannot be converted without substitution, RSCPEBADO (4096) a
 * converter array that was changed: in rc[0], with rc[1] the input units
 * consumed, or as the result. {@link #GetLastError} describes the last
 * failure of the calling thread. No method throws.
 *
 * The range forms take whole characters or none: when the output room
 * cannot hold the next character (a surrogate pair counts as one, and so
 * does a shifted ISO-2022 run), nothing of it is taken and the code is
 * RSCPETOOLONG with what was written and consumed before it; a caller that
 * goes on from rc[1] and got nothing at all calls again with a larger room.
 *
 * Threads: any thread may call; a converter array belongs to one thread at
 * a time (a conversion updates it). The error report belongs to the calling
 * thread. Input that cannot be converted may also write a block of
 * "Syslog:" lines to the standard error of the process.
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

    /** {@link #GetShortcutType}: no flat table; convert through the library. */
    public static final int SHORTCUT_NONE = 0;
    /** {@link #GetShortcutType}: single bytes to UTF-16 ({@link #GetSb2UcTab}). */
    public static final int SHORTCUT_SB_TO_UTF16 = 1;
    /** {@link #GetShortcutType}: double bytes to UTF-16 ({@link #GetDb2UcTab}). */
    public static final int SHORTCUT_DB_TO_UTF16 = 2;
    /** {@link #GetShortcutType}: UTF-16 to single bytes ({@link #GetUc2SbTab}). */
    public static final int SHORTCUT_UTF16_TO_SB = 3;
    /** {@link #GetShortcutType}: UTF-16 to double bytes ({@link #GetUc2DbTab}). */
    public static final int SHORTCUT_UTF16_TO_DB = 4;
    /** {@link #GetShortcutType}: UTF-16 with its bytes swapped. */
    public static final int SHORTCUT_UTF16_SWAP = 5;
    /** {@link #GetShortcutType}: UTF-16 unchanged. */
    public static final int SHORTCUT_UTF16_COPY = 6;

    private ConverterJNI() {
    }

    /**
     * Whether this library serves a caller that needs version major.minor (below 3.2).
     *
     * @param major the version's first number
     * @param minor its second number
     * @return true when the library serves it
     */
    public static native boolean CheckRequiredVersion(int major, int minor);

    /**
     * The converter interface's version.
     *
     * @return "3.1.0"
     */
    public static native String GetVersion();

    /**
     * The code page of the user's text.
     *
     * @return four digit chars ("1100")
     */
    public static native char[] GetSystemCodePage();

    /**
     * The report of the calling thread's last converter error.
     *
     * @return a framed block of lines, its line "code:" naming the code; "" when none
     */
    public static native String GetLastError();

    /**
     * A converter from inCp to outCp; with substitute, characters that cannot be
     * converted become "#" instead of stopping the conversion. rc[0] the code; on
     * failure the array is all zeros.
     *
     * @param inCp the input's code page, four digit chars
     * @param outCp the output's code page, four digit chars
     * @param substitute whether characters that cannot be converted become "#"
     * @param rc an int[2] whose rc[0] receives the code
     * @return the converter, a byte[152]
     */
    public static native byte[] ConvertInit(char[] inCp, char[] outCp, boolean substitute, int[] rc);

    /**
     * Ends a converter.
     *
     * @param converter a converter of {@link #ConvertInit}
     */
    public static native void ConvertFinish(byte[] converter);

    /**
     * Bytes to bytes, whole.
     *
     * @param converter a converter of {@link #ConvertInit}
     * @param in the input
     * @param rc an int[2]: {code, bytes consumed}
     * @return the output
     */
    public static native byte[] ConvertXToX(byte[] converter, byte[] in, int[] rc);

    /**
     * A String to bytes, whole.
     *
     * @param converter a converter of {@link #ConvertInit}
     * @param in the input
     * @param rc an int[2]: {code, chars consumed}
     * @return the output
     */
    public static native byte[] ConvertCToX(byte[] converter, String in, int[] rc);

    /**
     * Bytes to a String, whole.
     *
     * @param converter a converter of {@link #ConvertInit}
     * @param in the input
     * @param rc an int[2]: {code, bytes consumed}
     * @return the output
     */
    public static native String ConvertXToC(byte[] converter, byte[] in, int[] rc);

    /**
     * Bytes of an array range into a char array range.
     *
     * @param converter a converter of {@link #ConvertInit}
     * @param in the input
     * @param from the input's first byte
     * @param to the end of the input (exclusive)
     * @param out receives the output
     * @param outFrom where the output starts
     * @param outTo the end of the output room (exclusive)
     * @param rc an int[2]: {code, bytes consumed}
     * @return chars written
     */
    public static native int ConvertXToCArrR(byte[] converter, byte[] in, int from, int to, char[] out,
                                             int outFrom, int outTo, int[] rc);

    /**
     * Chars of an array range into a byte array range.
     *
     * @param converter a converter of {@link #ConvertInit}
     * @param in the input
     * @param from the input's first char
     * @param to the end of the input (exclusive)
     * @param out receives the output
     * @param outFrom where the output starts
     * @param outTo the end of the output room (exclusive)
     * @param rc an int[2]: {code, chars consumed}
     * @return bytes written
     */
    public static native int ConvertCToXArrR(byte[] converter, char[] in, int from, int to, byte[] out,
                                             int outFrom, int outTo, int[] rc);

    /**
     * As {@link #ConvertXToCArrR} without the code.
     *
     * @param converter a converter of {@link #ConvertInit}
     * @param in the input
     * @param from the input's first byte
     * @param to the end of the input (exclusive)
     * @param out receives the output
     * @param outFrom where the output starts
     * @param outTo the end of the output room (exclusive)
     * @return chars written
     */
    public static native int ConvertXToCArr(byte[] converter, byte[] in, int from, int to, char[] out,
                                            int outFrom, int outTo);

    /**
     * As {@link #ConvertCToXArrR} without the code.
     *
     * @param converter a converter of {@link #ConvertInit}
     * @param in the input
     * @param from the input's first char
     * @param to the end of the input (exclusive)
     * @param out receives the output
     * @param outFrom where the output starts
     * @param outTo the end of the output room (exclusive)
     * @return bytes written
     */
    public static native int ConvertCToXArr(byte[] converter, char[] in, int from, int to, byte[] out,
                                            int outFrom, int outTo);

    /**
     * What the caller may convert itself with this converter.
     *
     * @param converter a converter of {@link #ConvertInit}
     * @return a SHORTCUT_ constant
     */
    public static native int GetShortcutType(byte[] converter);

    /**
     * UTF-16 to single bytes: entry u is the byte of char u (the array ends after the last mapped char).
     *
     * @param converter a converter of {@link #ConvertInit}
     * @param rc an int[2] whose rc[0] receives the code
     * @return the table
     */
    public static native byte[] GetUc2SbTab(byte[] converter, int[] rc);

    /**
     * Single bytes to UTF-16.
     *
     * @param converter a converter of {@link #ConvertInit}
     * @param acSb2UcTab a char[256] that receives the char of each byte
     * @return the code
     */
    public static native int GetSb2UcTab(byte[] converter, char[] acSb2UcTab);

    /**
     * UTF-16 to double bytes: anUc2ValueTab (65536) receives the code of each char,
     * at a high surrogate its block of the result (1024 codes by low surrogate).
     *
     * @param converter a converter of {@link #ConvertInit}
     * @param anUc2ValueTab a char[65536] for the codes
     * @param rc an int[2] whose rc[0] receives the code
     * @return the codes of the surrogate pairs' blocks
     */
    public static native char[] GetUc2DbTab(byte[] converter, char[] anUc2ValueTab, int[] rc);

    /**
     * Double bytes to UTF-16: per byte its length (1 or 2), its char or its row
     * (row x 256 into the result), the char a lead byte alone converts to; the result
     * the chars of all pairs (0xFFFF: the lead byte alone, then the second anew).
     *
     * @param converter a converter of {@link #ConvertInit}
     * @param abLeadByte2LengthTab a byte[256] for each byte's length
     * @param acLeadByte2ValueTab a char[256] for each byte's char or row
     * @param acBrokenDb2UcTab a char[256] for the char a lead byte alone converts to
     * @param rc an int[2] whose rc[0] receives the code
     * @return the chars of all pairs
     */
    public static native int[] GetDb2UcTab(byte[] converter, byte[] abLeadByte2LengthTab,
                                           char[] acLeadByte2ValueTab, char[] acBrokenDb2UcTab, int[] rc);
}
