#include "apps/desktop/features/session_video/presentation/session_audio_track_settings.h"

#include "quintrel_core/platform/start_detached.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtCore/QPointer>

#include <cmath>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace quintrel {

namespace {

constexpr double kLowestDb = -60.0;
constexpr double kHighestDb = 12.0;

double heldLevel(double db)
{
    return std::isfinite(db) ? std::clamp(db, kLowestDb, kHighestDb) : 0.0;
}

QDoubleSpinBox *levelBox(double db, const QString &key, QWidget *parent)
{
    auto *box = new QDoubleSpinBox(parent);
    box->setObjectName(key);
    box->setRange(kLowestDb, kHighestDb);
    box->setSingleStep(0.5);
    box->setDecimals(1);
    box->setValue(heldLevel(db));
    return box;
}

QLabel *hint(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

std::optional<SessionAudioTrack> trackOf(const SessionAudioController &controller, const QString &trackId)
{
    for (const SessionAudioTrack &track : controller.tracks())
        if (track.id() == trackId)
            return track;
    return std::nullopt;
}

} // namespace

SessionAudioTrackSettingsForm sessionAudioTrackSettingsForm(const SessionAudioTrack &track)
{
    SessionAudioTrackSettingsForm form;
    form.label = track.label();
    form.gainDb = track.gainDb();
    form.leftGainDb = track.leftGainDb();
    form.rightGainDb = track.rightGainDb();
    form.blendChannels = track.blendChannels();
    form.rumbleCut = track.leftRumbleCut() || track.rightRumbleCut();
    return form;
}

bool sessionAudioTrackCanRevertToAutoSync(const SessionAudioTrack &track)
{
    return track.autoOffsetUs() && track.autoSyncSource()
        && (track.mapping().offsetUs != *track.autoOffsetUs() || track.syncSource() != track.autoSyncSource());
}

SessionAudioTrack sessionAudioTrackWithSettings(const SessionAudioTrack &track, const SessionAudioTrackSettingsForm &form)
{
    const SessionAudioTrackSettingsForm before = sessionAudioTrackSettingsForm(track);
    SessionAudioTrackChanges changes;
    const QString label = form.label.trimmed();
    if (!label.isEmpty())
        changes.label = label;
    changes.gainDb = heldLevel(form.gainDb);
    changes.leftGainDb = heldLevel(form.leftGainDb);
    changes.rightGainDb = heldLevel(form.rightGainDb);
    changes.blendChannels = form.blendChannels;
    if (form.leftGainDb != before.leftGainDb || form.rightGainDb != before.rightGainDb)
        changes.channelLevelsAuto = false;
    if (form.rumbleCut != before.rumbleCut) {
        changes.leftRumbleCut = form.rumbleCut;
        changes.rightRumbleCut = form.rumbleCut;
    }
    if (form.revertToAutoSync && sessionAudioTrackCanRevertToAutoSync(track)) {
        changes.mapping = AudioTimeMapping {*track.autoOffsetUs()};
        changes.syncSource = *track.autoSyncSource();
    }
    return track.copyWith(changes);
}

SessionAudioTrackSettingsDialog::SessionAudioTrackSettingsDialog(const SessionAudioTrack &track,
                                                                 const AppLocalizations &l10n,
                                                                 std::function<void()> findAlignment, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("session-audio-track-settings"));
    setWindowTitle(l10n.sessionAudioTrackSettings());
    const SessionAudioTrackSettingsForm form = sessionAudioTrackSettingsForm(track);
    auto *column = new QVBoxLayout(this);
    auto *fields = new QFormLayout;
    m_name = new QLineEdit(form.label, this);
    m_name->setObjectName(QStringLiteral("session-audio-track-name"));
    fields->addRow(l10n.sessionAudioName(), m_name);
    m_level = levelBox(form.gainDb, QStringLiteral("session-audio-track-level"), this);
    fields->addRow(l10n.sessionAudioLevel(), m_level);
    column->addLayout(fields);

    auto *channels = new QLabel(l10n.sessionAudioChannelsSection(), this);
    QFont bold = channels->font();
    bold.setBold(true);
    channels->setFont(bold);
    column->addWidget(channels);
    column->addWidget(hint(l10n.sessionAudioChannelsHint(), this));
    auto *levels = new QFormLayout;
    m_left = levelBox(form.leftGainDb, QStringLiteral("session-audio-track-left"), this);
    m_right = levelBox(form.rightGainDb, QStringLiteral("session-audio-track-right"), this);
    levels->addRow(l10n.sessionAudioLeftLevel(), m_left);
    levels->addRow(l10n.sessionAudioRightLevel(), m_right);
    column->addLayout(levels);
    // A mono recording has one channel: nothing to set apart or blend.
    const bool stereo = track.channels() >= 2;
    m_left->setEnabled(stereo);
    m_right->setEnabled(stereo);
    m_blend = new QCheckBox(l10n.sessionAudioBlendChannels(), this);
    m_blend->setObjectName(QStringLiteral("session-audio-track-blend"));
    m_blend->setChecked(form.blendChannels);
    m_blend->setEnabled(stereo);
    column->addWidget(m_blend);
    m_rumble = new QCheckBox(l10n.sessionAudioReduceRumble(), this);
    m_rumble->setObjectName(QStringLiteral("session-audio-track-rumble"));
    m_rumble->setChecked(form.rumbleCut);
    m_rumble->setToolTip(l10n.sessionAudioReduceRumbleHint());
    column->addWidget(m_rumble);

