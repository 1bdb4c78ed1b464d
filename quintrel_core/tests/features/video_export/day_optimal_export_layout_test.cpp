/*
 * Checks how a user's video layout is adapted for a day-optimal export, which joins footage of
 * several sessions, and when extra channels are read for it. dayOptimalLayoutFor returns the given
 * object if nothing has to change and otherwise a copy, so the tests compare pointers as well as
 * contents. withOverlayChannelsFor works on the preparation and asks its loader only if the layout
 * shows a channel readout. The small builders below supply the layouts.
 */
#include "quintrel_core/features/video_export/domain/day_optimal_export_layout.h"
#include "quintrel_core/features/video_export/domain/day_optimal_video_export_preparation.h"
#include "quintrel_core/tests/features/video_export/day_optimal_fixtures.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

using namespace quintrel;

namespace {

// Placement is left at its default because these tests look only at type and visibility.
SessionVideoLayoutWidget dayLayoutElement(OverlayWidgetType type, bool visible = true)
{
    SessionVideoLayoutWidget widget(type, OverlayFormulaPlacement{});
    widget.visible = visible;
    return widget;
}

// Returned as non-const so that a test can still set zoom and pan; the function under test is then
// given a pointer to const.
std::shared_ptr<SessionVideoLayoutDocument> dayLayout(QList<SessionVideoLayoutWidget> widgets)
{
    auto layout = std::make_shared<SessionVideoLayoutDocument>(QStringLiteral("mine"));
    layout->widgets = std::move(widgets);
    return layout;
}

} // namespace

// Comparing shared pointers compares addresses, so an equal copy would fail. A chase map that is
// already hidden needs no change and must not cause a copy.
TEST(DayOptimalExportLayout, NeutralLayoutsAndHiddenChaseMapsStayTheSameObject)
{
    const std::shared_ptr<const SessionVideoLayoutDocument> neutral =
        dayLayout({dayLayoutElement(OverlayWidgetType::speedGauge),
                   dayLayoutElement(OverlayWidgetType::mapboxChaseMap, false)});
    EXPECT_EQ(dayOptimalLayoutFor(neutral), neutral);
}

TEST(DayOptimalExportLayout, SingleSessionElementsAreHiddenAndFramingReset)
{
    const auto sector = dayLayoutElement(OverlayWidgetType::sectorStatus);
    const auto hiddenMap = dayLayoutElement(OverlayWidgetType::mapboxChaseMap, false);
    const auto gauge = dayLayoutElement(OverlayWidgetType::speedGauge);

    struct Case {
        const char *name;
        std::shared_ptr<SessionVideoLayoutDocument> layout;
    };
    // Each layout gives one reason to adapt: this one a visible sector card with default framing,
    // the next one only zoom and pan, its map being hidden already.
    auto withSector = dayLayout({gauge, sector, hiddenMap});
    auto zoomed = dayLayout({gauge, hiddenMap});
    zoomed->mainCameraZoomScale = 1.5;
    zoomed->mainCameraPanX = 0.2;
    for (const auto &c : {Case{"sector card", withSector}, Case{"zoomed", zoomed}}) {
        const std::shared_ptr<const SessionVideoLayoutDocument> given = c.layout;
        const auto adapted = dayOptimalLayoutFor(given);
        // A new object is required, since the given layout belongs to the user and is not to be
        // altered.
        ASSERT_NE(adapted, given) << c.name;
        EXPECT_EQ(adapted->mainCameraZoomScale, 1.0) << c.name;
        EXPECT_EQ(adapted->mainCameraPanX, 0.0) << c.name;
        EXPECT_EQ(adapted->mainCameraPanY, 0.0) << c.name;
        // Elements are hidden, not removed, so both lists keep the same length and order and can
        // be walked with one index.
        ASSERT_EQ(adapted->widgets.size(), given->widgets.size()) << c.name;
        for (qsizetype i = 0; i < adapted->widgets.size(); ++i) {
            const auto &element = adapted->widgets[i];
            EXPECT_EQ(element.type, given->widgets[i].type) << c.name;
            const bool singleSession = element.type == OverlayWidgetType::mapboxChaseMap ||
                                       element.type == OverlayWidgetType::sectorStatus;
            EXPECT_EQ(element.visible, !singleSession) << c.name << " " << i;
        }
    }
}

// Three contributors cover three outcomes: s1 already has channels, s2 gets some from the loader,
// and s3 is asked but has none.
TEST(DayOptimalExportLayout, ChannelReadoutsLoadExtraChannelsForContributorsWithoutThem)
{
    using namespace quintrel::testing;
    LoggingTestScope logs;
    QStringList asked;
    auto loader = std::make_shared<DayOptimalExtraChannelLoader>(
        [&](SessionRecordingSummary summary) -> QCoro::Task<SessionCanBusChannelData> {
            asked.append(summary.storageKey());
            SessionCanBusChannelData data;
            if (summary.storageKey() == "s2")
                data.channelNames = {"oil_temp"};
            co_return data;
        });
    DayOptimalVideoExportPreparation preparation;
    preparation.extraChannelLoader = loader;
    preparation.sessions = dayOptimalSessions({{"s1", 60'000, {}}, {"s2", 60'000, {}}, {"s3", 60'000, {}}});
    SessionCanBusChannelData carried;
    carried.channelNames = {"boost"};
    SessionPlaybackData::Inputs inputs;
    inputs.canBusChannels = carried;
    const auto s1 = *preparation.sessions.find("s1");
    // Replaces the entry of s1 with one that carries boost. The readout wants oil_temp, yet s1 is
    // not asked: having some extra channels is enough to skip the load, whichever they are.
    preparation.sessions.insert("s1", DayOptimalExportSession{s1.summary, SessionPlaybackData::make(std::move(inputs))});

    auto readout = dayLayoutElement(OverlayWidgetType::metricValue);
    readout.channelId = "oil_temp";
    const std::shared_ptr<const SessionVideoLayoutDocument> withReadout = dayLayout({readout});
    const auto loaded = runTask(withOverlayChannelsFor(preparation, withReadout));
    EXPECT_EQ(asked, (QStringList{"s2", "s3"}));
    // The same playback object is expected for s1, which was not asked, and for s3, whose answer
    // was empty. Only s2 gets a new one.
    EXPECT_EQ(loaded.sessions.find("s1")->playbackData, preparation.sessions.find("s1")->playbackData);
    EXPECT_EQ(loaded.sessions.find("s2")->playbackData->canBusChannels().channelNames, QStringList{"oil_temp"});
    EXPECT_EQ(loaded.sessions.find("s3")->playbackData, preparation.sessions.find("s3")->playbackData);
    EXPECT_EQ(loaded.extraChannelLoader, loader);
    EXPECT_TRUE(findLogEntry(logs.entries(), "Reading extra channels for day-optimal contributors"));

    // no readout: nothing is read
    asked.clear();
    // Uses the original preparation, in which s2 and s3 still lack channels, so only the missing
    // readout can explain why the loader is not called.
    const auto unchanged = runTask(withOverlayChannelsFor(preparation, dayLayout({dayLayoutElement(OverlayWidgetType::speedGauge)})));
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(unchanged.sessions, preparation.sessions);
}
