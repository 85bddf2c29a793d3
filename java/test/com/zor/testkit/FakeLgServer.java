package com.zor.testkit;

import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStreamWriter;
import java.io.Writer;
import java.nio.charset.StandardCharsets;

/**
 * tests/peers/fake_lgserver.py, the self-answering message server of the
 * logon-group tests, driven line by line from a Java test.
 */
public final class FakeLgServer implements AutoCloseable {
    private final Process p;
    private final BufferedReader out;
    private final Writer in;
    /** The loopback port it listens on, as text. */
    public final String port;

    public FakeLgServer() throws IOException {
        File script = new File(System.getenv("ZOR_SRC"), "tests/peers/fake_lgserver.py");
        p = new ProcessBuilder("python3", script.getPath(), "serve")
                .redirectError(ProcessBuilder.Redirect.INHERIT).start();
        out = new BufferedReader(new InputStreamReader(p.getInputStream(), StandardCharsets.US_ASCII));
        in = new OutputStreamWriter(p.getOutputStream(), StandardCharsets.US_ASCII);
        String first = out.readLine();
        if (first == null || !first.startsWith("PORT ")) throw new IOException("peer: " + first);
        port = first.substring(5);
    }

    /** One command and its answer line. */
    public String does(String line) throws IOException {
        in.write(line + "\n");
        in.flush();
        return out.readLine();
    }

    /** One command that must answer "OK". */
    public void ok(String line) throws IOException {
        String r = does(line);
        if (!"OK".equals(r)) throw new IOException(line + " -> " + r);
    }

    @Override
    public void close() throws IOException {
        in.close();
        try {
            p.waitFor();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}
