package com.zor.testkit;

/**
 * Natives of the test-only library libzorcpicprobe.so: the CpicDriver
 * functions the product library keeps without exporting, with the
 * arguments of their CpicDriver form. They run on that library's own copy
 * of the CPI-C layer (not the one libzorkiv3.so holds).
 */
public final class CpicProbe {
    static {
        System.loadLibrary("zorcpicprobe");
    }

    private CpicProbe() {
    }

    /** Registers without the select set; handle[0] receives the socket. As nativeZOR_CMREGTP3. */
    public static native int regTp2(String tpName, String gwHost, String gwServ, int[] handle, String sncMyName,
            String sncLib, int sncQop, boolean snc);

    /** nativeZOR_CMREGTP3 on the probe's copy of the layer (for sncRecord). */
    public static native int regTp3(String tpName, String gwHost, String gwServ, int[] handle, String sncMyName,
            String sncLib, int sncQop, boolean snc);

    /** nativeZOR_CMUNREGTP3 on the probe's copy of the layer. */
    public static native int unregTp3(int handle);

    /** The SNC record of the registration regTp3 gave handle: "version mode qop role <myname> <lib>". */
    public static native String sncRecord(int handle);

    /** Accepts on the registration's socket; as nativeZOR_CMACCPTP3. */
    public static native int accpTp(byte[] convId, int handle, int timeout);

    /** Deallocates (unless keepConversation) and unregisters (when unregister), tracing failures. */
    public static native void coxabort(byte[] convId, int handle, boolean keepConversation, boolean unregister);

    /** The same without traces; a bad id ends the call at once. */
    public static native void coxclose(byte[] convId, int handle, boolean keepConversation, boolean unregister);
}
