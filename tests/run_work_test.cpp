#include "generate/run_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace glyphmint {
namespace {

// A font waiting for a slot of a stopped run gives up: the slots held stay
// held (their fonts end on their own), and no font is let in after the stop.
TEST(FontAdmission, AStoppedRunLetsNoWaitingFontIn) {
    RunStop stop;
    FontAdmission run(1, 1.0, &stop);
    ASSERT_EQ(FontAdmission::fontsInFlight(1), 2u);
    FontAdmission::FontSlot first(run, 0.0);
    FontAdmission::FontSlot second(run, 0.0);
    std::promise<bool> gaveUp;
    std::future<bool> waited = gaveUp.get_future();
    std::thread third([&] {
        try {
            FontAdmission::FontSlot slot(run, 0.0);
            gaveUp.set_value(false);
        } catch (const RunStopped&) {
            gaveUp.set_value(true);
        }
    });
    while (run.fontsWaiting() == 0) std::this_thread::yield();
    stop.stop();
    // A hang guard only: the waiting font looks at the stop now and then.
    const bool ended = waited.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    first.release();  // lets a font that ignored the stop in, so the thread ends either way
    third.join();
    ASSERT_TRUE(ended) << "the waiting font did not see the stop";
    EXPECT_TRUE(waited.get());
    EXPECT_THROW(FontAdmission::FontSlot late(run, 0.0), RunStopped);
}

// Fonts let in while their expected images fit the budget, counted until the
// images are freed, one above it alone, at most the run's number at once,
// and in the order they asked.
TEST(FontAdmission, FontsWaitForRoomForTheirImagesInTheOrderTheyAsk) {
    // Up to 2.0 the budget is the same; beyond, it grows with the scale, and
    // a run at 3.0 keeps to its own.
    EXPECT_EQ(FontAdmission::imageBudget(1.0), FontAdmission::kImageBudget);
    EXPECT_EQ(FontAdmission::imageBudget(2.0), FontAdmission::kImageBudget);
    const double budget = FontAdmission::imageBudget(3.0);
    FontAdmission run(16, 3.0);
    ASSERT_EQ(FontAdmission::fontsInFlight(16), 4u);
    std::atomic<int> entered{0};
    std::vector<std::thread> fonts;
    std::vector<std::unique_ptr<FontAdmission::FontSlot>> slots(7);
    std::mutex slotsMutex;
    // Font `i` asks for a slot for `bytes`; returns once it is in or waits
    // (no other font may be going in meanwhile).
    auto ask = [&](int i, double bytes) {
        const unsigned waiting = run.fontsWaiting();
        fonts.emplace_back([&, i, bytes] {
            auto slot = std::make_unique<FontAdmission::FontSlot>(run, bytes);
            std::lock_guard<std::mutex> lock(slotsMutex);
            slots[static_cast<std::size_t>(i)] = std::move(slot);
            entered |= 1 << i;
        });
        while (run.fontsWaiting() <= waiting && (entered & (1 << i)) == 0) std::this_thread::yield();
    };
    // A font that must stay out is given 50 ms to get in wrongly; one that
    // must get in is waited for (a loaded machine may take long to wake it),
    // then the others are given the same 50 ms.
    auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
    auto settleTo = [&](int expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (entered.load() != expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        settle();
    };
    auto release = [&](int i) {
        std::lock_guard<std::mutex> lock(slotsMutex);
        slots[static_cast<std::size_t>(i)]->release();
    };
    auto freeImages = [&](int i) {
        std::lock_guard<std::mutex> lock(slotsMutex);
        slots[static_cast<std::size_t>(i)]->imagesFreed();
    };

    ask(0, 2 * budget);  // alone, above the budget: in
    ask(1, 0.5 * budget);
    settle();
    EXPECT_EQ(entered.load(), 0b1);
    release(0);  // its images still count
    settle();
    EXPECT_EQ(entered.load(), 0b1);
    freeImages(0);
    settleTo(0b11);
    EXPECT_EQ(entered.load(), 0b11);
    ask(2, 0.75 * budget);  // with font 1, past the budget: waits
    ask(3, 0.25 * budget);  // would fit, but font 2 asked first
    settle();
    EXPECT_EQ(entered.load(), 0b11);
    freeImages(1);  // fonts 2 and 3 fill the budget together
    settleTo(0b1111);
    EXPECT_EQ(entered.load(), 0b1111);
    ask(4, 0.0);
    ask(5, 0.0);
    ask(6, 0.0);  // a fifth font in flight
    settleTo(0b111111);
    EXPECT_EQ(entered.load(), 0b111111);
    EXPECT_EQ(run.fontsWaiting(), 1u);
    release(2);  // a slot free, and the images still within the budget
    for (std::thread& t : fonts) t.join();
    EXPECT_EQ(entered.load(), 0b1111111);
}

// Fonts holding turns go in in the order of their turns, not in the order
// their jobs ask (the font lanes start together and race to their slots); a
// turn passed unused holds none of the fonts behind it up, and a font asking
// without a turn queues behind those that hold one.
TEST(FontAdmission, FontsGoInInTheOrderOfTheirTurns) {
    RunStop stop;  // at the end: a font still waiting gives up rather than hang the test
    FontAdmission run(16, 1.0, &stop);
    ASSERT_EQ(FontAdmission::fontsInFlight(16), 4u);
    std::optional<FontAdmission::Turn> first(std::in_place, run), second(std::in_place, run),
        third(std::in_place, run);
    EXPECT_EQ(run.fontsWaiting(), 3u);  // a turn counts as a font waiting to go in
    std::atomic<int> entered{0};
    std::vector<std::thread> fonts;
    auto ask = [&](int bit, uint64_t turn) {
        fonts.emplace_back([&, bit, turn] {
            try {
                FontAdmission::FontSlot slot(run, 0.0, turn);
                entered |= bit;
                while ((entered.load() & 0b1000000) == 0)
                    std::this_thread::yield();  // held until the test ends
            } catch (const RunStopped&) {
            }
        });
    };
    auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
    auto settleTo = [&](int expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (entered.load() != expected && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        settle();
    };
    ask(0b100, third->number());  // the last turn asks first: slots are free, yet it waits
    ask(0b1000, FontAdmission::kNoTurn);
    settle();
    EXPECT_EQ(entered.load(), 0);
    second.reset();  // passed unused: the third waits for the first alone
    settle();
    EXPECT_EQ(entered.load(), 0);
    EXPECT_EQ(run.fontsWaiting(), 3u);
    first.reset();  // the turn in line passed unused: the line moves on to the third
    settleTo(0b1100);
    EXPECT_EQ(entered.load(), 0b1100);
    third.reset();  // its slot is in use: passing it changes nothing
    EXPECT_EQ(run.fontsWaiting(), 0u);
    ask(0b1, FontAdmission::kNoTurn);
    ask(0b10, FontAdmission::kNoTurn);  // the fourth slot
    settleTo(0b1111);
    EXPECT_EQ(entered.load(), 0b1111);
    entered |= 0b1000000;
    stop.stop();
    for (std::thread& t : fonts) t.join();
}

// A typeface read from its pack file goes once every font that composes with
// it is done, and one no font of the run reads goes at once; bytes held in
// memory stay.
TEST(TypefaceLifetimes, ATypefaceGoesWhenTheLastFontComposingWithItIsDone) {
    test::TempDir dir("glyphmint-run-work");
    test::writePackFile(dir / "fonts.pack", {{"L", {1}}, {"X", {2}}, {"Y", {3}}, {"U", {5}}, {"L.kern.txt", {6}}});
    TypefacePack pack;
    ASSERT_TRUE(loadTypefacePack(test::widePath(dir / "fonts.pack"), pack));
    pack.insert_or_assign("M", PackContent(std::vector<uint8_t>{4}));
    // Read before the run, as a caller checking its fonts reads them.
    for (const char* name : {"L", "X", "Y", "M", "U", "L.kern.txt"}) pack.at(name).bytes();
    auto font = [](const char* name, const char* latin, const char* cjk) {
        OutputSpec spec;
        spec.name = name;
        spec.latin.file = latin;
        spec.cjk.file = cjk;
        spec.fallbackCount = 0;
        return spec;
    };
    const OutputSpec a = font("a", "L", "X"), b = font("b", "L", "Y"), c = font("c", "X", "X"), d = font("d", "M", "Y");
    RenderWorkers render(2);
    TypefaceLifetimes run(render);
    run.plan(pack, {a, b, c, d});
    auto held = [&] {
        std::string names;
        for (const char* name : {"L", "X", "Y", "M", "U", "L.kern.txt"}) names += pack.at(name).held() ? name[0] : '-';
        return names;
    };
    EXPECT_EQ(held(), "LXYM-L");  // U is no font's; L's kerning table stays for the fonts on L
    run.doneWith(a);
    EXPECT_EQ(held(), "LXYM-L");
    run.doneWith(c);
    EXPECT_EQ(held(), "L-YM-L");
    run.doneWith(b);
    EXPECT_EQ(held(), "--YM-L");
    run.doneWith(d);
    EXPECT_EQ(held(), "---M-L");
    EXPECT_EQ(pack.at("U").bytes(), (std::vector<uint8_t>{5}));
    EXPECT_EQ(pack.at("Y").bytes(), (std::vector<uint8_t>{3}));  // read again when asked for
}

}  // namespace
}  // namespace glyphmint
