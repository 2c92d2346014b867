#include "generate/driver.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/content_hash.h"
#include "base/staged_files.h"
#include "field_flips.h"
#include "fonts/font_fields.h"
#include "generate/set_reuse.h"
#include "output/bmfont_reader.h"
#include "output/set_record.h"
#include "test_support.h"

namespace glyphmint {
namespace {

namespace fs = std::filesystem;

// Inputs of one run of one font through runGeneration; each case changes one.
struct Inputs {
    TypefacePack pack;
    std::string chars;
    OutputSpec spec;
    double scale = 2.0;
    std::vector<double> setScales;  ///< a format of one set per scale: the sets' scales (empty: the pair)
    FontOutput output;
    bool reuse = true;
    std::string build;
};

Inputs someInputs() {
    Inputs in;
    in.pack["latin.ttf"] = test::readBytes(GLYPHMINT_FREE_LATIN);
    in.pack["cjk.ttf"] = test::readBytes(GLYPHMINT_FREE_CJK);
    // ASCII, some hanzi, 舰, and a private-use character no source has (a warning of the exact set).
    in.chars = "AV To 0123456789 abcdefghijklmnopqrstuvwxyz 一丁七万丈三上下不与专且世丘 舰\uE000\n";
    OutputSpec& s = in.spec;
    s.name = "body";
    s.size = 16;
    s.lineHeight = 20;
    s.base = 16;
    s.smooth = 1;
    s.aa = 1;
    s.latin.file = "latin.ttf";
    s.latin.size = 15;
    s.latin.supersample = 2;
    s.latin.range = kLatinDefaultRange;
    s.latin.kerning = true;  // no table in the pack: a warning of both sets
    s.cjk.file = "cjk.ttf";
    s.cjk.size = 16;
    s.cjk.supersample = 2;
    return in;
}

// What a run reported, timings aside: each font's end and every diagnostic in the game's words.
struct Reports final : RunObserver {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<FontReport> fonts;
    void fontEnded(const FontReport& r) override {
        std::lock_guard<std::mutex> lock(mutex);
        fonts.push_back(r);
        lines.push_back("[done] " + r.font + " " + std::to_string(r.written) + " " + std::to_string(r.base.glyphs) +
                        " " + std::to_string(r.exact.glyphs) + " " + std::to_string(r.base.rowsUsed) + " " +
                        std::to_string(r.exact.rowsUsed) + " " + std::to_string(r.dropped) + " " +
                        std::to_string(r.noSource.size()));
    }
    void diagnostic(const Diagnostic& d) override {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(formatReport(gameWording(d.code), d.params));
    }
};

struct RunResult {
    int32_t result = -1;
    std::vector<std::string> lines;
    FontReport font;
};

RunResult generate(const Inputs& in, const fs::path& dir) {
    test::writeText(dir.parent_path() / (dir.filename().string() + ".chars.txt"), in.chars);
    GenerationRequest request;
    request.config.charsPath = test::widePath(dir.parent_path() / (dir.filename().string() + ".chars.txt"));
    request.config.outputDir = test::widePath(dir);
    request.config.screenScale = in.scale;
    request.config.setScales = in.setScales;
    request.config.charRule = CharListRule::AnyText;
    const std::vector<OutputSpec> fonts{in.spec};
    request.fonts = &fonts;
    request.typefaces = &in.pack;
    request.output = in.output;
    request.reuse = in.reuse;
    request.buildIdentity = in.build;
    Reports reports;
    request.observer = &reports;
    RunResult run;
    run.result = runGeneration(request);
    run.lines = reports.lines;
    if (!reports.fonts.empty()) run.font = reports.fonts.front();
    return run;
}

// Every file of a directory: its bytes, and whether it is the same file as before (inode, change time).
struct FileState {
    std::vector<uint8_t> bytes;
    std::string identity;
};
std::map<std::string, FileState> filesOf(const fs::path& dir) {
    std::map<std::string, FileState> files;
    for (const auto& e : fs::directory_iterator(dir)) {
        struct stat st {};
        ::stat(e.path().c_str(), &st);
        files[e.path().filename().string()] = {test::readBytes(e.path()),
                                                std::to_string(st.st_ino) + "." + std::to_string(st.st_ctim.tv_sec) +
                                                    "." + std::to_string(st.st_ctim.tv_nsec)};
    }
    return files;
}

// Each file's size and bytes' hash (a short message when they differ).
std::map<std::string, std::string> bytesOf(const std::map<std::string, FileState>& files) {
    std::map<std::string, std::string> out;
    for (const auto& [name, f] : files) {
        out[name] = std::to_string(f.bytes.size()) + ":" + hashHex(hashBytes(f.bytes.data(), f.bytes.size()));
    }
    return out;
}

// `files` without the names `fresh` does not have (files of another format stay as they were).
std::map<std::string, std::string> onlyNamesOf(std::map<std::string, std::string> files,
                                               const std::map<std::string, std::string>& fresh) {
    for (auto it = files.begin(); it != files.end();) it = fresh.count(it->first) != 0 ? std::next(it) : files.erase(it);
    return files;
}

// The names of `files` that are the same file as in `before` (not written again).
std::vector<std::string> untouched(const std::map<std::string, FileState>& before,
                                   const std::map<std::string, FileState>& after) {
    std::vector<std::string> names;
    for (const auto& [name, f] : after) {
        const auto it = before.find(name);
        if (it != before.end() && it->second.identity == f.identity) names.push_back(name);
    }
    return names;
}

const std::vector<std::string> kBaseFiles{"body.fnt", "body_0.png"};
const std::vector<std::string> kExactFiles{"body.gmnt", "body_exact.fnt", "body_exact_0.png"};

TEST(SetReuse, UnchangedInputsKeepEveryFileAndReportTheSame) {
    test::TempDir tmp;
    const Inputs in = someInputs();
    const RunResult first = generate(in, tmp / "out");
    ASSERT_EQ(first.result, 0);
    EXPECT_FALSE(first.font.baseReused || first.font.exactReused);
    const auto before = filesOf(tmp / "out");
    ASSERT_EQ(before.size(), 6u);  // five files and the record
    ASSERT_EQ(before.count(".body.reuse"), 1u);
    // Both sets reported a warning, and the exact set the characters dropped.
    ASSERT_GE(first.lines.size(), 4u);

    const RunResult again = generate(in, tmp / "out");
    EXPECT_EQ(again.result, 0);
    EXPECT_TRUE(again.font.baseReused && again.font.exactReused);
    EXPECT_EQ(again.lines, first.lines);
    EXPECT_EQ(again.font.noSource, first.font.noSource);
    EXPECT_EQ(again.font.sources, first.font.sources);
    EXPECT_FALSE(again.font.sources.empty());
    ASSERT_EQ(again.font.base.pages.size(), 1u);
    EXPECT_EQ(again.font.base.pages[0].width, first.font.base.pages[0].width);
    EXPECT_EQ(again.font.exact.pages[0].height, first.font.exact.pages[0].height);
    EXPECT_EQ(untouched(before, filesOf(tmp / "out")).size(), before.size());

    // Turned off, every set is computed again: the same bytes in new files.
    Inputs off = in;
    off.reuse = false;
    const RunResult computed = generate(off, tmp / "out");
    EXPECT_FALSE(computed.font.baseReused || computed.font.exactReused);
    EXPECT_EQ(computed.lines, first.lines);
    const auto after = filesOf(tmp / "out");
    EXPECT_EQ(bytesOf(after), bytesOf(before));
    EXPECT_EQ(untouched(before, after), std::vector<std::string>{});
}

// Each change, made after a run, makes the next run compute what it touches,
// and the directory then holds what a fresh run into an empty one writes.
TEST(SetReuse, AnyDoubtComputesAgain) {
    struct Case {
        const char* what;
        std::function<void(Inputs&)> changeInputs;
        std::function<void(const fs::path&)> changeFiles;
        bool baseKept;
        bool exactKept;
    };
    auto editFile = [](const char* name, const std::function<void(std::vector<uint8_t>&)>& edit) {
        return [=](const fs::path& dir) {
            std::vector<uint8_t> bytes = test::readBytes(dir / name);
            edit(bytes);
            fs::remove(dir / name);
            test::writeBytes(dir / name, bytes);
        };
    };
    const std::vector<Case> cases = {
        {"a typeface byte", [](Inputs& in) {
             std::vector<uint8_t> bytes = in.pack["cjk.ttf"].bytes();
             bytes[bytes.size() - 1] ^= 1;  // the last byte of a table the renderer does not read
             in.pack["cjk.ttf"] = bytes;
         }, nullptr, false, false},
        {"a kerning table appears", [](Inputs& in) {
             const std::string t = "upm 1000\n65 86 -80\n";
             in.pack["latin.kern.txt"] = std::vector<uint8_t>(t.begin(), t.end());
         }, nullptr, false, false},
        {"a character added", [](Inputs& in) { in.chars += "丙"; }, nullptr, false, false},
        {"a character replaced", [](Inputs& in) { in.chars.replace(in.chars.find("丈"), 3, "丙"); }, nullptr, false, false},
        {"a Latin value of the font", [](Inputs& in) { in.spec.latin.advanceAdjust = 0.5; }, nullptr, false, false},
        {"a CJK value of the font", [](Inputs& in) { in.spec.cjk.boldRadius = 0.25; }, nullptr, false, false},
        {"the alignment of the font", [](Inputs& in) { in.spec.postAlign = 1; }, nullptr, false, false},
        {"the format", [](Inputs& in) { in.output.format = FontFormat::Text; }, nullptr, false, false},
        {"another library build", [](Inputs& in) { in.build = "glyphmint 9 build 0"; }, nullptr, false, false},
        {"the scale", [](Inputs& in) { in.scale = 3.0; }, nullptr, true, false},
        {"a page changed on disk", nullptr, editFile("body_0.png", [](auto& b) { b[b.size() / 2] ^= 1; }), false, true},
        {"a .gmnt one byte longer", nullptr, editFile("body.gmnt", [](auto& b) { b.push_back(0); }), true, false},
        {"a descriptor missing", nullptr, [](const fs::path& d) { fs::remove(d / "body_exact.fnt"); }, true, false},
        {"no record", nullptr, [](const fs::path& d) { fs::remove(d / ".body.reuse"); }, false, false},
        {"a truncated record", nullptr, editFile(".body.reuse", [](auto& b) { b.resize(b.size() - 3); }), false, false},
        {"a record edited without its checksum", nullptr, editFile(".body.reuse", [](auto& b) {
             const std::string text(b.begin(), b.end());
             const std::size_t at = text.find("report ") + 7;
             b[at] = b[at] == '9' ? '8' : '9';
         }), false, false},
        {"another font's record", nullptr, [](const fs::path& d) {
             FontRecord record;
             ASSERT_TRUE(parseFontRecord(test::readText(d / ".body.reuse"), record));
             record.font = "other";
             test::writeText(d / ".body.reuse", encodeFontRecord(record));
         }, false, false},
        {"a record of more pages than the set has", nullptr, [](const fs::path& d) {
             FontRecord record;
             ASSERT_TRUE(parseFontRecord(test::readText(d / ".body.reuse"), record));
             record.base.report.pages.push_back(record.base.report.pages[0]);
             test::writeText(d / ".body.reuse", encodeFontRecord(record));
         }, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir tmp;
        Inputs in = someInputs();
        ASSERT_EQ(generate(in, tmp / "out").result, 0);
        if (c.changeInputs) c.changeInputs(in);
        if (c.changeFiles) c.changeFiles(tmp / "out");
        const auto before = filesOf(tmp / "out");
        const RunResult again = generate(in, tmp / "out");
        ASSERT_EQ(again.result, 0);
        EXPECT_EQ(again.font.baseReused, c.baseKept);
        EXPECT_EQ(again.font.exactReused, c.exactKept);
        const RunResult fresh = generate(in, tmp / "fresh");
        EXPECT_EQ(again.lines, fresh.lines);
        const auto after = filesOf(tmp / "out");
        const auto freshFiles = bytesOf(filesOf(tmp / "fresh"));
        EXPECT_EQ(onlyNamesOf(bytesOf(after), freshFiles), freshFiles);
        // What was kept is the very same file; what was computed is new.
        const std::vector<std::string> same = untouched(before, after);
        for (const std::string& f : kBaseFiles) {
            if (in.output.format == FontFormat::Game) {
                EXPECT_EQ(std::count(same.begin(), same.end(), f), c.baseKept) << f;
            }
        }
        for (const std::string& f : kExactFiles) {
            if (in.output.format == FontFormat::Game) {
                EXPECT_EQ(std::count(same.begin(), same.end(), f), c.exactKept) << f;
            }
        }
    }
}

// Every listed field of a font and of each of its sources, and every output
// option, changes the hash of the font's sets.
TEST(SetReuse, EveryListedFieldAndOptionEntersTheHash) {
    Inputs in = someInputs();
    SourceSpec further = in.spec.cjk;
    further.file = "latin.ttf";
    in.spec.fallbacks = &further;
    in.spec.fallbackCount = 1;
    const test::OwnedFont font(in.spec);
    const std::vector<uint32_t> chars{'A', 'V', 0x8230};
    TaskPool workers(2);
    auto runOf = [&](const FontOutput& output) {
        return prepareRunReuse(true, "glyphmint test build", output, output.format, 2048, chars, {font.spec}, in.pack,
                               workers);
    };
    const RunReuse run = runOf(FontOutput{});
    const uint64_t inputs = baseSetInputs(run, font.spec);
    const std::vector<std::string> names = test::listedFields(font.spec);
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_NE(baseSetInputs(run, test::flipped(font, name).spec), inputs);
    }
    // Each option flipped; an option the list names and this table lacks fails.
    const std::map<std::string, std::function<void(FontOutput&)>> options = {
        {"format", [](FontOutput& o) { o.format = FontFormat::Xml; }},
        {"alpha", [](FontOutput& o) { o.alpha = PageAlpha::Premultiplied; }},
        {"page_width", [](FontOutput& o) { o.pageWidth = 1024; }},
        {"page_height", [](FontOutput& o) { o.pageHeight = 1024; }},
        {"one_page", [](FontOutput& o) { o.onePage = true; }},
    };
    FontOutput output;
    forEachOutputOption(output, [&](const char* option, const auto&) {
        SCOPED_TRACE(option);
        const auto it = options.find(option);
        ASSERT_NE(it, options.end()) << "no change for this option";
        FontOutput changed;
        it->second(changed);
        EXPECT_NE(runOf(changed).common, run.common);
        EXPECT_NE(baseSetInputs(runOf(changed), font.spec), inputs);
    });
}

// A run after any listed field or option changed computes both sets again and
// ends as a fresh run does, and the files change where the field shows in them.
// Each key of the lists has a row: a key added to a list and not here fails.
TEST(SetReuse, EachFieldAndOptionChangedComputesTheSetsAgain) {
    struct Case {
        const char* field;  // the key (a source's as "latin.KEY" or "cjk.KEY") or output option
        std::function<void(Inputs&)> setup;   // before the first run
        std::function<void(Inputs&)> change;  // before the second
        bool filesChange;
    };
    const auto text = [](Inputs& in) {
        in.output.format = FontFormat::Text;
        in.output.pageWidth = in.output.pageHeight = 256;
    };
    const auto field = [](Inputs& in) {
        in.output.format = FontFormat::Text;
        for (SourceSpec* s : {&in.spec.latin, &in.spec.cjk}) {
            s->render = RenderMode::Sdf;
            s->sdfSpread = 4;
        }
    };
    const auto aligned = [](Inputs& in) { in.spec.gamePlacement = false; };
    // Effects are drawn in the standard formats only; a colour of an outline or
    // shadow, and the shadow's opacity, show where there is one.
    const auto outlined = [&](Inputs& in) {
        text(in);
        in.spec.outlineWidth = 1;
    };
    const auto shadowed = [&](Inputs& in) {
        text(in);
        in.spec.shadowX = 1;
    };
    const auto oneSet = [&](Inputs& in) {
        text(in);
        in.setScales = {1.0};
    };
    const std::string fixtures = GLYPHMINT_FIXTURE_FONTS;
    const Case cases[] = {
        {"name", nullptr, [](Inputs& in) { in.spec.name = "title"; }, true},
        {"size", nullptr, [](Inputs& in) { in.spec.size = 18; }, true},
        {"placement", nullptr, aligned, true},
        {"line_height", nullptr, [](Inputs& in) { in.spec.lineHeight = 22; }, true},
        {"base", nullptr, [](Inputs& in) { in.spec.base = 14; }, true},
        {"post_align", nullptr, [](Inputs& in) { in.spec.postAlign = 1; }, true},
        {"smooth", nullptr, [](Inputs& in) { in.spec.smooth = 0; }, true},
        {"aa", nullptr, [](Inputs& in) { in.spec.aa = 2; }, true},
        {"padding", text, [](Inputs& in) { in.spec.padding = {2, 1, 2, 1}; }, true},
        {"spacing", text, [](Inputs& in) { in.spec.spacing = {3, 3}; }, true},
        {"channels", text, [](Inputs& in) { in.spec.channels = ChannelLayout::Packed; }, true},
        {"fill_color", text, [](Inputs& in) { in.spec.fill = {255, 0, 0, 255}; }, true},
        {"outline_width", text, [](Inputs& in) { in.spec.outlineWidth = 1.5; }, true},
        {"outline_color", outlined, [](Inputs& in) { in.spec.outlineColour = {0, 0, 255, 255}; }, true},
        {"shadow_x", text, [](Inputs& in) { in.spec.shadowX = 2; }, true},
        {"shadow_y", text, [](Inputs& in) { in.spec.shadowY = -1; }, true},
        {"shadow_blur", text, [](Inputs& in) { in.spec.shadowBlur = 1; }, true},
        {"shadow_color", shadowed, [](Inputs& in) { in.spec.shadowColour = {40, 0, 0, 255}; }, true},
        {"shadow_opacity", shadowed, [](Inputs& in) { in.spec.shadowOpacity = 0.5; }, true},
        // The only set of a run of one set per scale, named alike at either scale.
        {"set scale", oneSet, [](Inputs& in) { in.setScales = {2.0}; }, true},
        {"latin.file", nullptr, [](Inputs& in) {
             in.pack["latin2.ttf"] = in.pack["latin.ttf"].bytes();
             in.spec.latin.file = "latin2.ttf";  // the same bytes: the face name holds the entry's
         }, true},
        {"latin.face_index", [&](Inputs& in) {
             in.pack["pair.ttc"] = test::readBytes(fixtures + "/fixture-pair.ttc");
             in.spec.latin.file = "pair.ttc";
         }, [](Inputs& in) { in.spec.latin.faceIndex = 1; }, true},
        {"latin.size", nullptr, [](Inputs& in) { in.spec.latin.size = 17; }, true},
        {"latin.render", nullptr, [](Inputs& in) { in.spec.latin.render = RenderMode::Mono; }, true},
        {"latin.spread", field, [](Inputs& in) { in.spec.latin.sdfSpread = in.spec.cjk.sdfSpread = 5; }, true},
        {"latin.supersample", nullptr, [](Inputs& in) { in.spec.latin.supersample = 3; }, true},
        {"latin.weight", [&](Inputs& in) {
             in.pack["variable.ttf"] = test::readBytes(fixtures + "/fixture-variable.ttf");
             in.spec.latin.file = "variable.ttf";
         }, [](Inputs& in) { in.spec.latin.weight = 700; }, true},
        {"cjk.y_shift", nullptr, [](Inputs& in) { in.spec.cjk.yShift = 1; }, true},
        {"cjk.advance_adjust", nullptr, [](Inputs& in) { in.spec.cjk.advanceAdjust = 1; }, true},
        {"cjk.bold_radius", nullptr, [](Inputs& in) { in.spec.cjk.boldRadius = 0.25; }, true},
        {"cjk.align_glyphs", aligned, [](Inputs& in) { in.spec.cjk.alignGlyphs = "一"; }, true},
        {"latin.range", nullptr, [](Inputs& in) { in.spec.latin.range = "U+0020-U+0040"; }, true},
        {"cjk.chars", nullptr, [](Inputs& in) { in.spec.cjk.chars = "一丁七舰"; }, true},
        {"latin.kerning", nullptr, [](Inputs& in) { in.spec.latin.kerning = false; }, false},
        {"latin.uppercase_only", nullptr, [](Inputs& in) { in.spec.latin.uppercaseOnly = true; }, true},
        {"latin.tabular_digits", nullptr, [](Inputs& in) { in.spec.latin.tabularDigits = true; }, false},
        {"latin.color", [&](Inputs& in) {
             text(in);
             in.pack["colr.ttf"] = test::readBytes(fixtures + "/fixture-colr.ttf");
             in.spec.latin.file = "colr.ttf";
             in.chars += "\u25A3\n";  // its colour glyph
         }, [](Inputs& in) { in.spec.latin.color = false; }, true},
        {"format", nullptr, [](Inputs& in) { in.output.format = FontFormat::Text; }, true},
        {"alpha", text, [](Inputs& in) { in.output.alpha = PageAlpha::Premultiplied; }, true},
        {"page_width", text, [](Inputs& in) { in.output.pageWidth = 128; }, true},
        {"page_height", text, [](Inputs& in) { in.output.pageHeight = 128; }, true},
        {"one_page", text, [](Inputs& in) { in.output.onePage = true; }, true},
    };
    // Every key of the lists has a row.
    std::set<std::string> rows;
    for (const Case& c : cases) {
        const std::string f = c.field;
        rows.insert(f.substr(f.find('.') + 1));
    }
    Inputs probe = someInputs();
    forEachFontField(probe.spec, [&](const FieldInfo& f, const auto&) { EXPECT_EQ(rows.count(f.key), 1u) << f.key; });
    forEachSourceField(probe.spec.latin, [&](const FieldInfo& f, const auto&) { EXPECT_EQ(rows.count(f.key), 1u) << f.key; });
    forEachOutputOption(probe.output, [&](const char* option, const auto&) { EXPECT_EQ(rows.count(option), 1u) << option; });

    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        test::TempDir tmp;
        Inputs in = someInputs();
        if (c.setup) c.setup(in);
        ASSERT_EQ(generate(in, tmp / "out").result, 0);
        const auto before = bytesOf(filesOf(tmp / "out"));
        // The sets' files, without the record (whose hashes change with any input).
        const auto setFiles = [](std::map<std::string, std::string> files) {
            std::erase_if(files, [](const auto& f) { return f.first.front() == '.'; });
            return files;
        };
        c.change(in);
        const RunResult again = generate(in, tmp / "out");
        ASSERT_EQ(again.result, 0);
        EXPECT_FALSE(again.font.baseReused);
        EXPECT_FALSE(again.font.exactReused);
        const RunResult fresh = generate(in, tmp / "fresh");
        EXPECT_EQ(again.lines, fresh.lines);
        const auto freshFiles = bytesOf(filesOf(tmp / "fresh"));
        EXPECT_EQ(onlyNamesOf(bytesOf(filesOf(tmp / "out")), freshFiles), freshFiles);
        EXPECT_EQ(setFiles(before) != setFiles(freshFiles), c.filesChange);
    }
}

// The exact set's descriptor of a standard format is stamped in the record
// with its pages: an edit to it alone computes the exact set again.
TEST(SetReuse, AnEditedExactDescriptorOfAStandardFormatComputesTheExactSet) {
    for (const FontFormat format : {FontFormat::Text, FontFormat::Xml, FontFormat::Binary}) {
        SCOPED_TRACE(static_cast<int>(format));
        test::TempDir tmp;
        Inputs in = someInputs();
        in.output.format = format;
        ASSERT_EQ(generate(in, tmp / "out").result, 0);
        std::vector<uint8_t> bytes = test::readBytes(tmp / "out" / "body_exact.fnt");
        ASSERT_GT(bytes.size(), 40u);
        bytes[bytes.size() / 2] ^= 1;
        fs::remove(tmp / "out" / "body_exact.fnt");
        test::writeBytes(tmp / "out" / "body_exact.fnt", bytes);
        const RunResult again = generate(in, tmp / "out");
        EXPECT_TRUE(again.font.baseReused);
        EXPECT_FALSE(again.font.exactReused);
        generate(in, tmp / "fresh");
        EXPECT_EQ(bytesOf(filesOf(tmp / "out")), bytesOf(filesOf(tmp / "fresh")));
    }
}

// At scale 1.0 the exact set's page is the base page's bytes, also when the
// base set is kept and only the exact set is computed again.
// The build is told by the build ID the linker gave the binary holding the
// library (here the test program), as the ELF notes list it.
TEST(SetReuse, TheBuildIsToldByItsBuildId) {
    std::string notes;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    FILE* const readelf = ::popen(("readelf -n '" + self + "'").c_str(), "r");
    ASSERT_NE(readelf, nullptr);
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, readelf) != nullptr) notes += buffer;
    ::pclose(readelf);
    const std::size_t at = notes.find("Build ID: ");
    ASSERT_NE(at, std::string::npos) << notes;
    const std::string id = notes.substr(at + 10, notes.find('\n', at) - at - 10);
    EXPECT_EQ(id.size(), 40u);
    EXPECT_NE(libraryBuildIdentity().find(" build " + id + " freetype "), std::string::npos) << libraryBuildIdentity();
}

