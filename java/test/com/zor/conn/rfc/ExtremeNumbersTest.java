package com.zor.conn.rfc;

import com.zor.testkit.Check;
import com.zor.testkit.Jvm;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Comparator;
import java.util.Map;
import java.util.stream.Stream;

/**
 * Every int parameter of every export that takes one, given each of
 * Integer.MIN_VALUE, MIN_VALUE + 1, -1, 0 and MAX_VALUE while the others
 * keep the values of a good call: handles, offsets, lengths, counts,
 * levels, time-outs and modes that Java may pass without any check of its
 * own. Each call returns (a bound no correct call meets guards the waits)
 * with its defined result where the classes' documentation gives one; in
 * the sanitizer build an overflow or an access outside a buffer ends the
 * child with a report, JNI misuse shows in its output.
 *
 * The conversation exports run on a live conversation with the fake
 * gateway, the registered-server exports on a live registration, so that
 * each number reaches the code that uses it and not only the refusal of an
 * unknown conversation; the process settings also in a process that has
 * set up nothing. The sweep (ExtremeNumbersChild) runs in child JVMs in
 * directories of their own: it changes process settings and opens trace
 * files.
 */
public final class ExtremeNumbersTest {
    private ExtremeNumbersTest() {
    }

    public static void main(String[] args) {
        Check.run("ExtremeNumbersTest", c -> {
            // "fresh": the process settings before anything is set up;
            // "live": every export on live objects.
            for (String mode : new String[] {"fresh", "live"}) {
                Path dir = Files.createTempDirectory("zorextreme");
                try {
                    Jvm.Result r = Jvm.runIn(dir.toFile(), Map.of(), ExtremeNumbersChild.class.getName(), mode);
                    c.eq(mode + ": exit code", 0, r.exitCode);
                    c.ok(mode + ": clean JVM", r.clean() && !r.err.contains("runtime error"), r);
                    if (r.exitCode != 0) System.out.println(r);
                } finally {
                    try (Stream<Path> all = Files.walk(dir)) {
                        all.sorted(Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
                    } catch (IOException e) {
                        System.out.println("left " + dir + ": " + e);
                    }
                }
            }
        });
    }
}
