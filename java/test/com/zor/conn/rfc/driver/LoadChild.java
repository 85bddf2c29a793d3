package com.zor.conn.rfc.driver;

import java.util.concurrent.CountDownLatch;

/**
 * Child program of LoadTraceTest: loads the library (which reads the
 * environment at load) and calls INIT, once, twice or from several threads
 * at once; prints each result and exits, which runs the unload hook.
 */
public final class LoadChild {
    private LoadChild() {
    }

    public static void main(String[] args) throws Exception {
        String mode = args.length > 0 ? args[0] : "load";
        switch (mode) {
            case "load":
                Class.forName("com.zor.conn.rfc.driver.CpicDriver");
                System.out.println("loaded");
                break;
            case "init":
                System.out.println("INIT " + CpicDriver.INIT());
                System.out.println("INIT " + CpicDriver.INIT());
                break;
            case "process":
                // A child that ends while INIT runs keeps its exit status
                // for java.lang.Process.
                Process child = new ProcessBuilder("/bin/sh", "-c", "exit 5").start();
                System.out.println("INIT " + CpicDriver.INIT());
                System.out.println("EXIT " + child.waitFor());
                break;
            case "race":
                int n = Integer.parseInt(args[1]);
                CountDownLatch start = new CountDownLatch(1);
                int[] results = new int[n];
                Thread[] threads = new Thread[n];
                for (int i = 0; i < n; i++) {
                    final int k = i;
                    threads[i] = new Thread(() -> {
                        try {
                            start.await();
                        } catch (InterruptedException e) {
                            Thread.currentThread().interrupt();
                        }
                        results[k] = CpicDriver.INIT();
                    });
                    threads[i].start();
                }
                Class.forName("com.zor.conn.rfc.driver.CpicDriver");
                start.countDown();
                for (Thread t : threads) {
                    t.join();
                }
                for (int r : results) {
                    System.out.println("INIT " + r);
                }
                break;
            default:
                System.out.println("unknown mode " + mode);
                System.exit(2);
        }
    }
}
