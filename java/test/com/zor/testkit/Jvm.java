package com.zor.testkit;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;

/**
 * Starts a child JVM like the one running the test (same java, class path,
 * library path, -Xcheck:jni), for behaviour that belongs to one process
 * lifetime: library load and unload, environment read at load.
 */
public final class Jvm {
    /** What a child JVM left behind. */
    public static final class Result {
        public final long pid;
        public final int exitCode;
        public final String out;
        public final String err;

        Result(long pid, int exitCode, String out, String err) {
            this.pid = pid;
            this.exitCode = exitCode;
            this.out = out;
            this.err = err;
        }

        /** True when the JVM reported no JNI misuse and no crash. */
        public boolean clean() {
            String all = out + err;
            return !all.contains("WARNING in native method") && !all.contains("FATAL ERROR in native method")
                && !all.contains("A fatal error has been detected") && !all.contains("AddressSanitizer");
        }

        @Override
        public String toString() {
            return "pid " + pid + " exit " + exitCode + "\n--- stdout\n" + out + "--- stderr\n" + err;
        }
    }

    private Jvm() {
    }

    /**
     * Runs mainClass with args in a child JVM. env entries with a null value
     * are removed from the child's environment, the others set.
     */
    public static Result run(Map<String, String> env, String mainClass, String... args)
            throws IOException, InterruptedException {
        return runIn(null, env, mainClass, args);
    }

    /** The same in the working directory dir (null: this JVM's). */
    public static Result runIn(File dir, Map<String, String> env, String mainClass, String... args)
            throws IOException, InterruptedException {
        List<String> cmd = new ArrayList<>();
        cmd.add(System.getProperty("java.home") + File.separator + "bin" + File.separator + "java");
        cmd.add("-Xcheck:jni");
        cmd.add("-Djava.library.path=" + System.getProperty("java.library.path"));
        cmd.add("-cp");
        cmd.add(System.getProperty("java.class.path"));
        cmd.add(mainClass);
        cmd.addAll(List.of(args));
        ProcessBuilder pb = new ProcessBuilder(cmd);
        if (dir != null) {
            pb.directory(dir);
        }
        for (Map.Entry<String, String> e : env.entrySet()) {
            if (e.getValue() == null) {
                pb.environment().remove(e.getKey());
            } else {
                pb.environment().put(e.getKey(), e.getValue());
            }
        }
        File errFile = File.createTempFile("zorjvm", ".err");
        File outFile = File.createTempFile("zorjvm", ".out");
        try {
            pb.redirectError(errFile);
            pb.redirectOutput(outFile);
            Process p = pb.start();
            if (!p.waitFor(120, TimeUnit.SECONDS)) {
                p.destroyForcibly();
                p.waitFor();
            }
            return new Result(p.pid(), p.exitValue(),
                new String(java.nio.file.Files.readAllBytes(outFile.toPath()), StandardCharsets.UTF_8),
                new String(java.nio.file.Files.readAllBytes(errFile.toPath()), StandardCharsets.UTF_8));
        } finally {
            errFile.delete();
            outFile.delete();
        }
    }
}
