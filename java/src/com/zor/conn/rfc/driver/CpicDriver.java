package com.zor.conn.rfc.driver;

/**
 * Native entry points of the CPI-C driver in libzorkiv3.so.
 *
 * Loading this class loads the library; its static initialiser opens the
 * load trace file when KIVNATIVE_TRACE asks for one. No method throws: every
 * result is a code.
 *
 * Codes of the conversation methods, by their CPI-C names: CM_OK (0);
 * CM_ALLOCATE_FAILURE_NO_RETRY (1), which is also what a method returns for
 * a Java argument it cannot use (a convId that is not a byte[8], a null
 * array; nothing is done then); CM_ALLOCATE_FAILURE_RETRY (2);
 * CM_DEALLOCATED_ABEND (17) and CM_DEALLOCATED_NORMAL (18): the partner
 * ended the conversation; CM_PARAMETER_ERROR (19); CM_PRODUCT_SPECIFIC_ERROR
 * (20): the gateway or the network failed; CM_PROGRAM_PARAMETER_CHECK (24);
 * CM_PROGRAM_STATE_CHECK (25); CM_RESOURCE_FAILURE_NO_RETRY (26) and
 * CM_RESOURCE_FAILURE_RETRY (27): the connection broke; CM_ZOR_TIMEOUT_RETRY
 * (10001); CM_CANCEL_REQUEST (10002). After a code other than 0,
 * {@link #ZOR_CMPERR} gives the report of what failed.
 *
 * Threads: any thread may call. A conversation serves one call at a time:
 * a call on it while another thread's call on it runs is refused with
 * CM_PROGRAM_STATE_CHECK (25) and changes nothing (the SNC queries give
 * their failure values). The error report belongs to the calling
 * thread: read it on the thread that got the code, before its next call.
 * The library starts no thread of its own.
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
     *
     * @return 0 on success (also for every later call), non-zero when the start-up failed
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
     *
     * @param connectData the connection words passed to the program
     * @param rfcId the id passed as /Rfc=
     * @param systemId the system id of the default program path
     * @param reserved not used
     * @return {connect string, null} or {null, error text}; null when a string does not fit
     */
    public static native String[] nativeLaunchZorGui(String connectData, String rfcId, String systemId,
            int reserved);

    /**
     * The CPI-C trace level (0..3), or 20 while the CPI-C trace is not set up.
     *
     * @return the CPI-C trace level (0..3), or 20 while the CPI-C trace is not set up
     */
    public static native int nativeGetCpicTrace();

    /**
     * Level 0 closes the CPI-C trace; 1..3 open traceFile at that level. The
     * bit of value 4 also opens "dev_kiv_native.trc" in the working
     * directory as the library trace (once). 0, or a CPI-C code; 1 when
     * traceFile is null, 32 when it is longer than 2048 characters.
     *
     * @param level 0..3, plus 4 for the developer trace
     * @param traceFile the trace file's name
     * @return 0, or a CPI-C code; 1 for a null name, 32 for a name too long
     */
    public static native int nativeSetCpicTrace(int level, String traceFile);

    /**
     * Changes the CPI-C trace level (bit 4 as in nativeSetCpicTrace); a level
     * whose two low bits are 0 closes the CPI-C trace and the developer
     * trace. 0 or a CPI-C code.
     *
     * @param level 0..3, plus 4 for the developer trace
     * @return 0, or a CPI-C code
     */
    public static native int nativeChangeCpicTraceLevel(int level);

    /**
     * Switches the CPI-C trace to traceFile. 0, a CPI-C code, 1 (null) or 32 (too long).
     *
     * @param traceFile the trace file's name
     * @return 0, or a CPI-C code; 1 for a null name, 32 for a name too long
     */
    public static native int nativeChangeCpicTraceFile(String traceFile);

    /**
     * "plox&lt;pid&gt;_&lt;thread id&gt;.trc", a name for Java's own trace.
     *
     * @return "plox&lt;pid&gt;_&lt;thread id&gt;.trc"
     */
    public static native String getTraceFileName();

    /**
     * The calling thread's last error as text, or "no ZOR ErrInfo available".
     *
     * @return a report of "NAME value" lines (ERROR, COMPONENT, RC, MODULE, LINE,
     *     DETAIL, SYSTEM CALL, ERRNO TEXT, ...), or "no ZOR ErrInfo available"
     */
    public static native String ZOR_CMPERR();

    /**
     * 1 when the conversation runs SNC, else 0; 1 when convId is not a byte[8].
     *
     * @param convId the conversation id, a byte[8] of {@link #nativeZOR_CMINIT3} or
     *     {@link #nativeZOR_CMACCPTP3}
     * @return 1 when the conversation runs SNC, else 0; 1 for a bad convId
     */
    public static native int nativeSncMode(byte[] convId);

    /**
     * The SNC partner's name, or null on any failure.
     *
     * @param convId the conversation id, a byte[8] of {@link #nativeZOR_CMINIT3} or
     *     {@link #nativeZOR_CMACCPTP3}
     * @return the partner's SNC name, or null
     */
    public static native String nativeSncPartnerName(byte[] convId);

    /**
     * Writes the partner's ACL key into aclKey; its length, or -1 on any failure.
     *
     * @param convId the conversation id, a byte[8] of {@link #nativeZOR_CMINIT3} or
     *     {@link #nativeZOR_CMACCPTP3}
     * @param aclKey receives the ACL key
     * @return the key's length, or -1
     */
    public static native int nativeSncPartnerAclKey(byte[] convId, byte[] aclKey);

    /**
     * Lifetimes of the host-name cache in seconds (resolved names, failed
     * look-ups). Before the first conversation call the getters give 0 and
     * the setters -24; a setting above 86400 gives -8.
     *
     * @return seconds a resolved name is kept; 0 before the first conversation call
     */
    public static native int nativeGetDNSCacheTTL();

    /**
     * See {@link #nativeGetDNSCacheTTL}.
     *
     * @param seconds how long a resolved name is kept (at most 86400)
     * @return 0; -8 (NIEINVAL) above 86400; -24 (NIECALL) before the first conversation call
     */
    public static native int nativeSetDNSCacheTTL(int seconds);

    /**
     * See {@link #nativeGetDNSCacheTTL}.
     *
     * @return seconds a failed look-up is kept; 0 before the first conversation call
     */
    public static native int nativeGetDNSNegativeCacheTTL();

    /**
     * See {@link #nativeGetDNSCacheTTL}.
     *
     * @param seconds how long a failed look-up is kept (at most 86400)
     * @return 0; -8 (NIEINVAL) above 86400; -24 (NIECALL) before the first conversation call
     */
    public static native int nativeSetDNSNegativeCacheTTL(int seconds);

    /**
     * A new version-1 UUID into uuid: 0; 6 when uuid is not a byte[16]; 10 when null.
     *
     * @param uuid a byte[16] for the UUID
     * @return 0; 6 when uuid is not a byte[16]; 10 when it is null
     */
    public static native int nativeCreateUUID(byte[] uuid);

    /**
     * version[0] = 721 (release), version[1] = 1014 (patch number), as far as they fit: 0; 1 when null.
     *
     * @param version an int[2] for the release and the patch number
     * @return 0; 1 when version is null
     */
    public static native int nativeCpicGetVersion(int[] version);

    /**
     * Sets up a client conversation towards the gateway (no connection yet
     * for a plain client; the set-up is exchanged with the gateway) and
     * writes its id into convId (a byte[8]). Capacities with terminator:
     * dest 128, luName, tpName and gwHost 1025, gwServ 33, protocol 32 (its
     * first character is the protocol letter). sncMode 1 passes the SNC
     * names (257 each; an empty own name becomes " ") and sncQop (its low
     * byte; 8 for 0; a low byte of 0 otherwise leaves the quality to
     * SNC_QOP). The CPI-C code; 1 when a string does not fit
     * or is null, or convId is not a byte[8] (nothing sent).
     *
     * @param convId a byte[8] that receives the conversation id
     * @param dest the symbolic destination (a side-information entry when the gateway is not given)
     * @param luName the partner LU name (the application server's host), or ""
     * @param tpName the partner program
     * @param gwHost the gateway's host name or address
     * @param gwServ the gateway's port or service name
     * @param protocol the protocol letter first ("I": TCP/IP)
     * @param traceLevel the conversation's CPI-C trace level
     * @param sncMode 1 for SNC
     * @param sncQop the SNC quality of protection
     * @param sncMyName the own SNC name
     * @param sncPartnerName the partner's SNC name
     * @param sncLib the GSS-API library
     * @return the CPI-C code; 1 when an argument cannot be used
     */
    public static native int nativeZOR_CMINIT3(byte[] convId, String dest, String luName, String tpName,
            String gwHost, String gwServ, String protocol, int traceLevel, int sncMode, int sncQop,
            String sncMyName, String sncPartnerName, String sncLib);

    /**
     * Sets the partner LU name (at most 128 characters reach the gateway).
     * The CPI-C code; the conversion's code when the name is null (1) or
     * longer than 2047 characters (32); 1 for a bad convId.
     *
     * @param convId the conversation id, a byte[8] of {@link #nativeZOR_CMINIT3} or
     *     {@link #nativeZOR_CMACCPTP3}
     * @param partnerLuName the partner LU name
     * @return the CPI-C code; 1 for a bad convId or a null name, 32 for a name too long
     */
    public static native int nativeCMSPLN(byte[] convId, String partnerLuName);

    /**
     * Allocates the conversation. The CPI-C code; 1 for a bad convId. The
     * gateway's answer comes within the connect time-out, else 20 and the
     * conversation is ended.
     *
     * @param convId the conversation id, a byte[8] of {@link #nativeZOR_CMINIT3} or
     *     {@link #nativeZOR_CMACCPTP3}
     * @return the CPI-C code; 1 for a bad convId
     */
    public static native int nativeCMALLC(byte[] convId);

    /**
     * Sends data[0..length). The CPI-C code; 19 (error information
     * "illegal parameter value") when length is negative or above the
     * array, 1 for a bad convId or null data; nothing is sent then.
     *
     * @param convId the conversation id, a byte[8] of {@link #nativeZOR_CMINIT3} or
     *     {@link #nativeZOR_CMACCPTP3}
     * @param data the bytes to send
     * @param length how many of them (0..32000)
     * @return the CPI-C code; 19 (CM_PARAMETER_ERROR) for a bad length, 1 for a bad convId or null data
     */
    public static native int nativeCMSEND(byte[] convId, byte[] data, int length);

    /**
     * Receives at most buffer.length bytes (above 32000: 19). timeoutMs above
     * 0 bounds the wait (1: a poll) and gives -1 when it expired, results
     * untouched; the conversation waits without limit again afterwards.
     * results (at least int[3]) receive data received, status received and
     * the length. 1 when results is null or shorter than 3, convId bad or
     * buffer null: nothing is read.
     *
     * @param convId the conversation id, a byte[8] of {@link #nativeZOR_CMINIT3} or
     *     {@link #nativeZOR_CMACCPTP3}
     * @param timeoutMs above 0: the longest wait in ms (1: a poll); 0 or less: no limit
     * @param buffer receives the data
     * @param results an int[3]: {data received, status received, length}
     * @return the CPI-C code; -1 when the wait expired; 1 when an argument cannot be used
     */
    public static native int nativeCpic_coxread(byte[] convId, int timeoutMs, byte[] buffer, int[] results);

    /**
     * Receives at most requestedLength bytes, never more than the buffer holds; as nativeCpic_coxread.
     * A requestedLength below 0 or above 32000 gets 19 with a received length of 0.
     *
     * @param convId the conversation id, a byte[8] of {@link #nativeZOR_CMINIT3} or
     *     {@link #nativeZOR_CMACCPTP3}
     * @param buffer receives the data
     * @param requestedLength how many bytes to ask for
     * @param results an int[3]: {data received, status received, length}
     * @return the CPI-C code; 1 when an argument cannot be used
     */
    public static native int nativeRflushCMRCV(byte[] convId, byte[] buffer, int requestedLength, int[] results);

    /**
     * Deallocates the conversation. The CPI-C code; 1 for a bad convId.
     *
     * @param convId the conversation id, a byte[8] of {@link #nativeZOR_CMINIT3} or
     *     {@link #nativeZOR_CMACCPTP3}
     * @return the CPI-C code; 1 for a bad convId
     */
    public static native int nativeCMDEAL(byte[] convId);

    /**
     * Cancels the conversation's call (0 hard, 1 soft). The CPI-C code; 1 for a bad convId.
     *
     * @param convId the conversation id, a byte[8] of {@link #nativeZOR_CMINIT3} or
     *     {@link #nativeZOR_CMACCPTP3}
     * @param cancelType 0 hard, 1 soft
     * @return the CPI-C code; 1 for a bad convId
     */
    public static native int nativeZOR_CMCANCEL(byte[] convId, int cancelType);

    /**
     * Checks the connection with a keep-alive. The CPI-C code; -1 for a bad convId.
     *
     * @param convId the conversation id, a byte[8] of {@link #nativeZOR_CMINIT3} or
     *     {@link #nativeZOR_CMACCPTP3}
     * @param timeout the longest wait for the answer
     * @return the CPI-C code; -1 for a bad convId
     */
    public static native int nativeZOR_CMKEEPALIVE(byte[] convId, int timeout);

    /**
     * The connect time-out of later set-ups in milliseconds: one bound for the
     * handshake and the gateway's answer of a set-up, for an allocation's
     * answer and for a registration count (20 when it passes). The CPI-C code.
     *
     * @param timeoutMs the connect time-out in ms
     * @return the CPI-C code
     */
    public static native int nativeZOR_CMCONNECTTIMEOUT(int timeoutMs);

    /**
     * Gateway pings: 0, or 19 for a period outside 5..86400 s or a negative time-out.
     *
     * @param active 1 to send pings
     * @param withReply 1 to ask for a reply
     * @param periodSeconds seconds between pings (5..86400)
     * @param timeout the longest wait for a reply
     * @return 0; 19 (CM_PARAMETER_ERROR) for a period outside 5..86400 or a negative time-out
     */
    public static native int nativeZOR_CMSETPING(int active, int withReply, int periodSeconds, int timeout);

    /**
     * Grows the conversation table to maxConversations. The CPI-C code.
     *
     * @param maxConversations the number of conversations the table holds
     * @return the CPI-C code
     */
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
     *
     * @param tpName the program id to register
     * @param gwHost the gateway's host name or address
     * @param gwServ the gateway's port or service name
     * @param handle an int[1] that receives the registration's handle
     * @param sncMyName the own SNC name, or null
     * @param sncLib the GSS-API library, or null
     * @param sncQop the SNC quality of protection
     * @param snc whether the registration accepts SNC conversations
     * @return 0; 1 when the registration failed or handle cannot be used; the conversion's code for a string
     */
    public static native int nativeZOR_CMREGTP3(String tpName, String gwHost, String gwServ, int[] handle,
            String sncMyName, String sncLib, int sncQop, boolean snc);

    /**
     * Waits at most timeout ms (-1: without limit) until a registration has
     * input. The CPI-C code: 10001 when none came. One thread at a time
     * waits: a second one waits for its turn within its time-out.
     *
     * @param timeout the longest wait in ms (-1: no limit)
     * @return the CPI-C code: 10001 (CM_ZOR_TIMEOUT_RETRY) when none came
     */
    public static native int nativeZOR_CMLISTEN(int timeout);

    /**
     * Asks for the next data of an accepted conversation (28000 bytes) and
     * lets the select set wait for it; the receive that follows reads it.
     * The CPI-C code; 1 for a bad convId.
     *
     * @param convId the conversation id, a byte[8] of {@link #nativeZOR_CMINIT3} or
     *     {@link #nativeZOR_CMACCPTP3}
     * @return the CPI-C code; 1 for a bad convId
     */
    public static native int nativeZOR_CMLISTEN3(byte[] convId);

    /**
     * The next registration with input since the last listen into
     * handle[0] (-1 when none). The CPI-C code; 10001 when no registration
     * has input (listen again), also while another thread listens; 1 when
     * handle is null or empty.
     *
     * @param handle an int[1] that receives the handle, -1 when none
     * @return the CPI-C code, 0 with a handle; 10001 when none has input; 1
     *         when handle cannot be used
     */
    public static native int nativeZOR_CMGETNEXTHDL(int[] handle);

    /**
     * Accepts the next conversation on the registration handle, waiting at
     * most timeout seconds (-2: not at all, the handle joins the select set;
     * other negative values: without limit). The accepted conversation's id
     * goes into convId only when the code is 0. 1 for a bad convId; 25
     * while another thread's call uses the registration (an accept that
     * waits on it).
     *
     * @param convId a byte[8] that receives the accepted conversation's id
     * @param handle a registration handle of {@link #nativeZOR_CMREGTP3}
     * @param timeout the longest wait in s (-2: none; other negative values: no limit)
     * @return the CPI-C code; 1 for a bad convId
     */
    public static native int nativeZOR_CMACCPTP3(byte[] convId, int handle, int timeout);

    /**
     * Ends the registration. The CPI-C code; 25 while another thread's call
     * uses the registration (an accept that waits on it).
     *
     * @param handle a registration handle of {@link #nativeZOR_CMREGTP3}
     * @return the CPI-C code
     */
    public static native int nativeZOR_CMUNREGTP3(int handle);

    /**
     * Asks the gateway how many registrations of tpName it holds: in all,
     * initial, waiting and running, as many of these four as counts holds
     * (null or empty: none). The CPI-C code; the conversion's code when a
     * string does not fit or is null.
     *
     * @param tpName the program id
     * @param gwHost the gateway's host name or address
     * @param gwServ the gateway's port or service name
     * @param counts an int[] for up to four counts: in all, initial, waiting, running
     * @return the CPI-C code; the conversion's code for a string
     */
    public static native int nativeZOR_CMNOREGTP(String tpName, String gwHost, String gwServ, int[] counts);
}
