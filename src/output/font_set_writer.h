#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/staged_files.h"
#include "base/task_pool.h"
#include "compose/composed_font.h"

namespace glyphmint {

/// The tabular-digit promise: ten digits of one advance (integer and exact) and
/// no kerning pair naming a digit; false after logging the first fault.
bool checkTabularDigits(const std::string& name, const ComposedFont& font);

/// The self-checks every written set passes first: glyphs on a page, the baseline
/// alignment done, and the tabular-digit promise when the font makes it; false
/// after logging the first that fails, for the set called `name`.
bool checkFontReady(const std::string& name, const ComposedFont& font);

/// Runs the font's self-checks, then writes `name`.fnt and `name`_<i>.png into `files`
/// (under temporary names until files.commit()); false (logged) on any fault.
bool stagePack(StagedFiles& files, const std::string& name, const ComposedFont& font);

/// Puts every file written into `files` in place; false after logging the file
/// whose rename failed, for the set called `name`.
bool commitFontSet(StagedFiles& files, const std::string& name);

/// stagePack then commitFontSet into `dir`: on any fault no file in `dir` changes.
bool writePack(const std::filesystem::path& dir, const std::string& name, const ComposedFont& font);

/// The page images of one font set, handed to a pool to encode and write.
class PendingPages {
public:
    PendingPages();
    /// Waits for the queued pages.
    ~PendingPages();
    PendingPages(const PendingPages&) = delete;
    PendingPages& operator=(const PendingPages&) = delete;

    struct State;

private:
    std::unique_ptr<State> state_;
    friend bool startPack(TaskPool&, StagedFiles&, const std::string&, const ComposedFont&, PendingPages&);
    friend bool finishPack(PendingPages&);
};

/// stagePack up to its descriptor; the pages are then encoded by a task of
/// `pool`, reading `font`.pages, which must stay unchanged until finishPack;
/// finishPack writes them into `files`. False (logged, nothing queued) when a
/// check or the descriptor fails.
bool startPack(TaskPool& pool, StagedFiles& files, const std::string& name, const ComposedFont& font,
               PendingPages& pages);

/// Waits for the pages of startPack and writes them; false (logged as stagePack
/// logs it) when a page could not be encoded or written.
bool finishPack(PendingPages& pages);

}  // namespace glyphmint
