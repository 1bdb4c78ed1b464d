/*
 * Paints small pictures of layouts and keeps them by row key, so a list built again does not paint
 * them again. A picture is reused while the stored layout equals the row's; otherwise it is
 * painted anew and replaces the entry. keepOnly drops entries for rows that are gone.
 */
#include "apps/desktop/features/video_overlay/presentation/layout_thumbnails.h"

#include "apps/desktop/features/video_overlay/presentation/layout_preview_stage.h"
#include "quintrel_overlay/features/video_overlay/presentation/overlay_text_cache.h"
#include "quintrel_overlay/features/video_overlay/presentation/session_video_overlay_painter.h"
#include "quintrel_overlay/features/video_overlay/presentation/video_overlay_static_preview.h"
#include "quintrel_ui/features/video_overlay/presentation/video_overlay_composite_preview_widget.h"

#include <QtGui/QPainter>
#include <QtGui/QPalette>

namespace quintrel {

LayoutThumbnails::LayoutThumbnails(std::shared_ptr<OverlayTextCache> texts)
    : m_texts(std::move(texts))
{
}

// The result refers to the stored entry, so take a copy of the image before calling this or
// keepOnly again.
const QImage &LayoutThumbnails::of(
    const LayoutLibraryRow &row, const QPalette &palette, qreal ratio, const AppLocalizations &l10n)
{
    auto found = m_thumbnails.find(row.key);
    if (found != m_thumbnails.end() && found->layout == row.layout)
        return found->image;
    const QSize outer(kWidth, kHeight);
    // Sized in device pixels but drawn in logical ones: at a ratio of 2 the image has twice the
    // pixels each way and the coordinates below stay the same.
    QImage image(outer * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette.color(QPalette::Mid), 1));
        p.setBrush(palette.color(QPalette::Base));
        p.drawRoundedRect(QRectF(0.5, 0.5, outer.width() - 1, outer.height() - 1), 4, 4);
        // Fitted to an area 2 smaller each way and moved by 1, which leaves the outline free.
        const QRect box = compositePreviewBox(outer - QSize(2, 2), layoutPreviewAspect(row.orientation)).translated(1, 1);
        // The layout is painted on a black image of its own and copied in: untransformed, its
        // texts are drawn from the shaped glyphs the cache keeps, and a plain rectangle keeps it in
        // (two pixels of radius do not show at this size).
        QImage video(box.size() * ratio, QImage::Format_ARGB32_Premultiplied);
        video.setDevicePixelRatio(ratio);
        video.fill(Qt::black);
        {
            // The inner scope ends this painter before its image is drawn into the other.
            QPainter videoPainter(&video);
            videoPainter.setRenderHint(QPainter::Antialiasing);
            const auto layout = std::make_shared<const SessionVideoLayoutDocument>(row.layout);
            VideoOverlayStaticPreview(layout).buildPainter(l10n, m_texts)->paint(videoPainter, box.size());
        }
        p.drawImage(box.topLeft(), video);
    }
    Thumbnail &stored = m_thumbnails[row.key];
    stored.layout = row.layout;
    stored.image = std::move(image);
    return stored.image;
}

void LayoutThumbnails::keepOnly(const QStringList &rowKeys)
{
    for (auto it = m_thumbnails.begin(); it != m_thumbnails.end();)
        it = rowKeys.contains(it.key()) ? std::next(it) : m_thumbnails.erase(it);
}

} // namespace quintrel
