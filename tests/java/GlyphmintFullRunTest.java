import java.awt.image.BufferedImage;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.TreeSet;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import javax.imageio.ImageIO;

import org.vantric.orlamund.glyphmint.GlyphmintNatives;

/**
 * Whole generations through the JNI entry on the free fonts: scales 1.0 and
 * 2.0 must write every file of the eleven fonts, and the three descriptions
 * of each font must agree; a pack without the insignia Latin font must fail
 * exactly those three fonts; a pack whose CJK faces lack 舰 must write all eleven.
 *
 * Arguments: liborlamund_glyphmint.so, typeface pack, character list, scratch directory, a Japanese face.
 */
public final class GlyphmintFullRunTest {
    static final String[] NAMES = {
        "insignia15LTaa", "insignia21LTaa", "insignia25LTaa", "orbitron12condensed", "orbitron20aa",
        "orbitron20aabold", "orbitron24aa", "orbitron24aabold", "victor10", "victor14", "victor16"};

    static void check(boolean ok, String what) {
        if (!ok) throw new AssertionError(what);
    }

    /** One char line of a descriptor. */
    record CharBox(int id, int x, int y, int width, int height, int xoffset, int yoffset, int xadvance, int page) {}

    /** What a descriptor says. */
    static final class Descriptor {
        int scaleW, scaleH, pages, lineHeight, size;
        List<String> pageFiles = new ArrayList<>();
        TreeMap<Integer, CharBox> chars = new TreeMap<>();
        int kerningCount = -1;
        int kerningLines;
    }

    static final Pattern FIELD = Pattern.compile("(\\w+)=(\"[^\"]*\"|\\S+)");

    static Map<String, String> fields(String line) {
        Map<String, String> out = new TreeMap<>();
        Matcher m = FIELD.matcher(line);
        while (m.find()) out.put(m.group(1), m.group(2).replace("\"", ""));
        return out;
    }

    static Descriptor parseFnt(Path file) throws IOException {
        Descriptor d = new Descriptor();
        String text = Files.readString(file, StandardCharsets.UTF_8);
        check(text.endsWith("\n"), file + ": last line has no line feed");
        int declaredChars = -1;
        for (String line : text.split("\n")) {
            Map<String, String> f = fields(line);
            if (line.startsWith("info ")) {
                d.size = Integer.parseInt(f.get("size"));
            } else if (line.startsWith("common ")) {
                d.lineHeight = Integer.parseInt(f.get("lineHeight"));
                d.scaleW = Integer.parseInt(f.get("scaleW"));
                d.scaleH = Integer.parseInt(f.get("scaleH"));
                d.pages = Integer.parseInt(f.get("pages"));
            } else if (line.startsWith("page ")) {
                d.pageFiles.add(f.get("file"));
            } else if (line.startsWith("chars ")) {
                declaredChars = Integer.parseInt(f.get("count"));
            } else if (line.startsWith("char ")) {
                CharBox c = new CharBox(Integer.parseInt(f.get("id")), Integer.parseInt(f.get("x")),
                    Integer.parseInt(f.get("y")), Integer.parseInt(f.get("width")), Integer.parseInt(f.get("height")),
                    Integer.parseInt(f.get("xoffset")), Integer.parseInt(f.get("yoffset")),
                    Integer.parseInt(f.get("xadvance")), Integer.parseInt(f.get("page")));
                d.chars.put(c.id(), c);
            } else if (line.startsWith("kernings ")) {
                d.kerningCount = Integer.parseInt(f.get("count"));
            } else if (line.startsWith("kerning ")) {
                d.kerningLines++;
            } else {
                throw new AssertionError(file + ": unexpected line " + line);
            }
        }
        check(declaredChars == d.chars.size(), file + ": chars count " + declaredChars + " but " + d.chars.size() + " lines");
        check(d.kerningCount == -1 || d.kerningCount == d.kerningLines, file + ": kernings count differs from its lines");
        return d;
    }

