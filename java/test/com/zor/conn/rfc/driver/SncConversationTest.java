package com.zor.conn.rfc.driver;

import com.zor.testkit.Check;
import com.zor.testkit.Jvm;
import com.zor.testkit.SourceDir;
import java.io.BufferedReader;
import java.io.File;
import java.io.InputStreamReader;
import java.io.Writer;
import java.io.OutputStreamWriter;
import java.nio.charset.StandardCharsets;
import java.util.HashMap;
import java.util.Map;

/**
 * SNC on conversations from Java against a throw-away Kerberos realm
 * (tests/peers/krb5_realm.py) and the fake gateway's SNC partner: a client
 * conversation whose session stands reports mode 1, the partner's name and
 * ACL key, and its data travel protected; one whose GSS-API library cannot
 * load fails in the set-up and lets no data out. Each runs in a child JVM
 * (SncConversationChild) with the realm's environment, since SNC starts
 * once per process.
 */
public final class SncConversationTest {
    private SncConversationTest() {
    }

    public static void main(String[] args) {
        Check.run("SncConversationTest", c -> {
            File script = SourceDir.file("tests/peers/krb5_realm.py");
            ProcessBuilder pb = new ProcessBuilder("/usr/bin/python3", script.getPath())
                .redirectError(ProcessBuilder.Redirect.INHERIT);
            pb.environment().remove("LD_PRELOAD");
            Process realm = pb.start();
            Writer keep = new OutputStreamWriter(realm.getOutputStream(), StandardCharsets.US_ASCII);
            try {
                BufferedReader out = new BufferedReader(
                    new InputStreamReader(realm.getInputStream(), StandardCharsets.US_ASCII));
                Map<String, String> env = new HashMap<>();
                for (String l = out.readLine(); l != null && !l.equals("READY"); l = out.readLine()) {
                    if (l.startsWith("SKIP ")) {
                        System.out.println("skipped: " + l.substring(5));
                        return;
                    }
                    int eq = l.indexOf('=');
                    if (eq > 0) env.put(l.substring(0, eq), l.substring(eq + 1));
                }
                c.ok("realm made", env.containsKey("KRB5_CONFIG"), env);
                for (String mode : new String[] {"session", "nolib"}) {
                    Jvm.Result r = Jvm.run(env, SncConversationChild.class.getName(), mode);
                    c.eq(mode + ": exit code", 0, r.exitCode);
                    c.ok(mode + ": clean JVM", r.clean(), r);
                    if (r.exitCode != 0) System.out.println(r);
                }
            } finally {
                keep.close();
                realm.waitFor();
            }
        });
    }
}
