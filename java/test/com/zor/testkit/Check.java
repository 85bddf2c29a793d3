package com.zor.testkit;

import java.util.Arrays;
import java.util.Objects;

/**
 * The small harness of the Java test programs: a test's main() runs its
 * checks through one Check and ends with {@link #run}, which prints
 * "N passed, N failed" as the last line and exits 0 only when nothing
 * failed. Each failure prints one line beginning "FAIL".
 */
public final class Check {
    /** A body of checks; may throw, which counts as one failure. */
    public interface Body {
        void run(Check c) throws Exception;
    }

    private final String suite;
    private int passed;
    private int failed;

    private Check(String suite) {
        this.suite = suite;
    }

    /** Passes when cond holds; detail explains a failure. */
    public boolean ok(String name, boolean cond, Object detail) {
        if (cond) {
            passed++;
        } else {
            failed++;
            System.out.println("FAIL " + suite + ": " + name + (detail == null ? "" : " (" + detail + ")"));
        }
        return cond;
    }

    public boolean ok(String name, boolean cond) {
        return ok(name, cond, null);
    }

    /** Passes when expected equals actual; arrays compare by content. */
    public boolean eq(String name, Object expected, Object actual) {
        boolean same = Objects.deepEquals(expected, actual);
        return ok(name, same, same ? null : "expected " + show(expected) + ", got " + show(actual));
    }

    private static String show(Object o) {
        if (o instanceof byte[]) {
            return Arrays.toString((byte[]) o);
        }
        if (o instanceof int[]) {
            return Arrays.toString((int[]) o);
        }
        if (o instanceof String) {
            return "\"" + o + "\"";
        }
        return String.valueOf(o);
    }

    /** Runs the body, prints the summary line and exits with 0 or 1. */
    public static void run(String suite, Body body) {
        Check c = new Check(suite);
        try {
            body.run(c);
        } catch (Throwable t) {
            c.failed++;
            System.out.println("FAIL " + suite + ": uncaught " + t);
            t.printStackTrace(System.out);
        }
        System.out.println(c.passed + " passed, " + c.failed + " failed");
        System.out.flush();
        System.exit(c.failed == 0 ? 0 : 1);
    }
}
