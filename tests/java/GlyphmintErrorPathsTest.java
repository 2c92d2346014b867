import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.stream.Stream;

import org.vantric.orlamund.glyphmint.GlyphmintNatives;

/**
 * Drives the native library through the JNI entry on every failure path that
 * needs no font: rejected scales, character lists, filters and typeface packs,
 * and strings that the native side cannot turn into paths.
 *
 * Arguments: the absolute path of liborlamund_glyphmint.so and a scratch directory.
 * Exits non-zero at the first failed check.
 */
public final class GlyphmintErrorPathsTest {
    private static Path root;
    private static int counter = 0;
    private static int checks = 0;

    private static Path goodChars;
    private static Path emptyPack;

    public static void main(String[] args) throws IOException {
        if (args.length != 2) {
            fail("usage: GlyphmintErrorPathsTest <liborlamund_glyphmint.so> <scratch dir>");
        }
        // Paths below hold non-ASCII characters; Java must hand them to the
        // file system as UTF-8 bytes, as the native side does.
        final String jnu = System.getProperty("sun.jnu.encoding");
        check("UTF-8".equals(jnu), "file names need a UTF-8 locale (sun.jnu.encoding is " + jnu + "); run with LC_ALL=C.UTF-8");

        root = Path.of(args[1]).toAbsolutePath().resolve("java-error-paths-" + ProcessHandle.current().pid());
        deleteTree(root);
        Files.createDirectories(root);

        GlyphmintNatives.load(args[0]);

        goodChars = write("chars.txt", "中文\n".getBytes(StandardCharsets.UTF_8));
        emptyPack = write("empty.data", packHeader("OLGM", 1, 0));

        version();
        scales();
        characterLists();
        filters();
        logPathClashes();
        typefacePacks();
        nullArguments();
        unconvertiblePaths();
        surrogatePairInLogPath();

        deleteTree(root);
        System.out.println("GlyphmintErrorPathsTest: " + checks + " checks passed");
    }

    // ---- cases ----

    private static void version() {
        for (int i = 0; i < 3; ++i) {
            checkEquals(9, GlyphmintNatives.nativeVersion(), "nativeVersion call " + (i + 1));
        }
    }

    private static void scales() throws IOException {
        final double[] scales = {Double.NaN, 0.5, 3.5, Math.nextUp(3.0), Math.nextDown(1.0),
                                 Double.POSITIVE_INFINITY, Double.NEGATIVE_INFINITY};
        final String[] shown = {"nan", "0.5", "3.5", "3.0000000000000004", "0.99999999999999989", "inf", "-inf"};
        for (int i = 0; i < scales.length; ++i) {
            // The character list and pack are missing too: the scale is checked first.
            expectRun("scale " + shown[i], root.resolve("missing-pack.data").toString(),
                      root.resolve("missing-chars.txt").toString(), "", scales[i], 1,
                      lines("[error] screenScale 超出支持范围 [1.0, 3.0]: " + shown[i]));
        }
    }

    private static void characterLists() throws IOException {
        final ByteArrayOutputStream utf16 = new ByteArrayOutputStream();
        utf16.write(0xFF);
        utf16.write(0xFE);
        utf16.write("中文\n".getBytes(StandardCharsets.UTF_16LE));
        final Path utf16File = write("chars-utf16.txt", utf16.toByteArray());
        final Path asciiFile = write("chars-ascii.txt", "abc".getBytes(StandardCharsets.US_ASCII));

        expectRun("UTF-16 character list", emptyPack.toString(), utf16File.toString(), "", 1.0, 1,
                  lines("[error] chars.txt 是 UTF-16 编码（检测到 BOM），请另存为 UTF-8",
                        "[error] chars 文件读取失败或为空"));
        expectRun("ASCII-only character list", emptyPack.toString(), asciiFile.toString(), "", 1.0, 1,
                  lines("[error] chars.txt 不是有效的 UTF-8（3 字节、0 个非法序列、0 个非 ASCII 字符）—— 请以 UTF-8 编码另存",
                        "[error] chars 文件读取失败或为空"));
        expectRun("missing character list", emptyPack.toString(), root.resolve("no-chars.txt").toString(), "", 1.0, 1,
                  lines("[error] chars 文件读取失败或为空"));
    }