TEST(SetReuse, ExactCopyTakesTheBasePageBytes) {
    for (const double scale : {1.0, 1.001}) {
        SCOPED_TRACE(scale);
        test::TempDir tmp;
        Inputs in = someInputs();
        in.scale = scale;
        ASSERT_EQ(generate(in, tmp / "out").result, 0);
        EXPECT_EQ(test::readBytes(tmp / "out" / "body_exact_0.png"), test::readBytes(tmp / "out" / "body_0.png"));
        const auto first = bytesOf(filesOf(tmp / "out"));
        fs::remove(tmp / "out" / "body_exact_0.png");
        const RunResult again = generate(in, tmp / "out");
        EXPECT_TRUE(again.font.baseReused);
        EXPECT_FALSE(again.font.exactReused);
        EXPECT_EQ(bytesOf(filesOf(tmp / "out")), first);
        // The base font composed again for the copy reports nothing of its own.
        EXPECT_EQ(again.lines, generate(in, tmp / "fresh").lines);
    }
    // The scale is part of the exact set's inputs even where it copies the base set (the .gmnt holds it).
    test::TempDir tmp;
    Inputs in = someInputs();
    in.scale = 1.0;
    ASSERT_EQ(generate(in, tmp / "out").result, 0);
    in.scale = 1.0005;
    const RunResult again = generate(in, tmp / "out");
    EXPECT_TRUE(again.font.baseReused);
    EXPECT_FALSE(again.font.exactReused);
    EXPECT_EQ(bytesOf(filesOf(tmp / "out")), bytesOf(filesOf((generate(in, tmp / "fresh"), tmp / "fresh"))));
}

