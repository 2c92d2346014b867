/*
 * Checks that a run's log file never overwrites what the run reads or writes. logPathClash is
 * given a config and a log path, and must return a label with the clashing file's path, or an
 * empty string when the log may be used. startRunLog is then run on a clashing path, a free one
 * and an unconvertible one, with standard error captured to see where the lines go. The log target
 * is shared by the whole process, so the last test resets it through setLogFile.
 */
#include "generate/run_log_start.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "base/run_log.h"
#include "test_support.h"

namespace glyphmint {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::widePath;

// A config whose two input files really exist, so that links to them can be made, while the output
// directory is only a name until a test creates it.
struct Inputs {
    TempDir dir;
    GenerateConfig config;
    Inputs() {
        test::writeText(dir / "typefaces.pack", "OLGM pack bytes");
        test::writeText(dir / "chars.txt", "中文\n");
        config.packPath = widePath(dir / "typefaces.pack");
        config.charsPath = widePath(dir / "chars.txt");
        config.outputDir = widePath(dir / "fonts");  // not created yet
        config.specFilter = "victor10";
    }
};

TEST(LogPathClash, SameFileAsAnInputOrAnOutput) {
    Inputs in;
    const fs::path d = in.dir.path();
    fs::create_symlink(d / "chars.txt", d / "chars-symlink.txt");
    fs::create_hard_link(d / "typefaces.pack", d / "pack-hardlink");
    fs::create_directory(d / "sub");
    struct Case {
        const char* name;
        std::wstring log;
        std::string want;
    };
    // An empty `want` means no clash. Otherwise the answer names the file as the config spells it,
    // not as the log path does: a log at sub/../chars.txt is reported as chars.txt.
    const Case cases[] = {
        {"the pack", widePath(d / "typefaces.pack"), "数据包: " + (d / "typefaces.pack").string()},
        {"the pack by a hard link", widePath(d / "pack-hardlink"), "数据包: " + (d / "typefaces.pack").string()},
        {"the list by a symbolic link", widePath(d / "chars-symlink.txt"), "chars 文件: " + (d / "chars.txt").string()},
        {"the list by a longer path", widePath(d / "sub" / ".." / "chars.txt"), "chars 文件: " + (d / "chars.txt").string()},
        {"an output not written yet", widePath(d / "fonts" / "victor10_exact_0.png"),
         "输出文件: " + (d / "fonts" / "victor10_exact_0.png").string()},
        {"an output by a longer path", widePath(d / "sub" / ".." / "fonts" / "victor10.gmnt"),
         "输出文件: " + (d / "fonts" / "victor10.gmnt").string()},
        {"an output of a font the filter leaves out", widePath(d / "fonts" / "victor14.fnt"), ""},
        {"a file beside them", widePath(d / "run.log"), ""},
        {"the output directory", widePath(d / "fonts"), ""},
        {"no log file", L"", ""},
        {"a path that cannot be converted", widePath(d / "run") + static_cast<wchar_t>(0xD800), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(logPathClash(in.config, c.log), c.want);
    }

    // Without a filter every built-in font's files count.
    in.config.specFilter.clear();
    // The fonts directory still does not exist here, so this clash can come only from the names
    // the run would write.
    EXPECT_EQ(logPathClash(in.config, widePath(d / "fonts" / "victor14.fnt")),
              "输出文件: " + (d / "fonts" / "victor14.fnt").string());
    // An existing output that is the log under another name.
    fs::create_directory(d / "fonts");
    test::writeText(d / "fonts" / "insignia15LTaa.fnt", "info face=...");
    // The link's own name resembles no output, so only the identity of the file on disk can reveal
    // this clash.
    fs::create_hard_link(d / "fonts" / "insignia15LTaa.fnt", d / "log-hardlink");
    EXPECT_EQ(logPathClash(in.config, widePath(d / "log-hardlink")),
              "输出文件: " + (d / "fonts" / "insignia15LTaa.fnt").string());
}

TEST(LogPathClash, EverySetFileAlreadyInTheDirectoryWhateverTheFilter) {
    Inputs in;  // the filter selects victor10 alone
    const fs::path d = in.dir.path();
    const fs::path fonts = d / "fonts";
    fs::create_directory(fonts);
    // Files of fonts the filter leaves out: of the table, and of a font only
    // the directory knows (its descriptor or its record is there).
    const char* present[] = {"victor14.fnt", ".victor14.reuse", "victor14_exact_0.png", "victor14.gmnt",
                             "mine.fnt", "mine_exact_00.png", ".theirs.reuse", "theirs_exact.fnt",
                             "notes.txt", "victor14_exact_x.png"};
    for (const char* name : present) test::writeText(fonts / name, "bytes");
    struct Case {
        const char* log;
        bool clash;
    };
    // notes.txt has no set file's name, and victor14_exact_x.png has a letter where
    // victor14_exact_0.png has its number, so neither counts although both exist.
    const Case cases[] = {
        {"victor14.fnt", true},        {".victor14.reuse", true}, {"victor14_exact_0.png", true},
        {"victor14.gmnt", true},       {"mine.fnt", true},        {"mine_exact_00.png", true},
        {".theirs.reuse", true},       {"theirs_exact.fnt", true}, {"notes.txt", false},
        {"victor14_exact_x.png", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        EXPECT_EQ(logPathClash(in.config, widePath(fonts / c.log)),
                  c.clash ? "输出文件: " + (fonts / c.log).string() : std::string());
        // The same file by another name outside the directory.
        fs::remove(d / "other-name");
        // Creating a hard link fails if the name is taken, so the link of the previous case is
        // removed first; on the first pass there is none, and remove just returns false.
        fs::create_hard_link(fonts / c.log, d / "other-name");
        EXPECT_EQ(logPathClash(in.config, widePath(d / "other-name")),
                  c.clash ? "输出文件: " + (fonts / c.log).string() : std::string());
    }
}

// Standard error redirected into a file for the lifetime of the object.
class StderrCapture {
public:
    explicit StderrCapture(const fs::path& file) : file_(file) {
        // Text still buffered belongs to the old standard error and must leave before descriptor 2
        // is switched.
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 2);
        ::close(fd);
    }
    // Puts standard error back even when text() was never called, for instance after an exception.
    ~StderrCapture() { restore(); }
    // Ends the capture before reading, so lines written after this call are not in the file.
    std::string text() {
        restore();
        return test::readText(file_);
    }

private:
    // Runs at most once in effect: saved_ turns -1 after the first call, so the destructor
    // following text() does nothing.
    void restore() {
        if (saved_ < 0) return;
        // Flushed while descriptor 2 still points to the file, or the last lines would end up on
        // the real standard error.
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    fs::path file_;
    int saved_ = -1;
};

TEST(StartRunLog, AClashingPathIsLeftAloneAndTheLogGoesToStandardError) {
    Inputs in;
    TempDir scratch;
    std::string err;
    {
        StderrCapture capture(scratch / "stderr.txt");
        // The log path is the character list itself; opening it as a log would empty an input.
        startRunLog(in.config, in.config.charsPath);
        logLine("[info] next line");
        err = capture.text();
    }
    EXPECT_EQ(test::readText(in.dir / "chars.txt"), "中文\n");
    EXPECT_EQ(err, "[warning] 日志文件与本次运行的输入或输出是同一个文件（chars 文件: " + (in.dir / "chars.txt").string() +
                       "），不清空它；本次日志改写到标准错误\n[info] next line\n");

    // A path of its own is emptied and used, as setLogFile does.
    test::writeText(in.dir / "run.log", "previous run");
    startRunLog(in.config, widePath(in.dir / "run.log"));
    logLine("[info] line");
    // Moves the log off run.log before the file is read back.
    setLogFile(L"");
    EXPECT_EQ(test::readText(in.dir / "run.log"), "[info] line\n");

    // An unconvertible path fails as it does in setLogFile.
    EXPECT_THROW(startRunLog(in.config, widePath(in.dir / "run") + static_cast<wchar_t>(0xD800)),
                 fs::filesystem_error);
    // Leaves no log path from this test behind for whatever logs next in the process.
    setLogFile(L"");
}

}  // namespace
}  // namespace glyphmint