    private static void filters() throws IOException {
        final String missingPack = root.resolve("missing-pack.data").toString();
        final String noMatch = "[error] 没有匹配的输出规格: ";
        final String[][] cases = {
            {"nothing", "nothing"},
            {"Insignia15LTaa", "Insignia15LTaa"},
            {"insignia15", "insignia15"},
            {"insignia15LTaa,victor10", "insignia15LTaa,victor10"},
        };
        for (String[] c : cases) {
            expectRun("filter " + c[0], missingPack, goodChars.toString(), c[0], 1.0, 1, lines(noMatch + c[1]));
        }

        // A filter is the UTF-8 of its characters, and built-in names are ASCII:
        // any other character makes it match nothing, and the message shows it.
        final String[][] nonAscii = {
            {"non-ASCII filter", "中文", "中文"},
            // U+1F641 as a surrogate pair is one character.
            {"surrogate pair in the filter", "\uD83D\uDE41", "\uD83D\uDE41"},
            // Unpaired surrogates are shown as U+FFFD, one each.
            {"low then high surrogate in the filter", "\uDE41\uD83D", "\uFFFD\uFFFD"},
            {"high surrogate before a letter", "\uD841x", "\uFFFDx"},
            // The low bytes of U+0169 and U+0176 are 'i' and 'v': these once
            // selected insignia15LTaa and victor10.
            {"filter whose low bytes name a built-in font", "\u0169nsignia15LTaa", "\u0169nsignia15LTaa"},
            {"filter whose low bytes name victor10", "\u0176ictor10", "\u0176ictor10"},
        };
        for (String[] c : nonAscii) {
            expectRun(c[0], missingPack, goodChars.toString(), c[1], 1.0, 1, lines(noMatch + c[2]));
        }
    }

    private static void logPathClashes() throws IOException {
        // A log path that is an input or an output of the run is not emptied:
        // the log goes to standard error and the run carries on (here it fails
        // at the empty pack, after the file checks).
        final byte[] charsBefore = Files.readAllBytes(goodChars);
        final byte[] packBefore = Files.readAllBytes(emptyPack);
        final Path out = root.resolve("out-" + (counter++));
        final Path[] logs = {goodChars, emptyPack, out.resolve("victor10.gmnt")};
        for (Path log : logs) {
            final int r = GlyphmintNatives.nativeGenerate(emptyPack.toString(), goodChars.toString(), out.toString(),
                                                          "victor10", 1.0, log.toString());
            checkEquals(1, r, "log path " + log + ": result");
            checkBytes(Files.readAllBytes(goodChars), charsBefore, "log path " + log + ": character list");
            checkBytes(Files.readAllBytes(emptyPack), packBefore, "log path " + log + ": pack");
            check(!Files.exists(out.resolve("victor10.gmnt")), "log path " + log + ": no log in the output's place");
        }
        // The same file under another name (a hard link) is the same file.
        final Path link = root.resolve("chars-link-" + (counter++) + ".txt");
        Files.createLink(link, goodChars);
        checkEquals(1, GlyphmintNatives.nativeGenerate(emptyPack.toString(), goodChars.toString(), out.toString(),
                                                       "victor10", 1.0, link.toString()), "hard-linked log: result");
        checkBytes(Files.readAllBytes(goodChars), charsBefore, "hard-linked log: character list");
    }

