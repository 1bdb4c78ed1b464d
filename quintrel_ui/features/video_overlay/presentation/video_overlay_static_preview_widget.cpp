/*
 * Paints an overlay layout with a painter kept between paints: a new preview or a changed
 * catalogue drops it, and the next paint builds it again from the stored preview and the current
 * texts.
 */
#include "quintrel_ui/features/video_overlay/presentation/video_overlay_static_preview_widget.h"

#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtGui/QPainter>

namespace quintrel {

VideoOverlayStaticPreviewWidget::VideoOverlayStaticPreviewWidget(
    VideoOverlayStaticPreview preview, const LocalizationService &localization, QWidget *parent,
    std::shared_ptr<OverlayTextCache> textCache)
    : QWidget(parent)
    , m_preview(std::move(preview))
    , m_localization(&localization)
    , m_textCache(std::move(textCache))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    // Only the address of the localization is kept, so it must outlive the widget.
    connect(&localization, &LocalizationService::catalogueChanged, this, &VideoOverlayStaticPreviewWidget::rebuild);
    rebuild();
}

VideoOverlayStaticPreviewWidget::~VideoOverlayStaticPreviewWidget() = default;

void VideoOverlayStaticPreviewWidget::setPreview(VideoOverlayStaticPreview preview)
{
    // An equal preview keeps the painter already built.
    if (preview == m_preview)
        return;
    m_preview = std::move(preview);
    rebuild();
}

void VideoOverlayStaticPreviewWidget::rebuild()
{
    // Built at the next paint: a preview replaced before it is drawn costs nothing.
    m_painter.reset();
    update();
}

void VideoOverlayStaticPreviewWidget::paintEvent(QPaintEvent *)
{
    if (width() <= 0 || height() <= 0)
        return;
    if (!m_painter) {
        // Without texts nothing is drawn and the painter stays null, so the next paint tries
        // again.
        const auto l10n = m_localization->of();
        if (!l10n)
            return;
        m_painter = m_preview.buildPainter(*l10n, m_textCache);
    }
    QPainter painter(this);
    m_painter->paint(painter, size());
}

} // namespace quintrel
