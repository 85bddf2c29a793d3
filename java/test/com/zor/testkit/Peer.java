package com.zor.testkit;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStreamWriter;
import java.io.Writer;
import java.nio.charset.StandardCharsets;

/**
 * A peer of tests/peers/ on loopback, driven line by line from a Java test:
 * started with its arguments, its first line "PORT n" read, commands
 * written to its standard input and answer lines read from its standard
 * output. Closing ends its input and waits for it to exit.
 */
public class Peer implements AutoCloseable {
    private final Process p;
    private final BufferedReader out;
    private final Writer in;
    /** The loopback port it listens on, as text. */
    public final String port;

    /** Starts tests/peers/SCRIPT with args. */
    public Peer(String script, String... args) throws IOException {
        String[] cmd = new String[args.length + 2];
        cmd[0] = "/usr/bin/python3";
        cmd[1] = SourceDir.file("tests/peers/" + script).getPath();
        System.arraycopy(args, 0, cmd, 2, args.length);
        ProcessBuilder pb = new ProcessBuilder(cmd).redirectError(ProcessBuilder.Redirect.INHERIT);
        // The sanitizer runtime preloaded into the test's JVM is not the peer's.
        pb.environment().remove("LD_PRELOAD");
        p = pb.start();
        out = new BufferedReader(new InputStreamReader(p.getInputStream(), StandardCharsets.US_ASCII));
        in = new OutputStreamWriter(p.getOutputStream(), StandardCharsets.US_ASCII);
        String first = out.readLine();
        if (first == null || !first.startsWith("PORT ")) throw new IOException(script + ": " + first);
        port = first.substring(5);
    }

    /** Queues one command (its answer is read later with line()). */
    public void send(String line) throws IOException {
        in.write(line + "\n");
        in.flush();
    }

    /** The next answer line. */
    public String line() throws IOException {
        return out.readLine();
    }

    /** One command and its answer line. */
    public String does(String line) throws IOException {
        send(line);
        return line();
    }

    @Override
    public void close() throws IOException {
        in.close();
        try {
            // A peer still blocked in a command (a connection that never
            // came) is ended, not waited for.
            if (!p.waitFor(5, java.util.concurrent.TimeUnit.SECONDS)) {
                p.destroyForcibly();
                p.waitFor();
            }
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}