    /** Glyph boxes lie inside the page (metric scale k) and never overlap. */
    static void checkBoxes(Descriptor d, int k, String what) {
        check(d.pages == 1 && d.pageFiles.size() == 1, what + ": not one page");
        check(d.scaleW % k == 0 && d.scaleH % k == 0, what + ": page size not a multiple of " + k);
        int w = d.scaleW / k, h = d.scaleH / k;
        check(Integer.bitCount(h) == 1, what + ": page height " + h + " not a power of two");
        List<int[]> boxes = new ArrayList<>();
        for (CharBox c : d.chars.values()) {
            check(c.x() % k == 0 && c.y() % k == 0 && c.width() % k == 0 && c.height() % k == 0, what + ": unscaled box");
            int x = c.x() / k, y = c.y() / k, bw = c.width() / k, bh = c.height() / k;
            check(c.page() == 0, what + ": char " + c.id() + " on page " + c.page());
            check(x >= 0 && y >= 0 && x + bw <= w && y + bh <= h, what + ": char " + c.id() + " outside the page");
            if (bw > 0 && bh > 0) boxes.add(new int[] {x, y, bw, bh, c.id()});
        }
        boxes.sort((a, b) -> a[1] != b[1] ? Integer.compare(a[1], b[1]) : Integer.compare(a[0], b[0]));
        for (int i = 0; i < boxes.size(); i++) {
            int[] a = boxes.get(i);
            for (int j = i + 1; j < boxes.size() && boxes.get(j)[1] < a[1] + a[3]; j++) {
                int[] b = boxes.get(j);
                boolean apart = b[0] >= a[0] + a[2] || a[0] >= b[0] + b[2] || b[1] >= a[1] + a[3] || a[1] >= b[1] + b[3];
                check(apart, what + ": chars " + a[4] + " and " + b[4] + " overlap");
            }
        }
    }

    /** The .gmnt glyph records, keyed by code point: {x, y, w, h, xoffset, yoffset, advance}. */
    static TreeMap<Integer, double[]> parseGmnt(Path file, int[] pageSize) throws IOException {
        ByteBuffer b = ByteBuffer.wrap(Files.readAllBytes(file)).order(ByteOrder.LITTLE_ENDIAN);
        byte[] magic = new byte[8];
        b.get(magic);
        check(Arrays.equals(magic, "OLGLYPH\0".getBytes(StandardCharsets.US_ASCII)), file + ": magic");
        check(b.getInt() == 1, file + ": constant 1");
        b.getDouble();
        b.getFloat();
        b.getFloat();
        b.getFloat();
        pageSize[0] = b.getInt();
        pageSize[1] = b.getInt();
        int glyphs = b.getInt(), kernings = b.getInt();
        check(b.capacity() == 48 + 32 * glyphs + 12 * kernings, file + ": size");
        TreeMap<Integer, double[]> out = new TreeMap<>();
        for (int i = 0; i < glyphs; i++) {
            int cp = b.getInt();
            out.put(cp, new double[] {b.getInt(), b.getInt(), b.getInt(), b.getInt(), b.getFloat(), b.getFloat(), b.getFloat()});
        }
        return out;
    }

    static int roundHalfAway(double v) {
        return (int) (v < 0 ? -Math.floor(-v + 0.5) : Math.floor(v + 0.5));
    }

    static int[] pixels(Path png) throws IOException {
        BufferedImage img = ImageIO.read(png.toFile());
        check(img != null, png + ": not a PNG");
        return img.getRGB(0, 0, img.getWidth(), img.getHeight(), null, 0, img.getWidth());
    }

    static List<String> runLog(Path log) throws IOException {
        return Arrays.asList(Files.readString(log, StandardCharsets.UTF_8).split("\n"));
    }

