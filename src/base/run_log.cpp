/*
 * Turns a run's events, diagnostics and printf-style messages into lines of the game's log, in a
 * file or on standard error. Plain messages are formatted and cut first, while diagnostics travel
 * as data and are worded from a table only when an observer writes them. Both first look for a
 * holder in the calling thread's run context; an open holder queues them, and releasing it passes
 * them to the next outer holder or sends them out in order. One mutex guards the process-wide path
 * and the writing itself, and each holder has a mutex for its own queue.
 */
#include "base/run_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "base/c_locale.h"
#include "base/run_context.h"
#include "base/wide_path.h"

namespace glyphmint {
namespace {

// Read and changed only under g_logMutex; empty means standard error. The same mutex is kept
// through the write, so lines from different threads do not mix and no line is written halfway
// through a change of path.
std::wstring g_logPath;
std::mutex g_logMutex;

// Longest line text; a longer message is cut, even inside a UTF-8 sequence.
constexpr std::size_t kMaxLineBytes = 1023;

// One line to `path` (standard error when empty); the caller holds g_logMutex.
void appendLine(const std::wstring& path, const char* text) {
    if (path.empty()) {
        std::fprintf(stderr, "%s\n", text);
        return;
    }
    // The file is opened in append mode and closed again for every line, so a line has left the
    // stream's buffer when the call returns and no handle is kept between lines. If the file
    // cannot be opened, the line is dropped.
    std::ofstream out(toFsPath(path), std::ios::binary | std::ios::app);
    if (!out) return;
    out << text << '\n';
}

// Takes g_logMutex, which is not recursive, so it must not be called with that mutex held. It does
// not look for a holder: the line goes out at once.
void writeLine(const char* text) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    appendLine(g_logPath, text);
}

// The text of a printf-style line, cut as logLine cuts it, under the "C" numeric locale.
std::string formatLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The "C" numeric locale keeps the decimal point a dot, so a scale of 1.5 is written as 1.50 even
// where the host process uses a decimal comma.
std::string formatLine(const char* format, ...) {
    char buffer[kMaxLineBytes + 1];
    CLocaleScope cLocale;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // A result larger than the buffer is not an error: for a 3000-byte message vsnprintf returns
    // 3000, and the buffer holds the first 1023 bytes and a terminating zero. Only a negative
    // result means there is no usable text.
    return n < 0 ? std::string() : std::string(buffer);
}

// For text that did not pass through a fixed buffer, such as what formatReport returns. After the
// cut, c_str() selects the const char* overload, so this does not call itself.
void writeLine(std::string text) {
    if (text.size() > kMaxLineBytes) text.resize(kMaxLineBytes);
    writeLine(text.c_str());
}

// One row of the game's wording. An empty text marks a code that RunLogObserver::diagnostic skips.
// The placeholders are filled from the diagnostic's params by formatReport, so a change to a text
// has to keep matching the params its reporters pass.
struct Wording {
    Code code;
    Severity severity;
    const char* text;
};

// The game's line of every diagnostic; the texts are fixed, byte for byte.
// One row per code, in the order of the enumeration.
constexpr Wording kGameWording[] = {
    {Code::PageSizeOutOfRange, Severity::Error, "[error] 页面尺寸 %dx%d 超出范围（%dx%d 到 %dx%d）"},
    {Code::ScaleOutOfRange, Severity::Error, "[error] screenScale 超出支持范围 [1.0, 3.0]: %.17g"},
    {Code::SetScaleOutOfRange, Severity::Error, "[error] 标准格式的缩放超出支持范围 [0.25, 8.0]: %.17g"},
    {Code::CharsUnusable, Severity::Error, "[error] chars 文件读取失败或为空"},
    {Code::NoMatchingFont, Severity::Error, "[error] 没有匹配的输出规格: %s"},
    {Code::OutputDirEmpty, Severity::Error, "[error] outputDir 为空"},
    {Code::FieldInGameFormat, Severity::Error,
     "[error] %s: 距离场（sdf）字体不能写成游戏格式：游戏的字体集只存覆盖率，请用标准 BMFont 格式（text、xml、binary）"},
    {Code::LogPathClash, Severity::Warning,
     "[warning] 日志文件与本次运行的输入或输出是同一个文件（%s），不清空它；本次日志改写到标准错误"},
    {Code::FontJobFailed, Severity::Error, "[error] %s: 生成异常: %s"},
    {Code::FontJobFailedUnknown, Severity::Error, "[error] %s: 生成未知异常"},
    {Code::FontDroppedChars, Severity::Warning,
     "[warning] %s: 字符表 %zu 个字符中 %zu 个没有字形（两个源字体都缺字、无法渲染或画布超限），已跳过"},
    {Code::KerningTableMissing, Severity::Warning, "[warning] %s: 数据包缺 kerning 表条目 (%s)，本套无字偶距"},
    {Code::KerningUpmInvalid, Severity::Warning, "[warning] %s: kerning 表 %s 的 upm 无效 (%d)，本套无字偶距"},
    {Code::BaselineReferenceMissing, Severity::Warning, "[warning] %s: post_align 标定字符缺失（H/舰），跳过基线对齐"},
    {Code::GlyphTooWideSkipped, Severity::Warning, "[warning] glyph U+%04X width %d too wide for atlas, skipped"},
    {Code::GlyphLargerThanPage, Severity::Error,
     "[error] %s: 字符 U+%04X 的字形 %dx%d 放不进 %dx%d 的页面，至少需要 %dx%d 的页面"},
    {Code::TooManyPages, Severity::Error,
     "[error] %s: 字形需要 %zu 页 %dx%d，超出格式能写的 %d 页（第一个多出的字符 U+%04X），请加大页面尺寸"},
    {Code::LatinRenderFailed, Severity::Error, "[error] %s: 西文源渲染失败（数据包缺条目或字体损坏: %s）"},
    {Code::UppercaseMapMissing, Severity::Error, "[error] %s: Victor 大写映射缺少对应 A-Z 字形"},
    {Code::CjkRenderFailed, Severity::Error, "[error] %s: 中文源渲染失败（数据包缺条目或字体损坏: %s）"},
    {Code::LatinCanvasOverLimit, Severity::Warning,
     "[warning] %s: 西文源 %s 有 %zu 个字形的超采样画布超出上限（字体度量异常），已跳过"},
    {Code::CjkCanvasOverLimit, Severity::Warning,
     "[warning] %s: 中文源 %s 有 %zu 个字形的超采样画布超出上限（字体度量异常），已跳过"},
    {Code::LatinRendersNothing, Severity::Warning,
     "[warning] %s: 西文源 %s 没有渲染出任何字形，西文区间全部交给中文源"},
    {Code::AlignGlyphsMissing, Severity::Warning, "[warning] %s: 源 %s 没有可用的对齐字形，按字体基线对齐"},
    {Code::OnePageTooSmall, Severity::Error, "[error] %s: 字形放不进一页（最大 %dx%d），一页至少需要 %dx%lld"},
    {Code::FallbackRenderFailed, Severity::Error, "[error] %s: 后备源渲染失败（数据包缺条目或字体损坏: %s）"},
    {Code::FallbackCanvasOverLimit, Severity::Warning,
     "[warning] %s: 后备源 %s 有 %zu 个字形的超采样画布超出上限（字体度量异常），已跳过"},
    {Code::SourceCharCounts, Severity::Info, "[info] %s: 各源字符数 %s"},
    {Code::CjkReferenceReplaced, Severity::Warning, "[warning] %s: 中文源 %s 缺少标定字符“舰”，改按“%s”对齐基线"},
    {Code::GameSetMultiplePages, Severity::Error,
     "[error] %s: 图集分了 %zu 页，而游戏 fnt 解析器只支持单页 —— 请缩减 chars.txt 或降低界面缩放"},
    {Code::GameRowsNearLimit, Severity::Warning,
     "[warning] %s: 图集纵向已用 %d/%d（%d%%），接近单页上限；继续扩充 chars.txt 或调高界面缩放将导致分页，"
     "届时本套会整体降级为原版位图字体"},
    {Code::DescriptorWriteFailed, Severity::Error, "[error] %s: .fnt 写入失败"},
    {Code::DescriptorBuildFailed, Severity::Error, "[error] %s: .fnt 生成失败: %s"},
    {Code::CharsBeyondBmp, Severity::Warning,
     "[warning] %s: %zu 个字符在 U+FFFF 之上，%s 格式的常见读取器（PixiJS、Phaser）按 16 位读字符，会把它们读成别的字符"},
    {Code::ProxyWriteFailed, Severity::Error, "[error] %s.fnt 代理写出失败: %s"},
    {Code::GmntWriteFailed, Severity::Error, "[error] %s.gmnt 写出失败: %s"},
    {Code::TabularDigitMissing, Severity::Error, "[error] %s: 等宽数字自检缺少字符 %c"},
    {Code::DigitNotTabular, Severity::Error, "[error] %s: 数字 %c 非等宽（整数 %d/%d，精确 %.6f/%.6f）"},
    {Code::IntegerKerningHasDigit, Severity::Error, "[error] %s: 整数 kerning 仍包含数字字偶 %u/%u=%d"},
    {Code::ExactKerningHasDigit, Severity::Error, "[error] %s: 精确 kerning 仍包含数字字偶 %u/%u=%.6f"},
    {Code::SetEmpty, Severity::Error, "[error] %s: 产物为空（%zu 页 / %zu 字形）"},
    {Code::BaselineNotAligned, Severity::Error, "[error] %s: 基线对齐未执行（基准字形 H/舰 渲染失败）"},
    {Code::PngEncodeFailed, Severity::Error, "[error] %s: PNG 编码失败 (page %zu)"},
    {Code::PngWriteFailed, Severity::Error, "[error] %s: PNG 写入失败 (%s)"},
    {Code::WriteFailedReason, Severity::Error, "[error] %s: %s: %s"},
    {Code::RenameFailed, Severity::Error, "[error] %s: 文件替换失败 (%s: %s)"},
    {Code::CharsUtf16, Severity::Error, "[error] chars.txt 是 UTF-16 编码（检测到 BOM），请另存为 UTF-8"},
    {Code::CharsNotUtf8, Severity::Error,
     "[error] chars.txt 不是有效的 UTF-8（%zu 字节、%zu 个非法序列、%zu 个非 ASCII 字符）—— 请以 UTF-8 编码另存"},
    {Code::CharsInvalidSequences, Severity::Warning, "[warning] chars.txt 含 %zu 个非法 UTF-8 序列（已跳过）"},
    {Code::PackMagicMismatch, Severity::Error, "[error] 数据包魔数不符（损坏或非 data 文件）"},
    {Code::PackVersionUnsupported, Severity::Error, "[error] 数据包版本不支持: %u"},
    {Code::PackTruncatedNameLength, Severity::Error, "[error] 数据包截断（条目 %u 名长）"},
    {Code::PackTruncatedHeader, Severity::Error, "[error] 数据包截断（条目 %u 头）"},
    {Code::PackEntryTooLong, Severity::Error, "[error] 数据包条目 %s 声明长度 %llu 超出剩余字节 %lld（已损坏）"},
    {Code::PackTruncatedContent, Severity::Error, "[error] 数据包截断（条目 %s 内容）"},
    {Code::PackOpenFailed, Severity::Error, "[error] 无法打开数据包: %s"},
    {Code::PackLengthUnknown, Severity::Error, "[error] 无法确定数据包长度"},
    // The game has no line of its own for this: a damaged pack's, the count unused.
    {Code::PackTooManyEntries, Severity::Error, "[error] 数据包魔数不符（损坏或非 data 文件）"},
    {Code::NativeException, Severity::Error, "[error] native 异常: %s"},
    {Code::NativeUnknownException, Severity::Error, "[error] native 未知异常"},
    {Code::CharsNotRegular, Severity::Error, "[error] chars.txt 不是普通文件，不读取: %s（%s）"},
    {Code::CharsTooLarge, Severity::Error, "[error] chars.txt 过大，不读取: %s 有 %llu 字节，上限 %llu 字节"},
    {Code::PackNotRegular, Severity::Error, "[error] 数据包不是普通文件，不读取: %s（%s）"},
    {Code::RecordNotReplaceable, Severity::Error, "[error] %s: 复用记录 %s 是目录，无法替换，请移走它"},
    {Code::LogFileUnopenable, Severity::Warning, "[warning] 无法打开日志文件 %s（%s）；本次日志改写到标准错误"},
    {Code::PathHasNul, Severity::Error, "[error] %s 含 NUL 字符，不是有效路径: %s"},
    {Code::PathHasLoneSurrogate, Severity::Error, "[error] %s 含不成对的 UTF-16 代理项，不是有效路径: %s"},
    // Reported for the tool; the game's log keeps the lines it always had.
    {Code::SourceDrawsNothing, Severity::Warning, ""},
    {Code::RunCancelled, Severity::Error, "[error] 运行已取消: %zu 套字体中 %zu 套未生成，保留原有文件"},
    {Code::FieldCostHigh, Severity::Warning,
     "[warning] %s: 距离场（sdf）预计耗时约 %.0f CPU 秒（%zu 个字符，像素 %d，spread %d）"},
    {Code::ChannelsNotCarried, Severity::Error, "[error] %s: 通道布局 %s 不能写成 %s 格式"},
    {Code::PackedNeedsOneChannel, Severity::Error, "[error] %s: packed 通道布局只收单通道字形（%s 每像素 %d 个通道）"},
    // Handed back by the readers and the staged files; the callers log them in
    // lines of their own.
    {Code::FileUnreadable, Severity::Error, ""},
    {Code::DescriptorMalformed, Severity::Error, ""},
    {Code::GmntMalformed, Severity::Error, ""},
    {Code::CharSelectionInvalid, Severity::Error, ""},
    {Code::SetFileWriteFailed, Severity::Error, ""},
    {Code::SetFileCommitFailed, Severity::Error, ""},
    {Code::ColourInGameFormat, Severity::Error,
     "[error] %s: 源字体 %s 有彩色字形，游戏格式只存覆盖率，不能写彩色字形；请用标准 BMFont 格式（text、xml、binary、json），或给该源设 color = false"},
    {Code::EffectsInGameFormat, Severity::Error,
     "[error] %s: 带填充色、描边或投影的字体不能写成游戏格式：游戏的字体集只存覆盖率，没有颜色，请用标准 BMFont 格式（text、xml、binary、json）"},
    {Code::EffectsOnField, Severity::Error,
     "[error] %s: 填充色、描边和投影只用于位图渲染（smooth、mono、pixel），距离场（sdf）字体不能带它们"},
};

// severityOf and gameWording index the table by the code's numeric value without a search or a
// bounds check, so a misplaced row would give a code another code's text and severity. If the
// first two rows were swapped, row 0 would hold the code of value 1 and the check would return
// false. Comparing the size with kCodeCount also catches a new code that has no row at the end.
constexpr bool wordingInCodeOrder() {
    for (std::size_t i = 0; i < std::size(kGameWording); ++i) {
        if (static_cast<std::size_t>(kGameWording[i].code) != i) return false;
    }
    return std::size(kGameWording) == kCodeCount;
}
static_assert(wordingInCodeOrder(), "one row per code, in the order of the enumeration");

RunLogObserver g_runLog;

}  // namespace

