// The native methods of org.vantric.orlamund.glyphmint.GlyphmintNatives.
// This is the only file that sees JNI; nothing thrown below it reaches the VM.

#include <jni.h>

#include <cstdint>
#include <exception>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "generate/driver.h"
#include "generate/generate_config.h"
#include "base/run_log.h"
#include "base/utf.h"
#include "base/wide_path.h"
#include "generate/run_log_start.h"

namespace glyphmint {
namespace {

// Releases the characters of a Java string on every way out.
class StringCharsGuard {
public:
    StringCharsGuard(JNIEnv* env, jstring s, const jchar* chars) : env_(env), s_(s), chars_(chars) {}
    ~StringCharsGuard() { env_->ReleaseStringChars(s_, chars_); }
    StringCharsGuard(const StringCharsGuard&) = delete;
    StringCharsGuard& operator=(const StringCharsGuard&) = delete;

private:
    JNIEnv* env_;
    jstring s_;
    const jchar* chars_;
};

// The result codes of an exception that escaped the run.
constexpr jint kResultStdException = 2;
constexpr jint kResultUnknownException = 3;

// One wchar_t per code point; an unpaired surrogate keeps its own value (the path
// conversion rejects it later, where the string names a file).
std::wstring jstringToWide(JNIEnv* env, jstring s) {
    if (s == nullptr) return std::wstring();
    const jchar* chars = env->GetStringChars(s, nullptr);
    if (chars == nullptr) return std::wstring();
    StringCharsGuard release(env, s, chars);
    const jsize n = env->GetStringLength(s);
    static_assert(sizeof(jchar) == sizeof(uint16_t));
    return utf16ToWideKeepingLoneSurrogates(chars, n > 0 ? static_cast<size_t>(n) : 0);
}

// The filter as UTF-8 bytes, an unpaired surrogate as U+FFFD. Built-in names
// are ASCII, so a filter with any other character matches none of them (taking
// each character's low byte would let "\u0169nsignia15LTaa" select insignia15LTaa).
std::string filterBytes(std::wstring wide) {
    for (wchar_t& c : wide) {
        const auto u = static_cast<uint32_t>(c);
        if (u >= 0xD800 && u <= 0xDFFF) c = static_cast<wchar_t>(0xFFFD);
    }
    return wideToUtf8(wide);
}

// What is wrong with a path argument before it reaches the file system.
enum class PathFault { kNone, kNul, kLoneSurrogate };

PathFault pathFault(const std::wstring& path) {
    PathFault fault = PathFault::kNone;
    for (const wchar_t c : path) {
        // A NUL would cut the path short where the system reads it.
        if (c == L'\0') return PathFault::kNul;
        const auto u = static_cast<uint32_t>(c);
        if (u >= 0xD800 && u <= 0xDFFF) fault = PathFault::kLoneSurrogate;
    }
    return fault;
}

// The path as a log line can show it: up to a NUL, each unpaired surrogate as U+FFFD.
std::string shownPath(std::wstring path) {
    const std::size_t nul = path.find(L'\0');
    if (nul != std::wstring::npos) path.resize(nul);
    for (wchar_t& c : path) {
        const auto u = static_cast<uint32_t>(c);
        if (u >= 0xD800 && u <= 0xDFFF) c = static_cast<wchar_t>(0xFFFD);
    }
    return wideToUtf8(path);
}

// Reports the first path argument no file can have; false when there is one.
bool pathsUsable(const std::pair<const char*, const std::wstring*>* paths, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const auto [argument, path] = paths[i];
        switch (pathFault(*path)) {
            case PathFault::kNone: continue;
            case PathFault::kNul: report(Code::PathHasNul, argument, shownPath(*path)); return false;
            case PathFault::kLoneSurrogate:
                report(Code::PathHasLoneSurrogate, argument, shownPath(*path));
                return false;
        }
    }
    return true;
}

// The result of a request refused before the run.
constexpr jint kResultBadInput = 1;

}  // namespace
}  // namespace glyphmint

extern "C" {

JNIEXPORT jint JNICALL Java_org_vantric_orlamund_glyphmint_GlyphmintNatives_nativeVersion(JNIEnv*, jclass) {
    return glyphmint::kInterfaceVersion;
}

JNIEXPORT jint JNICALL Java_org_vantric_orlamund_glyphmint_GlyphmintNatives_nativeGenerate(
    JNIEnv* env, jclass, jstring packPath, jstring charsPath, jstring outputDir, jstring specFilter,
    jdouble screenScale, jstring logPath) {
    using namespace glyphmint;
    // This run's own log, once its path is known: its lines go there even when
    // another run of the process points the process-wide log elsewhere meanwhile.
    std::optional<RunLogObserver> ownLog;
    std::optional<ObserverScope> reportsToOwnLog;
    try {
        GenerateConfig config;
        config.screenScale = 1.0;
        config.atlasWidth = -1;
        config.packPath = jstringToWide(env, packPath);
        config.charsPath = jstringToWide(env, charsPath);
        config.outputDir = jstringToWide(env, outputDir);
        config.screenScale = screenScale;
        config.specFilter = filterBytes(jstringToWide(env, specFilter));
        const std::wstring log = jstringToWide(env, logPath);
        // A log path no file can have sends this run's lines to standard
        // error, the first saying why; any other such path is refused there.
        const std::pair<const char*, const std::wstring*> logArgument[] = {{"logPath", &log}};
        if (pathFault(log) != PathFault::kNone) {
            setLogFile(L"");
            pathsUsable(logArgument, 1);
            return kResultBadInput;
        }
        std::wstring destination;
        startRunLog(config, log, {}, &destination);
        ownLog.emplace(destination);
        reportsToOwnLog.emplace(*ownLog);
        const std::pair<const char*, const std::wstring*> paths[] = {
            {"packPath", &config.packPath}, {"charsPath", &config.charsPath}, {"outputDir", &config.outputDir}};
        if (!pathsUsable(paths, std::size(paths))) return kResultBadInput;
        // generateAll, with the run's own log as its observer.
        GenerationRequest request;
        request.config = config;
        request.observer = &*ownLog;
        return runGeneration(request);
    } catch (const std::exception& e) {
        try {
            report(Code::NativeException, e.what());
        } catch (...) {
            // The log itself is what failed; the result code still tells the host.
        }
        return kResultStdException;
    } catch (...) {
        try {
            report(Code::NativeUnknownException);
        } catch (...) {
        }
        return kResultUnknownException;
    }
}

JNIEXPORT jint JNICALL Java_org_vantric_orlamund_glyphmint_GlyphmintNatives_nativeCancel(JNIEnv* env, jclass,
                                                                                     jstring outputDir) {
    using namespace glyphmint;
    try {
        const std::wstring dir = jstringToWide(env, outputDir);
        return dir.empty() ? 0 : cancelGeneration(dir);
    } catch (...) {
        // A path that names no file (an unpaired surrogate) names no run either.
        return 0;
    }
}

}  // extern "C"