    static void fullRun(String pack, String chars, Path dir, double scale) throws IOException {
        Path out = dir.resolve("out-" + scale);
        Path log = dir.resolve("run-" + scale + ".log");
        deleteTree(out);
        int result = GlyphmintNatives.nativeGenerate(pack, chars, out.toString(), "", scale, log.toString());
        List<String> lines = runLog(log);
        check(result == 0, "scale " + scale + ": result " + result + "\n" + String.join("\n", lines));
        check(lines.get(0).startsWith("[info] 生成 11 套字体, scale=" + String.format("%.2f", scale) + ", chars="),
              "start line first: " + lines.get(0));
        check(lines.get(lines.size() - 1).matches("\\[info\\] 全部完成: 成功, 总耗时 \\d+ ms"), "summary last: " + lines.get(lines.size() - 1));
        long done = lines.stream().filter(l -> l.startsWith("[done] ")).count();
        check(done == 11, "eleven [done] lines, got " + done);
        for (String l : lines) check(!l.startsWith("[error]"), "error line: " + l);

        // The fonts' 55 files, and beside them each font's hidden reuse record.
        String[] files = out.toFile().list((d, n) -> !n.startsWith("."));
        check(files != null && files.length == 55, "55 files, got " + (files == null ? 0 : files.length));
        for (String name : NAMES) check(Files.isRegularFile(out.resolve("." + name + ".reuse")), "no record of " + name);
        check(out.toFile().list().length == 66, "other files than the sets and their records: " + Arrays.toString(out.toFile().list()));
        for (String name : NAMES) {
            for (String suffix : new String[] {".fnt", "_0.png", "_exact.fnt", "_exact_0.png", ".gmnt"}) {
                check(Files.isRegularFile(out.resolve(name + suffix)), "missing " + name + suffix);
            }
            Descriptor base = parseFnt(out.resolve(name + ".fnt"));
            Descriptor proxy = parseFnt(out.resolve(name + "_exact.fnt"));
            checkBoxes(base, 1, name + ".fnt");
            checkBoxes(proxy, 64, name + "_exact.fnt");
            check(base.pageFiles.get(0).equals(name + "_0.png"), name + ": base page file");
            check(proxy.pageFiles.get(0).equals(name + "_exact_0.png"), name + ": proxy page file");
            int[] basePng = pixels(out.resolve(name + "_0.png"));
            check(basePng.length == base.scaleW * base.scaleH, name + ": base page size");

            int[] page = new int[2];
            TreeMap<Integer, double[]> gmnt = parseGmnt(out.resolve(name + ".gmnt"), page);
            check(page[0] * 64 == proxy.scaleW && page[1] * 64 == proxy.scaleH, name + ": .gmnt page size");
            check(gmnt.keySet().equals(proxy.chars.keySet()), name + ": .gmnt and proxy glyph sets differ");
            for (CharBox c : proxy.chars.values()) {
                double[] g = gmnt.get(c.id());
                check(g[0] * 64 == c.x() && g[1] * 64 == c.y() && g[2] * 64 == c.width() && g[3] * 64 == c.height(),
                      name + ": char " + c.id() + " box differs between proxy and .gmnt");
                int xo = roundHalfAway(g[4] * 64), yo = roundHalfAway(g[5] * 64);
                int adv = roundHalfAway(g[6] * 64) - xo;
                check(Math.abs(xo - c.xoffset()) <= 1 && Math.abs(yo - c.yoffset()) <= 1 && Math.abs(adv - c.xadvance()) <= 2,
                      name + ": char " + c.id() + " metrics differ between proxy and .gmnt");
            }
            if (scale == 1.0) {
                check(base.chars.keySet().equals(proxy.chars.keySet()), name + ": base and proxy glyph sets differ");
                for (CharBox c : base.chars.values()) {
                    CharBox p = proxy.chars.get(c.id());
                    check(p.x() == 64 * c.x() && p.y() == 64 * c.y() && p.width() == 64 * c.width()
                              && p.height() == 64 * c.height(), name + ": char " + c.id() + " placed differently");
                    check(Math.abs(p.yoffset() - 64 * c.yoffset()) <= 32, name + ": char " + c.id() + " yoffset differs");
                }
                check(Arrays.equals(basePng, pixels(out.resolve(name + "_exact_0.png"))), name + ": exact page differs from base");
            } else {
                check(proxy.scaleH >= 64 * base.scaleH, name + ": exact page smaller than the base page");
            }
        }
        gameStartsAgain(pack, chars, dir, scale, out, lines);
    }

    /** Every file of `dir` by name: its bytes' hash, inode and modification time. */
    static Map<String, String> snapshot(Path dir) throws IOException {
        Map<String, String> out = new TreeMap<>();
        for (String name : dir.toFile().list()) {
            Path p = dir.resolve(name);
            out.put(name, Arrays.hashCode(Files.readAllBytes(p)) + " " + Files.getAttribute(p, "unix:ino") + " "
                              + Files.getLastModifiedTime(p).toMillis());
        }
        return out;
    }

