package com.zor.conn.rfc.driver;

/**
 * Native entry points of the CPI-C driver in libzorkiv3.so.
 *
 * Loading this class loads the library; its static initialiser opens the
 * load trace file when KIVNATIVE_TRACE asks for one. No method throws: every
 * result is a code.
 */
public final class CpicDriver {
    static {
        System.loadLibrary("zorkiv3");
    }

    private CpicDriver() {
    }

    /**
     * Starts the library (thread library, code pages, CPI-C) once per
     * process. 0 on success, also for every later call; non-zero when the
     * start-up failed, in which case a later call tries again.
     */
    public static native int INIT();

    /**
     * Starts the GUI program ($ZORGUI, else /usr/zor/&lt;systemId&gt;/SYS/exe/run/zorgui)
     * as "&lt;program&gt; -n -b -o &lt;words of connectData&gt; /Rfc=&lt;rfcId&gt;" and
     * waits for its first output line. Returns a String[2]: element 0 holds the
     * connect string the program reported, or element 1 the error text (the
     * program's own, "Can't start ZORGUI for Java", or "" for an answer of
     * unknown form); the other element is null. Null when a string does not
     * fit (connectData 1024 characters, rfcId and systemId 32) or the array
     * cannot be made. reserved is not used on this platform.
     */
    public static native String[] nativeLaunchZorGui(String connectData, String rfcId, String systemId,
            int reserved);

    /** The CPI-C trace level (0..3), or 20 while the CPI-C trace is not set up. */
    public static native int nativeGetCpicTrace();

    /**
     * Level 0 closes the CPI-C trace; 1..3 open traceFile at that level. The
     * bit of value 4 also opens "dev_kiv_native.trc" in the working
     * directory as the library trace (once). 0, or a CPI-C code; 1 when
     * traceFile is null, 32 when it is longer than 2048 characters.
     */
    public static native int nativeSetCpicTrace(int level, String traceFile);

    /**
     * Changes the CPI-C trace level (bit 4 as in nativeSetCpicTrace); a level
     * whose two low bits are 0 closes the CPI-C trace and the developer
     * trace. 0 or a CPI-C code.
     */
    public static native int nativeChangeCpicTraceLevel(int level);

    /** Switches the CPI-C trace to traceFile. 0, a CPI-C code, 1 (null) or 32 (too long). */
    public static native int nativeChangeCpicTraceFile(String traceFile);

    /** "plox&lt;pid&gt;_&lt;thread id&gt;.trc", a name for Java's own trace. */
    public static native String getTraceFileName();

    /** The calling thread's last error as text, or "no ZOR ErrInfo available". */
    public static native String ZOR_CMPERR();

    /** 1 when the conversation runs SNC, else 0; 1 when convId is not a byte[8]. */
    public static native int nativeSncMode(byte[] convId);

    /** The SNC partner's name, or null on any failure. */
    public static native String nativeSncPartnerName(byte[] convId);

    /** Writes the partner's ACL key into aclKey; its length, or -1 on any failure. */
    public static native int nativeSncPartnerAclKey(byte[] convId, byte[] aclKey);

    /**
     * Lifetimes of the host-name cache in seconds (resolved names, failed
     * look-ups). Before the first conversation call the getters give 0 and
     * the setters -24; a setting above 86400 gives -8.
     */
    public static native int nativeGetDNSCacheTTL();

    public static native int nativeSetDNSCacheTTL(int seconds);

    public static native int nativeGetDNSNegativeCacheTTL();

    public static native int nativeSetDNSNegativeCacheTTL(int seconds);

    /** A new version-1 UUID into uuid: 0; 6 when uuid is not a byte[16]; 10 when null. */
    public static native int nativeCreateUUID(byte[] uuid);

    /** version[0] = 721 (release), version[1] = 1014 (patch number), as far as they fit: 0; 1 when null. */
    public static native int nativeCpicGetVersion(int[] version);
}
