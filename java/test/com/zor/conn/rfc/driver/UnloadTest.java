package com.zor.conn.rfc.driver;

import com.zor.testkit.Check;
import com.zor.testkit.FakeGateway;
import java.io.File;
import java.lang.ref.WeakReference;
import java.lang.reflect.Method;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

/**
 * The library in a class loader of its own, as a container deploys the
 * connector with an application: a worker thread uses it (a conversation
 * error and its text, a conversion, the CPI-C trace) and stays alive while
 * the loader is dropped and collected, so that the JVM unloads the library
 * under it; then the worker ends, which runs the platform's per-thread
 * clean-up for it, and the JVM must live on. A second loader then loads the
 * library afresh: it converts and opens a conversation.
 *
 * This class never names CpicDriver or ConverterJNI directly: the
 * application's loader must not load them, or the library would be bound
 * to it and could never be unloaded.
 */
public final class UnloadTest {
    private static final String DRIVER = "com.zor.conn.rfc.driver.CpicDriver";
    private static final String CONVERTER = "com.zor.i18n.cp.ConverterJNI";
    private static final String TEXT = "Grüße, Ærø";

    private UnloadTest() {
    }

    /** A loader of the test's classes that does not ask the application's loader first. */
    static URLClassLoader newLoader() throws Exception {
        List<URL> urls = new ArrayList<>();
        for (String p : System.getProperty("java.class.path").split(File.pathSeparator)) {
            urls.add(new File(p).toURI().toURL());
        }
        return new URLClassLoader(urls.toArray(new URL[0]), ClassLoader.getPlatformClassLoader());
    }

    static Object call(Class<?> cls, String name, Object... args) throws Exception {
        for (Method m : cls.getMethods()) {
            if (m.getName().equals(name) && m.getParameterCount() == args.length) {
                return m.invoke(null, args);
            }
        }
        throw new NoSuchMethodException(cls.getName() + "." + name);
    }

    /** The mapped file of the library, or null when the process has none. */
    static String mappedLibrary() throws Exception {
        for (String line : Files.readAllLines(Path.of("/proc/self/maps"))) {
            int at = line.indexOf('/');
            if (at >= 0 && line.endsWith("/libzorkiv3.so")) {
                return line.substring(at);
            }
        }
        return null;
    }

    /** A conversion of TEXT to ISO 8859-1 (code page 1100) through the loader's converter. */
    private static byte[] convert(Class<?> conv) throws Exception {
        int[] rc = new int[2];
        byte[] cv = (byte[]) call(conv, "ConvertInit", "0000".toCharArray(), "1100".toCharArray(), true, rc);
        if (rc[0] != 0) {
            return new byte[0];
        }
        byte[] out = (byte[]) call(conv, "ConvertCToX", cv, TEXT, rc);
        call(conv, "ConvertFinish", cv);
        return out;
    }

    /** What the worker saw; plain values only, nothing of the loader's. */
    private static final class Seen {
        int init = -1;
        int trace = -1;
        int send;
        String error = "";
        byte[] converted = new byte[0];
        String library;
        Throwable failure;
        WeakReference<ClassLoader> loader;
    }

    /**
     * Loads the library through a loader of its own on the calling thread and
     * uses it; only a weak reference to the loader leaves this method.
     */
    private static void useInOwnLoader(Seen seen, Path trace) throws Exception {
        URLClassLoader loader = newLoader();
        seen.loader = new WeakReference<>(loader);
        Class<?> drv = Class.forName(DRIVER, true, loader);
        seen.init = (Integer) call(drv, "INIT");
        seen.trace = (Integer) call(drv, "nativeSetCpicTrace", 2, trace.toString());
        byte[] unknown = "UNKNOWN1".getBytes(StandardCharsets.US_ASCII);
        seen.send = (Integer) call(drv, "nativeCMSEND", unknown, new byte[] {1}, 1);
        seen.error = (String) call(drv, "ZOR_CMPERR");
        seen.converted = convert(Class.forName(CONVERTER, true, loader));
        seen.library = mappedLibrary();
    }

