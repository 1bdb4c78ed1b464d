/*
 * Shows in a small row how the session's audio plays along with the video. The constructor builds
 * an icon and a text label, then listens to the status notifier and to the catalogue; either
 * change ends in refresh(), which recomputes the whole display from the current values. The
 * tooltip function alone decides which statuses count as a problem, and refresh() takes an empty
 * answer as nothing to explain.
 */
#include "apps/desktop/features/session_video/presentation/session_audio_playback_indicator.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "quintrel_core/features/session_audio_runtime/data/session_audio_runtime.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

namespace quintrel {

QString sessionAudioPlaybackIndicatorTooltip(SessionAudioPlaybackStatus status, const AppLocalizations &l10n)
{
    // The statuses without a reason are listed instead of left to a default, so a compiler that
    // checks enum switches can point here when a status is added.
    switch (status) {
    case SessionAudioPlaybackStatus::incomplete:
        return l10n.sessionAudioMissing();
    case SessionAudioPlaybackStatus::limited:
        return l10n.sessionAudioPreviewLimited();
    case SessionAudioPlaybackStatus::failed:
        return l10n.sessionAudioError();
    case SessionAudioPlaybackStatus::preparing:
    case SessionAudioPlaybackStatus::legacy:
    case SessionAudioPlaybackStatus::ready:
        break;
    }
    return {};
}

SessionAudioPlaybackIndicator::SessionAudioPlaybackIndicator(
    LocalizationService &localization, SessionAudioPlaybackStatusNotifier &status, QWidget *parent)
    : QWidget(parent)
    , m_localization(localization)
    , m_status(status)
{
    setObjectName(QStringLiteral("desktop-session-audio-playback-indicator"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    m_icon = new QLabel(this);
    row->addWidget(m_icon);
    m_text = new QLabel(this);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
    m_text->setProperty("tone", QStringLiteral("muted"));
    row->addWidget(m_text);
    m_changes = m_status.addListener([this] { refresh(); });
    connect(&m_localization, &LocalizationService::catalogueChanged, this, [this] { refresh(); });
    refresh();
}

// The listener captures this, so it is cancelled before the labels that refresh() writes to are
// destroyed.
SessionAudioPlaybackIndicator::~SessionAudioPlaybackIndicator() { m_changes.cancel(); }

void SessionAudioPlaybackIndicator::refresh()
{
    const AppLocalizations &l10n = m_localization.l10n();
    const SessionAudioPlaybackStatus status = m_status.value();
    const QString reason = sessionAudioPlaybackIndicatorTooltip(status, l10n);
    const bool preparing = status == SessionAudioPlaybackStatus::preparing;
    setProperty("status", int(status));
    setToolTip(reason);
    setAccessibleName(preparing ? l10n.preparing() : reason);
    // Without a reason the icon keeps its last pixmap, which stays unseen because the label is
    // hidden below.
    if (!reason.isEmpty()) {
        const QColor colour = DesktopColors::of(
            status == SessionAudioPlaybackStatus::failed ? DesktopColors::error : DesktopColors::tertiary);
        m_icon->setPixmap(desktopIconPixmap(
            status == SessionAudioPlaybackStatus::failed ? QStringLiteral("error_outline") : QStringLiteral("volume_off"),
            colour, 18));
    }
    m_icon->setVisible(!reason.isEmpty());
    m_text->setText(preparing ? l10n.preparing() : QString());
    m_text->setVisible(preparing);
    // For ready and legacy both conditions are false and the whole widget hides; preparing shows
    // text without an icon, failed an icon without text.
    setVisible(preparing || !reason.isEmpty());
}

} // namespace quintrel
