package com.zor.testkit;

import java.io.File;

/**
 * The source folder, for the peers and files a test reads from it: the
 * value of ZOR_SRC, which CTest sets. A test run by hand without it stops
 * at once and names the variable, rather than failing later on a path
 * relative to wherever it was started.
 */
public final class SourceDir {
    private SourceDir() {
    }

    /** The folder named by ZOR_SRC. */
    public static File get() {
        String dir = System.getenv("ZOR_SRC");
        if (dir == null || dir.isEmpty() || !new File(dir, "tests/peers").isDirectory())
            throw new IllegalStateException("ZOR_SRC=" + dir + " is not the source folder: set ZOR_SRC to it");
        return new File(dir);
    }

    /** The file at relative path inside the source folder. */
    public static File file(String relative) {
        return new File(get(), relative);
    }
}
