/*
 * Chooses what a session's video sync chip shows and draws it as a clickable button. A free
 * function turns the sync status, three flags and the text scale into a plain look value, without
 * touching a widget. The chip takes that look through present(), which updates its child marker
 * and label, its width and its tooltip, and keeps a copy that paintEvent reads for the outline.
 * Until the first present() the label has no text.
 */
#include "apps/desktop/features/session_video/presentation/session_video_sync_status_chip.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_dot.h"
#include "apps/desktop/widgets/desktop_spinner.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

namespace quintrel {

namespace {

// Text scales from this value up, 1.5 included, switch the chip to its compact form.
constexpr double kCompactTextScale = 1.5;
constexpr double kRingStroke = 1.5;

} // namespace

SessionVideoSyncChipLook sessionVideoSyncChipLook(SessionVideoSyncStatus status, bool unsaved, bool autoSyncRunning,
    bool matchWaiting, double textScale, const AppLocalizations &l10n)
{
    SessionVideoSyncChipLook look;
    // Unsaved changes outrank a running sync, which outranks a waiting match; the saved status
    // shows only when none of these holds. With unsaved and autoSyncRunning both true, ring stays
    // false and the unsaved text is shown.
    look.ring = autoSyncRunning && !unsaved;
    if (unsaved) {
        look.colour = DesktopColors::of(DesktopColors::tertiary);
        look.text = l10n.desktopSessionUnsavedAlignment();
    } else if (look.ring) {
        look.colour = DesktopColors::of(DesktopColors::onSurfaceVariant);
        look.text = l10n.videoSyncStatusInProgress();
    } else if (matchWaiting) {
        look.colour = DesktopColors::of(DesktopColors::primary);
        look.text = l10n.videoSyncFoundNeedsApply();
    } else {
        look.colour = sessionVideoSyncStatusColor(status);
        look.text = sessionVideoSyncStatusLabel(status, l10n);
    }
    look.colour.setAlpha(255);
    look.compact = textScale >= kCompactTextScale;
    // A waiting match says what the press leads to: the sync tab, where it is applied.
    const bool offersMatch = matchWaiting && !unsaved && !look.ring;
    const QString action = offersMatch ? l10n.videoSyncMethodFoundApplyHint() : l10n.videoSyncButton();
    look.tooltip = look.compact ? look.text + QStringLiteral(" · ") + action : action;
    return look;
}

SessionVideoSyncStatusChip::SessionVideoSyncStatusChip(std::function<void()> pressed, QWidget *parent)
    : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("desktop-session-sync-status-chip"));
    setFixedHeight(kHeight);
    setCursor(Qt::PointingHandCursor);
    // Hover makes Qt repaint on enter and leave, which paintEvent needs because it reads
    // underMouse().
    setAttribute(Qt::WA_Hover);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 12, 0);
    row->setSpacing(6);
    m_dot = new DesktopDot(8, this);
    row->addWidget(m_dot, 0, Qt::AlignVCenter);
    m_label = new QLabel(this);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_label, 0, Qt::AlignVCenter);
    connect(this, &QAbstractButton::clicked, this, [pressed = std::move(pressed)] {
        if (pressed)
            pressed();
    });
}

void SessionVideoSyncStatusChip::present(const SessionVideoSyncChipLook &look)
{
    m_look = look;
    const int ringSize = look.compact ? 14 : 12;
    // The spinner gets its size when constructed, so going from 12 to 14 replaces it, while an
    // unchanged size keeps the running one. Deleting it also takes it out of the layout.
    if (look.ring && (!m_ring || m_ringSize != ringSize)) {
        delete m_ring;
        m_ring = new DesktopSpinner(ringSize, kRingStroke, this);
        m_ring->setObjectName(QStringLiteral("desktop-session-sync-status-progress"));
        m_ring->setAttribute(Qt::WA_TransparentForMouseEvents);
        static_cast<QHBoxLayout *>(layout())->insertWidget(0, m_ring, 0, Qt::AlignVCenter);
        m_ringSize = ringSize;
    } else if (!look.ring && m_ring) {
        delete m_ring;
        m_ring = nullptr;
    }
    m_dot->setVisible(!look.ring);
    m_dot->present(look.compact ? 10 : 8, look.colour);
    if (m_ring)
        m_ring->show();
    setDesktopTextColour(m_label, look.colour);
    m_label->setText(look.text);
    m_label->setVisible(!look.compact);
    // The compact form is an icon button: its marker alone, its text in the tooltip.
    layout()->setContentsMargins(look.compact ? 8 : 10, 0, look.compact ? 8 : 12, 0);
    if (look.compact)
        setFixedWidth(kHeight);
    else {
        // setFixedWidth pins both the minimum and the maximum, so both must be released or the
        // chip would stay square after leaving the compact form.
        setMinimumWidth(0);
        setMaximumWidth(QWIDGETSIZE_MAX);
    }
    // The label draws the visible text; paintEvent never paints this button text.
    setText(look.text);
    setToolTip(look.tooltip);
    setAccessibleName(look.compact ? look.tooltip : look.text);
    updateGeometry();
    update();
}

void SessionVideoSyncStatusChip::paintEvent(QPaintEvent *)
{
    // The marker is a child widget and still paints itself here.
    if (m_look.compact && !underMouse())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor outline = palette().color(QPalette::Mid);
    painter.setPen(QPen(outline, 1));
    if (underMouse())
        painter.setBrush(DesktopColors::tint(DesktopColors::onSurface, DesktopColors::hoverOpacity));
    // The half-pixel inset centres the 1-pixel pen on whole pixels, so a 100-wide chip is outlined
    // from 0.5 to 99.5 without clipping.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(box, DesktopMetrics::cornerRadius, DesktopMetrics::cornerRadius);
}

} // namespace quintrel