TEST(SetReuse, ARecordThatDoesNotReachTheDeviceIsLeftOutAndTheNextRunComputesAgain) {
    // A flush refused on the reuse record alone: the font's sets are written
    // without it, and the next run, finding no record, computes them again.
    test::TempDir tmp;
    const Inputs in = someInputs();
    const fs::path out = tmp / "out";
    const std::optional<bool> written = test::resultWhenCallsFailOn(
        test::flushCalls(), "/..body.reuse.", EIO, [&] { return generate(in, out).result == 0; });
    if (!written.has_value()) GTEST_SKIP() << "no seccomp filter in this environment";
    EXPECT_TRUE(*written);
    EXPECT_TRUE(fs::exists(out / "body.fnt"));
    EXPECT_FALSE(fs::exists(out / ".body.reuse"));
    for (const auto& e : fs::directory_iterator(out)) EXPECT_FALSE(isStagingFileName(e.path().filename().string()));
    const RunResult again = generate(in, out);
    EXPECT_FALSE(again.font.baseReused);
    EXPECT_FALSE(again.font.exactReused);
    EXPECT_TRUE(fs::exists(out / ".body.reuse"));
}

TEST(SetReuse, AOneLetterFontHasItsRecordAndIsKept) {
    test::TempDir tmp;
    Inputs in = someInputs();
    in.spec.name = "a";
    ASSERT_EQ(generate(in, tmp / "out").result, 0);
    EXPECT_TRUE(fs::exists(tmp / "out" / ".a.reuse"));
    const RunResult again = generate(in, tmp / "out");
    EXPECT_TRUE(again.font.baseReused);
    EXPECT_TRUE(again.font.exactReused);
}

