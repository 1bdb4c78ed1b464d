/*
 * Lists the channels a session lacks, either as the tooltip of a warning button or as a line of
 * text beside an icon. The constructor builds one of the two forms for good, and refresh() fills
 * whichever exists. A changed channel list or language goes through refresh() too, which also
 * hides the notice while the list is empty.
 */
#include "quintrel_ui/features/video_overlay/presentation/unrecorded_overlay_channels_notice.h"

#include "quintrel_core/features/laps/domain/recorded_lap_channel.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtGui/QCursor>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QToolTip>

namespace quintrel {

QString UnrecordedOverlayChannelsNotice::messageFor(const QStringList &channelIds, const AppLocalizations &l10n)
{
    // The count goes into the sentence, so two channels give three lines: the sentence and two
    // names.
    QStringList lines {l10n.videoLayoutChannelsNotRecorded(int(channelIds.size()))};
    for (const QString &id : channelIds) {
        // Heart rate has its own label and is settled before the lookup of recorded channels.
        if (id == kOverlayHeartRateChannelId) {
            lines.append(l10n.heartRateLabel());
            continue;
        }
        const std::optional<RecordedLapChannel> recorded = recordedChannelForTraceId(id);
        // An id that matches no recorded channel still gets a line, with its label made from the
        // id.
        lines.append(recorded ? RecordedLapChannelLabel::localizedLabel(*recorded, l10n) : overlayExtraChannelLabel(id));
    }
    return lines.join(u'\n');
}

UnrecordedOverlayChannelsNotice::UnrecordedOverlayChannelsNotice(const AppLocalizations &l10n, QStringList channelIds,
    bool compact, const QString &key, const UnrecordedOverlayChannelsNoticeLook &look, QWidget *parent)
    : QWidget(parent)
    , m_l10n(l10n)
    , m_channelIds(std::move(channelIds))
    , m_compact(compact)
{
    setObjectName(key);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const QIcon &warning = look.warning;
    // Exactly one of m_button and m_text is set from here on; the other stays null, which
    // refresh() relies on.
    if (m_compact) {
        m_button = new QToolButton(this);
        m_button->setObjectName(QStringLiteral("unrecorded-overlay-channels-button"));
        m_button->setIcon(warning);
        m_button->setIconSize({kIconSize, kIconSize});
        m_button->setAutoRaise(true);
        layout->addWidget(m_button);
        // A click shows the tooltip at once below the button, without waiting for the pointer to
        // hover. It reads the current tooltip, so later refreshes are included.
        connect(m_button, &QToolButton::clicked, this, [this] {
            QToolTip::showText(m_button->mapToGlobal(m_button->rect().bottomLeft()), m_button->toolTip(), m_button);
        });
    } else {
        m_row = new QWidget(this);
        m_row->setObjectName(QStringLiteral("unrecorded-overlay-channels-line"));
        auto *row = new QHBoxLayout(m_row);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(kLineGap);
        auto *icon = new QLabel(m_row);
        icon->setPixmap(warning.pixmap(kIconSize, kIconSize));
        icon->setAlignment(Qt::AlignTop);
        m_text = new QLabel(m_row);
        // Plain text keeps a channel name with markup characters from being read as rich text.
        m_text->setTextFormat(Qt::PlainText);
        m_text->setWordWrap(true);
        m_text->setProperty("tone", QStringLiteral("muted"));
        m_text->setFont(look.lineFont);
        row->addWidget(icon, 0, Qt::AlignTop);
        row->addWidget(m_text, 1, Qt::AlignTop);
        layout->addWidget(m_row);
    }
    refresh();
}

void UnrecordedOverlayChannelsNotice::setChannelIds(QStringList channelIds)
{
    // An unchanged list skips rebuilding the text.
    if (channelIds == m_channelIds)
        return;
    m_channelIds = std::move(channelIds);
    refresh();
}

void UnrecordedOverlayChannelsNotice::setLocalizations(const AppLocalizations &l10n)
{
    m_l10n = l10n;
    refresh();
}

void UnrecordedOverlayChannelsNotice::refresh()
{
    if (m_channelIds.isEmpty()) {
        // Remembers that the notice hid itself. show() is called just in that case, so a notice
        // hidden by its owner stays hidden when the channels or the language change, and the
        // constructor does not show a notice that has channels.
        m_hiddenForNoChannels = true;
        hide();
        return;
    }
    if (m_hiddenForNoChannels) {
        m_hiddenForNoChannels = false;
        show();
    }
    const QString text = messageFor(m_channelIds, m_l10n);
    if (m_button) {
        m_button->setToolTip(text);
        // The button has an icon and no text, so the message is also its accessible name.
        m_button->setAccessibleName(text);
    }
    if (m_text)
        m_text->setText(text);
}

} // namespace quintrel
