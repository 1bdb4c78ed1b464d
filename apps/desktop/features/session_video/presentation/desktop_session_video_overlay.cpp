/*
 * Keeps an overlay preview in step with the stage and the view model. New inputs, stage changes
 * and playhead changes all lead to one refresh, which either hides the overlay or builds a full
 * configuration from the current values. The preview widget is created on the first refresh that
 * has everything it needs and is reconfigured after that.
 */
#include "apps/desktop/features/session_video/presentation/desktop_session_video_overlay.h"

#include "apps/desktop/features/chase_map/presentation/desktop_chase_map_scope.h"
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "quintrel_core/features/video_export/domain/video_export_defaults.h"
#include "quintrel_ui/features/video_overlay/presentation/session_video_overlay_preview_widget.h"

namespace quintrel {

DesktopSessionVideoOverlay::DesktopSessionVideoOverlay(Services services, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
}

DesktopSessionVideoOverlay::~DesktopSessionVideoOverlay()
{
    // The listeners capture this object, so they are cancelled before its members go.
    m_stageChanges.cancel();
    m_playheadChanges.cancel();
}

void DesktopSessionVideoOverlay::setInputs(Inputs inputs)
{
    // Listeners are replaced only when the notifier itself differs; other input changes keep the
    // subscription. The comparison needs the old inputs, so m_inputs is assigned after both
    // checks.
    if (inputs.stage != m_inputs.stage) {
        m_stageChanges = inputs.stage ? inputs.stage->addListener([this] { refresh(); }) : Subscription();
    }
    if (inputs.playhead != m_inputs.playhead) {
        m_playheadChanges = inputs.playhead ? inputs.playhead->addListener([this] { refresh(); }) : Subscription();
    }
    m_inputs = inputs;
    refresh();
}

void DesktopSessionVideoOverlay::refresh()
{
    DesktopSessionVideoViewModel *model = m_inputs.model;
    // The preview is only hidden with its parent here, not deleted, so it can be reused when the
    // inputs are complete again.
    if (!model || !model->frameSource() || !model->layout() || !m_inputs.stage || !m_inputs.playhead) {
        hide();
        return;
    }
    SessionVideoOverlayPreviewConfig config;
    config.frameSource = model->frameSource();
    config.layout = m_inputs.overTiles ? m_layoutOverTiles(model->layout()) : model->layout();
    // A telemetry time under trial replaces the playhead's. The configuration takes microseconds:
    // 12345 ms becomes 12345000.
    config.positionUs = m_inputs.previewTelemetryMs.value_or(m_inputs.playhead->value().telemetryMs) * 1000;
    config.isPlaying = m_inputs.stage->value().playing;
    config.playbackRate = 1;
    config.timelineMode = OverlayTimelineMode::exportTimeline;
    // A camera element of a source the session never recorded says so instead of standing empty.
    // Worked out again only for another list of segments: this runs on every playhead change.
    if (!m_recordedSources || !m_recordedFor.isSharedWith(model->segments())) {
        // Keeping the list, not just a flag, makes the sharing test sound: the held copy keeps its
        // storage alive, so a different list cannot turn up at the same storage.
        m_recordedFor = model->segments();
        const QStringList sources = recordedCameraSourceIds(m_recordedFor);
        const QSet<QString> recorded(sources.cbegin(), sources.cend());
        // A new list often names the same sources. The old set object is then kept, so the preview
        // sees the same pointer and does not rebuild its painters.
        if (!m_recordedSources || *m_recordedSources != recorded)
            m_recordedSources = std::make_shared<const QSet<QString>>(recorded);
    }
    config.recordedCameraSourceIds = m_recordedSources;
    // Chase-map elements draw live layers of the window's chase map, where the window has one.
    ChaseMapLayerBuilder chaseMaps = DesktopChaseMapScope::layerBuilderOf(this);
    if (!m_preview) {
        m_preview = new SessionVideoOverlayPreviewWidget(config, std::move(chaseMaps), *m_services.timers,
            *m_services.clock, m_services.catalog, m_services.localization, this);
        m_preview->setObjectName(QStringLiteral("session-video-overlay-preview"));
        // No layout manages the preview, so it is sized by hand here and again in resizeEvent.
        m_preview->setGeometry(rect());
        m_preview->show();
    } else {
        m_preview->setConfig(config, std::move(chaseMaps));
    }
    show();
}

void DesktopSessionVideoOverlay::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_preview)
        m_preview->setGeometry(rect());
}

} // namespace quintrel