// The lowest row the boxes of a set's descriptor reach on its page, in page pixels.
int64_t rowsOnDisk(const fs::path& fnt, const fs::path& png) {
    const std::vector<uint8_t> text = test::readBytes(fnt);
    const std::vector<uint8_t> page = test::readBytes(png);
    const Result<BmfontDescriptor> d = readBmfont(text.data(), text.size(), fnt.string());
    EXPECT_TRUE(d.ok()) << textParam(d.diagnostic(), 1);
    EXPECT_GE(page.size(), 24u);
    if (!d || page.size() < 24) return -1;
    // The page's width from its header: a proxy's metrics are a whole multiple of it.
    const int64_t width = (int64_t{page[16]} << 24) | (page[17] << 16) | (page[18] << 8) | page[19];
    const int64_t metric = d->scaleW / width;
    int64_t rows = 0;
    for (const BmfontChar& c : d->chars) rows = std::max<int64_t>(rows, c.y + c.height);
    return rows / metric;
}

TEST(SetReuse, RowsUsedAreTheLowestRowOfTheBoxesOnDiskFreshAndFromTheRecord) {
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        test::TempDir tmp;
        Inputs in = someInputs();
        in.scale = scale;
        const fs::path out = tmp / "out";
        const RunResult fresh = generate(in, out);
        ASSERT_EQ(fresh.result, 0);
        const int64_t base = rowsOnDisk(out / "body.fnt", out / "body_0.png");
        const int64_t exact = rowsOnDisk(out / "body_exact.fnt", out / "body_exact_0.png");
        EXPECT_GT(exact, 0);
        EXPECT_EQ(fresh.font.base.rowsUsed, base);
        EXPECT_EQ(fresh.font.exact.rowsUsed, exact);
        const RunResult kept = generate(in, out);
        ASSERT_TRUE(kept.font.baseReused && kept.font.exactReused);
        EXPECT_EQ(kept.font.base.rowsUsed, base);
        EXPECT_EQ(kept.font.exact.rowsUsed, exact);
    }
}

