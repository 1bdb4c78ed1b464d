/*
 * Paints and handles one selectable clip row. The shade lives in the palette's window colour,
 * which both setLook and the fade write, so an old fade has to go before a new look is set. The
 * mouse and keyboard handlers run the select callback last passed to setLook.
 */
#include "apps/desktop/features/session_video/presentation/session_video_manage_clip_row.h"

#include "apps/desktop/theme/desktop_theme.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>

namespace quintrel {

SessionVideoManageClipRow::SessionVideoManageClipRow(QWidget *parent)
    : QFrame(parent)
{
    // Without this the window colour that shadeWith sets would not be painted.
    setAutoFillBackground(true);
}

void SessionVideoManageClipRow::setLook(std::function<void()> select, bool enabled, bool selected, bool wasSelected)
{
    m_select = std::move(select);
    m_enabled = enabled;
    setProperty("selected", selected);
    setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
    const QColor to = shade(selected);
    // A fade still running would paint over the look set now.
    delete m_fade.data();
    shadeWith(to);
    if (wasSelected == selected)
        return;
    shadeWith(shade(wasSelected));
    // The pointer clears itself when the animation deletes itself at its end, so the next setLook
    // may delete through it whether or not a fade is running.
    m_fade = new QVariantAnimation(this);
    m_fade->setObjectName(QStringLiteral("session-video-manage-row-fade"));
    m_fade->setDuration(kFadeMs);
    m_fade->setStartValue(shade(wasSelected));
    m_fade->setEndValue(to);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) { shadeWith(value.value<QColor>()); });
    m_fade->start(QAbstractAnimation::DeleteWhenStopped);
}

QColor SessionVideoManageClipRow::shade(bool selected)
{
    // Transparent in the same hue, so the fade does not pass through grey.
    QColor colour = DesktopColors::of(DesktopColors::secondaryContainer);
    if (!selected)
        colour.setAlpha(0);
    return colour;
}

void SessionVideoManageClipRow::shadeWith(const QColor &colour)
{
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, colour);
    setPalette(palette);
}

void SessionVideoManageClipRow::mouseReleaseEvent(QMouseEvent *event)
{
    QFrame::mouseReleaseEvent(event);
    // A press that is dragged off the row and released outside it selects nothing.
    if (m_enabled && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_select)
        m_select();
}

void SessionVideoManageClipRow::keyPressEvent(QKeyEvent *event)
{
    if (m_enabled && m_select && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        m_select();
        return;
    }
    QFrame::keyPressEvent(event);
}

} // namespace quintrel