// The code must be one of the enumeration's values, because the index is not checked.
Severity severityOf(Code code) { return kGameWording[static_cast<std::size_t>(code)].severity; }

const char* gameWording(Code code) { return kGameWording[static_cast<std::size_t>(code)].text; }

RunObserver& runLog() { return g_runLog; }

void RunLogObserver::write(const std::string& text) const {
    // An observer without a log of its own shares the process-wide one. The finished text is
    // passed as an argument to "%s", so a percent sign in a font name is not read as a
    // placeholder.
    if (!own_) {
        // As any line of the process-wide log: held where a holder is open.
        logLine("%s", text.c_str());
        return;
    }
    std::string line = text;
    if (line.size() > kMaxLineBytes) line.resize(kMaxLineBytes);
    // An own log still takes the shared mutex, since its path may be the same file as the
    // process-wide log or may be empty and mean standard error. Lines written here do not go
    // through a holder.
    std::lock_guard<std::mutex> lock(g_logMutex);
    appendLine(path_, line.c_str());
}

void RunLogObserver::runStarted(const RunStart& start) {
    write(formatLine("[info] 生成 %zu 套字体, scale=%.2f, chars=%zu", start.fonts, start.scale, start.chars));
}

void RunLogObserver::fontEnded(const FontReport& font) {
    // Only fonts that were written get a done line.
    if (!font.written) return;
    const SetReport& base = font.base;
    // front() on an empty vector is undefined, so a set without pages falls back to a default
    // PageSize.
    const PageSize first = base.pages.empty() ? PageSize{} : base.pages.front();
    // The name is padded to 20 bytes, not characters, so names with multi-byte characters line up
    // differently.
    write(formatLine("[done] %-20s %4zu chars, %zu page(s) %dx%d, %lld ms", font.font.c_str(), base.glyphs,
                     base.pages.size(), first.width, first.height, static_cast<long long>(font.milliseconds)));
}

