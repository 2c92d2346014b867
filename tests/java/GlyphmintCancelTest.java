import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.charset.Charset;
import java.nio.charset.CharsetDecoder;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.atomic.AtomicInteger;

import org.vantric.orlamund.glyphmint.GlyphmintNatives;

/**
 * Stops runs of the JNI entry from another Java thread: a run into a folder
 * holding the sets of an earlier request is started on one thread and
 * nativeCancel is called from another at several moments. Each stopped call
 * must return 4 within a generous bound, with every font whole: either all
 * five of its files are those of the earlier request, byte for byte, or all
 * five are those a complete run of the new request writes. The log names the
 * fonts left out, and the next run completes them.
 *
 * Arguments: liborlamund_glyphmint.so, typeface pack, character list, scratch directory.
 */
public final class GlyphmintCancelTest {
    static final String[] NAMES = {
        "insignia15LTaa", "insignia21LTaa", "insignia25LTaa", "orbitron12condensed", "orbitron20aa",
        "orbitron20aabold", "orbitron24aa", "orbitron24aabold", "victor10", "victor14", "victor16"};
    static final String[] SUFFIXES = {".fnt", "_0.png", "_exact.fnt", "_exact_0.png", ".gmnt"};
    /** Hang guard only: a stopped run is expected back far sooner. */
    static final long RETURN_BOUND_MS = 20_000;

    static void check(boolean ok, String what) {
        if (!ok) throw new AssertionError(what);
    }

    static void deleteTree(Path p) throws IOException {
        if (!Files.exists(p)) return;
        try (var walk = Files.walk(p)) {
            for (Path q : walk.sorted(java.util.Comparator.reverseOrder()).toList()) Files.delete(q);
        }
    }

    static void copyTree(Path from, Path to) throws IOException {
        Files.createDirectories(to);
        try (var list = Files.list(from)) {
            for (Path f : list.toList()) Files.copy(f, to.resolve(f.getFileName()));
        }
    }

    /** The five files of every font in dir, by file name. */
    static Map<String, byte[]> sets(Path dir) throws IOException {
        Map<String, byte[]> files = new HashMap<>();
        for (String name : NAMES) {
            for (String suffix : SUFFIXES) {
                Path f = dir.resolve(name + suffix);
                check(Files.isRegularFile(f), f + " is missing");
                files.put(name + suffix, Files.readAllBytes(f));
            }
        }
        return files;
    }

    /** "old" or "new" when all five files of font are those of that reference, else what they are. */
    static String whichSet(Path dir, String font, Map<String, byte[]> old, Map<String, byte[]> fresh)
            throws IOException {
        String from = null;
        for (String suffix : SUFFIXES) {
            String file = font + suffix;
            Path f = dir.resolve(file);
            if (!Files.isRegularFile(f)) return "missing " + file;
            byte[] bytes = Files.readAllBytes(f);
            String is = Arrays.equals(bytes, old.get(file)) ? "old" : Arrays.equals(bytes, fresh.get(file)) ? "new" : null;
            if (is == null) return "torn " + file;
            if (from == null) from = is;
            else if (!from.equals(is)) return "mixed";
        }
        return from;
    }

    static List<String> temporaries(Path dir) throws IOException {
        List<String> left = new ArrayList<>();
        try (var list = Files.list(dir)) {
            for (Path f : list.toList()) {
                String n = f.getFileName().toString();
                if (n.startsWith(".") && (n.endsWith(".tmp") || n.endsWith(".old") || n.endsWith(".commit")
                        || n.endsWith(".run"))) {
                    left.add(n);
                }
            }
        }
        return left;
    }

    /** The GB2312 hanzi of level 1 (rows 16 to 55), one line, as a character list. */
    static Path gb2312List(Path dir) throws IOException {
        CharsetDecoder gb = Charset.forName("GB2312").newDecoder()
            .onMalformedInput(CodingErrorAction.REPORT).onUnmappableCharacter(CodingErrorAction.REPORT);
        StringBuilder text = new StringBuilder();
        for (int row = 0xB0; row <= 0xD7; row++) {
            for (int cell = 0xA1; cell <= 0xFE; cell++) {
                try {
                    text.append(gb.decode(ByteBuffer.wrap(new byte[] {(byte) row, (byte) cell})));
                } catch (java.nio.charset.CharacterCodingException unassigned) {
                    // Row 55 ends early.
                }
            }
        }
        text.append('\n');
        Path list = dir.resolve("gb2312.txt");
        Files.writeString(list, text, StandardCharsets.UTF_8);
        return list;
    }

    static int run(String pack, Path chars, Path out, double scale, Path log) {
        return GlyphmintNatives.nativeGenerate(pack, chars.toString(), out.toString(), "", scale, log.toString());
    }

