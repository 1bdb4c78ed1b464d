/*
 * Provides the common ground for the view model tests: a session with two stored recordings, a
 * model opened over them, and helpers to look at what was stored and logged. SetUp writes the
 * segments through the link store, and open() then loads them back through the model, so tests
 * exercise the stored form. A test can adjust the result of services() before passing it to
 * open(), which is how layouts and playback are swapped in. The stores, the session and the log
 * belong to the fixture, and a model borrows the stores by pointer, so it must not outlive the
 * test.
 */
#pragma once

#include "apps/desktop/features/session_video/desktop_session_video_section_controller.h"
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/session_video/session_video_offset_save.h"
#include "apps/desktop/tests/features/session_video/session_video_test_playback.h"
#include "apps/desktop/tests/features/session_video/session_video_test_stores.h"
#include "quintrel_core/features/session_video/data/file_session_video_composition_store.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/features/session_video/data/mp4_display_frame_probe.h"
#include "quintrel_core/features/session_video/domain/session_video_operation_gate.h"
#include "quintrel_core/features/laps/domain/recorded_lap_channel.h"
#include "quintrel_core/features/video_export/presentation/video_export_request_builder.h"
#include "quintrel_core/features/video_overlay/domain/default_video_overlay_layouts.h"
#include "quintrel_core/tests/features/session/session_fixtures.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace quintrel::testing {

// Two recordings of one session: "front" (the action camera) is calibrated by the session's own
// alignment (1.5 s), "rear" (a second camera) starts a second later and has no offset of its own.
class VideoViewModelSyncTest : public SessionVideoStoresTest {
protected:
    void SetUp() override
    {
        session.videoTelemetryOffsetMs = 1500;
        // The footage id equals the source file name given to the front segment below, which ties
        // the session's alignment to that recording.
        session.videoAlignmentFootageId = QStringLiteral("GX010001.MP4");
        session.videoAlignmentId = QStringLiteral("align-1");
        QList<SessionVideoSegment> segments;
        for (const auto &[group, camera, file, start] : {std::tuple {"front", "gopro", "GX010001.MP4", 0},
                 std::tuple {"rear", "dji", "DJI_0002.MP4", 1000}}) {
            SessionVideoSegment segment;
            segment.localPath = m_root.filePath(QString::fromLatin1(file));
            segment.sourceFileName = QString::fromLatin1(file);
            segment.groupId = group;
            segment.sourceId = QString::fromLatin1(camera);
            // Both recordings last 60 s, so front covers 0 to 60000 and rear 1000 to 61000, and
            // they overlap for 59 s.
            segment.sessionStartMs = start;
            segment.sessionEndMs = start + 60'000;
            segments.append(segment);
        }
        runTask(links.saveSegmentsUnchecked(session, segments));
    }

    // Fills in the two stores and leaves the other services at their defaults; a test that needs
    // more sets it on the returned value.
    DesktopSessionVideoViewModelServices services()
    {
        DesktopSessionVideoViewModelServices s;
        s.links = &links;
        s.compositions = &compositions;
        return s;
    }

    std::unique_ptr<DesktopSessionVideoViewModel> open(DesktopSessionVideoViewModelServices s)
    {
        auto model = std::make_unique<DesktopSessionVideoViewModel>(std::move(s), session);
        // Loading has to come first, because the clips handed over next are built from the
        // segments the model has loaded.
        runTask(model->load());
        model->updateResolvedVideoClips(clipsOf(model->segments()), true);
        return model;
    }

    // Plays the part of a resolver that found a file for each segment given; nothing is looked up
    // on disk.
    static QList<SessionVideoClip> clipsOf(const QList<SessionVideoSegment> &segments)
    {
        QList<SessionVideoClip> clips;
        for (const SessionVideoSegment &segment : segments) {
            SessionVideoClip clip;
            clip.path = segment.localPath;
            clip.groupId = segment.groupId;
            clip.sourceId = segment.sourceId;
            clip.sessionStartMs = segment.sessionStartMs;
            clip.sessionEndMs = segment.sessionEndMs;
            // Each group here has a single clip, so the group starts where its clip does. Groups
            // with several chapters would need the start of their first one.
            clip.groupStartMs = segment.sessionStartMs;
            clip.syncOffsetMs = segment.syncOffsetMs;
            clips.append(clip);
        }
        return clips;
    }

    // A layout with one camera element showing the given group's camera.
    static SessionVideoLayoutPtr layoutWithCamera(const QString &sourceId, const QString &id = QStringLiteral("cams"))
    {
        // A new document is built from the default layout, so the id and the extra widget are set
        // on this one alone.
        auto layout = std::make_shared<SessionVideoLayoutDocument>(DefaultVideoOverlayLayouts::builtInDefault());
        layout->id = id;
        SessionVideoLayoutWidget camera(OverlayWidgetType::camera, OverlayWidgetPlacement {});
        camera.cameraConfig.sourceId = sourceId;
        layout->widgets.append(camera);
        return layout;
    }

    // A model opened over that layout, as the session's own.
    std::unique_ptr<DesktopSessionVideoViewModel> openWithLayout(SessionVideoLayoutPtr layout)
    {
        DesktopSessionVideoViewModelServices s = services();
        // The same layout comes back whatever session or composition is asked for. It is captured
        // by value, so the pointer keeps the document alive for later calls.
        s.resolveLayout = [layout](SessionRecordingSummary, SessionVideoComposition) -> QCoro::Task<SessionVideoLayoutPtr> {
            co_return layout;
        };
        return open(std::move(s));
    }

    // Reads the manifest from the store and not from the model, so it shows what was really saved.
    SessionVideoSegment storedSegment(const QString &group)
    {
        for (const SessionVideoSegment &segment : runTask(links.loadManifestSegmentsUncheckedForTesting(session))) {
            if (segment.groupId == group)
                return segment;
        }
        // ADD_FAILURE marks the test failed but lets it run on, which suits a function that
        // returns a value; the caller then gets an empty segment.
        ADD_FAILURE() << "no segment of " << group.toStdString();
        return {};
    }

    bool logged(const QString &message)
    {
        // Held in a local so that both iterators come from the same list. The whole message must
        // match, and one entry anywhere in the log is enough.
        const auto entries = logging.entries();
        return std::any_of(entries.cbegin(), entries.cend(), [&](const auto &entry) { return entry.message == message; });
    }

    bool recordedNonFatal(const QString &reason)
    {
        return std::any_of(logging.backend->errors.cbegin(), logging.backend->errors.cend(),
            [&](const auto &error) { return error.reason == reason; });
    }
};

} // namespace quintrel::testing