void RunLogObserver::diagnostic(const Diagnostic& diagnostic) {
    if (gameWording(diagnostic.code)[0] == '\0') return;  // a code the game's log has no line for
    // Held diagnostics are held before they reach an observer: written as they come.
    std::string text = formatReport(gameWording(diagnostic.code), diagnostic.params);
    // Calling write() here would go through logLine, which could put the line into a holder again,
    // so the shared log is written directly.
    if (!own_) {
        writeLine(std::move(text));
        return;
    }
    write(text);
}

void RunLogObserver::runEnded(const RunEnd& end) {
    write(formatLine("[info] 全部完成: %s, 总耗时 %lld ms", end.ok ? "成功" : "有失败",
                     static_cast<long long>(end.milliseconds)));
}

void setLogFile(const std::wstring& path) {
    std::string reason;
    setLogFile(path, reason);
}

// The path is changed and the file emptied under one lock, so no line from another thread falls
// between the two and is lost to the truncation. An empty path switches to standard error and
// opens nothing.
bool setLogFile(const std::wstring& path, std::string& reason) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logPath = path;
    if (path.empty()) return true;
    const std::filesystem::path file = toFsPath(path);
    // errno is cleared first because a stream that fails to open need not set it, and an old value
    // would then give a false reason. If it is still zero after a failure, the reason given is
    // that of EIO.
    errno = 0;
    std::ofstream truncate(file, std::ios::binary | std::ios::trunc);
    if (truncate) return true;
    reason = std::strerror(errno != 0 ? errno : EIO);
    return false;
}

