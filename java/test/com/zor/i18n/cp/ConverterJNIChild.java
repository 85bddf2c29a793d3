package com.zor.i18n.cp;

import java.nio.charset.StandardCharsets;

/**
 * Child program of ConverterJNITest for what the library writes to its
 * process's standard error: "badcodepage" leaves a conversion error as the
 * thread's last error, then asks for a converter with a char[3] code page
 * between the lines "<<" and ">>" on standard error, and prints the code
 * and whether GetLastError still gives the conversion error.
 */
public final class ConverterJNIChild {
    private ConverterJNIChild() {
    }

    public static void main(String[] args) {
        if (args.length == 0 || !args[0].equals("badcodepage")) return;
        int[] rc = new int[2];
        byte[] strict = ConverterJNI.ConvertInit("4110".toCharArray(), "1100".toCharArray(), false, rc);
        ConverterJNI.ConvertXToX(strict, "ab\u0100".getBytes(StandardCharsets.UTF_8), rc);
        String before = ConverterJNI.GetLastError();
        System.err.println("<<");
        ConverterJNI.ConvertInit("110".toCharArray(), "1100".toCharArray(), true, rc);
        System.err.println(">>");
        System.out.println("code " + rc[0]);
        System.out.println("kept " + (before.contains("character not convertable")
            && before.equals(ConverterJNI.GetLastError())));
    }
}
