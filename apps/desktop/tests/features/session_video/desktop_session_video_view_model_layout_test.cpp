/*
 * Checks what choosing a layout does beyond swapping the drawn elements. chooseLayout first saves
 * a pending sync edit and stops if that fails, then puts the layout in effect and stores its id in
 * the session's composition. A layout with a camera tile can move the background, and with it the
 * reference clip, to another camera, so the outgoing clip's alignment has to be kept. The layout
 * also decides whether sector timing is computed unasked and which channels are reported as not
 * recorded.
 */
#include "apps/desktop/tests/features/session_video/desktop_session_video_view_model_test_fixture.h"

namespace quintrel::testing {
namespace {

TEST_F(VideoViewModelSyncTest, ChoosingALayoutSavesAPendingEditFirstAndFlagsAFailedSave)
{
    const QString blocked = m_root.filePath("not-a-folder");
    {
        // Opening for writing creates a regular file, and the braces close it again. A store
        // rooted at this path cannot create its folders there, which makes its saves fail.
        QFile file(blocked);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    FileSessionVideoCompositionStore unwritable {blocked};
    // chosen tells whether the page shows the layout afterwards, not what chooseLayout returns.
    // storedLayout is empty for three different reasons: the default stores no id, a refused edit
    // stops the choice, or the composition save fails.
    struct Case {
        const char *name;
        QString layout;
        bool pendingEdit;
        bool linksRefused;
        bool compositionFails;
        bool chosen;
        std::optional<QString> storedLayout;
        const char *message;
    };
    const Case cases[] = {
        {"the default stores no id", "default", false, false, false, true, std::nullopt, "Session layout chosen."},
        {"another layout is stored", "mine", false, false, false, true, QString("mine"), "Session layout chosen."},
        {"a pending edit is saved first", "mine", true, false, false, true, QString("mine"), "Session layout chosen."},
        {"an edit that cannot be saved stops it", "mine", true, true, false, false, std::nullopt,
            "Layout change stopped because video sync could not be saved."},
        {"a failed save keeps the choice here", "mine", false, false, true, true, std::nullopt, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Written through the fixture's working store, as is the load further down. In the failing
        // row the model gets the unwritable store instead, so this empty composition is what the
        // load finds.
        runTask(compositions.save(session, SessionVideoComposition {}));
        DesktopSessionVideoViewModelServices s = services();
        if (c.compositionFails)
            s.compositions = &unwritable;
        auto model = open(std::move(s));
        if (c.pendingEdit)
            model->setVideoSyncOffset(1700);
        // A reserved cleanup makes the video links refuse writes, so the pending 1700 cannot be
        // saved and the choice has to stop before the layout changes.
        if (c.linksRefused) {
            ASSERT_TRUE(guard.reserveCleanup("session-1", "op-1", 0));
        }
        // Both ids are put on the same built-in elements, so the rows differ in the stored id and
        // not in what is drawn.
        SessionVideoLayoutDocument layout = DefaultVideoOverlayLayouts::builtInDefault();
        layout.id = c.layout;
        const bool chosen = runTask(model->chooseLayout(layout));
        // A failed composition save returns false although the layout is in effect: the last row
        // expects false here and the id "mine" on the next line.
        EXPECT_EQ(chosen, c.chosen && !c.compositionFails);
        EXPECT_EQ(model->layout() && model->layout()->id == c.layout, c.chosen);
        EXPECT_EQ(runTask(compositions.load(session)).layoutId(), c.storedLayout);
        EXPECT_EQ(model->layoutSaveFailed(), c.compositionFails);
        if (c.message) {
            EXPECT_TRUE(logged(c.message));
        }
        // This failure is reported as a non-fatal error instead of one of the log messages in the
        // table, hence the null message in its row.
        if (c.compositionFails) {
            EXPECT_TRUE(recordedNonFatal("session_layout_choice_save_failed"));
        }
        // The edit went to the front clip's own links before the layout changed.
        if (c.pendingEdit && c.chosen) {
            EXPECT_EQ(storedSegment("front").syncOffsetMs, 1700);
        }
        // Only the refused row still has its edit; where the choice went through, the edit was
        // saved, and the other rows never had one.
        EXPECT_EQ(model->hasUnsavedVideoSyncOffset(), c.linksRefused);
        if (c.linksRefused)
            guard.releaseCleanupReservation("session-1", "op-1");
        model->dispose();
    }
}

TEST_F(VideoViewModelSyncTest, ALayoutThatMovesTheBackgroundKeepsTheOutgoingClipsAlignment)
{
    // The session keeps a camera row for element N without a clip: a layout with a camera there
    // shows that camera's clip in the tile, not as the background.
    const SessionVideoLayoutPtr cams = layoutWithCamera("gopro");
    // The camera tile is the last element of the layout, and slot assignments refer to an element
    // by its index.
    const int slot = int(cams->widgets.size()) - 1;
    SessionVideoCompositionFields fields;
    fields.slotAssignments = {{slot, std::nullopt}};
    runTask(compositions.save(session, SessionVideoComposition(fields)));
    auto model = open(services());
    ASSERT_EQ(model->backgroundGroup(), QString("front"));

    // The new tile takes the front camera's clip, which leaves rear as the background and so as
    // the reference.
    EXPECT_TRUE(runTask(model->chooseLayout(*cams)));
    EXPECT_EQ(model->backgroundGroup(), QString("rear"));
    EXPECT_EQ(model->referenceSegment()->groupId, QString("rear"));
    const SessionVideoSegment front = storedSegment("front");
    // Front had been placed by the session's calibration without an offset of its own. Once it is
    // no longer the reference, the 1500 ms and the alignment id must stand on the clip, or its
    // placement would be lost.
    EXPECT_EQ(front.syncOffsetMs, 1500);
    EXPECT_EQ(front.summaryAlignmentId, QString("align-1"));
    EXPECT_EQ(storedSegment("rear").syncOffsetMs, std::nullopt);

    // Back again: the rear clip is not the session's calibrated footage, so it keeps nothing new.
    SessionVideoLayoutDocument plain = DefaultVideoOverlayLayouts::builtInDefault();
    plain.id = QStringLiteral("plain");
    EXPECT_TRUE(runTask(model->chooseLayout(plain)));
    EXPECT_EQ(model->backgroundGroup(), QString("front"));
    EXPECT_EQ(storedSegment("rear").syncOffsetMs, std::nullopt);
    // After the round trip front is the reference again with the same 1500 ms it started from.
    EXPECT_EQ(model->savedReferenceVideoSyncOffsetMs(), 1500);
    model->dispose();
}

TEST_F(VideoViewModelSyncTest, SectorTimingIsComputedWhenAskedForOrWhenTheLayoutShowsSectorsAndUnrecordedChannelsAreLogged)
{
    const SessionPlaybackDataPtr playback = gpsOnlyPlayback();
    // Both models below count into this variable, because the services are copied into the first
    // and moved into the second.
    int timings = 0;
    DesktopSessionVideoViewModelServices s = services();
    s.loadPlayback = [playback](SessionRecordingSummary) -> QCoro::Task<SessionPlaybackDataPtr> { co_return playback; };
    s.resolveSectorTiming = [&timings](SessionPlaybackDataPtr, SessionRecordingSummary)
        -> QCoro::Task<std::optional<SessionVideoSectorTimingSnapshot>> {
        ++timings;
        co_return SessionVideoSectorTimingSnapshot(3, {}, {}, {});
    };
    const bool defaultShowsSectors = std::any_of(DefaultVideoOverlayLayouts::builtInDefault().widgets.cbegin(),
        DefaultVideoOverlayLayouts::builtInDefault().widgets.cend(),
        [](const SessionVideoLayoutWidget &w) { return w.visible && w.type == OverlayWidgetType::sectorStatus; });
    // With a sector element in the default layout, loading alone would start the computation, and
    // the block below would not show that the request did.
    ASSERT_FALSE(defaultShowsSectors);

    // Asked for before telemetry is loaded (the lap table attaches early): computed once it is,
    // although the layout shows no sector element, and listeners hear of it.
    {
        DesktopSessionVideoViewModel asked(s, session);
        int notified = 0;
        const Subscription listening = asked.addListener([&] { ++notified; });
        // The request cannot be served before telemetry is there, so it has to be remembered: the
        // count stays 0 here and becomes 1 during load().
        asked.requestSectorTiming();
        EXPECT_EQ(timings, 0);
        runTask(asked.load());
        EXPECT_EQ(timings, 1);
        ASSERT_TRUE(asked.sectorTiming());
        EXPECT_EQ(asked.sectorTiming()->sectorCount(), 3);
        EXPECT_GT(notified, 0);
        // The kept result answers a repeated request, so the count stays at 1.
        asked.requestSectorTiming();
        EXPECT_EQ(timings, 1);
        asked.dispose();
    }
    // The first model's computation is cleared from the count, so that the 0 and 1 below belong to
    // the second model alone.
    timings = 0;

    // Unasked, only a layout with a sector element starts it.
    auto model = open(std::move(s));
    EXPECT_EQ(timings, 0);
    EXPECT_FALSE(model->sectorTiming());
    SessionVideoLayoutDocument sectors = DefaultVideoOverlayLayouts::builtInDefault();
    sectors.id = QStringLiteral("sectors");
    sectors.widgets.append(SessionVideoLayoutWidget(OverlayWidgetType::sectorStatus, OverlayWidgetPlacement {}));
    // The GPS-only playback has no rpm channel, so this tile adds a second unrecorded channel
    // beside heart rate.
    SessionVideoLayoutWidget rpm(OverlayWidgetType::metricValue, OverlayWidgetPlacement {});
    rpm.channelId = QStringLiteral("rpm");
    sectors.widgets.append(rpm);
    EXPECT_TRUE(runTask(model->chooseLayout(sectors)));
    EXPECT_EQ(timings, 1);
    EXPECT_TRUE(model->sectorTiming());
    // Computed once.
    model->requestSectorTiming();
    EXPECT_EQ(timings, 1);
    // the default layout's heart-rate tile, left out of the export, is named after the channels
    EXPECT_EQ(model->unrecordedOverlayChannelIds(), (QStringList {"rpm", "heart_rate"}));
    // The entries are kept in a local list so the iterator found in it stays valid. The first
    // match must come from the choice: an entry logged during opening would be found before it.
    const auto entries = logging.entries();
    const auto logged = std::find_if(entries.cbegin(), entries.cend(),
        [](const auto &entry) { return entry.message == "Layout shows channels this session did not record."; });
    ASSERT_NE(logged, entries.cend());
    EXPECT_EQ((*logged->fields)["channels"], "rpm,heart_rate");
    EXPECT_EQ((*logged->fields)["reason"], "chosen");
    model->dispose();
}

// The default layout shows a heart-rate tile; without heart rate the export leaves it out, so
// the preview's notice names it, and every other element the preview draws the export draws.
TEST_F(VideoViewModelSyncTest, AnElementTheExportLeavesOutForLackOfDataIsNamedByTheNotice)
{
    const SessionPlaybackDataPtr playback = gpsOnlyPlayback();
    // Heart rate has to be absent, or the export would have no reason to drop the tile.
    ASSERT_TRUE(playback->heartRateSamples().empty());
    DesktopSessionVideoViewModelServices s = services();
    s.loadPlayback = [playback](SessionRecordingSummary) -> QCoro::Task<SessionPlaybackDataPtr> { co_return playback; };
    auto model = open(std::move(s));
    SessionVideoLayoutDocument chosen = DefaultVideoOverlayLayouts::builtInDefault();
    chosen.id = QStringLiteral("with-heart-rate");
    ASSERT_TRUE(runTask(model->chooseLayout(chosen)));
    ASSERT_TRUE(model->frameSource());
    ASSERT_TRUE(model->layout());
    const SessionVideoLayoutDocument layout = *model->layout();

    // Gathers the kinds of visible elements, each counted once however many tiles show it. Camera
    // and watermark tiles are kept out of the comparison.
    const auto visibleKinds = [](const SessionVideoLayoutDocument &document) {
        QSet<int> kinds;
        for (const SessionVideoLayoutWidget &widget : document.widgets)
            if (widget.visible && widget.type != OverlayWidgetType::camera && widget.type != OverlayWidgetType::watermark)
                kinds.insert(int(widget.type));
        return kinds;
    };
    const QSet<int> preview = visibleKinds(layout);
    ASSERT_TRUE(preview.contains(int(OverlayWidgetType::heartRateGraph)));
    const QSet<int> exported = visibleKinds(
        VideoExportRequestBuilder(true).resolveExportLayout(model->composition(), layout, *playback, std::nullopt));
    // The sets are compared in both directions: the export lacks the heart-rate graph and nothing
    // else, and it adds no kind that the preview does not show.
    EXPECT_EQ(preview - exported, QSet<int> {int(OverlayWidgetType::heartRateGraph)});
    EXPECT_TRUE(exported - preview == QSet<int> {});
    EXPECT_TRUE(model->unrecordedOverlayChannelIds().contains(kOverlayHeartRateChannelId.toString()));

    // with the tile hidden there is nothing to name
    SessionVideoLayoutDocument without = layout;
    without.id = QStringLiteral("no-heart-rate");
    // Iterating by reference changes the copied layout itself. The tile stays in the list but
    // invisible, so the notice must go by visibility and not by presence.
    for (SessionVideoLayoutWidget &widget : without.widgets)
        if (widget.type == OverlayWidgetType::heartRateGraph)
            widget.visible = false;
    EXPECT_TRUE(runTask(model->chooseLayout(without)));
    EXPECT_FALSE(model->unrecordedOverlayChannelIds().contains(kOverlayHeartRateChannelId.toString()));
    model->dispose();
}

} // namespace
} // namespace quintrel::testing
