#pragma once

#include "quintrel_l10n/l10n/held_catalogue.h"
#include "apps/desktop/features/session_video/session_audio_controller.h"
#include "apps/desktop/features/video_sync/presentation/session_audio_auto_sync_dialog.h"

#include <QCoro/QCoroTask>

#include <QtWidgets/QDialog>

#include <functional>
#include <optional>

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

// What auto balance gave: how it ended and, when balanced, the levels it set.
struct SessionAudioAutoBalanceResult {
    SessionAudioAutoBalanceOutcome outcome = SessionAudioAutoBalanceOutcome::failed;
    double leftGainDb = 0.0;
    double rightGainDb = 0.0;
};

// What the dialog can have done beyond editing its form; each one is optional.
struct SessionAudioTrackSettingsActions {
    std::function<void()> findAlignment;
    // Only for a track whose file is missing: asks for the file and binds it. Gives none when
    // the member chose nothing, else the failure text (empty when the file was bound).
    std::function<QCoro::Task<std::optional<QString>>()> locateFile;
    // Only for a two-channel track.
    std::function<QCoro::Task<SessionAudioAutoBalanceResult>()> autoBalance;
    std::function<QCoro::Task<std::optional<RecordingLoudnessEnvelope>>()> loadWaveform;
    // Some tracks of the session cannot play in the preview.
    bool previewLimited = false;
};

// One track's name, level, channel levels and blending, wind rumble cut, and its sync.
class SessionAudioTrackSettingsDialog final : public QDialog {
public:
    SessionAudioTrackSettingsDialog(const SessionAudioTrack &track, const AppLocalizations &l10n,
                                    SessionAudioTrackSettingsActions actions, QWidget *parent = nullptr);
    ~SessionAudioTrackSettingsDialog() override;

    SessionAudioTrackSettingsForm form() const;

private:
    void runLocate();
    void runAutoBalance();
    void showChannelLevels(double leftDb, double rightDb, bool automatic);

    HeldCatalogue m_l10n;
    SessionAudioTrackSettingsActions m_actions;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // The exact levels behind the channel boxes while the member has not changed them: the
    // boxes show one decimal, and an untouched automatic level must stay automatic.
    std::optional<std::pair<double, double>> m_untouchedLevels;
    QWidget *m_missingRow = nullptr;
    QLabel *m_locateFailure = nullptr;
    QPushButton *m_autoBalance = nullptr;
    QLabel *m_balanceStatus = nullptr;
    QWidget *m_waveform = nullptr;
    QLineEdit *m_name = nullptr;
    QDoubleSpinBox *m_level = nullptr;
    QDoubleSpinBox *m_left = nullptr;
    QDoubleSpinBox *m_right = nullptr;
    QCheckBox *m_blend = nullptr;
    QCheckBox *m_rumble = nullptr;
    QCheckBox *m_revert = nullptr;
};

// Asks for an audio file to bind a missing track to; none when the member chose nothing.
using SessionAudioFilePicker = std::function<QCoro::Task<std::optional<QString>>(QWidget *parent, QString title)>;
SessionAudioFilePicker systemSessionAudioFilePicker();

// Opens the settings of the controller's track and stores what is saved; its automatic sync
// keeps the screen awake through the wake lock when one is given.
void openSessionAudioTrackSettings(QWidget *context, SessionAudioController &controller, const QString &trackId,
                                   const AppLocalizations &l10n, SessionAudioFilePicker pickFile = systemSessionAudioFilePicker(),
                                   ScreenWakeLock *wakeLock = nullptr);

} // namespace quintrel
