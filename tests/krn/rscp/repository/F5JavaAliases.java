// Resolves every name of a file (one a line) as a charset of the running JDK;
// prints the names it cannot resolve and exits 1 when there are any.
import java.nio.charset.Charset;
import java.nio.file.Files;
import java.nio.file.Path;

public class F5JavaAliases {
  public static void main(String[] args) throws Exception {
    int bad = 0;
    for (String name : Files.readAllLines(Path.of(args[0]))) {
      try {
        Charset.forName(name);
      } catch (Exception e) {
        System.out.println("unresolved: " + name + " (" + e + ")");
        ++bad;
      }
    }
    System.out.println("java " + System.getProperty("java.specification.version"));
    System.exit(bad == 0 ? 0 : 1);
  }
}
