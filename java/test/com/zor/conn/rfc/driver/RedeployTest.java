package com.zor.conn.rfc.driver;

import com.zor.testkit.Check;
import java.lang.ref.WeakReference;
import java.net.URLClassLoader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;

/**
 * A container that redeploys the connector: 45 times the library is loaded
 * through a fresh class loader, converts a text (which unpacks the code-page
 * repository and builds the conversion cache), reports an error and is
 * unloaded. The thread that uses it lives through every unload, as a
 * container's pooled threads do. Native memory (the process's resident
 * size) must not grow with the redeploys: what a load allocates goes with
 * its unload. The first redeploys warm the JVM up (its code cache and class
 * metadata) and are not counted.
 *
 * This class never names CpicDriver or ConverterJNI directly: the
 * application's loader must not load them, or the library would be bound
 * to it and could never be unloaded.
 */
public final class RedeployTest {
    private static final String DRIVER = "com.zor.conn.rfc.driver.CpicDriver";
    private static final String CONVERTER = "com.zor.i18n.cp.ConverterJNI";
    private static final String TEXT = "Grüße, Ærø";
    private static final int REDEPLOYS = 45;
    private static final int WARM_UP = 5;
    private static final int WINDOW = 5;
    /** Growth of the resident size per counted redeploy, at most. */
    private static final long BOUND_KB = 300;

    private RedeployTest() {
    }

    private static long residentKb() throws Exception {
        for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
            if (line.startsWith("VmRSS:")) {
                return Long.parseLong(line.replaceAll("[^0-9]", ""));
            }
        }
        return -1;
    }

    /** What one deployment saw; plain values only, nothing of the loader's. */
    private static final class Seen {
        byte[] converted = new byte[0];
        String error = "";
        WeakReference<ClassLoader> loader;
    }

    /** One deployment: load, convert, report an error; only a weak reference to the loader leaves. */
    private static Seen deploy() throws Exception {
        Seen seen = new Seen();
        URLClassLoader loader = UnloadTest.newLoader();
        seen.loader = new WeakReference<>(loader);
        Class<?> drv = Class.forName(DRIVER, true, loader);
        Class<?> conv = Class.forName(CONVERTER, true, loader);
        int[] rc = new int[2];
        byte[] cv = (byte[]) UnloadTest.call(conv, "ConvertInit", "0000".toCharArray(), "1100".toCharArray(), true, rc);
        if (rc[0] == 0) {
            seen.converted = (byte[]) UnloadTest.call(conv, "ConvertCToX", cv, TEXT, rc);
            UnloadTest.call(conv, "ConvertFinish", cv);
        }
        byte[] unknown = "UNKNOWN1".getBytes(StandardCharsets.US_ASCII);
        UnloadTest.call(drv, "nativeCMSEND", unknown, new byte[] {1}, 1);
        seen.error = (String) UnloadTest.call(drv, "ZOR_CMPERR");
        loader.close();
        return seen;
    }

    /** Collects until the loader is gone and the library unmapped; bounded by a count. */
    private static boolean collect(WeakReference<ClassLoader> ref) throws Exception {
        for (int i = 0; i < 500; i++) {
            System.gc();
            if (ref.get() == null && UnloadTest.mappedLibrary() == null) {
                return true;
            }
            Thread.yield();
        }
        return false;
    }

    public static void main(String[] args) {
        Check.run("RedeployTest", c -> {
            byte[] latin1 = TEXT.getBytes(StandardCharsets.ISO_8859_1);
            long t0 = System.nanoTime();
            // Under AddressSanitizer freed memory waits in its quarantine and
            // every mapping has its shadow: the resident size says nothing
            // there, and a redeploy takes seconds. A few redeploys still
            // show that an unload leaves nothing the next load trips over.
            String preload = System.getenv("LD_PRELOAD");
            boolean sanitized = preload != null && preload.contains("asan");
            int redeploys = sanitized ? 3 : REDEPLOYS;
            long[] kb = new long[REDEPLOYS];
            int good = 0;
            for (int i = 0; i < redeploys; i++) {
                Seen seen = deploy();
                boolean ok = Arrays.equals(latin1, seen.converted) && !seen.error.isEmpty()
                    && collect(seen.loader);
                if (!ok) {
                    c.ok("redeploy " + i + ": converted, reported and unloaded", false, seen.error);
                    break;
                }
                kb[good++] = residentKb();
            }
            c.eq("redeploys done", redeploys, good);
            if (sanitized) {
                return;
            }
            // A leak grows the resident size with every redeploy; the JVM's
            // own work (compiling, growing its heap) comes in spikes. The
            // smallest size of the first and of the last window after the
            // warm-up keeps the one and drops the other.
            long first = Long.MAX_VALUE;
            long last = Long.MAX_VALUE;
            for (int i = 0; i < WINDOW; i++) {
                first = Math.min(first, kb[WARM_UP + i]);
                last = Math.min(last, kb[REDEPLOYS - WINDOW + i]);
            }
            long perRedeploy = (last - first) / (REDEPLOYS - WINDOW - WARM_UP);
            System.out.println("resident KB after each redeploy: " + Arrays.toString(kb));
            System.out.printf("growth %d KB per redeploy, %d ms%n", perRedeploy, (System.nanoTime() - t0) / 1_000_000);
            c.ok("native memory per redeploy under " + BOUND_KB + " KB", perRedeploy < BOUND_KB,
                perRedeploy + " KB");
        });
    }
}