    public static void main(String[] args) throws Exception {
        check(args.length == 4, "usage: GlyphmintCancelTest <so> <pack> <chars> <scratch dir>");
        GlyphmintNatives.load(args[0]);
        final String pack = args[1];
        final Path smallChars = Path.of(args[2]);
        final Path root = Path.of(args[3]).toAbsolutePath().resolve("cancel-" + ProcessHandle.current().pid());
        deleteTree(root);
        Files.createDirectories(root);
        final Path bigChars = gb2312List(root);

        // Nothing runs into a folder yet: nothing to stop.
        check(GlyphmintNatives.nativeCancel(root.resolve("old").toString()) == 0, "a cancel with no run asked one");
        check(GlyphmintNatives.nativeCancel(null) == 0 && GlyphmintNatives.nativeCancel("") == 0,
              "a cancel of no folder asked a run");
        check(GlyphmintNatives.nativeCancel("o\uD800") == 0, "a cancel of a folder no path can name asked a run");

        // The two requests: the earlier one's sets, and what the new one writes when not stopped.
        final Path oldDir = root.resolve("old");
        final Path newDir = root.resolve("new");
        check(run(pack, smallChars, oldDir, 1.0, root.resolve("old.log")) == 0, "the earlier request failed");
        final long newStart = System.nanoTime();
        check(run(pack, bigChars, newDir, 3.0, root.resolve("new.log")) == 0, "the new request failed");
        final long newMs = Math.max(1, (System.nanoTime() - newStart) / 1_000_000L);
        final Map<String, byte[]> old = sets(oldDir);
        final Map<String, byte[]> fresh = sets(newDir);
        for (String file : old.keySet()) check(!Arrays.equals(old.get(file), fresh.get(file)), file + " is the same in both");

        // Stops at moments from right after the run's first line to near its
        // end (as fractions of the whole run's time), so that some fonts are
        // written and others left out; the folder is named another way for
        // nativeCancel in some trials.
        final double[] moments = {0.0, 0.4, 0.7, 0.9};
        final long[] delaysMs = new long[moments.length];
        for (int i = 0; i < moments.length; i++) delaysMs[i] = Math.round(moments[i] * newMs);
        System.out.println("the new request took " + newMs + " ms");
        int stopped = 0;
        for (int trial = 0; trial < delaysMs.length; trial++) {
            final Path dir = root.resolve("trial" + trial);
            final Path log = root.resolve("trial" + trial + ".log");
            copyTree(oldDir, dir);
            final AtomicInteger result = new AtomicInteger(-1);
            final Thread runner = new Thread(() -> result.set(run(pack, bigChars, dir, 3.0, log)));
            runner.start();
            // The run's first line says it has started; then the chosen moment.
            final long guard = System.nanoTime() + RETURN_BOUND_MS * 1_000_000L;
            while (runner.isAlive() && (!Files.exists(log) || !Files.readString(log).startsWith("[info] 生成"))) {
                check(System.nanoTime() < guard, "trial " + trial + ": the run never started");
                Thread.sleep(1);
            }
            Thread.sleep(delaysMs[trial]);
            final String named = trial % 2 == 0 ? dir.toString() : dir.toString() + "/./";
            int asked = 0;
            final long cancelledAt = System.nanoTime();
            if (runner.isAlive()) asked = GlyphmintNatives.nativeCancel(named);
            runner.join(RETURN_BOUND_MS);
            final long returnedMs = (System.nanoTime() - cancelledAt) / 1_000_000L;
            check(!runner.isAlive(), "trial " + trial + ": the run did not return within " + RETURN_BOUND_MS + " ms");
            check(asked <= 1, "trial " + trial + ": one run asked " + asked + " times");
            final List<String> lines = Files.readAllLines(log, StandardCharsets.UTF_8);

            int kept = 0;
            for (String font : NAMES) {
                final String set = whichSet(dir, font, old, fresh);
                final boolean done = lines.stream().anyMatch(l -> l.startsWith("[done] " + font + " "));
                check(set.equals("old") || set.equals("new"), "trial " + trial + ": " + font + " is " + set);
                check(done == set.equals("new"), "trial " + trial + ": " + font + " has the " + set + " set, done " + done);
                if (set.equals("old")) kept++;
            }
            check(temporaries(dir).isEmpty(), "trial " + trial + ": temporaries left: " + temporaries(dir));
            final String last = lines.get(lines.size() - 1);
            if (result.get() == 4) {
                stopped++;
                check(kept > 0, "trial " + trial + ": result 4 with every font written");
                final String line = "[error] 运行已取消: 11 套字体中 " + kept + " 套未生成，保留原有文件";
                check(lines.contains(line), "trial " + trial + ": no line " + line + " in " + lines);
                check(last.startsWith("[info] 全部完成: 有失败, 总耗时 "), "trial " + trial + ": last line " + last);
                check(lines.stream().noneMatch(l -> l.startsWith("[error] ") && !l.equals(line)),
                      "trial " + trial + ": a stopped font reported an error: " + lines);
            } else {
                // The run ended before the stop reached it: every font written.
                check(result.get() == 0 && kept == 0, "trial " + trial + ": result " + result.get() + ", " + kept
                      + " fonts kept their earlier set");
            }
            System.out.println("trial " + trial + " (after " + delaysMs[trial] + " ms): result " + result.get() + ", "
                + kept + " of 11 fonts kept their earlier set, returned " + returnedMs + " ms after nativeCancel");

            // The next run into the folder writes the fonts the stopped one left out.
            check(run(pack, bigChars, dir, 3.0, root.resolve("again" + trial + ".log")) == 0,
                  "trial " + trial + ": the run after the stop failed");
            for (String font : NAMES) {
                check(whichSet(dir, font, old, fresh).equals("new"), "trial " + trial + ": " + font + " not completed");
            }
            check(GlyphmintNatives.nativeCancel(dir.toString()) == 0, "trial " + trial + ": a finished run was asked");
        }
        check(stopped >= 2, "only " + stopped + " of " + delaysMs.length + " runs were stopped before their end");
        deleteTree(root);
        System.out.println("cancel: " + stopped + " of " + delaysMs.length + " runs stopped, every font whole");
    }
}
