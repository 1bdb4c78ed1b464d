#pragma once

#include "quintrel_core/platform/subscription.h"

#include <QtWidgets/QWidget>

class QLabel;

namespace quintrel {

class AppLocalizations;
class LocalizationService;
class SessionAudioPlaybackStatusNotifier;
enum class SessionAudioPlaybackStatus;

// The trailing control of the video page's header: how the session's audio plays with the
// video. "Preparing…" while it is made ready, an icon with the reason when some of it cannot
// play, nothing when all of it plays. Follows the runtime's status, which must outlive it.
class SessionAudioPlaybackIndicator final : public QWidget {
public:
    SessionAudioPlaybackIndicator(LocalizationService &localization, SessionAudioPlaybackStatusNotifier &status,
        QWidget *parent = nullptr);
    ~SessionAudioPlaybackIndicator() override;

    void refresh();

private:
    LocalizationService &m_localization;
    SessionAudioPlaybackStatusNotifier &m_status;
    QLabel *m_icon = nullptr;
    QLabel *m_text = nullptr;
    Subscription m_changes;
};

// The reason the indicator gives for a status, empty when it shows none.
QString sessionAudioPlaybackIndicatorTooltip(SessionAudioPlaybackStatus status, const AppLocalizations &l10n);

} // namespace quintrel
