package com.zor.testkit;

/**
 * The test-only library libzorexitlinger.so: at the process end, after the
 * product library's unload, it shuts every socket of the process (so that
 * a call still waiting inside the product library wakes up and runs on)
 * and keeps the process alive a moment. Armed before the product library
 * loads, since exit handlers run in the reverse order of their registration.
 */
public final class ExitLinger {
    static {
        System.loadLibrary("zorexitlinger");
    }

    private ExitLinger() {
    }

    /** Keeps the process ms milliseconds after the product library's unload. */
    public static native void arm(int ms);
}
