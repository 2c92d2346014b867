/*
 * Turns a library report into an English sentence in three layers. One switch gives the plain
 * format of a code, formatEnglish swaps in a singular form when a count is one, and
 * englishWording, the entry point for diagnostics, either composes a whole sentence for codes
 * whose words depend on several parameters or puts the user's file name before the plain text.
 * Parameters are found by position alone, so formats, table indices and the count calls must all
 * agree with the order in which a report's parameters were filled. Pack damage takes a separate
 * path: packDamageWording builds its text straight from the fields of a walk, without formats. No
 * state is kept between calls.
 */
#include "run_wording.h"

#include <variant>

#include "cli.h"

namespace glyphmint::cli {
namespace {

// Reads parameter i as an unsigned number. A position past the end and a parameter of another type
// both give 0, so callers that compare with 0 cannot tell "absent" from "none". A negative int64_t
// wraps: -1 becomes 18446744073709551615, which matches neither the zero nor the one that callers
// test for.
uint64_t count(const Diagnostic& d, std::size_t i) {
    if (i >= d.params.size()) return 0;
    if (const auto* v = std::get_if<uint64_t>(&d.params[i])) return *v;
    if (const auto* v = std::get_if<int64_t>(&d.params[i])) return static_cast<uint64_t>(*v);
    return 0;
}

// The English format of each code: the same parameters as the game's line, in
// its order unless "%N$" picks one.
const char* englishFormat(Code code) {
    // The switch has no default label, so a compiler that checks switches over enumerations can
    // point out a newly added code that has no words yet. A new default would silence that.
    switch (code) {
        case Code::PageSizeOutOfRange: return "page size %dx%d is outside %dx%d to %dx%d";
        // Seventeen significant digits tell any two doubles apart, so a scale just above the limit
        // shows as 3.0000000000000004 rather than as an apparently valid 3. The price is that 3.1
        // prints as 3.1000000000000001.
        case Code::ScaleOutOfRange: return "scale %.17g is outside the supported range 1.0 to 3.0";
        case Code::SetScaleOutOfRange:
            return "scale %.17g is outside the range of the standard formats, 0.25 to 8";
        case Code::CharsUnusable: return "the character list could not be read or is empty";
        case Code::NoMatchingFont: return "no output font is called \"%s\"";
        case Code::OutputDirEmpty: return "no output directory was given";
        case Code::FieldInGameFormat:
            return "%s: a distance-field font cannot be written in the game's format, whose sets hold coverage; "
                   "use --format text, xml, binary or json";
        case Code::EffectsInGameFormat:
            return "%s: a font with a fill colour, outline or shadow cannot be written in the game's format, whose "
                   "sets hold coverage without colour; use --format text, xml, binary or json";
        case Code::EffectsOnField:
            return "%s: fill colours, outlines and shadows are drawn in the bitmap modes (smooth, mono, pixel) "
                   "only, not on a distance field (sdf)";
        case Code::LogPathClash: return "the log path is a file of this run (%s)";
        case Code::FontJobFailed: return "%s: generation failed: %s";
        case Code::FontJobFailedUnknown: return "%s: generation failed with an unknown exception";
        // Numbered conversions count from one, so %3$ is params[2]. With the parameters (name,
        // 5000, 3) this reads "name: 3 of the 5000 characters". Mixing plain and numbered
        // conversions is undefined in POSIX printf, so these formats must go through formatReport
        // and not be handed to printf itself.
        case Code::FontDroppedChars:
            return "%s: %3$zu of the %2$zu characters of the list have no glyph (neither source has one, it did "
                   "not render, or its canvas was over the limit) and were left out";
        case Code::KerningTableMissing: return "%s: no kerning table entry %s, so the font has no kerning";
        case Code::KerningUpmInvalid: return "%s: kerning table %s has units per em %d, so the font has no kerning";
        case Code::BaselineReferenceMissing:
            return "%s: a reference glyph for the baseline (H or 舰) is missing; the baselines are not aligned";
        // %04X pads to at least four hex digits and does not cut longer ones: 0x41 gives U+0041
        // and 0x1F600 gives U+1F600.
        case Code::GlyphTooWideSkipped: return "glyph U+%04X (%d pixels wide) is wider than the page and was left out";
        case Code::GlyphLargerThanPage:
            return "%s: the glyph of U+%04X (%dx%d) does not fit a %dx%d page; a page of at least %dx%d is needed";
        case Code::TooManyPages:
            return "%s: the glyphs need %zu pages of %dx%d, more than the %d the format can name (first character "
                   "beyond: U+%04X); use a larger --page-size";
        case Code::LatinRenderFailed:
            return "%s: the Latin source %s could not be rendered (entry missing or typeface damaged)";
        case Code::UppercaseMapMissing: return "%s: uppercase_only needs the glyphs A-Z, and some are missing";
        case Code::CjkRenderFailed:
            return "%s: the CJK source %s could not be rendered (entry missing or typeface damaged)";
        case Code::LatinCanvasOverLimit:
            return "%s: %3$zu glyphs of the Latin source %2$s need a supersampled canvas over the limit (odd font "
                   "metrics) and were left out";
        case Code::CjkCanvasOverLimit:
            return "%s: %3$zu glyphs of the CJK source %2$s need a supersampled canvas over the limit (odd font "
                   "metrics) and were left out";
        case Code::LatinRendersNothing:
            return "%s: the Latin source %s renders no glyph (none in the typeface, or a size too small to draw); "
                   "the CJK source draws the whole Latin range";
        case Code::AlignGlyphsMissing:
            return "%s: the source %s has none of its alignment glyphs; it is aligned by its typographic baseline";
        case Code::OnePageTooSmall:
            return "%s: the glyphs do not fit one page of at most %dx%d; one page would need at least %dx%d";
        case Code::FallbackRenderFailed:
            return "%s: the further source %s could not be rendered (entry missing or typeface damaged)";
        case Code::FallbackCanvasOverLimit:
            return "%s: %3$zu glyphs of the further source %2$s need a supersampled canvas over the limit (odd font "
                   "metrics) and were left out";
        case Code::SourceCharCounts: return "%s: characters per source: %s";
        case Code::CjkReferenceReplaced:
            return "%s: the CJK source %s has no 舰, the baseline reference; the baselines are aligned on %s instead";
        case Code::GameSetMultiplePages:
            return "%s: the glyphs need %zu pages and the game reads one; shorten the character list or lower "
                   "--scale";
        case Code::GameRowsNearLimit:
            // The doubled %% yields one literal percent sign after the third number, so four
            // numbers are taken from the parameters: rows used, rows in all, the share, and none
            // for the sign itself.
            return "%s: the page uses %d of its %d rows (%d%%); a longer character list or a higher scale will need "
                   "a second page, which the game cannot read";
        case Code::DescriptorWriteFailed: return "%s: the descriptor (.fnt) could not be written";
        case Code::DescriptorBuildFailed: return "%s: the descriptor (.fnt) cannot be built: %s";
        case Code::CharsBeyondBmp:
            return "%s: %zu characters are above U+FFFF; common readers of the %s form (PixiJS, Phaser) read "
                   "characters as 16 bits and take them for other characters";
        case Code::ProxyWriteFailed: return "%s.fnt: the proxy descriptor could not be written: %s";
        case Code::GmntWriteFailed: return "%s.gmnt could not be written: %s";
        case Code::TabularDigitMissing: return "%s: tabular digits, but the digit %c has no glyph";
        case Code::DigitNotTabular:
            return "%s: the digit %c is not tabular (advance %d against %d, exact %.6f against %.6f)";
        case Code::IntegerKerningHasDigit: return "%s: a kerning pair %u/%u=%d names a tabular digit";
        case Code::ExactKerningHasDigit: return "%s: an exact kerning pair %u/%u=%.6f names a tabular digit";
        case Code::SetEmpty: return "%s: nothing to write (%zu pages, %zu glyphs)";
        case Code::BaselineNotAligned:
            return "%s: the baselines were not aligned (the reference glyph H or 舰 did not render)";
        case Code::PngEncodeFailed: return "%s: page %zu could not be encoded as PNG";
        case Code::PngWriteFailed: return "%s: the page %s could not be written";
        case Code::WriteFailedReason: return "%s: %s: %s";
        case Code::RenameFailed: return "%s: %s could not be put in place: %s";
        // The formats for the character list's encoding have no subject of their own;
        // englishWording puts the file name in front when it has one. A format that gains its own
        // file name must leave that function's prefix list, or the name would appear twice.
        case Code::CharsUtf16: return "is UTF-16 (it starts with a byte-order mark); save it as UTF-8";
        case Code::CharsNotUtf8:
            return "not UTF-8 text (%zu bytes, %zu invalid sequences, %zu characters outside ASCII); save it as "
                   "UTF-8";
        case Code::CharsInvalidSequences: return "%zu invalid UTF-8 sequences were skipped";
        case Code::PackMagicMismatch: return "not a typeface pack (no OLGM magic)";
        case Code::PackVersionUnsupported: return "typeface pack version %u is not supported";
        case Code::PackTruncatedNameLength: return "truncated in the name length of entry %u";
        case Code::PackTruncatedHeader: return "truncated in the header of entry %u";
        case Code::PackEntryTooLong: return "entry %s declares %llu bytes, but only %lld are left (damaged)";
        case Code::PackTruncatedContent: return "truncated in the content of entry %s";
        // Unlike the pack messages around it, this one takes the pack's name as its own parameter,
        // which is why the code is absent from the cases in englishWording that add files.pack.
        case Code::PackOpenFailed: return "%s: the typeface pack cannot be opened";
        case Code::PackLengthUnknown: return "its length cannot be determined";
        case Code::PackTooManyEntries: return "declares %u entries, more than the %u a typeface pack may hold (damaged)";
        case Code::NativeException: return "unexpected error: %s";
        case Code::NativeUnknownException: return "unexpected error";
        case Code::CharsNotRegular: return "%s: is %s, not a regular file";
        case Code::CharsTooLarge: return "%s: is %llu bytes, more than the %llu a character list may hold";
        case Code::PackNotRegular: return "%s: is %s, not a regular file";
        case Code::RecordNotReplaceable:
            return "%s: %s is a directory where the font's reuse record goes, so it cannot be replaced; move it away";
        case Code::LogFileUnopenable: return "the log file %s cannot be opened (%s); the run log goes to standard error";
        case Code::PathHasNul: return "%s holds a NUL character: %s";
        case Code::PathHasLoneSurrogate: return "%s holds an unpaired UTF-16 surrogate: %s";
        case Code::SourceDrawsNothing: return "";  // worded in englishWording: its role names the source
        case Code::RunCancelled:
            // The parameters arrive as total first, unwritten second, but the sentence needs them
            // the other way round: (10, 4) reads "4 of the 10 fonts".
            return "the run was cancelled: %2$zu of the %1$zu fonts were not written and keep the sets they had";
        case Code::FieldCostHigh:
            return "%s: its distance field is expected to take about %.0f CPU seconds (%zu characters at %d px, "
                   "spread %d); a smaller size, spread or scale, or fewer characters, cost less";
        case Code::ChannelsNotCarried:
            return "%s: channels %s cannot be written in the %s format, whose sets have only their own pages; "
                   "use --format text, xml, binary or json";
        case Code::PackedNeedsOneChannel:
            return "%s: channels packed holds one-channel glyphs only (one glyph set in each channel of a page), "
                   "and %s has %d channels a pixel; use channels rgba";
        case Code::FileUnreadable: return "%s: %s";
        case Code::DescriptorMalformed: return "%s: %s";
        case Code::GmntMalformed: return "%s: %s";
        case Code::CharSelectionInvalid: return "%s: %s";
        case Code::SetFileWriteFailed: return "%s: cannot be written: %s";
        case Code::SetFileCommitFailed: return "%s: cannot be put in place: %s";
        case Code::ColourInGameFormat:
            return "%s: source %s has colour glyphs, which the game's sets cannot carry (they hold coverage); use "
                   "--format text, xml, binary or json, or color = false on that source";
    }
    // Reached only when the value matches none of the cases above, for example an integer cast to
    // Code. It keeps the result a valid string, so callers need no null check.
    return "unknown report";
}

// "N THINGs", singular for one.
std::string counted(uint64_t n, const char* thing) {
    // Only an "s" is added, so this suits nouns with a regular plural. Zero takes the plural: "0
    // pages", "1 page", "2 pages".
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// The English of codes that count something, when the count is one: the
// parameter that counts and the format in the singular.
struct Singular {
    // `param` is an index from zero, while the conversions in `format` count from one: param 2 is
    // what %3$ would print. Since `format` spells the count out as a fixed "1", a conversion that
    // follows the count in order has to be numbered.
    Code code;
    std::size_t param;
    const char* format;
};
// In CharsBeyondBmp the form's name is picked with %3$s because a plain %s after the first would
// take the second parameter, the count that the fixed "1" already stands for. A change to the
// wording of one of these codes in englishFormat has to be repeated here, or the one-item message
// will differ from the others.
constexpr Singular kSingular[] = {
    {.code = Code::FontDroppedChars,
     .param = 2,
     .format = "%s: 1 of the %2$zu characters of the list has no glyph (neither source has one, it did not render, "
               "or its canvas was over the limit) and was left out"},
    {.code = Code::LatinCanvasOverLimit,
     .param = 2,
     .format = "%s: 1 glyph of the Latin source %2$s needs a supersampled canvas over the limit (odd font metrics) "
               "and was left out"},
    {.code = Code::CjkCanvasOverLimit,
     .param = 2,
     .format = "%s: 1 glyph of the CJK source %2$s needs a supersampled canvas over the limit (odd font metrics) "
               "and was left out"},
    {.code = Code::FallbackCanvasOverLimit,
     .param = 2,
     .format = "%s: 1 glyph of the further source %2$s needs a supersampled canvas over the limit (odd font "
               "metrics) and was left out"},
    {.code = Code::CharsBeyondBmp,
     .param = 1,
     .format = "%s: 1 character is above U+FFFF; common readers of the %3$s form (PixiJS, Phaser) read characters "
               "as 16 bits and take it for another character"},
    {.code = Code::CharsInvalidSequences, .param = 0, .format = "1 invalid UTF-8 sequence was skipped"},
};

// `diagnostic` in English before any file is named.
std::string formatEnglish(const Diagnostic& diagnostic) {
    // Looks for a singular form first, then handles the code with two counts, and falls back to
    // the plain format last. The order matters, because the plain format would otherwise answer
    // for codes whose count is one.
    const Code code = diagnostic.code;
    for (const Singular& s : kSingular) {
        // All three conditions must hold. An absent count therefore never selects the singular,
        // and a count of 0 or 2 keeps the plural: one dropped character of 5000 gives "1 of the
        // 5000 characters of the list has no glyph".
        if (s.code == code && diagnostic.params.size() > s.param && count(diagnostic, s.param) == 1)
            return formatReport(s.format, diagnostic.params);
    }
    // Two independent counts appear here, which a Singular entry with its single index cannot
    // express, so each is worded on its own: 1 page and 0 glyphs give "nothing to write (1 page, 0
    // glyphs)". The "%s" consumes just the first parameter, the name.
    if (code == Code::SetEmpty) {
        return formatReport("%s", diagnostic.params) + ": nothing to write (" + counted(count(diagnostic, 1), "page") +
               ", " + counted(count(diagnostic, 2), "glyph") + ")";
    }
    return formatReport(englishFormat(code), diagnostic.params);
}

}  // namespace

// The switch either returns a finished sentence or leaves its mark in `file` and breaks. Whatever
// breaks out is worded by formatEnglish below, with `file` as prefix if it is not empty. Codes
// whose text already names its subject must leave `file` empty.
std::string englishWording(const Diagnostic& diagnostic, const WordingFiles& files) {
    const Code code = diagnostic.code;
    std::string file;
    switch (code) {
        // This case returns on every path, so the empty format that englishFormat holds for the
        // code is not reached from here.
        case Code::SourceDrawsNothing: {
            const uint64_t asked = count(diagnostic, 2);
            // Parameter 3 tells the role of the source: 0 means the CJK source, any other number a
            // further one. An absent parameter also counts as 0 and reads as CJK.
            const std::string role = count(diagnostic, 3) == 0 ? "CJK" : "further";
            // The role and the count are joined into the format string itself, so neither may
            // contain a percent sign; they are fixed words and digits. The font and source names
            // stay behind the two %s, where a percent sign in a name is not read as a conversion.
            // The temporary string behind c_str() lives until the whole return expression is
            // evaluated, so the pointer holds during the call.
            return formatReport(("%s: the " + role + " source %s draws none of the " +
                                 (asked == 1 ? std::string("character") : counted(asked, "character")) +
                                 " it was asked for (not in the typeface, or too small to draw); they have no glyph")
                                    .c_str(),
                                diagnostic.params);
        }
        case Code::LatinCanvasOverLimit:
        case Code::CjkCanvasOverLimit:
        case Code::FallbackCanvasOverLimit: {
            // Glyphs over the renderer's fixed bound while within 8 ems: the
            // size itself is too large, not the font's metrics.
            const uint64_t skipped = count(diagnostic, 2);
            // Of the glyphs counted in `skipped`, those that failed on the renderer's bound.
            const uint64_t atBound = count(diagnostic, 3);
            // With none at the bound, or with the parameter absent, the odd-metrics explanation
            // applies, and formatEnglish picks its singular or plural form after the switch.
            if (atBound == 0) break;
            const char* role = code == Code::LatinCanvasOverLimit ? "Latin"
                               : code == Code::CjkCanvasOverLimit ? "CJK"
                                                                  : "further";
            // The number of glyphs is written into the text instead of being converted, which
            // breaks the plain parameter order, so the conversions in this sentence are all
            // numbered.
            const std::string source =
                "%1$s: " + counted(skipped, "glyph") + " of the " + role + " source %2$s ";
            // Uses parameters five to seven: pixel size, supersample factor and the limit. A
            // report with a nonzero count at the bound must therefore carry seven parameters,
            // though the plain formats of these codes use just the first three.
            const std::string limit =
                "a canvas over the renderer's limit of %7$d pixels a side: %5$g px supersampled %6$d times is too "
                "large (size x scale x supersample); lower one of them";
            // If all skipped glyphs hit the bound, the cause covers the whole sentence: 3 of 3
            // gives "3 glyphs ... need a canvas ...; they were left out", and 1 of 1 gives "1
            // glyph ... needs ...; it was left out". If only some did, the bound must not be
            // blamed for the rest: 2 of 5 gives "5 glyphs ... were left out, 2 of them because
            // they need ...".
            const std::string format =
                atBound == skipped
                    ? source + (skipped == 1 ? "needs " : "need ") + limit + (skipped == 1 ? "; it was" : "; they were") +
                          " left out"
                    : source + "were left out, %4$zu of them because they need " + limit;
            return formatReport(format.c_str(), diagnostic.params);
        }
        case Code::CharsNotUtf8:
            // Set ahead of the check because both outcomes, the special sentence and the general
            // one after the switch, start with the list's name.
            file = files.chars;
            // The game's rule refuses a list of ASCII alone in the words of a
            // decoding failure; say what the check is.
            if (count(diagnostic, 2) == 0 && count(diagnostic, 1) == 0) {
                // Parameter 1 is the number of invalid sequences and parameter 2 that of
                // characters outside ASCII. For (20 bytes, 0, 0) the bytes are valid UTF-8, and
                // advice to save the file as UTF-8 would mislead. For (20, 3, 0) the general
                // message stands, since there really are undecodable bytes.
                return (file.empty() ? "" : file + ": ") +
                       "holds no character outside ASCII; the built-in fonts take only a list with some (add "
                       "the CJK characters the game shows), a run over your own --fonts table takes any list";
            }
            break;
        case Code::CharsUtf16:
        case Code::CharsInvalidSequences: file = files.chars; break;
        // These formats start at the fault itself, such as "truncated in the header of entry 4",
        // and need the pack's name to make sense. Pack codes that print a name of their own are
        // left out of this list on purpose of a single prefix.
        case Code::PackMagicMismatch:
        case Code::PackVersionUnsupported:
        case Code::PackTruncatedNameLength:
        case Code::PackTruncatedHeader:
        case Code::PackEntryTooLong:
        case Code::PackTruncatedContent:
        case Code::PackLengthUnknown:
        case Code::PackTooManyEntries: file = files.pack; break;
        default: break;
    }
    // An unnamed file leaves the bare text without a stray colon. With the list named chars.txt,
    // two bad sequences read "chars.txt: 2 invalid UTF-8 sequences were skipped".
    const std::string text = formatEnglish(diagnostic);
    return file.empty() ? text : file + ": " + text;
}

// Chooses the words by the kind of damage. The fields of PackDamage are read according to that
// kind, so a new kind must use only the fields that the walk fills for it.
std::string packDamageWording(const std::string& name, const PackWalk& walk) {
    const PackDamage& d = walk.damage;
    const std::string at = " at byte " + std::to_string(d.offset);
    const std::string entry = "entry " + std::to_string(d.entry);
    // The entry's name comes out of the pack's own bytes, so it goes through escapeName before it
    // is shown. It is used only for damage found after the name was read; the kinds for a cut name
    // length or name give the entry's number alone.
    const std::string named = entry + " (" + escapeName(d.name) + ")";
    switch (d.kind) {
        // No damage is not worded: the switch is left and the bare pack name is returned, without
        // a colon or a reason.
        case PackDamage::Kind::kNone: break;
        case PackDamage::Kind::kOpen: return name + ": cannot be opened";
        case PackDamage::Kind::kLength: return name + ": has no length (not a regular file)";
        case PackDamage::Kind::kNotRegular: return name + ": is " + d.fileKind + ", not a regular file";
        case PackDamage::Kind::kMagic: return name + ": not a typeface pack (magic is not OLGM)";
        case PackDamage::Kind::kVersion: return name + ": version " + std::to_string(d.version) + ", only 1 is read";
        // Reports the length of the whole file rather than an offset: a 10-byte file gives "cut
        // short in the 12-byte header (10 bytes)".
        case PackDamage::Kind::kCount:
            return name + ": cut short in the 12-byte header (" + std::to_string(walk.fileLength) + " bytes)";
        // `declared` is a number of entries here, but a number of bytes for kContentBeyondEnd
        // below. The limit is printed from kMaxPackEntries, so the message follows if that
        // constant changes.
        case PackDamage::Kind::kTooManyEntries:
            return name + ": declares " + std::to_string(d.declared) + " entries" + at + ", more than the " +
                   std::to_string(kMaxPackEntries) + " a typeface pack may hold (damaged, or not a pack)";
        case PackDamage::Kind::kNameLength: return name + ": " + entry + " cut short in its name length" + at;
        case PackDamage::Kind::kName: return name + ": " + entry + " cut short in its name" + at;
        case PackDamage::Kind::kContentLength: return name + ": " + named + " cut short in its content length" + at;
        // The length field itself was readable but claims more than the file holds, so both
        // numbers are shown: 5000 declared with 1200 left points to a cut file or a damaged
        // length. The offset separates the two figures in the sentence.
        case PackDamage::Kind::kContentBeyondEnd:
            return name + ": " + named + " declares " + std::to_string(d.declared) + " bytes" + at + ", " +
                   std::to_string(d.remaining) + " are left in the file";
        case PackDamage::Kind::kContent: return name + ": " + named + " cannot be read" + at;
    }
    // Serves kNone and also a value outside the enumeration, so the function returns a string on
    // every path.
    return name;
}

}  // namespace glyphmint::cli
