package com.zor.gen;

import java.io.PrintStream;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.atomic.LongAdder;

/**
 * What the generator's calls met: the state of the model each call found
 * its resource in, and each answer an export gave. Counted while {@link #on}
 * is set (the fresh programs of a run, not their cuts or the kept cases),
 * added up over the run, and printed with its summary beside the declared
 * states that no call met. Kinds, states and exports are single words.
 */
final class Met {
    private Met() {
    }

    /** Whether calls count now. */
    static volatile boolean on;

    static final Map<String, LongAdder> COUNTS = new ConcurrentHashMap<>();

    /** The states of each model, in the order the summary names the ones never met. */
    static final Map<String, List<String>> DECLARED = new LinkedHashMap<>();

    static {
        declare("conversation", "setting-up", "initialized", "allocated", "loose", "deallocated", "in-set-up-elsewhere",
            "receiving-elsewhere", "accepted", "traced");
        declare("conv-id", "blank", "zeros", "low", "control", "pseudo", "closed");
        declare("gateway", "now", "late", "pieces", "early", "silent", "twice", "otherid");
        declare("announced-id", "plain", "blank", "zeros", "pseudoN", "pseudoH", "low");
        declare("registration", "none", "registered", "announced", "accept-waiting", "unregistered");
        declare("reg-handle", "minus", "far", "max");
        declare("reg-count", "none", "empty", "short", "full", "longer");
        declare("cs-handle", "fresh", "reused", "none-free", "closed", "foreign-zero", "foreign-minus-one",
            "foreign-below-range", "foreign-above-range", "foreign-int-min", "foreign-int-max");
        declare("cs-stream", "lzc", "lzh", "lzh9", "lzccrc", "lzc-empty", "room-refused");
        declare("converter", "text-to-page", "page-to-text", "room-grown", "refused");
        declare("cv-page", "4110", "4103", "4102", "1100", "8000", "8200");
        declare("lg-server", "plain", "delay", "trickle", "listparts");
        declare("lg-group", "GENG", "ANY", "unknown", "empty", "null", "long");
        declare("lg-array", "whole", "null", "short", "empty-port");
        declare("lg-cache", "live-stepped-forward", "live-stepped-back", "ended-stepped-forward", "ended-stepped-back");
        declare("trace-file", "off", "level-3", "level-3-library", "on-being-ended", "refused-null", "refused-long");
    }

    static void declare(String kind, String... states) {
        DECLARED.put(kind, List.of(states));
    }

    static void add(String key, long n) {
        COUNTS.computeIfAbsent(key, k -> new LongAdder()).add(n);
    }

    /** One call met a resource of kind in state. */
    static void state(String kind, String state) {
        if (on) {
            add("s " + kind + " " + state, 1);
        }
    }

    /** One call of an export answered rc; answers rc. */
    static int rc(String export, int rc) {
        if (on) {
            add("r " + export + " " + rc, 1);
        }
        return rc;
    }

    /** The counts as lines "MET key n", for a parent JVM to add. */
    static List<String> lines() {
        List<String> l = new ArrayList<>();
        COUNTS.forEach((k, v) -> l.add("MET " + v.sum() + " " + k));
        return l;
    }

    /** Adds a line of {@link #lines} of a child JVM. */
    static void merge(String line) {
        String[] w = line.split(" ", 3);
        if (on && w.length == 3 && w[0].equals("MET")) {
            add(w[2], Long.parseLong(w[1]));
        }
    }

    /**
     * The states met ("states: kind state count"), those never met, and the
     * answers ("results: export rc count"); without full, one line of how
     * many declared states were met.
     */
    static void print(PrintStream out, boolean full) {
        Map<String, Long> sorted = new TreeMap<>();
        COUNTS.forEach((k, v) -> sorted.put(k, v.sum()));
        List<String> never = new ArrayList<>();
        int declared = 0, notMet = 0;
        for (Map.Entry<String, List<String>> e : DECLARED.entrySet()) {
            String kind = e.getKey();
            // A kind none of whose states was met is named once, as "kind/*".
            boolean any = sorted.keySet().stream().anyMatch(k -> k.startsWith("s " + kind + " "));
            for (String s : e.getValue()) {
                ++declared;
                if (!sorted.containsKey("s " + kind + " " + s)) {
                    ++notMet;
                    if (any) {
                        never.add(kind + "/" + s);
                    } else if (!never.contains(kind + "/*")) {
                        never.add(kind + "/*");
                    }
                }
            }
        }
        String missing = never.isEmpty() ? " none" : " " + String.join(" ", never);
        if (!full) {
            out.println("model states met: " + (declared - notMet) + " of the " + declared + " declared; never:" + missing);
            return;
        }
        sorted.forEach((k, n) -> {
            if (k.startsWith("s ")) {
                out.println("states: " + k.substring(2) + " " + n);
            }
        });
        out.println("states never met:" + missing);
        sorted.forEach((k, n) -> {
            if (k.startsWith("r ")) {
                out.println("results: " + k.substring(2) + " " + n);
            }
        });
    }
}
