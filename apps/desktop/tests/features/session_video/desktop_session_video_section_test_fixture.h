/*
 * Supplies shared setup for tests of session video and session audio: a view model over stores
 * with two clips on disk, fake audio decoders, and helpers that build layouts, tones and an
 * imported track. The fixture writes files and a manifest first, then builds and loads the model,
 * then feeds the model's own segments back to it as resolved clips. Stores and the session come
 * from the base fixture, so the default model, models made through the factory and direct manifest
 * reads all see the same data. The decoders make up their answers from their arguments and never
 * open a file.
 */
#pragma once

#include "apps/desktop/features/media_import/desktop_imported_video_auto_sync.h"
#include "apps/desktop/features/session_video/desktop_session_video_section_controller.h"
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/session_video/presentation/desktop_session_video_overlay.h"
#include "apps/desktop/features/session_video/presentation/desktop_session_video_section.h"
#include "apps/desktop/features/session_video/presentation/desktop_sync_nudge_keys.h"
#include "apps/desktop/features/session_video/presentation/session_video_stage_host.h"
#include "apps/desktop/features/video/camera_tile_status_overlay.h"
#include "apps/desktop/features/video/desktop_session_video_player_adapter.h"
#include "apps/desktop/features/video/desktop_stage_footage.h"
#include "apps/desktop/features/video/desktop_video_view.h"
#include "apps/desktop/features/video/presentation/desktop_space_play_pause.h"
#include "apps/desktop/features/video_sync/presentation/camera_clock_notice_card.h"
#include "apps/desktop/features/video_sync/presentation/session_video_alignment_ribbon.h"
#include "apps/desktop/features/video_sync/presentation/session_video_sync_controls.h"
#include "apps/desktop/features/video_sync/presentation/session_video_sync_status.h"
#include "apps/desktop/platform/desktop_pending_closes.h"
#include "quintrel_core/platform/post_to_loop.h"
#include "quintrel_core/platform/screen_wake_lock.h"
#include "apps/desktop/tests/features/session_video/session_video_test_playback.h"
#include "apps/desktop/tests/features/session_video/session_video_test_rig.h"
#include "apps/desktop/tests/features/session_video/session_video_test_stores.h"
#include "apps/desktop/tests/features/video/test_clips.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/features/gps/domain/gps_delivery_lag.h"
#include "quintrel_core/features/session_video/data/file_session_video_composition_store.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/features/session_video/data/mp4_display_frame_probe.h"
#include "quintrel_core/features/video_overlay/domain/default_video_overlay_layouts.h"
#include "quintrel_core/features/video_playback/domain/session_video_timeline_mapping_plan.h"
#include "quintrel_core/features/video_playback/presentation/session_video_playback_coordinator.h"
#include "quintrel_core/features/video_sync/domain/camera_clock_ledger.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/media/video_media_resource_arbiter.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_core/tests/features/session/session_fixtures.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/features/video_sync/in_memory_audio_extractor.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_ui/features/session/presentation/session_video_playback_controls.h"
#include "quintrel_ui/features/video_overlay/presentation/session_video_overlay_preview_widget.h"
#include "quintrel_ui/features/video_overlay/presentation/unrecorded_overlay_channels_notice.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <stdexcept>
#include <tuple>

namespace quintrel::testing {

// The built-in default layout with camera elements at the given bounds (fractions of the frame).
inline SessionVideoLayoutPtr layoutWithCameras(const QList<OverlayBoundsPlacement> &cameras)
{
    // Builds a new document from the default, so the appended cameras belong to this layout alone.
    // With an empty list the result holds just the default's widgets.
    auto layout = std::make_shared<SessionVideoLayoutDocument>(DefaultVideoOverlayLayouts::builtInDefault());
    for (const OverlayBoundsPlacement &bounds : cameras) {
        SessionVideoLayoutWidget camera(OverlayWidgetType::camera, bounds);
        // The source is the same for each camera, so two bounds give two views of one source.
        camera.cameraConfig.sourceId = "gopro";
        layout->widgets.append(camera);
    }
    return layout;
}

// A session with two clip groups: one copied into the session's video folder, one linked from
// elsewhere.
class SessionVideoViewModelTest : public SessionVideoStoresTest {
protected:
    void SetUp() override
    {
        // This path sits under the session-1 video folder, the same id the managed-path check
        // below passes, while the linked file lives in a separate temporary directory.
        managed = m_root.path() + "/sessions/session-1/video/managed.mp4";
        linked = m_outside.filePath("linked.mp4");
        for (const QString &path : {managed, linked}) {
            // Opening a QFile for writing does not create parent folders, so they must exist
            // first.
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // One byte is enough to make the file exist; it is not playable video. The QFile
            // closes at the end of each pass, before the model loads.
            file.write("x");
        }
        QList<SessionVideoSegment> segments;
        // The segments differ in path and group id only; the distinct ids are what make two
        // groups.
        for (const auto &[path, group] : {std::pair {managed, "managed"}, std::pair {linked, "linked"}}) {
            SessionVideoSegment segment;
            segment.localPath = path;
            segment.groupId = group;
            segment.sessionEndMs = 1000;
            segment.zoomScale = 12;
            segments.append(segment);
        }
        // Saved before the model exists, so that load() below has a manifest to read.
        runTask(links.saveSegmentsUnchecked(session, segments));
        DesktopSessionVideoViewModelServices services;
        services.links = &links;
        services.compositions = &compositions;
        services.isManagedVideoPath = [this](const QString &path) { return links.isManagedVideoPath("session-1", path); };
        // The path is noted before the file is really removed, so a test can check both the
        // request and the disk.
        services.deleteFile = [this](const QString &path) {
            deleted.append(path);
            QFile::remove(path);
        };
        model = std::make_unique<DesktopSessionVideoViewModel>(services, session);
        runTask(model->load());
        // Must follow load(), because segmentClips() reads the segments the model holds by then.
        model->updateResolvedVideoClips(segmentClips(), true);
    }