    static List<String> masked(List<String> lines) {
        List<String> out = new ArrayList<>();
        for (String l : lines) out.add(l.replaceAll(" \\d+ ms$", " <ms> ms"));
        out.subList(1, out.size() - 1).sort(null);
        return out;
    }

    /**
     * The game starting again with the same inputs: the same result and log
     * lines (timings aside), and every file left as it was, not even rewritten.
     */
    static void gameStartsAgain(String pack, String chars, Path dir, double scale, Path out, List<String> first)
            throws IOException {
        Map<String, String> before = snapshot(out);
        Path log = dir.resolve("again-" + scale + ".log");
        int result = GlyphmintNatives.nativeGenerate(pack, chars, out.toString(), "", scale, log.toString());
        List<String> lines = runLog(log);
        check(result == 0, "again at " + scale + ": result " + result + "\n" + String.join("\n", lines));
        check(masked(lines).equals(masked(first)), "again at " + scale + ": the log differs:\n" + String.join("\n", lines));
        check(snapshot(out).equals(before), "again at " + scale + ": files were written again");
    }

    static void deleteTree(Path p) throws IOException {
        if (!Files.exists(p)) return;
        try (var walk = Files.walk(p)) {
            for (Path q : walk.sorted(java.util.Comparator.reverseOrder()).toList()) Files.delete(q);
        }
    }

    /** The pack without one entry, written next to the scratch files. */
    static Path packWithout(String pack, String dropped, Path dir) throws IOException {
        return packEdited(pack, dropped, Map.of(), dir.resolve("without-latin.pack"));
    }

    /** The pack without the entry `dropped` (null: none) and with the contents `replaced` by entry, written to `out`. */
    static Path packEdited(String pack, String dropped, Map<String, byte[]> replaced, Path out) throws IOException {
        ByteBuffer in = ByteBuffer.wrap(Files.readAllBytes(Path.of(pack))).order(ByteOrder.LITTLE_ENDIAN);
        in.position(8);
        int count = in.getInt();
        ByteArrayOutputStream body = new ByteArrayOutputStream();
        int kept = 0;
        for (int i = 0; i < count; i++) {
            int start = in.position();
            byte[] name = new byte[in.getShort() & 0xFFFF];
            in.get(name);
            long length = in.getLong();
            in.position((int) (in.position() + length));
            String entry = new String(name, StandardCharsets.UTF_8);
            if (entry.equals(dropped)) continue;
            byte[] content = replaced.get(entry);
            if (content == null) {
                body.write(in.array(), start, in.position() - start);
            } else {
                ByteBuffer head = ByteBuffer.allocate(2 + name.length + 8).order(ByteOrder.LITTLE_ENDIAN);
                head.putShort((short) name.length).put(name).putLong(content.length);
                body.write(head.array());
                body.write(content);
            }
            kept++;
        }
        ByteBuffer head = ByteBuffer.allocate(12).order(ByteOrder.LITTLE_ENDIAN);
        head.put("OLGM".getBytes(StandardCharsets.US_ASCII)).putInt(1).putInt(kept);
        ByteArrayOutputStream all = new ByteArrayOutputStream();
        all.write(head.array());
        body.writeTo(all);
        Files.write(out, all.toByteArray());
        return out;
    }

