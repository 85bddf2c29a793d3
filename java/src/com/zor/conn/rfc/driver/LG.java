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
 * error call. No method throws.
 */
public final class LG {
    static {
        System.loadLibrary("zorkiv3");
    }

    private LG() {
    }

    /** The group was not found. */
    public static final int GROUP_NOT_FOUND = -6;
    /** "ANY" was asked of a message server without groups. */
    public static final int NO_GROUPS = -9;

    /**
     * Resolves a logon group ("ANY" or "any": the first group the message
     * server lists) to one application server: its address as UTF-8 in
     * the first 100 bytes of addr (zero filled), its port in port[0].
     */
    public static native int nativeGet_MS(String group, String mshost, String msserv, byte[] addr,
            int[] port);

    /**
     * As {@link #nativeGet_MS} for a server with an SNC name: the name's
     * UTF-8 bytes (without terminator) go to the start of sncname. The
     * fourth argument is not read.
     */
    public static native int nativeGet_MS_SNC(String group, String mshost, String msserv,
            String unused, byte[] sncname, byte[] addr, int[] port);

    /**
     * The groups and servers of a message server: result[0] becomes
     * String[groups][5][2] (cname, hadrstr, snrstr, release, snc) and
     * result[1] String[servers][7][2] (asname, hname, hadrstr, sname,
     * snrstr, zorserv, snc), each pair {key, value}. result must have
     * length 2; otherwise 1 and it stays untouched.
     */
    public static native int nativeLgApplSrvInfo(String mshost, String msserv, Object[] result);
}
