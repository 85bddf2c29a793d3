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

    /**
     * Sets up a client conversation towards the gateway (no connection yet
     * for a plain client; the set-up is exchanged with the gateway) and
     * writes its id into convId (a byte[8]). Capacities with terminator:
     * dest 128, luName, tpName and gwHost 1025, gwServ 33, protocol 32 (its
     * first character is the protocol letter). sncMode 1 passes the SNC
     * names (257 each; an empty own name becomes " ") and sncQop (8 for 0
     * or a value above 255). The CPI-C code; 1 when a string does not fit
     * or is null, or convId is not a byte[8] (nothing sent).
     */
    public static native int nativeZOR_CMINIT3(byte[] convId, String dest, String luName, String tpName,
            String gwHost, String gwServ, String protocol, int traceLevel, int sncMode, int sncQop,
            String sncMyName, String sncPartnerName, String sncLib);

    /**
     * Sets the partner LU name (at most 128 characters reach the gateway).
     * The CPI-C code; the conversion's code when the name is null (1) or
     * longer than 2047 characters (32); 1 for a bad convId.
     */
    public static native int nativeCMSPLN(byte[] convId, String partnerLuName);

    /** Allocates the conversation. The CPI-C code; 1 for a bad convId. */
    public static native int nativeCMALLC(byte[] convId);

    /**
     * Sends data[0..length). The CPI-C code; 19 (error information
     * "illegal parameter value") when length is negative or above the
     * array, 1 for a bad convId or null data; nothing is sent then.
     */
    public static native int nativeCMSEND(byte[] convId, byte[] data, int length);

    /**
     * Receives at most buffer.length bytes (above 32000: 19). timeoutMs above
     * 0 bounds the wait (1: a poll) and gives -1 when it expired, results
     * untouched; the conversation waits without limit again afterwards.
     * results (at least int[3]) receive data received, status received and
     * the length. 1 when results is null or shorter than 3, convId bad or
     * buffer null: nothing is read.
     */
    public static native int nativeCpic_coxread(byte[] convId, int timeoutMs, byte[] buffer, int[] results);

    /** Receives at most requestedLength bytes, never more than the buffer holds; as nativeCpic_coxread. */
    public static native int nativeRflushCMRCV(byte[] convId, byte[] buffer, int requestedLength, int[] results);

    /** Deallocates the conversation. The CPI-C code; 1 for a bad convId. */
    public static native int nativeCMDEAL(byte[] convId);

    /** Cancels the conversation's call (0 hard, 1 soft). The CPI-C code; 1 for a bad convId. */
    public static native int nativeZOR_CMCANCEL(byte[] convId, int cancelType);

    /** Checks the connection with a keep-alive. The CPI-C code; -1 for a bad convId. */
    public static native int nativeZOR_CMKEEPALIVE(byte[] convId, int timeout);

    /** The connect time-out of later set-ups in milliseconds. The CPI-C code. */
    public static native int nativeZOR_CMCONNECTTIMEOUT(int timeoutMs);

    /** Gateway pings: 0, or 19 for a period outside 5..86400 s or a negative time-out. */
    public static native int nativeZOR_CMSETPING(int active, int withReply, int periodSeconds, int timeout);

    /** Grows the conversation table to maxConversations. The CPI-C code. */
    public static native int nativeZOR_CMMAXCONV(int maxConversations);

    /**
     * Registers the program id tpName at the gateway as a server program
     * waiting on the process's select set, and puts the registration's
     * handle into handle[0]. With snc the registration accepts SNC
     * conversations under sncMyName with the library sncLib (null or empty:
     * the defaults; 256 characters each at most) and sncQop (its low byte;
     * 8 for 0); without it SNC stays off whatever the environment says.
     * 0; 1 when the registration failed (details: ZOR_CMPERR) or handle is
     * null or empty (nothing registered then); the conversion's code when
     * a string does not fit (tpName and gwHost 2048, gwServ 32) or a main
     * string is null (1).
     */
    public static native int nativeZOR_CMREGTP3(String tpName, String gwHost, String gwServ, int[] handle,
            String sncMyName, String sncLib, int sncQop, boolean snc);

    /**
     * Waits at most timeout ms (-1: without limit) until a registration has
     * input. The CPI-C code: 10001 when none came.
     */
    public static native int nativeZOR_CMLISTEN(int timeout);

    /**
     * Asks for the next data of an accepted conversation (28000 bytes) and
     * lets the select set wait for it; the receive that follows reads it.
     * The CPI-C code; 1 for a bad convId.
     */
    public static native int nativeZOR_CMLISTEN3(byte[] convId);

    /**
     * The next registration with input since the last listen into
     * handle[0] (-1 when none). The CPI-C code; 1 when handle is null or
     * empty.
     */
    public static native int nativeZOR_CMGETNEXTHDL(int[] handle);

    /**
     * Accepts the next conversation on the registration handle, waiting at
     * most timeout seconds (-2: not at all, the handle joins the select set;
     * other negative values: without limit). The accepted conversation's id
     * goes into convId only when the code is 0. 1 for a bad convId.
     */
    public static native int nativeZOR_CMACCPTP3(byte[] convId, int handle, int timeout);

    /** Ends the registration. The CPI-C code. */
    public static native int nativeZOR_CMUNREGTP3(int handle);

    /**
     * Asks the gateway how many registrations of tpName it holds: in all,
     * initial, waiting and running, as many of these four as counts holds
     * (null or empty: none). The CPI-C code; the conversion's code when a
     * string does not fit or is null.
     */
    public static native int nativeZOR_CMNOREGTP(String tpName, String gwHost, String gwServ, int[] counts);
}
