#include "generate/run_work.h"

#include <chrono>
#include <memory>
#include <set>
#include <utility>

namespace glyphmint {
namespace {

// The typeface entries the sources of `spec` name, each once.
std::vector<std::string> typefacesOf(const OutputSpec& spec) {
    std::vector<std::string> names;
    auto add = [&](const SourceSpec& source) {
        if (source.file != nullptr && std::find(names.begin(), names.end(), source.file) == names.end())
            names.emplace_back(source.file);
    };
    add(spec.latin);
    add(spec.cjk);
    for (int32_t i = 0; i < spec.fallbackCount; ++i) add(spec.fallbacks[i]);
    return names;
}

}  // namespace

unsigned FontAdmission::fontsWaiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<unsigned>(nextTicket_ - servingTicket_ - passed_.size());
}

uint64_t FontAdmission::takeTurn() {
    std::lock_guard<std::mutex> lock(mutex_);
    return nextTicket_++;
}

void FontAdmission::passTurn(uint64_t turn) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (turn == kNoTurn || turn < servingTicket_) return;  // its font went in
        passed_.insert(turn);
        skipPassedLocked();
    }
    slotFree_.notify_all();
}

void FontAdmission::skipPassedLocked() {
    while (!passed_.empty() && *passed_.begin() == servingTicket_) {
        passed_.erase(passed_.begin());
        ++servingTicket_;
    }
}

void FontAdmission::enter(double imageBytes, uint64_t turn) {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t ticket = turn == kNoTurn ? nextTicket_++ : turn;
    const auto free = [&] {
        return ticket == servingTicket_ && inFlight_ < maxInFlight_ &&
               (counted_ == 0 || imageBytes_ + imageBytes <= imageBudget_);
    };
    // A stop is a flag, not a notification: the wait looks at it now and then.
    // A stopped font gives up its ticket unserved, so the fonts behind it
    // wait on; the run is stopped for them as well.
    while (!slotFree_.wait_for(lock, std::chrono::milliseconds(20), free)) checkStop(stop_);
    checkStop(stop_);
    ++servingTicket_;
    skipPassedLocked();
    ++inFlight_;
    ++counted_;
    imageBytes_ += imageBytes;
    slotFree_.notify_all();  // the next ticket may fit too
}

void FontAdmission::leave() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --inFlight_;
    }
    slotFree_.notify_all();
}

void FontAdmission::freeImages(double imageBytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --counted_;
        imageBytes_ = counted_ == 0 ? 0.0 : imageBytes_ - imageBytes;
    }
    slotFree_.notify_all();
}

void TypefaceLifetimes::plan(const TypefacePack& pack, const std::vector<OutputSpec>& specs) {
    std::vector<std::shared_ptr<const std::vector<uint8_t>>> unused;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pack_ = &pack;
        users_.clear();
        std::set<std::string> read;  // every entry a font of the run reads
        for (const OutputSpec& spec : specs) {
            for (const std::string& name : typefacesOf(spec)) {
                ++users_[name];
                read.insert(name);
            }
            auto kerning = [&](const SourceSpec& source) {
                if (source.file != nullptr) read.insert(kerningTableName(source));
            };
            kerning(spec.latin);
            kerning(spec.cjk);
            for (int32_t i = 0; i < spec.fallbackCount; ++i) kerning(spec.fallbacks[i]);
        }
        // An entry read before the run (a caller checking the typefaces of
        // fonts it then left out) is let go: no font of the run reads it.
        for (const auto& [name, content] : pack) {
            if (read.count(name) == 0)
                if (auto bytes = content.release()) unused.push_back(std::move(bytes));
        }
    }
}

void TypefaceLifetimes::doneWith(const OutputSpec& spec) {
    std::vector<std::shared_ptr<const std::vector<uint8_t>>> released;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pack_ == nullptr) return;
        for (const std::string& name : typefacesOf(spec)) {
            const auto users = users_.find(name);
            if (users == users_.end() || users->second == 0 || --users->second > 0) continue;
            const auto entry = pack_->find(name);
            if (entry == pack_->end()) continue;
            if (auto bytes = entry->second.release()) released.push_back(std::move(bytes));
        }
    }
    // Bytes held by nothing else go here: the workers' faces over them first.
    for (auto& bytes : released) {
        if (bytes.use_count() == 1) render_.closeFaces(bytes->data());
        bytes.reset();
    }
}

RunWork::RunWork(unsigned workers, double scale, const RunStop* stop, RunObserver* progress)
    : render_(workers == 0 ? 1 : workers),
      workers_(workers, stop),
      compose_(workers_, render_, progress),
      admission_(workers, scale, stop),
      typefaces_(render_),
      fontLanes_(FontAdmission::fontThreads(workers) + FontAdmission::fontsInFlight(workers)) {}

}  // namespace glyphmint