    private static void typefacePacks() throws IOException {
        final Path missing = root.resolve("no-such-pack.data");
        expectRun("missing pack", missing.toString(), goodChars.toString(), "", 1.0, 1,
                  lines("[error] 无法打开数据包: " + missing));

        final Object[][] cases = {
            {"bad magic", packHeader("OLGX", 1, 0), "[error] 数据包魔数不符（损坏或非 data 文件）"},
            {"short magic", "OLG".getBytes(StandardCharsets.US_ASCII), "[error] 数据包魔数不符（损坏或非 data 文件）"},
            {"version 2", packHeader("OLGM", 2, 0), "[error] 数据包版本不支持: 2"},
            {"no entry count", Arrays.copyOf(packHeader("OLGM", 1, 0), 8), "[error] 数据包版本不支持: 1"},
            {"entry missing", packHeader("OLGM", 1, 1), "[error] 数据包截断（条目 0 名长）"},
            {"name cut short", concat(packHeader("OLGM", 1, 1), new byte[] {5, 0, 'a', 'b'}), "[error] 数据包截断（条目 0 头）"},
            {"content longer than the file",
             concat(packHeader("OLGM", 1, 1), new byte[] {5, 0, 'a', '.', 't', 't', 'f'}, le64(100), new byte[] {1, 2, 3}),
             "[error] 数据包条目 a.ttf 声明长度 100 超出剩余字节 3（已损坏）"},
        };
        for (Object[] c : cases) {
            final Path pack = write("pack-" + (counter++) + ".data", (byte[]) c[1]);
            expectRun("pack: " + c[0], pack.toString(), goodChars.toString(), "victor10", 2.0, 1, lines((String) c[2]));
        }
    }

    private static void nullArguments() throws IOException {
        // Null strings count as empty: the empty character list path cannot be opened.
        expectRun("null paths and filter", null, null, null, 1.0, 1, lines("[error] chars 文件读取失败或为空"));
        // A null or empty output directory is bad input: nothing is written into
        // the process's current directory, whatever the other inputs.
        for (String out : new String[] {null, ""}) {
            final String name = "output directory " + (out == null ? "null" : "empty");
            final Path log = root.resolve("log-" + (counter++) + ".txt");
            final int r = GlyphmintNatives.nativeGenerate(emptyPack.toString(), goodChars.toString(), out, "",
                                                          1.0, log.toString());
            checkEquals(1, r, name + ": result");
            checkLines(log, lines("[error] outputDir 为空"), name);
            check(!Files.exists(Paths.get("victor10.fnt")), name + ": a file in the current directory");
        }
    }