    /**
     * Collects until the loader is gone and the JVM has unmapped the library
     * (its unload runs on a cleaner thread after the collection). Bounded by
     * a count of collections, not by time.
     */
    private static boolean collect(WeakReference<ClassLoader> ref, String library) throws Exception {
        for (int i = 0; i < 500; i++) {
            System.gc();
            if (ref.get() == null && !library.equals(mappedLibrary())) {
                return true;
            }
            Thread.yield();
        }
        return false;
    }

    public static void main(String[] args) {
        Check.run("UnloadTest", c -> {
            byte[] latin1 = TEXT.getBytes(StandardCharsets.ISO_8859_1);
            Path dir = Files.createTempDirectory("kivunload");
            Path trace = dir.resolve("cpic.trc");
            c.ok("no library before the first loader", mappedLibrary() == null, mappedLibrary());

            Seen seen = new Seen();
            CountDownLatch used = new CountDownLatch(1);
            CountDownLatch end = new CountDownLatch(1);
            Thread worker = new Thread(() -> {
                try {
                    useInOwnLoader(seen, trace);
                } catch (Throwable t) {
                    seen.failure = t;
                }
                used.countDown();
                try {
                    end.await();
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            }, "unload-worker");
            worker.start();
            c.ok("worker used the library", used.await(60, TimeUnit.SECONDS));
            c.eq("worker: no exception", null, seen.failure);
            c.eq("INIT", 0, seen.init);
            c.eq("CPI-C trace on", 0, seen.trace);
            c.ok("send on an unknown conversation fails", seen.send != 0, seen.send);
            c.ok("its error text", !seen.error.isEmpty() && !seen.error.startsWith("no ZOR ErrInfo"), seen.error);
            c.eq("conversion", latin1, seen.converted);
            c.ok("library mapped", seen.library != null);
            c.ok("trace written", Files.size(trace) > 0);

            // The worker is alive and holds per-thread data of the library.
            c.ok("loader collected and library unmapped while the worker lives",
                collect(seen.loader, seen.library), mappedLibrary());
            c.ok("worker still alive", worker.isAlive());
            end.countDown();
            worker.join(60_000);
            c.ok("worker ended, the JVM lives on", !worker.isAlive());

            // A new loader maps the library again and starts from scratch.
            try (URLClassLoader second = newLoader(); FakeGateway gw = new FakeGateway()) {
                Class<?> drv = Class.forName(DRIVER, true, second);
                c.eq("second load: INIT", 0, call(drv, "INIT"));
                c.ok("second load mapped", seen.library.equals(mappedLibrary()));
                c.eq("second load: conversion", latin1, convert(Class.forName(CONVERTER, true, second)));
                Object level = call(drv, "nativeGetCpicTrace");
                c.ok("second load: not the first load's trace level", !Integer.valueOf(2).equals(level), level);

                gw.queueSetUp(32);
                byte[] id = new byte[8];
                c.eq("second load: conversation", 0, call(drv, "nativeZOR_CMINIT3", id, "DEST1", "lu1", "tp1",
                    "127.0.0.1", gw.port, "I", 0, 0, 0, null, null, null));
                c.eq("conversation id", "GWCONV01", new String(id, StandardCharsets.US_ASCII));
                c.ok("gateway accepted", gw.line().startsWith("ACCEPTED"));
                gw.line();
                gw.line();
                c.eq("initialisation request", 420, gw.msg().length);
                gw.line();
                gw.send("recv");
                c.eq("deallocate", 0, call(drv, "nativeCMDEAL", id));
                byte[] m = gw.msg();
                c.ok("deallocate request", m.length == 80 && m[1] == 11, Arrays.toString(m));
            }
            Files.deleteIfExists(trace);
            Files.deleteIfExists(dir);
        });
    }
}
