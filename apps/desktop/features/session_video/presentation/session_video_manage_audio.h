#pragma once

#include "quintrel_l10n/l10n/held_catalogue.h"
#include "apps/desktop/features/session_video/session_audio_controller.h"
#include "apps/desktop/features/session_video/session_video_manage_layout.h"

#include <QtWidgets/QWidget>

#include <functional>

class QToolButton;
class QVBoxLayout;

namespace quintrel {

class AppLocalizations;

// "0:05–1:02": both ends as session durations, joined by an en dash.
QString sessionAudioCoverageRangeLabel(const SessionAudioCoverageRange &range);
// The silence notice's list: the first three stretches, then "…" when there are more.
QString sessionAudioSilentStretches(const QList<SessionAudioCoverageRange> &silent);
// The activity bar's value 0..100, or none for an indeterminate bar.
std::optional<int> sessionAudioActivityPercent(double progress);

// The mute toggle of a clip group's or a recording's sound ("session-track-audible-" + suffix).
QToolButton *createSessionAudibleToggle(const QString &keySuffix, bool audible, bool enabled,
                                        std::function<void(bool)> change, const AppLocalizations &l10n,
                                        QWidget *parent);
// Its look for that state, on a toggle kept from an earlier model.
void showSessionAudibleToggle(QToolButton *button, bool audible, bool enabled, const AppLocalizations &l10n);

// The sync status of a clip or a recording as the manage panel shows it: the status's icon and
// text in its colour ("session-video-clip-sync", its "status" property the tone).
QWidget *createSessionVideoSyncBadge(
    SessionVideoClipSyncStatus status, bool offsetUnverified, const AppLocalizations &l10n, QWidget *parent);

// One separate recording's row ("session-track-audio-" + id). In the table its cells take the
// manage panel's column widths; in the list the sync status sits under the name.
QWidget *createSessionAudioRow(const SessionAudioTrack &track, const SessionVideoManageAudio &audio, bool enabled,
                               SessionVideoManageLayout layout, int actionSlots, const AppLocalizations &l10n,
                               QWidget *parent);

// The audio half of the video manage panel: library suggestions, the failure and silence
// notices, the activity line and one row per separate recording. Stateless: each setAudio
// rebuilds it; every action goes out through the model's callbacks.
class SessionVideoManageAudioPanel final : public QWidget {
public:
    SessionVideoManageAudioPanel(const AppLocalizations &l10n, QWidget *parent = nullptr);

    // Without rows only the suggestions, notices and activity line: the manage panel places
    // the recordings' rows after its clips.
    void setAudio(const SessionVideoManageAudio &audio, bool enabled, bool withRows = true);
    // Taken by the next setAudio.
    void setLocalizations(const AppLocalizations &l10n) { m_l10n = l10n; }

private:
    void clear();
    QWidget *suggestionCard(const SessionVideoManageAudioSuggestion &suggestion, const SessionVideoManageAudio &audio,
                            bool enabled);
    QWidget *activityLine(const SessionVideoManageAudio &audio);

    HeldCatalogue m_l10n;
    QVBoxLayout *m_column = nullptr;
};

} // namespace quintrel
