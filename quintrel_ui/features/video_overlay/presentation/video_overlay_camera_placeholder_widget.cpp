/*
 * Works out a camera slot's placeholder once, in the constructor, and paints it at the widget's
 * current size. There is no setter, so a changed layout, index or language needs a new widget.
 */
#include "quintrel_ui/features/video_overlay/presentation/video_overlay_camera_placeholder_widget.h"

#include <QtGui/QPainter>

namespace quintrel {

VideoOverlayCameraPlaceholderWidget::VideoOverlayCameraPlaceholderWidget(
    const SessionVideoLayoutDocument &layout, int index, const AppLocalizations *l10n, QWidget *parent)
    : QWidget(parent)
    , m_placeholder(VideoOverlayCameraPlaceholder::of(layout, index, l10n))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
}

void VideoOverlayCameraPlaceholderWidget::paintEvent(QPaintEvent *)
{
    // Without a placeholder the widget stays fully transparent.
    if (!m_placeholder)
        return;
    QPainter painter(this);
    m_placeholder->paint(painter, size());
}

} // namespace quintrel