    static void missingLatinFont(String pack, String chars, Path dir) throws IOException {
        Path broken = packWithout(pack, "lte50549.ttf", dir);
        Path out = dir.resolve("out-missing");
        Path log = dir.resolve("run-missing.log");
        int result = GlyphmintNatives.nativeGenerate(broken.toString(), chars, out.toString(), "", 1.0, log.toString());
        List<String> lines = runLog(log);
        check(result == 1, "missing Latin font: result " + result);
        TreeSet<String> errors = new TreeSet<>();
        for (String l : lines) if (l.startsWith("[error]")) errors.add(l);
        TreeSet<String> expected = new TreeSet<>();
        for (int i = 0; i < 3; i++) expected.add("[error] " + NAMES[i] + ": 西文源渲染失败（数据包缺条目或字体损坏: lte50549.ttf）");
        check(errors.equals(expected), "missing Latin font: error lines " + errors);
        check(lines.stream().filter(l -> l.startsWith("[done] ")).count() == 8, "eight fonts done");
        check(lines.get(lines.size() - 1).matches("\\[info\\] 全部完成: 有失败, 总耗时 \\d+ ms"), "summary: " + lines.get(lines.size() - 1));
        for (int i = 0; i < NAMES.length; i++) {
            boolean written = Files.exists(out.resolve(NAMES[i] + ".gmnt"));
            check(written == (i >= 3), NAMES[i] + (i >= 3 ? " not written" : " written without its Latin font"));
            if (i < 3) check(!Files.exists(out.resolve(NAMES[i] + ".fnt")), NAMES[i] + ".fnt written");
        }
    }

    // A pack whose two CJK entries are a Japanese face, which has no 舰: every
    // font aligns on the first glyph of the CJK alignment list the face has (国),
    // is written, and says so in one warning, its only one.
    static void japaneseCjkFaces(String pack, String japaneseFace, Path dir) throws IOException {
        byte[] face = Files.readAllBytes(Path.of(japaneseFace));
        String cjkA = "方正兰亭中粗黑.ttf";
        String cjkB = "锐字逼格青春粗黑体简2.0.TTF";
        Path japanese = packEdited(pack, null, Map.of(cjkA, face, cjkB, face), dir.resolve("japanese.pack"));
        Path chars = dir.resolve("japanese-chars.txt");
        Files.writeString(chars, "ひらがな カタカナ 日本語の文字 国\n", StandardCharsets.UTF_8);
        Path out = dir.resolve("out-japanese");
        Path log = dir.resolve("run-japanese.log");
        int result = GlyphmintNatives.nativeGenerate(japanese.toString(), chars.toString(), out.toString(), "", 1.5,
                                                     log.toString());
        List<String> lines = runLog(log);
        check(result == 0, "Japanese CJK faces: result " + result + ", log " + lines);
        for (int i = 0; i < NAMES.length; i++) {
            String name = NAMES[i];
            List<String> warnings = new ArrayList<>();
            for (String l : lines) if (l.startsWith("[warning] " + name + ":")) warnings.add(l);
            String entry = i < 3 ? cjkA : cjkB;
            check(warnings.equals(List.of("[warning] " + name + ": 中文源 " + entry + " 缺少标定字符“舰”，改按“国”对齐基线")),
                  name + ": warnings " + warnings);
            for (String suffix : new String[] {".fnt", "_0.png", "_exact.fnt", "_exact_0.png", ".gmnt"})
                check(Files.exists(out.resolve(name + suffix)), name + suffix + " not written");
        }
    }

    // Two Java threads generating into one directory at scales 1.0 and 2.0 take
    // turns (the directory lock), so every font ends as one run's whole set:
    // each of its five files equals the file of one reference run, the same run for all five.
    static void twoThreadsIntoOneDirectory(String pack, String chars, Path dir) throws Exception {
        Path[] refs = {dir.resolve("out-1.0"), dir.resolve("out-2.0")};
        double[] scales = {1.0, 2.0};
        for (int trial = 0; trial < 3; trial++) {
            Path out = dir.resolve("both-" + trial);
            deleteTree(out);
            int[] results = new int[2];
            Thread[] threads = new Thread[2];
            for (int t = 0; t < 2; t++) {
                final int i = t;
                final Path log = dir.resolve("both-" + trial + "-" + t + ".log");
                threads[t] = new Thread(() -> results[i] = GlyphmintNatives.nativeGenerate(
                    pack, chars, out.toString(), "", scales[i], log.toString()));
            }
            // The slower run first, the faster one while it writes: without turns,
            // their files of one font would interleave.
            threads[1].start();
            Thread.sleep(40L * trial + 60L);
            threads[0].start();
            for (Thread t : threads) t.join();
            check(results[0] == 0 && results[1] == 0, "trial " + trial + ": results " + results[0] + ", " + results[1]);
            for (String name : NAMES) {
                boolean[] candidate = {true, true};
                for (String suffix : new String[] {".fnt", "_0.png", "_exact.fnt", "_exact_0.png", ".gmnt"}) {
                    byte[] got = Files.readAllBytes(out.resolve(name + suffix));
                    for (int r = 0; r < 2; r++) {
                        candidate[r] &= Arrays.equals(got, Files.readAllBytes(refs[r].resolve(name + suffix)));
                    }
                }
                check(candidate[0] || candidate[1], "trial " + trial + ": " + name + " is not one run's whole set");
            }
            // The later run kept the base sets the earlier one wrote: the same scale-1.0 files.
            String[] files = out.toFile().list();
            String[] hidden = out.toFile().list((d, n) -> n.startsWith("."));
            check(files != null && files.length == 66, "trial " + trial + ": 55 files and 11 records, got " +
                  (files == null ? 0 : files.length));
            for (String name : hidden) check(name.endsWith(".reuse"), "trial " + trial + ": a temporary is left: " + name);
        }
    }

