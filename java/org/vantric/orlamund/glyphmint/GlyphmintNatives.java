package org.vantric.orlamund.glyphmint;

/**
 * Sample host class of liborlamund_glyphmint.so: declares its three native
 * methods and runs one generation from the command line.
 */
public final class GlyphmintNatives {
    private GlyphmintNatives() {}

    /** Version number of the native interface; 9 for this library. */
    public static native int nativeVersion();

    /**
     * Generates the font sets of the built-in output fonts (all of them for an
     * empty filter, else the one whose name equals specFilter) into outputDir.
     * Blocks the calling thread until every font is done. Returns 0 on success,
     * 1 when an input was rejected or a font failed, 2 or 3 when the native
     * side met an unexpected error, 4 when nativeCancel stopped the run before
     * every font was written; logPath receives the run's log lines (standard
     * error when empty).
     */
    public static native int nativeGenerate(String packPath, String charsPath, String outputDir, String specFilter,
                                            double screenScale, String logPath);

    /**
     * Asks every nativeGenerate call now running into outputDir (the same
     * directory, however the path names it) to stop; callable from any thread.
     * A stopped call returns 4 soon after: the fonts it wrote have their new
     * files, every other font keeps the files it had. Returns the number of
     * runs asked, 0 when none is running into outputDir.
     */
    public static native int nativeCancel(String outputDir);

    /** Loads the native library from an absolute path. */
    public static void load(String absolutePathOfSo) {
        System.load(absolutePathOfSo);
    }

    /** Arguments: pack chars outDir filter scale log so-path. Prints the result code and exits with it. */
    public static void main(String[] args) {
        if (args.length != 7) {
            System.err.println("usage: GlyphmintNatives <pack> <chars> <outDir> <filter> <scale> <log> <liborlamund_glyphmint.so>");
            System.exit(64);
        }
        load(args[6]);
        final double scale;
        try {
            scale = Double.parseDouble(args[4]);
        } catch (NumberFormatException e) {
            System.err.println("not a number: " + args[4]);
            System.exit(64);
            return;
        }
        final int result = nativeGenerate(args[0], args[1], args[2], args[3], scale, args[5]);
        System.out.println(result);
        System.exit(result);
    }
}
