package com.zor.conn.rfc.engine;

import com.zor.testkit.Check;

import java.util.Arrays;
import java.util.Random;
import java.util.Set;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicIntegerArray;

/**
 * Eight threads misuse handles as a careless caller would: they share
 * handle numbers, close them under each other's running calls, keep using
 * closed numbers and take new handles, with streams of every kind, valid
 * and damaged input and pieces of any size, for a bounded time. Every call
 * must end in a code (never a crash, never a count outside the call's
 * buffers); the ASan tree runs this with the sanitizer in the JVM.
 */
public final class CompressStressTest {
    private CompressStressTest() {
    }

    static final Set<Integer> STREAM_CODES = Set.of(0, 1, 2, 3, -2, -3, -10, -11, -13, -14, -15, -20, -21,
                                                    -22, -50, -51, -52, -53, -54, -55, -56, -57, -60,
                                                    -71, -81, -82);
    static final Set<Integer> EXPORT_CODES = Set.of(Compress.OK, Compress.E_ARRAY);

    public static void main(String[] args) {
        Check.run("CompressStressTest", c -> {
            byte[] text = Arrays.copyOf(java.nio.file.Files.readAllBytes(
                java.nio.file.Path.of("/usr/share/common-licenses/GPL-3")), 30000);
            byte[][] streams = {CompressTest.compress(text, -1, 4128, 2080),
                                CompressTest.compress(text, 0 | 8, 4128, 2080),
                                CompressTest.compress(text, 2 | 8 | 0x50, 1000, 1500)};
            int slots = 12;
            AtomicIntegerArray shared = new AtomicIntegerArray(slots);
            ConcurrentLinkedQueue<String> faults = new ConcurrentLinkedQueue<>();
            ConcurrentLinkedQueue<Integer> dropped = new ConcurrentLinkedQueue<>();
            CountDownLatch go = new CountDownLatch(1);
            long end = System.nanoTime() + 3_000_000_000L;
            Thread[] threads = new Thread[8];
            for (int t = 0; t < threads.length; t++) {
                final long seed = 1000 + t;
                threads[t] = new Thread(() -> {
                    Random r = new Random(seed);
                    int[] res = new int[3];
                    byte[] plain = new byte[4128];
                    byte[] packed = new byte[2080];
                    try {
                        go.await();
                    } catch (InterruptedException e) {
                        return;
                    }
                    for (int i = 0; i < 2_000_000 && System.nanoTime() < end && faults.size() < 20; i++) {
                        int k = r.nextInt(slots);
                        int h = shared.get(k);
                        int op = r.nextInt(8);
                        byte[] s = streams[r.nextInt(streams.length)];
                        int rc;
                        int inLen = 0;
                        int outLen = 0;
                        res[0] = res[1] = 0;
                        res[2] = 0;
                        switch (op) {
                            case 0: {
                                int n = Compress.CsRGetHandle();
                                if (n >= 302) {
                                    int old = shared.getAndSet(k, n);
                                    if (old != 0 && r.nextBoolean()) {
                                        Compress.CsRCloseHandle(old);
                                    } else if (old != 0) {
                                        dropped.add(old);  // closed after the storm
                                    }
                                } else if (n != Compress.E_NO_FREE_HANDLE) {
                                    faults.add("CsRGetHandle " + n);
                                }
                                continue;
                            }
                            case 1:
                                rc = Compress.CsRCloseHandle(h);
                                // Half the time the number stays shared: later calls on it are stray.
                                if (r.nextBoolean()) shared.compareAndSet(k, h, 0);
                                // An empty slot closes number 0, outside the table: its
                                // answer is the number less 300.
                                boolean outside = h == 0 && rc == -300;
                                if (rc != 0 && rc != Compress.E_INVALID_HANDLE && !outside)
                                    faults.add("close " + rc);
                                continue;
                            case 2: {
                                int[] options = {1, 3, 9, 11, 0x93, 0x1B};
                                outLen = 8 + r.nextInt(3000);
                                outLen = Math.min(outLen, 2080);
                                rc = Compress.CsRCompress(h, 30000, text, 0, 0, packed, 0, outLen,
                                                          options[r.nextInt(options.length)], res);
                                break;
                            }
                            case 3: {
                                int off = r.nextInt(20000);
                                inLen = r.nextInt(4128);
                                outLen = r.nextInt(2081);
                                System.arraycopy(text, off, plain, 0, inLen);
                                rc = Compress.CsRCompress(h, 30000, plain, 0, inLen, packed, 0, outLen, 0, res);
                                break;
                            }
                            case 4:
                                rc = Compress.CsRInitDecompress(h, r.nextInt(4) == 0 ? Arrays.copyOf(text, 8)
                                                                                   : Arrays.copyOf(s, 8));
                                if (rc != 0 && !STREAM_CODES.contains(rc)) faults.add("CsRInitDecompress " + rc);
                                continue;
                            case 5:
                            case 6: {
                                int off = 8 + r.nextInt(s.length - 8);
                                inLen = Math.min(r.nextInt(2081), s.length - off);
                                System.arraycopy(s, off, packed, 0, inLen);
                                if (r.nextInt(16) == 0 && inLen > 0) packed[r.nextInt(inLen)] ^= 0x10;
                                outLen = r.nextInt(4129);
                                rc = Compress.CsRDecompress(h, packed, 0, inLen, plain, outLen, 0, res);
                                break;
                            }
                            default:
                                rc = Compress.CsRInitCompress(h, packed, r.nextInt(40000));
                                if (rc != 0 && !STREAM_CODES.contains(rc)) faults.add("CsRInitCompress " + rc);
                                continue;
                        }
                        if (!EXPORT_CODES.contains(rc)) {
                            faults.add("op " + op + " returned " + rc);
                        } else if (!STREAM_CODES.contains(res[2]) || res[0] < 0 || res[0] > inLen
                                   || res[1] < 0 || res[1] > outLen) {
                            faults.add("op " + op + " res " + Arrays.toString(res) + " in " + inLen + " out " + outLen);
                        }
                    }
                });
                threads[t].start();
            }
            go.countDown();
            for (Thread t : threads) {
                t.join();
            }
            for (int k = 0; k < slots; k++) {
                Compress.CsRCloseHandle(shared.get(k));
            }
            for (int h : dropped) {
                Compress.CsRCloseHandle(h);
            }
            c.eq("calls that ended outside their codes and counts", "[]", faults.toString());
            // The table is sound afterwards: a fresh stream round-trips.
            c.ok("round trip after the storm",
                 Arrays.equals(text, CompressTest.decompress(CompressTest.compress(text, -1, 4128, 2080), 2080, 4128)));
        });
    }
}