void logLine(const char* format, ...) {
    char buffer[kMaxLineBytes + 1];
    {
        // The inner block ends the locale scope before the line is held or written, so it covers
        // the formatting alone.
        CLocaleScope cLocale;
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        if (n < 0) buffer[0] = '\0';  // formatting failed: the buffer holds nothing defined
    }
    if (HeldLogLines* held = currentRunContext().held) {
        // The text is stored already formatted, because the variable arguments are gone once this
        // call returns.
        held->hold({buffer, {}, false});
        return;
    }
    writeLine(buffer);
}

// A held diagnostic is kept as data and not as text, so the observer that receives it at release
// can still word it in its own way.
void reportDiagnostic(Diagnostic diagnostic) {
    if (HeldLogLines* held = currentRunContext().held) {
        held->hold({{}, std::move(diagnostic), true});
        return;
    }
    currentObserver().diagnostic(diagnostic);
}

// Holders nest: each remembers the one that was open before it and takes its place in the thread's
// context. They must therefore be closed in reverse order on the thread that opened them. Pool
// tasks run under a copy of this context, which carries the raw pointer, so the holder must
// outlive any task submitted while it is open.
HeldLogLines::HeldLogLines() : outer_(currentRunContext().held) { currentRunContext().held = this; }

// Destroying a holder only stops it. Lines that were not released go with it and are not written.
HeldLogLines::~HeldLogLines() { stop(); }