    // The model's segments as the clips a resolver hands out.
    QList<SessionVideoClip> segmentClips() const
    {
        // Clips keep the order of the segments and carry path and group id; their other fields
        // stay at their defaults.
        QList<SessionVideoClip> clips;
        for (const SessionVideoSegment &segment : model->segments()) {
            SessionVideoClip clip;
            clip.path = segment.localPath;
            clip.groupId = segment.groupId;
            clips.append(clip);
        }
        return clips;
    }

    // Pages make their view models over the fixture's stores; the last one made is kept in shown.
    void makeModelsOver(DesktopSessionVideoServices &services, DesktopSessionVideoViewModelServices &modelServices,
                        DesktopSessionVideoViewModel *&shown)
    {
        // Only the two stores are filled in here; the managed-path and delete callbacks stay as
        // the caller set them.
        modelServices.links = &links;
        modelServices.compositions = &compositions;
        // Both captures are references, so modelServices and the shown pointer must outlive the
        // factory. In return, changes made to modelServices after this call reach models created
        // later.
        services.createViewModel = [&modelServices, &shown](const SessionRecordingSummary &s, const SessionVideoOverlayLabels &) {
            auto made = std::make_unique<DesktopSessionVideoViewModel>(modelServices, s);
            // A non-owning pointer: the caller of the factory owns the model, and shown dangles
            // once that owner destroys it.
            shown = made.get();
            return made;
        };
    }

    // Reads the manifest back from the store, not from the model, so it shows what was actually
    // persisted.
    QList<SessionVideoSegment> stored() { return runTask(links.loadManifestSegmentsUncheckedForTesting(session)); }

    QTemporaryDir m_outside;
    QString managed;
    QString linked;
    // Paths handed to the default model's delete callback, in call order.
    QStringList deleted;
    // Declared last, so it is destroyed before the members its callbacks use.
    std::unique_ptr<DesktopSessionVideoViewModel> model;
};

// Enough for an import that needs only stream details; subclasses override decode() when samples
// matter.
class ProbeOnlyAudio : public SessionAudioDecoder {
public:
    // Any path reports the same single stream: 60,000,000 microseconds, which is one minute, with
    // two channels.
    QCoro::Task<QList<AudioStreamInfo>> probe(QString) override { co_return QList<AudioStreamInfo> {{0, 60'000'000, 2}}; }
    QCoro::Task<AudioPcmWindow> decode(QString, int, qint64, qint64, int) override { co_return AudioPcmWindow {}; }
};

// A recording that hums at half scale on both channels all through.
class HummingAudio final : public ProbeOnlyAudio {
public:
    QCoro::Task<AudioPcmWindow> decode(QString, int, qint64 startUs, qint64 durationUs, int rate) override
    {
        // The division truncates to whole frames before doubling for two channels, so the sample
        // count is always even. For 1,000 µs at 44,100 Hz, 44,100,000 / 1,000,000 gives 44 frames
        // and 88 samples. The 64-bit duration keeps the product from overflowing an int, and the
        // requested start and rate are echoed back.
        co_return AudioPcmWindow {std::vector<float>(size_t(durationUs * rate / 1'000'000 * 2), 0.5f), startUs, rate};
    }
};

// A steady tone, at the extractor's own rate.
inline std::vector<float> toneSamples(double hz, float amplitude, int seconds)
{
    // One value per time step, so the result is a single channel of seconds times kRate samples.
    std::vector<float> samples(size_t(seconds * InMemoryAudioExtractor::kRate));
    // Phase is computed from the index, not accumulated, so rounding does not build up. It starts
    // at zero; a tone at a quarter of kRate would run 0, amplitude, 0, -amplitude.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = amplitude * float(std::sin(2 * std::numbers::pi * hz * double(i) / InMemoryAudioExtractor::kRate));
    return samples;
}

// A one-minute recording the probe-only decoder reads, imported into the session's audio.
inline SessionAudioTrack importHelmetRecording(SessionAudioRuntime &audio, const QTemporaryDir &root, const SessionRecordingSummary &session)
{
    const QString wav = root.filePath("helmet.wav");
    QFile file(wav);
    // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and this
    // function returns a track.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // Filler bytes, not a real WAV header, so the runtime needs a decoder that ignores content,
    // like the ones above.
    file.write(QByteArray(800, 'w'));
    // Closing flushes the bytes before the import reads the file; the QFile itself stays alive
    // until the function returns.
    file.close();
    // The import yields a list and front() needs at least one track in it. The track is copied out
    // before the temporary list goes away.
    return runTask(audio.repository(session).importFile(wav, false, {}, "Helmet")).front();
}

} // namespace quintrel::testing