    // Four runs at once into one directory, each with a log of its own: every
    // log holds its whole run (the start, a line per font, the end), none of
    // another run's lines, however the runs overlap.
    static void fourThreadsFourLogs(String pack, String chars, Path dir) throws Exception {
        String[] filters = {"victor10", "victor14", "orbitron20aa", ""};
        double[] scales = {1.0, 1.5, 2.0, 1.25};
        Path out = dir.resolve("four");
        deleteTree(out);
        int[] results = new int[4];
        Thread[] threads = new Thread[4];
        Path[] logs = new Path[4];
        for (int t = 0; t < 4; t++) {
            final int i = t;
            logs[t] = dir.resolve("four-" + t + ".log");
            threads[t] = new Thread(() -> results[i] = GlyphmintNatives.nativeGenerate(
                pack, chars, out.toString(), filters[i], scales[i], logs[i].toString()));
        }
        for (Thread t : threads) t.start();
        for (Thread t : threads) t.join();
        for (int t = 0; t < 4; t++) {
            check(results[t] == 0, "four runs: run " + t + " returned " + results[t]);
            List<String> lines = Files.readAllLines(logs[t], StandardCharsets.UTF_8);
            int fonts = filters[t].isEmpty() ? NAMES.length : 1;
            String start = String.format(java.util.Locale.ROOT, "[info] 生成 %d 套字体, scale=%.2f, chars=", fonts, scales[t]);
            check(!lines.isEmpty() && lines.get(0).startsWith(start),
                  "four runs: log " + t + " does not start with its run: " + lines);
            check(lines.get(lines.size() - 1).startsWith("[info] 全部完成: 成功, "),
                  "four runs: log " + t + " does not end with its run: " + lines);
            long done = lines.stream().filter(l -> l.startsWith("[done] ")).count();
            check(done == fonts, "four runs: log " + t + " has " + done + " [done] lines, " + fonts + " expected");
            long starts = lines.stream().filter(l -> l.startsWith("[info] 生成 ")).count();
            check(starts == 1, "four runs: log " + t + " holds the lines of " + starts + " runs");
            if (!filters[t].isEmpty()) {
                for (String l : lines) {
                    check(!l.startsWith("[done] ") || l.startsWith("[done] " + filters[t] + " "),
                          "four runs: log " + t + " holds another run's font: " + l);
                }
            }
        }
    }

    public static void main(String[] args) throws Exception {
        if (args.length != 5)
            throw new IllegalArgumentException("usage: <so> <pack> <chars> <scratch dir> <Japanese face>");
        GlyphmintNatives.load(new File(args[0]).getAbsolutePath());
        Path dir = Path.of(args[3]);
        Files.createDirectories(dir);
        fullRun(args[1], args[2], dir, 1.0);
        fullRun(args[1], args[2], dir, 2.0);
        twoThreadsIntoOneDirectory(args[1], args[2], dir);
        missingLatinFont(args[1], args[2], dir);
        fourThreadsFourLogs(args[1], args[2], dir);
        japaneseCjkFaces(args[1], args[4], dir);
        System.out.println("full runs: 5 passed, 0 failed");
    }
}
