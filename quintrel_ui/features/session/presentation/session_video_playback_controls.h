#pragma once

#include "quintrel_l10n/l10n/held_catalogue.h"
#include "quintrel_core/features/video_playback/domain/session_video_recording_timeline.h"
#include "quintrel_core/features/video_playback/domain/session_video_stage_snapshot.h"
#include "quintrel_core/features/video_playback/presentation/value_notifier.h"
#include "quintrel_core/platform/subscription.h"

#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QLabel;
class QSlider;
class QToolButton;

namespace quintrel {

class AppLocalizations;

// "0:00", "1:05", "59:59", "1:02:05": whole seconds, hours only from one hour on.
QString sessionVideoClockText(qint64 ms);

// Play/pause, scrubber and clock under a session's video stage. Over a recording's chapters
// (a recording timeline) the scrubber covers the whole recording and a drag into another chapter
// seeks once, on release. Owns no player.
class SessionVideoPlaybackControls final : public QWidget {
public:
    struct Operations {
        std::function<void()> play;
        std::function<void()> pause;
        std::function<void(qint64 positionMs)> seekFile;
        std::function<void(SessionVideoMappingEntryKey key, qint64 positionMs)> seekChapter;
    };

    SessionVideoPlaybackControls(ValueNotifier<SessionVideoStageSnapshot> &stage,
        ValueNotifier<SessionVideoPlayheadSnapshot> &playhead, Operations operations, const AppLocalizations &l10n,
        QWidget *parent = nullptr);

    void setRecordingTimeline(std::optional<SessionVideoRecordingTimeline> timeline);
    void setLocalizations(const AppLocalizations &l10n);

    // The scrubber's handlers, in milliseconds.
    void dragStart(double valueMs);
    void dragUpdate(double valueMs);
    void dragEnd(double valueMs);

    QToolButton *playPause() const { return m_button; }
    QSlider *scrubber() const { return m_scrubber; }
    QString clockText() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void seek(qint64 ms);

    ValueNotifier<SessionVideoStageSnapshot> &m_stage;
    ValueNotifier<SessionVideoPlayheadSnapshot> &m_playhead;
    Operations m_operations;
    HeldCatalogue m_l10n;
    std::optional<SessionVideoRecordingTimeline> m_timeline;
    std::optional<qint64> m_dragMs;
    std::optional<qint64> m_pendingMs;
    QToolButton *m_button;
    QSlider *m_scrubber;
    QLabel *m_clock;
    Subscription m_stageListening;
    Subscription m_playheadListening;
    bool m_rebuilding = false;
};

} // namespace quintrel
