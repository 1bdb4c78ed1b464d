#include "apps/desktop/features/lap_analysis/optimal_lap_overlay_source.h"

#include <gtest/gtest.h>

using namespace quintrel;

namespace {

// Two sections of "a" around one of "b": a 1000–2000 and 5000–6000, b 300–800.
OptimalLapVideoPlan twoSessionPlan()
{
    return OptimalLapVideoPlan::fromSections({{1, 2, std::nullopt, 1000, 2000}, {2, 4, QStringLiteral("b"), 300, 800},
                                              {3, 2, std::nullopt, 5000, 6000}});
}

std::shared_ptr<OptimalLapOverlaySource> sessionSource(const OptimalLapVideoPlan &plan)
{
    SessionRecordingSummary summary;
    summary.id = QStringLiteral("a");
    return OptimalLapOverlaySource::session(SessionPlaybackData::make({}), plan, summary);
}

} // namespace

TEST(OptimalLapOverlaySource, SessionTimesMapIntoTheStitchedLapOrSnapToTheNearestEdge)
{
    const auto source = sessionSource(twoSessionPlan());
    const struct {
        std::optional<QString> key;
        qint64 t;
        qint64 expected;
    } cases[] = {
        {std::nullopt, 1000, 0},            // a section's start maps inside it
        {std::nullopt, 2000, 1000},         // and so does its end
        {std::nullopt, 1500, 500},
        {std::nullopt, 5500, 2000},         // after b's 500 ms
        {std::nullopt, 2100, 1000},         // between: nearer the first's end
        {std::nullopt, 4900, 1500},         // nearer the second's start
        {std::nullopt, 3500, 1000},         // a tie goes to the first
        {std::nullopt, 0, 0},               // before everything: the first start
        {QStringLiteral("b"), 600, 1300},
        {QStringLiteral("b"), 9000, 1500},
        {QStringLiteral("c"), 600, 0},      // no section of that session
    };
    for (const auto &c : cases)
        EXPECT_EQ(source->lapElapsedMsFor(c.key, c.t), c.expected) << c.key.value_or(QStringLiteral("anchor")).toStdString() << " " << c.t;
}

TEST(OptimalLapOverlaySource, FrameSourcesAreKeptPerSessionUntilTheLabelsChangeIdentity)
{
    const auto source = sessionSource(twoSessionPlan());
    EXPECT_FALSE(source->isDayLap());
    auto labels = std::make_shared<const SessionVideoOverlayLabels>();
    auto *first = source->frameSourceFor(std::nullopt, labels, {}, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(source->frameSourceFor(QStringLiteral("a"), labels, {}, nullptr), first);
    // A session lap has no source for another session.
    EXPECT_EQ(source->frameSourceFor(QStringLiteral("b"), labels, {}, nullptr), nullptr);
    // Equal labels in a new object (a language change) make a new source.
    auto relabelled = std::make_shared<const SessionVideoOverlayLabels>(*labels);
    auto *second = source->frameSourceFor(std::nullopt, relabelled, {}, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(source->frameSourceFor(std::nullopt, relabelled, {}, nullptr), second);
    // The layout of a session lap is drawn as chosen.
    EXPECT_EQ(source->layoutFor(nullptr), nullptr);
}
