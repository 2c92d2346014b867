/*
 * Runs replaceFile on small directories and compares two strings for a case: the reason with the
 * hook's events, and what the directory holds afterwards. A table gives each case its setup, its
 * target and both expected strings. The order matters: setup fills a new directory, the
 * replacement runs with a Recorder as its hook, and only then is the directory listed, so a
 * leftover temporary shows as an extra name.
 */
#include "base/atomic_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "test_support.h"

namespace glyphmint {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// What the temporary's hook is told, and whether the temporary was there then.
class Recorder final : public TemporaryHook {
public:
    void creating(const fs::path& temp) override {
        // Kept because created() and gone() are given no path; their checks on disk look at this
        // one.
        temp_ = temp;
        events_ += "creating";
    }
    void created(bool exists) override {
        // The claim is checked against the disk, so being told of a temporary that isn't there
        // gives text no case expects.
        events_ += exists ? (fs::exists(temp_) ? ",created" : ",created but missing") : ",not created";
    }
    void gone() override { events_ += fs::exists(temp_) ? ",gone but there" : ",gone"; }
    const std::string& events() const { return events_; }

private:
    fs::path temp_;
    std::string events_;
};

// One replaceFile of "new" over `target` with mode 0640, told as its reason
// and the hook's events.
std::string replaceAndDescribe(const fs::path& target) {
    Recorder recorder;
    AtomicFile::Options options;
    // Differs from the 0644 of the previous file, so the mode read back tells the new file from
    // the old one.
    options.mode = 0640;
    options.hook = &recorder;
    const int error = replaceFile(target, "new", 3, options);
    return std::string(error == 0 ? "ok" : std::strerror(error)) + " | " + recorder.events();
}

// The names in `dir` and what its "t" is.
std::string describeDirectory(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, and the line is compared as text.
    std::sort(names.begin(), names.end());
    std::string line;
    for (const auto& n : names) line += n + " ";
    struct stat st {};
    if (::lstat((dir / "t").c_str(), &st) != 0) return line + "| no t";
    if (S_ISDIR(st.st_mode)) return line + "| t a directory";
    char mode[8];
    // At most four octal digits remain after the mask, so eight bytes are enough; 0640 prints as
    // 640.
    std::snprintf(mode, sizeof mode, "%03o", st.st_mode & 07777);
    return line + "| t " + test::readText(dir / "t") + " " + mode;
}

TEST(AtomicFile, ReplacesWholeOrLeavesThePreviousFileAndNoTemporary) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> setup;
        const char* target;  // inside the directory
        bool refuseRenames;  // every rename fails with EPERM (a seccomp filter), as for an immutable file
        std::string result;  // the reason and the hook's events
        std::string left;    // what the directory holds afterwards
    };
    const auto previousFile = [](const fs::path& dir) {
        test::writeText(dir / "t", "old");
        // Set outright, so the expected 644 doesn't depend on the umask.
        fs::permissions(dir / "t", fs::perms(0644));
    };
    const std::vector<Case> cases = {
        {"a new name", [](const fs::path&) {}, "t", false, "ok | creating,created,gone", "t | t new 640"},
        {"a previous file", previousFile, "t", false, "ok | creating,created,gone", "t | t new 640"},
        {"a directory under the name",
         [](const fs::path& dir) {
             fs::create_directory(dir / "t");
             test::writeText(dir / "t" / "inside", "x");
         },
         "t", false, std::string(std::strerror(EISDIR)) + " | creating,created,gone", "t | t a directory"},
        {"a missing directory", [](const fs::path&) {}, "missing/t", false,
         std::string(std::strerror(ENOENT)) + " | creating,not created", "| no t"},
        {"a refused rename", previousFile, "t", true, std::string(std::strerror(EPERM)) + " | creating,created,gone",
         "t | t old 644"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.setup(dir.path());
        if (c.refuseRenames) {
            // The comparison is made inside the callback, as only a bool comes back. An empty
            // optional means no filter could be installed, and the case is then skipped together
            // with its directory check.
            const std::optional<bool> same = test::resultWhenCallsFail(
                test::renameCalls(), EPERM, [&] { return replaceAndDescribe(dir / c.target) == c.result; });
            if (!same.has_value()) {
                std::printf("%s: skipped (no seccomp filter in this environment)\n", c.name);
                continue;
            }
            EXPECT_TRUE(*same) << "expected " << c.result;
        } else {
            EXPECT_EQ(replaceAndDescribe(dir / c.target), c.result);
        }
        EXPECT_EQ(describeDirectory(dir.path()), c.left);
    }
}

}  // namespace
}  // namespace glyphmint
