// Prints a one-byte charset of the running JDK as the oracle of a composed
// code page: "in BB CCCC" for every byte it decodes to one character, then
// "out CCCC BB" for the byte it writes for each of those characters.
import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.Charset;
import java.nio.charset.CharsetDecoder;
import java.nio.charset.CharsetEncoder;
import java.nio.charset.CodingErrorAction;
import java.util.TreeSet;

public class F5CharsetDump {
  public static void main(String[] args) throws Exception {
    Charset cs = Charset.forName(args[0]);
    CharsetDecoder dec = cs.newDecoder().onMalformedInput(CodingErrorAction.REPORT)
        .onUnmappableCharacter(CodingErrorAction.REPORT);
    CharsetEncoder enc = cs.newEncoder().onMalformedInput(CodingErrorAction.REPORT)
        .onUnmappableCharacter(CodingErrorAction.REPORT);
    TreeSet<Integer> chars = new TreeSet<>();
    StringBuilder out = new StringBuilder();
    for (int b = 0; b < 256; ++b) {
      try {
        CharBuffer c = dec.reset().decode(ByteBuffer.wrap(new byte[] {(byte) b}));
        if (c.length() == 1 && c.charAt(0) != 0xFFFD) {
          out.append(String.format("in %02X %04X%n", b, (int) c.charAt(0)));
          chars.add((int) c.charAt(0));
        }
      } catch (Exception e) {
        // not a character of the set
      }
    }
    for (int ch : chars) {
      try {
        ByteBuffer bb = enc.reset().encode(CharBuffer.wrap(new char[] {(char) ch}));
        if (bb.remaining() == 1) out.append(String.format("out %04X %02X%n", ch, bb.get() & 0xFF));
      } catch (Exception e) {
        // decoded only
      }
    }
    System.out.print(out);
  }
}