TEST(SetRecord, ReadsBackWhatItWritesAndRefusesAnythingElse) {
    FontRecord record;
    record.font = "body";
    record.base.present = true;
    record.base.inputs = 0x0123456789abcdefULL;
    record.base.report.glyphs = 12;
    record.base.report.rowsUsed = 40;
    record.base.report.pages = {{256, 64}};
    record.base.missing = {0xE000, 0x10FFFD};
    record.base.sources = {{"latin.ttf", 3}, {"", 0}};
    record.base.diagnostics.push_back(Diagnostic{Code::KerningTableMissing, {std::string("bo dy\n"), std::string("")}});
    record.base.diagnostics.push_back(Diagnostic{Code::DigitNotTabular, {int64_t(-3), uint64_t(7), -0.0, 1e300}});
    record.base.files = {{10, 1}, {0, ~0ULL}};
    record.exact = record.base;
    record.exact.present = false;
    const std::string bytes = encodeFontRecord(record);
    FontRecord back;
    ASSERT_TRUE(parseFontRecord(bytes, back));
    EXPECT_EQ(encodeFontRecord(back), bytes);
    EXPECT_FALSE(back.exact.present);
    EXPECT_TRUE(std::signbit(std::get<double>(back.base.diagnostics[1].params[2])));
    // Every cut is refused, and so is every single changed byte.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        EXPECT_FALSE(parseFontRecord(bytes.substr(0, n), back)) << n;
        std::string changed = bytes;
        changed[n] = static_cast<char>(changed[n] ^ 0x04);
        EXPECT_FALSE(parseFontRecord(changed, back)) << n;
    }
}

}  // namespace
}  // namespace glyphmint