    if (track.kind() == SessionAudioKind::recording) {
        auto *sync = new QLabel(l10n.sessionAudioAlignmentSection(), this);
        sync->setFont(bold);
        column->addWidget(sync);
        column->addWidget(hint(l10n.sessionAudioAlignmentHint(), this));
        auto *find = new QPushButton(l10n.sessionAudioAutoAlign(), this);
        find->setObjectName(QStringLiteral("session-audio-track-auto-align"));
        find->setEnabled(bool(findAlignment));
        connect(find, &QPushButton::clicked, this, [this, findAlignment] {
            reject();
            if (findAlignment)
                findAlignment();
        });
        column->addWidget(find);
        m_revert = new QCheckBox(l10n.sessionAudioRevertToAutoSync(), this);
        m_revert->setObjectName(QStringLiteral("session-audio-track-revert"));
        m_revert->setToolTip(l10n.sessionAudioRevertToAutoSyncHint());
        m_revert->setVisible(sessionAudioTrackCanRevertToAutoSync(track));
        column->addWidget(m_revert);
    }

    auto *buttons = new QDialogButtonBox(this);
    auto *save = buttons->addButton(l10n.save(), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("session-audio-track-save"));
    auto *cancel = buttons->addButton(l10n.cancel(), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("session-audio-track-cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
}

SessionAudioTrackSettingsForm SessionAudioTrackSettingsDialog::form() const
{
    SessionAudioTrackSettingsForm form;
    form.label = m_name->text();
    form.gainDb = m_level->value();
    form.leftGainDb = m_left->value();
    form.rightGainDb = m_right->value();
    form.blendChannels = m_blend->isChecked();
    form.rumbleCut = m_rumble->isChecked();
    form.revertToAutoSync = m_revert && m_revert->isVisible() && m_revert->isChecked();
    return form;
}

void openSessionAudioTrackSettings(QWidget *context, SessionAudioController &controller, const QString &trackId,
                                   const AppLocalizations &l10n)
{
    const std::optional<SessionAudioTrack> track = trackOf(controller, trackId);
    if (!track)
        return;
    SessionAudioController *c = &controller;
    const AppLocalizations *text = &l10n;
    QPointer<QWidget> page = context;
    auto *dialog = new SessionAudioTrackSettingsDialog(*track, l10n, [c, trackId, text, page] {
        if (page)
            showSessionAudioAutoSyncDialog(page, *c, trackId, *text, true);
    }, context);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const SessionAudioTrack original = *track;
    QObject::connect(dialog, &QDialog::accepted, dialog, [c, dialog, original] {
        const SessionAudioTrack changed = sessionAudioTrackWithSettings(original, dialog->form());
        startDetached(c->update(changed));
    });
    dialog->open();
}

void showSessionAudioAutoSyncDialog(QWidget *page, SessionAudioController &controller, const QString &trackId,
                                    const AppLocalizations &l10n, bool runOnOpen)
{
    auto *dialog = new QDialog(page);
    dialog->setObjectName(QStringLiteral("session-audio-auto-sync"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(l10n.sessionAudioAlignmentSection());
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(hint(l10n.sessionAudioAlignmentHint(), dialog));
    auto *status = new QLabel(dialog);
    status->setObjectName(QStringLiteral("session-audio-auto-sync-status"));
    status->setTextFormat(Qt::PlainText);
    status->setWordWrap(true);
    column->addWidget(status);
    auto *buttons = new QDialogButtonBox(dialog);
    auto *find = buttons->addButton(l10n.sessionAudioAutoAlign(), QDialogButtonBox::ActionRole);
    find->setObjectName(QStringLiteral("session-audio-auto-sync-run"));
    auto *done = buttons->addButton(l10n.done(), QDialogButtonBox::AcceptRole);
    done->setObjectName(QStringLiteral("session-audio-auto-sync-done"));
    QObject::connect(done, &QPushButton::clicked, dialog, &QDialog::accept);
    column->addWidget(buttons);

    SessionAudioController *c = &controller;
    const AppLocalizations *text = &l10n;
    const auto run = [c, trackId, text, find, status, dialog] {
        find->setEnabled(false);
        status->setText(text->sessionAudioSyncing());
        status->setProperty("outcome", QStringLiteral("running"));
        startDetached([](SessionAudioController *c, QString trackId, const AppLocalizations *text,
                         QPointer<QDialog> dialog, QPointer<QLabel> status, QPointer<QPushButton> find) -> QCoro::Task<> {
            auto aligning = c->alignByRecordingClock(trackId);
            const bool aligned = co_await aligning;
            if (!dialog || !status || !find)
                co_return;
            status->setText(aligned ? text->videoSyncStatusEstimated() : text->sessionAudioError());
            status->setProperty("outcome", aligned ? QStringLiteral("aligned") : QStringLiteral("failed"));
            find->setEnabled(true);
        }(c, trackId, text, dialog, status, find));
    };
    QObject::connect(find, &QPushButton::clicked, dialog, run);
    dialog->open();
    if (runOnOpen)
        run();
}

} // namespace quintrel
