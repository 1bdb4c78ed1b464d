/*
 * Builds the notice as one row of icon, wrapping message and button, all owned by the card through
 * Qt's parent chain. The text is put together once in the constructor, so a changed notice or
 * language needs a new card. The card does not hide itself on a click; that is left to the dismiss
 * action.
 */
#include "apps/desktop/features/video_sync/presentation/camera_clock_notice_card.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <utility>

namespace quintrel {

CameraClockNoticeCard::CameraClockNoticeCard(const CameraClockNotice &notice, std::function<void()> dismiss,
    const AppLocalizations &l10n, QWidget *parent)
    : QFrame(parent), m_dismiss(std::move(dismiss))
{
    setObjectName(QStringLiteral("camera-clock-notice"));
    setFrameShape(QFrame::StyledPanel);

    auto *row = new QHBoxLayout(this);
    const int gap = DesktopMetrics::listTilePaddingH;
    row->setContentsMargins(gap, gap / 2, gap / 2, gap / 2);
    row->setSpacing(gap);

    auto *icon = new QLabel(this);
    const int iconSize = DesktopMetrics::iconSize;
    icon->setPixmap(desktopIcon(QStringLiteral("schedule"), DesktopColors::of(DesktopColors::onSurfaceVariant), iconSize)
                        .pixmap(iconSize, iconSize));
    icon->setFixedSize(iconSize, iconSize);
    row->addWidget(icon, 0, Qt::AlignTop);

    auto *message = new QLabel(messageMarkup(notice, l10n), this);
    message->setObjectName(QStringLiteral("camera-clock-notice-message"));
    message->setTextFormat(Qt::RichText);
    message->setWordWrap(true);
    message->setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
    // The only stretch in the row, so the message takes the spare width and wraps inside it.
    row->addWidget(message, 1);

    auto *gotIt = new QPushButton(l10n.cameraClockNoticeDismiss(), this);
    gotIt->setObjectName(QStringLiteral("camera-clock-notice-dismiss"));
    setDesktopButtonVariant(gotIt, "");
    connect(gotIt, &QPushButton::clicked, this, [this] {
        // An empty function would throw when called, so a card without an action ignores the
        // click.
        if (m_dismiss)
            m_dismiss();
    });
    row->addWidget(gotIt, 0, Qt::AlignVCenter);
}

QString CameraClockNoticeCard::messageMarkup(const CameraClockNotice &notice, const AppLocalizations &l10n)
{
    const CameraClockAdvice advice = cameraClockNoticeMessage(notice, l10n);
    // Escaping keeps a "<" or "&" in a translation as plain text. The three texts go into one
    // arg() call, which fills them in a single pass, so a "%2" inside a sentence is not replaced
    // again.
    return QStringLiteral("<span style=\"font-weight:600\">%1</span>%2%3")
        .arg(advice.problem.toHtmlEscaped(), cameraClockSentenceSeparator(l10n).toHtmlEscaped(),
            advice.fix.toHtmlEscaped());
}

} // namespace quintrel
