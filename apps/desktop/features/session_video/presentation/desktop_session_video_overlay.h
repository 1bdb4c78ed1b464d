#pragma once

#include "apps/desktop/features/session_video/presentation/session_video_overlay_layout_over_tiles.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/features/video_playback/domain/session_video_stage_snapshot.h"
#include "quintrel_core/features/video_playback/presentation/value_notifier.h"
#include "quintrel_core/platform/subscription.h"

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>

namespace quintrel {

class Clock;
class DesktopSessionVideoViewModel;
class LocalizationService;
class RuntimeTrackCatalog;
class SessionVideoOverlayPreviewWidget;
class TimerService;

// The data overlay over the session's stage, at the stage's playhead (or at the frozen frame's
// telemetry time while an offset is tried on the ribbon's telemetry band). Over live camera
// tiles it leaves the layout's camera elements out; elsewhere it draws their placeholders. It
// is empty until the view model has an overlay frame source, and lets every click through.
class DesktopSessionVideoOverlay final : public QWidget {
public:
    struct Services {
        TimerService *timers = nullptr;
        const Clock *clock = nullptr;
        RuntimeTrackCatalog *catalog = nullptr;
        const LocalizationService *localization = nullptr;
    };
    struct Inputs {
        bool overTiles = true;
        ValueNotifier<SessionVideoStageSnapshot> *stage = nullptr;
        ValueNotifier<SessionVideoPlayheadSnapshot> *playhead = nullptr;
        DesktopSessionVideoViewModel *model = nullptr;
        std::optional<qint64> previewTelemetryMs;
    };

    DesktopSessionVideoOverlay(Services services, QWidget *parent = nullptr);
    ~DesktopSessionVideoOverlay() override;

    void setInputs(Inputs inputs);
    // The preview drawn now; none while the overlay is empty.
    SessionVideoOverlayPreviewWidget *preview() const { return m_preview; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();

    Services m_services;
    Inputs m_inputs;
    Subscription m_stageChanges;
    Subscription m_playheadChanges;
    SessionVideoOverlayPreviewWidget *m_preview = nullptr;
    SessionVideoOverlayLayoutOverTiles m_layoutOverTiles;
    // The camera sources the session's clips recorded, kept while they stay the same: the
    // preview rebuilds its painters on a new set.
    std::shared_ptr<const QSet<QString>> m_recordedSources;
    QList<SessionVideoSegment> m_recordedFor;
};

} // namespace quintrel
