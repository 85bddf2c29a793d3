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
}
