/*
 * Lays a dark veil with a short text over a child widget when its tile has no footage or was held
 * back for memory. The constructor, both setters and resizeEvent end in refresh, which asks text()
 * for the words and takes an empty answer to mean no veil. The veil and its label are built the
 * first time they are needed, then kept and only hidden.
 */
#include "apps/desktop/features/video/camera_tile_status_overlay.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtGui/QFontMetrics>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

CameraTileStatusOverlay::CameraTileStatusOverlay(
    QWidget *child, Status status, const AppLocalizations &l10n, QWidget *parent)
    : QWidget(parent)
    , m_child(child)
    , m_status(status)
    , m_l10n(l10n)
{
    // Reparenting hands the child to this widget, so Qt deletes it along with the overlay.
    if (m_child)
        m_child->setParent(this);
    refresh();
}

void CameraTileStatusOverlay::setStatus(Status status)
{
    if (status == m_status)
        return;
    m_status = status;
    refresh();
}

void CameraTileStatusOverlay::setLocalizations(const AppLocalizations &l10n)
{
    m_l10n = l10n;
    refresh();
}

QString CameraTileStatusOverlay::text() const
{
    if (m_status.noFootage) {
        if (m_status.nextFootageMs)
            return m_l10n->videoCameraTileNoFootageUntil(
                firstStrongIsolated(formatSessionDuration(std::chrono::milliseconds(*m_status.nextFootageMs))));
        return m_l10n->videoCameraTileNoFootage();
    }
    if (m_status.heldForMemory)
        return m_l10n->videoCameraTileHeldForMemory();
    return {};
}

void CameraTileStatusOverlay::refresh()
{
    const QString shown = text();
    if (shown.isEmpty()) {
        if (m_veil)
            m_veil->hide();
        return;
    }
    if (!m_veil) {
        m_veil = new QWidget(this);
        m_veil->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_veil->setAutoFillBackground(true);
        QPalette veil = m_veil->palette();
        // 0.55 * 255 is 140.25, so the alpha is 140 and the tile still shows through.
        veil.setColor(QPalette::Window, QColor(0, 0, 0, qRound(0.55 * 255)));
        m_veil->setPalette(veil);
        auto *column = new QVBoxLayout(m_veil);
        m_label = new QLabel(m_veil);
        m_label->setTextFormat(Qt::PlainText);
        m_label->setAlignment(Qt::AlignCenter);
        m_label->setWordWrap(true);
        QFont font = DesktopTheme::font(DesktopTextRole::labelSmall);
        font.setWeight(QFont::DemiBold);
        m_label->setFont(font);
        QPalette text = m_label->palette();
        text.setColor(QPalette::WindowText, Qt::white);
        m_label->setPalette(text);
        column->addWidget(m_label, 0, Qt::AlignCenter);
    }
    m_veil->setObjectName(
        m_status.noFootage ? QStringLiteral("camera-tile-no-footage") : QStringLiteral("camera-tile-memory"));
    // At most two lines: a longer text is cut with an ellipsis.
    const QFontMetrics metrics(m_label->font());
    const int lineWidth = std::max(1, width() - 8);
    // Two line widths less one average character: at width 128 a line is 120 px, and with 6 px
    // characters the text may take 234 px. The spare character allows for a first line that wraps
    // before its end.
    const QString fitted = metrics.elidedText(shown, Qt::ElideRight, 2 * lineWidth - metrics.averageCharWidth());
    m_label->setText(fitted);
    m_label->setToolTip(fitted == shown ? QString() : shown);
    m_label->setMaximumWidth(lineWidth);
    m_label->setMaximumHeight(2 * metrics.lineSpacing());
    m_veil->setGeometry(rect());
    m_veil->show();
    m_veil->raise();
}

void CameraTileStatusOverlay::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_child)
        m_child->setGeometry(rect());
    // The cut text and the veil's geometry both depend on the size, so they are worked out again.
    refresh();
}

} // namespace quintrel