    private static void unconvertiblePaths() throws IOException {
        // A path no file can have (an unpaired surrogate, an embedded NUL) is
        // bad input: result 1 with the line naming the argument, the path shown
        // with U+FFFD for the surrogate and cut at the NUL. Nothing is created.
        // (Java's own Path refuses such names, so they are built as text.)
        final String surrogate = "[error] %s 含不成对的 UTF-16 代理项，不是有效路径: %s";
        final String nul = "[error] %s 含 NUL 字符，不是有效路径: %s";
        expectRun("lone surrogate in the character list path", emptyPack.toString(),
                  root + "/chars\uD800.txt", "", 1.0, 1,
                  lines(String.format(surrogate, "charsPath", root + "/chars\uFFFD.txt")));
        expectRun("lone surrogate in the pack path", root + "/pack\uDC00.data", goodChars.toString(),
                  "", 1.0, 1, lines(String.format(surrogate, "packPath", root + "/pack\uFFFD.data")));
        // A pack path ending in NUL would name the pack without it.
        expectRun("NUL at the end of the pack path", emptyPack + "\0", goodChars.toString(), "", 1.0, 1,
                  lines(String.format(nul, "packPath", emptyPack)));
        expectRun("NUL inside the character list path", emptyPack.toString(), goodChars + "\0.bak", "", 1.0, 1,
                  lines(String.format(nul, "charsPath", goodChars)));

        // Every other input is good (an empty pack loads): the output directory is refused.
        for (final String[] c : new String[][] {{"out\uDBFF", "out\uFFFD", surrogate}, {"o11\0/evil", "o11", nul}}) {
            final Path parent = root.resolve("outparent-" + (counter++));
            Files.createDirectories(parent);
            final Path log = root.resolve("log-" + (counter++) + ".txt");
            final int r = GlyphmintNatives.nativeGenerate(emptyPack.toString(), goodChars.toString(),
                                                          parent + "/" + c[0], "", 1.0, log.toString());
            checkEquals(1, r, "bad output directory " + c[1] + ": result");
            checkLines(log, lines(String.format(c[2], "outputDir", parent + "/" + c[1])),
                       "bad output directory " + c[1]);
            try (Stream<Path> s = Files.list(parent)) {
                checkEquals(0L, s.count(), "bad output directory " + c[1] + ": nothing created");
            }
        }

        // A bad log path: the line goes to standard error, the previous log
        // stays as it was, no file appears, and the next run with a good path
        // logs normally again.
        final Path before = root.resolve("log-before.txt");
        expectRunWithLog("run before the bad log path", "", goodChars.toString(), "", 0.5, 1, before,
                         lines("[error] screenScale 超出支持范围 [1.0, 3.0]: 0.5"));
        for (final String bad : new String[] {"/run\uD800.log", "/run.log\0x"}) {
            final Path badDir = root.resolve("badlog-" + (counter++));
            Files.createDirectories(badDir);
            final Path out = root.resolve("out-" + (counter++));
            final int r = GlyphmintNatives.nativeGenerate(emptyPack.toString(), goodChars.toString(), out.toString(),
                                                          "", 1.0, badDir + bad);
            checkEquals(1, r, "bad log path: result");
            checkLines(before, lines("[error] screenScale 超出支持范围 [1.0, 3.0]: 0.5"),
                       "bad log path: previous log unchanged");
            try (Stream<Path> s = Files.list(badDir)) {
                checkEquals(0L, s.count(), "bad log path: no log file created");
            }
            check(!Files.exists(out), "bad log path: output directory not created");
        }
        expectRun("run after the bad log path", "", goodChars.toString(), "", 3.5, 1,
                  lines("[error] screenScale 超出支持范围 [1.0, 3.0]: 3.5"));
    }

    private static void surrogatePairInLogPath() throws IOException {
        // U+1F600 as a surrogate pair: one character, written as its 4 UTF-8 bytes.
        final Path dir = root.resolve("pairlog-" + (counter++));
        Files.createDirectories(dir);
        final Path out = root.resolve("out-" + (counter++));
        final int r = GlyphmintNatives.nativeGenerate("", goodChars.toString(), out.toString(), "", 0.5,
                                                      dir + "/run-\uD83D\uDE00.log");
        checkEquals(1, r, "surrogate pair in the log path: result");
        final List<String> names = new ArrayList<>();
        try (Stream<Path> s = Files.list(dir)) {
            s.forEach(p -> names.add(p.getFileName().toString()));
        }
        checkEquals(List.of("run-\uD83D\uDE00.log"), names, "surrogate pair in the log path: file name");
        checkBytes(utf8("run-\uD83D\uDE00.log"), new byte[] {'r', 'u', 'n', '-', (byte) 0xF0, (byte) 0x9F, (byte) 0x98,
                                                          (byte) 0x80, '.', 'l', 'o', 'g'},
                   "surrogate pair in the log path: UTF-8 bytes");
        checkLines(dir.resolve("run-\uD83D\uDE00.log"), lines("[error] screenScale 超出支持范围 [1.0, 3.0]: 0.5"),
                   "surrogate pair in the log path");
        check(!Files.exists(out), "surrogate pair in the log path: output directory not created");
    }

    // ---- running ----

    private static void expectRun(String name, String pack, String chars, String filter, double scale, int result,
                                  List<byte[]> expected) throws IOException {
        expectRunWithLog(name, pack, chars, filter, scale, result, root.resolve("log-" + (counter++) + ".txt"), expected);
    }

    private static void expectRunWithLog(String name, String pack, String chars, String filter, double scale, int result,
                                         Path log, List<byte[]> expected) throws IOException {
        final Path out = root.resolve("out-" + (counter++)).resolve("fonts");
        final int r = GlyphmintNatives.nativeGenerate(pack, chars, out.toString(), filter, scale, log.toString());
        checkEquals(result, r, name + ": result");
        checkLines(log, expected, name);
        check(!Files.exists(out.getParent()), name + ": output directory must not be created");
    }

