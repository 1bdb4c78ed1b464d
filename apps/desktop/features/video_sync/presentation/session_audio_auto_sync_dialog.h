#pragma once

#include "apps/desktop/features/video_sync/presentation/session_audio_auto_sync_view_model.h"

#include <QtCore/QString>

#include <optional>

class QWidget;

namespace quintrel {

class AppLocalizations;
class ScreenWakeLock;

// The line under the status once a run or an apply ended: applied, found (choose Apply),
// nothing found in this recording, did not finish, or the audio could not be stored.
std::optional<QString> sessionAudioAutoSyncNotice(std::optional<SessionVideoAutoSyncRunResult> result, bool applyFailed,
                                                  const AppLocalizations &l10n);

// The sync details of one recording of the session: the sync tones, engine revs, shared sound,
// recorder clock and loudness with what each found, to apply one, run one alone or all, or put
// the automatic place back. Raises the recording's details when they are open already; with
// runOnOpen a run of every method starts once they stand drawn. Keeps the screen awake while
// shown when a wake lock is given.
void showSessionAudioAutoSyncDialog(QWidget *page, SessionAudioRecordingSync &audio, const QString &trackId,
                                    const AppLocalizations &l10n, bool runOnOpen = false,
                                    ScreenWakeLock *wakeLock = nullptr);

} // namespace quintrel
