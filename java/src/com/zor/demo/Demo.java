package com.zor.demo;

import com.zor.conn.rfc.driver.CpicDriver;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.Arrays;

/**
 * A short tour of libzorkiv3 through its Java classes: the installed
 * build's version banner, the start-up call, and a compression round trip
 * when this build carries the compression exports. Parts that a build does
 * not carry yet are reported and skipped.
 */
public final class Demo {
    private Demo() {
    }

    public static void main(String[] args) throws Exception {
        System.out.println("library   : " + banner());
        int rc = CpicDriver.INIT();
        System.out.println("INIT      : " + rc + (rc == 0 ? " (started)" : " (start-up failed)"));
        System.out.println("INIT again: " + CpicDriver.INIT());
        System.out.println("compress  : " + compressionRoundTrip());
        System.exit(rc == 0 ? 0 : 1);
    }

    /** The "@(#)" banner of the loaded library file, found like System.loadLibrary finds it. */
    static String banner() throws Exception {
        String file = System.mapLibraryName("zorkiv3");
        for (String dir : System.getProperty("java.library.path").split(File.pathSeparator)) {
            File f = new File(dir, file);
            if (!f.isFile()) {
                continue;
            }
            String bytes = new String(Files.readAllBytes(f.toPath()), StandardCharsets.ISO_8859_1);
            // Other modules carry "@(#)" strings of their own; the library's
            // banner is the one that names it.
            int at = bytes.indexOf("@(#) libzorkiv3");
            if (at < 0) {
                return f + " (no version banner)";
            }
            int end = bytes.indexOf('\0', at);
            return bytes.substring(at + 4, end < 0 ? bytes.length() : end).trim();
        }
        return "(" + file + " not on java.library.path)";
    }

    // --- compression, reached by reflection so that the demo also runs on
    // builds without the compression exports.

    private static Class<?> compress;

    private static Object call(String name, Object... args) throws Exception {
        for (Method m : compress.getDeclaredMethods()) {
            if (m.getName().equals(name) && m.getParameterCount() == args.length) {
                m.setAccessible(true);
                Object target = Modifier.isStatic(m.getModifiers()) ? null
                    : compress.getDeclaredConstructor().newInstance();
                return m.invoke(target, args);
            }
        }
        throw new NoSuchMethodException(name);
    }

    static String compressionRoundTrip() {
        try {
            compress = Class.forName("com.zor.conn.rfc.engine.Compress");
        } catch (ClassNotFoundException e) {
            return "not in this build";
        }
        try {
            StringBuilder sb = new StringBuilder();
            for (int i = 0; i < 400; i++) {
                sb.append("line ").append(i % 17).append(": the quick brown fox jumps over the lazy dog\n");
            }
            byte[] plain = sb.toString().getBytes(StandardCharsets.US_ASCII);
            byte[] packed = compressAll(plain);
            byte[] back = decompressAll(packed);
            boolean same = Arrays.equals(plain, back);
            return plain.length + " bytes -> " + packed.length + " bytes -> " + back.length + " bytes, "
                + (same ? "identical" : "DIFFERENT");
        } catch (Throwable t) {
            Throwable cause = t.getCause() != null ? t.getCause() : t;
            return "failed: " + cause;
        }
    }

    private static int handle() throws Exception {
        int h = (Integer) call("CsRGetHandle");
        if (h < 0) {
            throw new IllegalStateException("CsRGetHandle " + h);
        }
        return h;
    }

    private static byte[] compressAll(byte[] plain) throws Exception {
        int h = handle();
        try {
            byte[] out = new byte[2080];
            int rc = (Integer) call("CsRInitCompress", h, out, plain.length);
            if (rc != 0) {
                throw new IllegalStateException("CsRInitCompress " + rc);
            }
            ByteArrayOutputStream packed = new ByteArrayOutputStream();
            packed.write(out, 0, 8);
            int off = 0;
            for (int round = 0; round < 100000; round++) {
                int len = Math.min(4128, plain.length - off);
                byte[] in = Arrays.copyOfRange(plain, off, off + len);
                byte[] chunk = new byte[2080];
                int[] res = new int[3];
                rc = (Integer) call("CsRCompress", h, plain.length, in, 0, len, chunk, 0, chunk.length, 0, res);
                if (rc != 0 || res[2] < 0) {
                    throw new IllegalStateException("CsRCompress " + rc + "/" + res[2]);
                }
                packed.write(chunk, 0, res[1]);
                off += res[0];
                if (res[2] == 1) {
                    return packed.toByteArray();
                }
            }
            throw new IllegalStateException("compression did not end");
        } finally {
            call("CsRCloseHandle", h);
        }
    }

    private static byte[] decompressAll(byte[] packed) throws Exception {
        int h = handle();
        try {
            int rc = (Integer) call("CsRInitDecompress", h, Arrays.copyOf(packed, 2080));
            if (rc != 0) {
                throw new IllegalStateException("CsRInitDecompress " + rc);
            }
            ByteArrayOutputStream plain = new ByteArrayOutputStream();
            int off = 8;
            for (int round = 0; round < 100000; round++) {
                int len = Math.min(2080, packed.length - off);
                byte[] in = Arrays.copyOfRange(packed, off, off + len);
                byte[] out = new byte[4128];
                int[] res = new int[3];
                rc = (Integer) call("CsRDecompress", h, in, 0, len, out, out.length, 0, res);
                if (rc != 0 || res[2] < 0) {
                    throw new IllegalStateException("CsRDecompress " + rc + "/" + res[2]);
                }
                plain.write(out, 0, res[1]);
                off += res[0];
                if (res[2] == 1) {
                    return plain.toByteArray();
                }
            }
            throw new IllegalStateException("decompression did not end");
        } finally {
            call("CsRCloseHandle", h);
        }
    }
}