namespace glyphmint {
namespace {

// Two fonts that render the same glyph sets: after one of them changes in a
// way that keeps its renders, the other is kept and the changed one, which
// the run had planned to share those renders with, ends as a fresh run's.
TEST(SetReuse, AKeptFontLeavesTheSharedRendersToTheOther) {
    test::TempDir tmp;
    Inputs in = someInputs();
    OutputSpec other = in.spec;
    other.name = "other";
    auto run = [&](const fs::path& dir, const std::vector<OutputSpec>& fonts) {
        test::writeText(tmp / "chars.txt", in.chars);
        GenerationRequest request;
        request.config.charsPath = test::widePath(tmp / "chars.txt");
        request.config.outputDir = test::widePath(dir);
        request.config.screenScale = in.scale;
        request.config.charRule = CharListRule::AnyText;
        request.fonts = &fonts;
        request.typefaces = &in.pack;
        Reports reports;
        request.observer = &reports;
        EXPECT_EQ(runGeneration(request), 0);
        std::map<std::string, bool> kept;
        for (const FontReport& r : reports.fonts) kept[r.font] = r.baseReused && r.exactReused;
        return kept;
    };
    run(tmp / "out", {in.spec, other});
    other.postAlign = 2;  // placed otherwise, rendered alike
    const auto kept = run(tmp / "out", {in.spec, other});
    EXPECT_TRUE(kept.at("body"));
    EXPECT_FALSE(kept.at("other"));
    run(tmp / "fresh", {in.spec, other});
    EXPECT_EQ(bytesOf(filesOf(tmp / "out")), bytesOf(filesOf(tmp / "fresh")));
}

}  // namespace
}  // namespace glyphmint
