#pragma once

#include "apps/desktop/features/video/desktop_camera_tile_demands.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/features/video_playback/domain/session_video_timeline_entry.h"
#include "quintrel_core/features/video_playback/presentation/session_video_frame_barrier.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QHBoxLayout;
class QVBoxLayout;

namespace quintrel {

class Clock;
class DesktopVideoPlayers;
class DesktopVideoView;
class LocalizationService;
class SessionVideoCompanionDecoders;
class SessionVideoPlaybackCoordinator;
class TimerService;
class VideoMediaResourceArbiter;

// The playable clips of a session's linked footage, in the given order: files with an absolute
// local path, each with the session start of the first linked file and of its own group.
QList<SessionVideoClip> desktopSessionVideoClips(const QList<SessionVideoSegment> &segments);

struct DesktopSessionVideoServices {
    DesktopVideoPlayers *players = nullptr;
    VideoMediaResourceArbiter *arbiter = nullptr;
    TimerService *timers = nullptr;
    const Clock *clock = nullptr;
    LocalizationService *localization = nullptr;

    bool isAvailable() const { return players && arbiter && timers && clock && localization; }
};

// A session's video in its least form: the first clip group on the stage, the other groups as
// camera tiles beside it in step, play/pause and the position. Leaving closes the players
// before the owner is told.
class DesktopSessionVideoPage final : public QWidget {
public:
    DesktopSessionVideoPage(DesktopSessionVideoServices services, SessionRecordingSummary session,
                            QList<SessionVideoClip> clips, std::function<void()> leave, QWidget *parent = nullptr);
    ~DesktopSessionVideoPage() override;

    // Completes once the players are closed; later calls wait for the same close.
    QCoro::Task<> close();
    // "1:05.3 / 4:00": minutes, seconds and tenths of the stage file.
    static QString positionText(qint64 positionMs, qint64 durationMs);

private:
    struct Tile {
        QString group;
        DesktopVideoView *view = nullptr;
    };

    QCoro::Task<> start();
    QCoro::Task<> closePlayers();
    QCoro::Task<> togglePlaying();
    void onLifecycle();
    void onPlayhead();
    void onTiles();
    void retranslate();

    DesktopSessionVideoServices m_services;
    SessionRecordingSummary m_session;
    QList<SessionVideoClip> m_clips;
    QString m_stageGroup;
    std::function<void()> m_leave;

    std::unique_ptr<SessionVideoFrameBarrier> m_barrier;
    std::shared_ptr<SessionVideoCompanionDecoders> m_companions;
    std::unique_ptr<SessionVideoPlaybackCoordinator> m_stage;
    DesktopCameraTileFrames m_frames;

    QPushButton *m_back = nullptr;
    QPushButton *m_play = nullptr;
    QLabel *m_position = nullptr;
    QLabel *m_status = nullptr;
    DesktopVideoView *m_stageView = nullptr;
    QVBoxLayout *m_tileColumn = nullptr;
    QList<Tile> m_tiles;

    Subscription m_lifecycle;
    Subscription m_playhead;
    Subscription m_tileChanges;
    std::optional<SharedFuture<>> m_closeRun;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