void HeldLogLines::hold(Held held) {
    // Tasks on several threads can share one holder, so the queue needs its own lock.
    std::lock_guard<std::mutex> lock(mutex_);
    held_.push_back(std::move(held));
}

void HeldLogLines::stop() {
    // Stopping twice must do nothing: a second pass would put outer_ back into the context even if
    // another holder had been opened since.
    if (!holding_) return;
    holding_ = false;
    currentRunContext().held = outer_;
}

void HeldLogLines::release() {
    // Stopping comes first so that the context names the outer holder again. Otherwise the lookup
    // below would find this holder and the lines would go back into the queue they came from.
    stop();
    std::vector<Held> lines;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The queue is swapped out under the lock and passed on without it, so no holder's mutex
        // is held while the outer holder's or the log's is taken. A second release finds an empty
        // queue and writes nothing.
        lines.swap(held_);
    }
    // An outer holder takes them over; otherwise they go out now.
    HeldLogLines* const outer = currentRunContext().held;
    // Lines and diagnostics share one queue, so they come out in the order in which they were
    // held.
    for (Held& held : lines) {
        if (outer != nullptr) {
            outer->hold(std::move(held));
        } else if (held.isDiagnostic) {
            // The observer is the one current at release, which need not be the one that was
            // current when the diagnostic was reported.
            currentObserver().diagnostic(held.diagnostic);
        } else {
            writeLine(held.line.c_str());
        }
    }
}

}  // namespace glyphmint
