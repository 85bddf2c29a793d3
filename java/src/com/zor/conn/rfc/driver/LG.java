package com.zor.conn.rfc.driver;

/**
 * Native logon-group look-ups of libzorkiv3.so: which application server
 * of a logon group to log on to, and the groups and servers a message
 * server knows.
 *
 * Results: 0 on success; 1 when a string or array could not be converted
 * or copied (or result is not of length 2); 2 when a Java exception came
 * up while the rows were built; a negative logon-group code of the look-up
 * (for example -6 group not found, -9 no groups found, -4 the message
 * server did not answer in time), whose text the library records for the
 * error call, {@link CpicDriver#ZOR_CMPERR}. No method throws.
 *
 * Codes by name: 0 success; {@link #TIMEOUT} (-4); {@link #GROUP_NOT_FOUND}
 * (-6); {@link #NO_GROUPS} (-9); {@link #MS_LAYER} (-101) and
 * {@link #NI_LAYER} (-102): the message-server or the network layer failed,
 * and the cause (for example "Connection refused") is in the report of
 * {@link CpicDriver#ZOR_CMPERR}. Other negative codes of the look-up are
 * rarer: -1 a request or answer could not be built or read (and a group
 * list that could not be read at all, see {@link #nativeLgApplSrvInfo}),
 * -3 a bad argument, -5 and -10 no SNC active, -7 server not found, -8 no
 * server.
 *
 * Threads: any thread may call; the look-ups share one cache of up to 32
 * groups under a lock. Each wait for an answer of the message server lasts
 * at most the library's lg_timeout (10 s); the bound is per wait, not per
 * look-up. A look-up that reads a group afresh makes about 2 + 2N exchanges
 * for N listed servers (the group, the server list and two per server),
 * plus its SNC-name and name questions when it asks them, so a slow message
 * server that answers each just within the wait may hold it for that many
 * times lg_timeout, while a silent one fails it after one wait.
 * The error report belongs to the calling thread: read it on the thread
 * that got the code, before its next call.
 */
public final class LG {
    static {
        System.loadLibrary("zorkiv3");
    }

    private LG() {
    }

    /** The group was not found (-6). */
    public static final int GROUP_NOT_FOUND = -6;
    /** "ANY" was asked of a message server without groups (-9). */
    public static final int NO_GROUPS = -9;
    /** The message server did not answer in time (-4). */
    public static final int TIMEOUT = -4;
    /**
     * The message-server layer failed (it could not reach or read the
     * message server, or the server refused): {@link CpicDriver#ZOR_CMPERR}
     * on the same thread gives the cause.
     */
    public static final int MS_LAYER = -101;
    /** The network layer failed: {@link CpicDriver#ZOR_CMPERR} on the same thread gives the cause. */
    public static final int NI_LAYER = -102;

    /**
     * Resolves a logon group ("ANY" or "any": the first group the message
     * server lists) to one application server: its address as UTF-8 in
     * the first 100 bytes of addr (zero filled), its port in port[0].
     *
     * @param group the logon group's name
     * @param mshost the message server's host name or address
     * @param msserv its port or service name
     * @param addr a byte[100] for the server's address
     * @param port an int[1] for the server's port
     * @return 0, or a code of this class
     */
    public static native int nativeGet_MS(String group, String mshost, String msserv, byte[] addr,
            int[] port);

    /**
     * As {@link #nativeGet_MS} for a server with an SNC name: the name's
     * UTF-8 bytes (without terminator) go to the start of sncname. The
     * fourth argument is not read.
     *
     * @param group the logon group's name
     * @param mshost the message server's host name or address
     * @param msserv its port or service name
     * @param unused not read
     * @param sncname receives the server's SNC name (UTF-8)
     * @param addr a byte[100] for the server's address
     * @param port an int[1] for the server's port
     * @return 0, or a code of this class
     */
    public static native int nativeGet_MS_SNC(String group, String mshost, String msserv,
            String unused, byte[] sncname, byte[] addr, int[] port);

    /**
     * The groups and servers of a message server: result[0] becomes
     * String[groups][5][2] (cname, hadrstr, snrstr, release, snc) and
     * result[1] String[servers][7][2] (asname, hname, hadrstr, sname,
     * snrstr, zorserv, snc), each pair {key, value}. result must have
     * length 2; otherwise 1 and it stays untouched. A server's SNC name that
     * cannot be had (none set, no answer within the wait, a lost
     * connection) leaves its snc empty and does not fail the call; a group
     * list that cannot be read gives -1, with what failed beneath (for
     * example the message server closing the connection, or its time-out)
     * named in the report of {@link CpicDriver#ZOR_CMPERR}.
     *
     * @param mshost the message server's host name or address
     * @param msserv its port or service name
     * @param result an Object[2] for the groups and the servers
     * @return 0, or a code of this class
     */
    public static native int nativeLgApplSrvInfo(String mshost, String msserv, Object[] result);
}