    // ---- checks ----

    private static void checkLines(Path log, List<byte[]> expected, String name) throws IOException {
        check(Files.isRegularFile(log), name + ": log file " + log + " missing");
        final byte[] text = Files.readAllBytes(log);
        final List<byte[]> actual = new ArrayList<>();
        int start = 0;
        for (int i = 0; i < text.length; ++i) {
            if (text[i] == '\n') {
                actual.add(Arrays.copyOfRange(text, start, i));
                start = i + 1;
            }
        }
        check(start == text.length, name + ": log does not end with a line feed: " + show(text));
        boolean same = actual.size() == expected.size();
        for (int i = 0; same && i < actual.size(); ++i) same = Arrays.equals(actual.get(i), expected.get(i));
        if (!same) {
            final StringBuilder sb = new StringBuilder(name + ": log lines differ\n  expected:\n");
            for (byte[] l : expected) sb.append("    ").append(show(l)).append('\n');
            sb.append("  actual:\n");
            for (byte[] l : actual) sb.append("    ").append(show(l)).append('\n');
            fail(sb.toString());
        }
        ++checks;
    }

    private static void checkBytes(byte[] actual, byte[] expected, String what) {
        check(Arrays.equals(actual, expected), what + ": expected " + show(expected) + ", got " + show(actual));
    }

    private static void checkEquals(Object expected, Object actual, String what) {
        check(expected.equals(actual), what + ": expected " + expected + ", got " + actual);
    }

    private static void check(boolean ok, String what) {
        if (!ok) fail(what);
        ++checks;
    }

    private static void fail(String message) {
        System.err.println("FAILED: " + message);
        System.exit(1);
    }

    // ---- bytes and files ----

    private static List<byte[]> lines(String... lines) {
        final List<byte[]> out = new ArrayList<>();
        for (String l : lines) out.add(utf8(l));
        return out;
    }

    private static byte[] utf8(String s) {
        return s.getBytes(StandardCharsets.UTF_8);
    }

    private static byte[] packHeader(String magic, int version, int count) {
        final ByteBuffer b = ByteBuffer.allocate(12).order(ByteOrder.LITTLE_ENDIAN);
        b.put(magic.getBytes(StandardCharsets.US_ASCII));
        b.putInt(version);
        b.putInt(count);
        return b.array();
    }

    private static byte[] le64(long v) {
        return ByteBuffer.allocate(8).order(ByteOrder.LITTLE_ENDIAN).putLong(v).array();
    }

    private static byte[] concat(byte[]... parts) {
        final ByteArrayOutputStream out = new ByteArrayOutputStream();
        for (byte[] p : parts) out.writeBytes(p);
        return out.toByteArray();
    }

    // Readable form of log bytes: valid UTF-8 as text, anything else as \xNN.
    private static String show(byte[] bytes) {
        final String decoded = new String(bytes, StandardCharsets.UTF_8);
        if (Arrays.equals(utf8(decoded), bytes)) return "\"" + decoded + "\"";
        final StringBuilder sb = new StringBuilder("bytes[");
        for (byte b : bytes) {
            if (b >= 0x20 && b < 0x7F) sb.append((char) b);
            else sb.append(String.format("\\x%02X", b & 0xFF));
        }
        return sb.append(']').toString();
    }

    private static Path write(String name, byte[] bytes) throws IOException {
        final Path p = root.resolve(name);
        Files.write(p, bytes);
        return p;
    }

    private static void deleteTree(Path p) throws IOException {
        if (!Files.exists(p)) return;
        try (Stream<Path> s = Files.walk(p)) {
            final List<Path> all = new ArrayList<>();
            s.forEach(all::add);
            for (int i = all.size() - 1; i >= 0; --i) Files.delete(all.get(i));
        }
    }
}
