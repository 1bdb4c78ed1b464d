#pragma once

#include "apps/desktop/features/session_video/session_audio_controller.h"

#include <QtWidgets/QDialog>

#include <functional>

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quintrel {

class AppLocalizations;

// What the track settings dialog edits of one track.
struct SessionAudioTrackSettingsForm {
    QString label;
    double gainDb = 0.0;
    double leftGainDb = 0.0;
    double rightGainDb = 0.0;
    bool blendChannels = false;
    bool rumbleCut = false;
    // Puts a manually moved recording back where automatic sync placed it.
    bool revertToAutoSync = false;

    bool operator==(const SessionAudioTrackSettingsForm &) const = default;
};

SessionAudioTrackSettingsForm sessionAudioTrackSettingsForm(const SessionAudioTrack &track);
// Whether the track was moved by hand from an automatic placement it can go back to.
bool sessionAudioTrackCanRevertToAutoSync(const SessionAudioTrack &track);
// The track with the form applied: a blank name keeps the old one, levels are held to what a
// track may store (-60 to +12 dB), and hand-set channel levels are no longer automatic.
SessionAudioTrack sessionAudioTrackWithSettings(const SessionAudioTrack &track, const SessionAudioTrackSettingsForm &form);

// One track's name, level, channel levels and blending, wind rumble cut, and its sync.
class SessionAudioTrackSettingsDialog final : public QDialog {
public:
    SessionAudioTrackSettingsDialog(const SessionAudioTrack &track, const AppLocalizations &l10n,
                                    std::function<void()> findAlignment, QWidget *parent = nullptr);

    SessionAudioTrackSettingsForm form() const;

private:
    QLineEdit *m_name = nullptr;
    QDoubleSpinBox *m_level = nullptr;
    QDoubleSpinBox *m_left = nullptr;
    QDoubleSpinBox *m_right = nullptr;
    QCheckBox *m_blend = nullptr;
    QCheckBox *m_rumble = nullptr;
    QCheckBox *m_revert = nullptr;
};

// Opens the settings of the controller's track and stores what is saved.
void openSessionAudioTrackSettings(QWidget *context, SessionAudioController &controller, const QString &trackId,
                                   const AppLocalizations &l10n);

// The automatic sync of one recording: lines it up by its recorder's clock and says how it went.
// With runOnOpen the search starts at once.
void showSessionAudioAutoSyncDialog(QWidget *page, SessionAudioController &controller, const QString &trackId,
                                    const AppLocalizations &l10n, bool runOnOpen = false);

} // namespace quintrel
