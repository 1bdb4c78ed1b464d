/*
 * Lets a member edit one audio track's settings and stores them on save.
 * openSessionAudioTrackSettings() copies the track from the controller, picks the actions that fit
 * its state and opens the dialog, whose widgets start from a form made of the track. On acceptance
 * the widgets are read into a new form, applied to the track as the controller holds it by then,
 * and passed to update(). Locating, balancing and loading the waveform run as detached coroutines,
 * which check after waiting that what they touch next still exists. The exact channel levels are
 * kept beside the rounded boxes until one is edited.
 */
#include "apps/desktop/features/session_video/presentation/session_audio_track_settings.h"

#include "quintrel_l10n/l10n/held_catalogue.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "quintrel_core/platform/native_file_panel_hang_guard.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtCore/QPointer>
#include <QtCore/QSignalBlocker>
#include <QtGui/QPainter>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHBoxLayout>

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
#include <memory>

namespace quintrel {

namespace {

constexpr double kLowestDb = -60.0;
constexpr double kHighestDb = 12.0;

// Brings a level into the range a track may store: 20 becomes 12 and -75 becomes -60. NaN and
// infinities are caught first and become 0 dB, because std::clamp would pass NaN through and turn
// an infinity into an extreme level.
double heldLevel(double db)
{
    return std::isfinite(db) ? std::clamp(db, kLowestDb, kHighestDb) : 0.0;
}

QDoubleSpinBox *levelBox(double db, const QString &key, QWidget *parent)
{
    auto *box = new QDoubleSpinBox(parent);
    box->setObjectName(key);
    // Range and decimals come before the value: a fresh QDoubleSpinBox accepts 0 to 99.99 and
    // would turn a negative level into 0. With one decimal the box also rounds what it holds, so
    // -3.27 reads back as -3.3.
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

// The track's loudness over its length, as bars; an empty strip until the envelope is in.
class SessionAudioWaveformStrip final : public QWidget {
public:
    explicit SessionAudioWaveformStrip(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("session-audio-track-waveform"));
        setMinimumSize(160, 36);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void setEnvelope(std::vector<float> levels)
    {
        m_levels = std::move(levels);
        update();
    }
    bool hasEnvelope() const { return !m_levels.empty(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QColor line = DesktopColors::of(DesktopColors::outlineVariant);
        p.fillRect(QRect(0, height() / 2, width(), 1), line);
        if (m_levels.empty())
            return;
        // One bar per pixel column: the loudest bin it covers, from -60 dB (nothing) to 0 dB.
        const QColor bar = DesktopColors::of(DesktopColors::primary);
        const int columns = std::max(1, width());
        // Each column covers a fractional share of the bins. With 1000 levels on 400 pixels the
        // share is 2.5, so column 0 reads bins 0 and 1 and column 1 reads bins 2 to 4. With 100
        // levels it is 0.25, and the from + 1 below makes four columns repeat each bin instead of
        // reading none.
        const double perColumn = double(m_levels.size()) / columns;
        for (int x = 0; x < columns; ++x) {
            const size_t from = size_t(x * perColumn);
            const size_t to = std::min(m_levels.size(), std::max(from + 1, size_t((x + 1) * perColumn)));
            float loudest = -100.0f;
            for (size_t i = from; i < to; ++i)
                loudest = std::max(loudest, m_levels[i]);
            // At 36 pixels high, a loudest bin of -30 dB gives 0.5, so 17 of 34 pixels, starting
            // at row 9. A level of -60 dB or below still draws one pixel.
            const double fraction = std::clamp((double(loudest) + 60.0) / 60.0, 0.0, 1.0);
            const int h = std::max(1, int(std::lround(fraction * (height() - 2))));
            p.fillRect(QRect(x, (height() - h) / 2, 1, h), bar);
        }
    }

private:
    std::vector<float> m_levels;
};

// Looks the track up afresh and returns a copy, which stays usable when the controller's list
// changes later; an id not in the list gives none.
std::optional<SessionAudioTrack> trackOf(const SessionAudioController &controller, const QString &trackId)
{
    for (const SessionAudioTrack &track : controller.tracks())
        if (track.id() == trackId)
            return track;
    return std::nullopt;
}

// The settings dialog's actions. The dialog can close while a file is picked or the channels are
// measured, and its actions' captures go with it: what these read after waiting is a parameter,
// kept in the coroutine's frame. The page, and the controller with it, can go too: the
// controller is read after a wait only while it is alive.
QCoro::Task<std::optional<QString>> locateTrackFile(SessionAudioController *c, std::shared_ptr<const bool> alive,
                                                    QString trackId, HeldCatalogue text, QPointer<QWidget> page,
                                                    SessionAudioFilePicker pickFile)
{
    auto picking = pickFile(page, text->sessionAudioLocate());
    const std::optional<QString> file = co_await picking;
    // A cancelled panel and a vanished controller give the same answer, none, which runLocate()
    // takes as nothing to report.
    if (!file || !*alive)
        co_return std::nullopt;
    auto locating = c->locate(trackId, *file);
    const bool located = co_await locating;
    if (!*alive)
        co_return std::nullopt;
    if (located)
        co_return QString();
    // Only differentFile has a text of its own; another failure, or none recorded, gets the
    // general error.
    const std::optional<SessionAudioFailure> failure = c->failure();
    co_return failure == SessionAudioFailure::differentFile ? text->sessionAudioDifferentFile()
                                                            : text->sessionAudioError();
}

QCoro::Task<SessionAudioAutoBalanceResult> autoBalanceTrack(SessionAudioController *c, std::shared_ptr<const bool> alive,
                                                            QString trackId)
{
    auto balancing = c->autoBalance(trackId);
    SessionAudioAutoBalanceResult result;
    result.outcome = co_await balancing;
    if (!*alive)
        co_return result;
    // The controller's call gives only an outcome, so the levels are read back from the stored
    // track. If the track is gone the gains keep their 0 dB defaults.
    if (const std::optional<SessionAudioTrack> balanced = trackOf(*c, trackId)) {
        result.leftGainDb = balanced->leftGainDb();
        result.rightGainDb = balanced->rightGainDb();
    }
    co_return result;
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
    // One checkbox stands for two per-channel flags and is on when either is set.
    // sessionAudioTrackWithSettings() writes them back only if the box changed, so a cut on one
    // channel alone survives an unrelated edit.
    form.rumbleCut = track.leftRumbleCut() || track.rightRumbleCut();
    return form;
}

bool sessionAudioTrackCanRevertToAutoSync(const SessionAudioTrack &track)
{
    // Both optionals are tested before they are dereferenced. With an automatic offset of 250000
    // and a current one of 300000 the answer is yes; with equal offsets it is yes only if the sync
    // source differs.
    return track.autoOffsetUs() && track.autoSyncSource()
        && (track.mapping().offsetUs != *track.autoOffsetUs() || track.syncSource() != track.autoSyncSource());
}

// Returns a changed track and stores nothing. The given track is also the baseline that decides
// what was edited, so the caller must pass it as it is stored now, not as it was when the form was
// filled.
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
    // The doubles are compared exactly: a stored -3.27 coming back as -3.3 would count as set by
    // hand and end the automatic state. form() therefore returns the unrounded pair while the
    // boxes are untouched.
    if (form.leftGainDb != before.leftGainDb || form.rightGainDb != before.rightGainDb)
        changes.channelLevelsAuto = false;
    if (form.rumbleCut != before.rumbleCut) {
        changes.leftRumbleCut = form.rumbleCut;
        changes.rightRumbleCut = form.rumbleCut;
    }
    // Checking the request against this track also makes the two dereferences valid. Offset and
    // source are set together because the check compares both.
    if (form.revertToAutoSync && sessionAudioTrackCanRevertToAutoSync(track)) {
        changes.mapping = AudioTimeMapping {*track.autoOffsetUs()};
        changes.syncSource = *track.autoSyncSource();
    }
    return track.copyWith(changes);
}

// Builds the controls from the track and from the actions given: without its action a control is
// left out and its pointer stays null, except the alignment button, which is only disabled. The
// caller reads form() after acceptance.
SessionAudioTrackSettingsDialog::SessionAudioTrackSettingsDialog(const SessionAudioTrack &track,
                                                                 const AppLocalizations &l10n,
                                                                 SessionAudioTrackSettingsActions actions, QWidget *parent)
    : QDialog(parent)
    , m_l10n(l10n)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("session-audio-track-settings"));
    setWindowTitle(l10n.sessionAudioTrackSettings());
    const SessionAudioTrackSettingsForm form = sessionAudioTrackSettingsForm(track);
    auto *column = new QVBoxLayout(this);

    // runLocate() uses both widgets made here and is reached only through this button, so it needs
    // no null checks.
    if (m_actions.locateFile) {
        m_missingRow = new QWidget(this);
        m_missingRow->setObjectName(QStringLiteral("session-audio-track-missing"));
        auto *row = new QHBoxLayout(m_missingRow);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(hint(l10n.sessionAudioMissing(), m_missingRow), 1);
        auto *locate = new QPushButton(l10n.sessionAudioLocate(), m_missingRow);
        locate->setObjectName(QStringLiteral("session-audio-track-locate"));
        connect(locate, &QPushButton::clicked, this, [this] { runLocate(); });
        row->addWidget(locate);
        column->addWidget(m_missingRow);
        m_locateFailure = hint(QString(), this);
        m_locateFailure->setObjectName(QStringLiteral("session-audio-track-locate-failure"));
        m_locateFailure->hide();
        column->addWidget(m_locateFailure);
    }
    if (m_actions.previewLimited) {
        QLabel *limited = hint(l10n.sessionAudioPreviewLimited(), this);
        limited->setObjectName(QStringLiteral("session-audio-track-preview-limited"));
        column->addWidget(limited);
    }

    auto *fields = new QFormLayout;
    m_name = new QLineEdit(form.label, this);
    m_name->setObjectName(QStringLiteral("session-audio-track-name"));
    fields->addRow(l10n.sessionAudioName(), m_name);
    m_level = levelBox(form.gainDb, QStringLiteral("session-audio-track-level"), this);
    fields->addRow(l10n.sessionAudioLevel(), m_level);
    column->addLayout(fields);
    if (m_actions.loadWaveform) {
        auto *strip = new SessionAudioWaveformStrip(this);
        strip->setAccessibleName(l10n.sessionAudioWaveform());
        m_waveform = strip;
        column->addWidget(strip);
        QPointer<SessionAudioWaveformStrip> shown(strip);
        // The lambda captures nothing and takes its inputs as parameters, since a coroutine keeps
        // its parameters in its frame while captures would die with the temporary closure. The
        // strip is watched through a QPointer because the dialog can close before the envelope
        // arrives.
        startDetached([](std::function<QCoro::Task<std::optional<RecordingLoudnessEnvelope>>()> load,
                         QPointer<SessionAudioWaveformStrip> shown) -> QCoro::Task<> {
            auto loading = load();
            std::optional<RecordingLoudnessEnvelope> envelope = co_await loading;
            if (!shown)
                co_return;
            if (envelope)
                shown->setEnvelope(std::move(envelope->levels));
            shown->setProperty("loaded", true);
        }(m_actions.loadWaveform, shown));
    }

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
    if (stereo && m_actions.autoBalance) {
        m_autoBalance = new QPushButton(l10n.sessionAudioAutoBalance(), this);
        m_autoBalance->setObjectName(QStringLiteral("session-audio-track-auto-balance"));
        connect(m_autoBalance, &QPushButton::clicked, this, [this] { runAutoBalance(); });
        column->addWidget(m_autoBalance, 0, Qt::AlignLeading);
    }
    m_balanceStatus = hint(QString(), this);
    m_balanceStatus->setObjectName(QStringLiteral("session-audio-track-auto-balance-status"));
    column->addWidget(m_balanceStatus);
    // Needs the boxes and the status label to exist. It also records the stored pair in
    // m_untouchedLevels, so saving without an edit gives back exactly those levels.
    showChannelLevels(form.leftGainDb, form.rightGainDb, stereo && track.channelLevelsAuto());
    // A level set by hand is no longer the one auto balance set.
    for (QDoubleSpinBox *box : {m_left, m_right}) {
        // One edit drops the exact pair for both channels, and form() then reads both boxes. Only
        // the balanced message is hidden; a silent or failed one stays.
        connect(box, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this] {
            m_untouchedLevels.reset();
            if (m_balanceStatus->property("state").toString() == u"balanced")
                m_balanceStatus->hide();
        });
    }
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
        find->setEnabled(bool(m_actions.findAlignment));
        connect(find, &QPushButton::clicked, this, [this] {
            // The action is copied out first, so nothing is read from the dialog once it has
            // closed. Closing with reject() drops unsaved edits before alignment begins.
            const std::function<void()> findAlignment = m_actions.findAlignment;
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

// Coroutines still waiting share this flag and test it before they touch the dialog through their
// raw pointer.
SessionAudioTrackSettingsDialog::~SessionAudioTrackSettingsDialog() { *m_alive = false; }

void SessionAudioTrackSettingsDialog::showChannelLevels(double leftDb, double rightDb, bool automatic)
{
    {
        // With signals on, setValue() would fire the valueChanged handler, which clears
        // m_untouchedLevels and hides the balanced message. The inner scope lifts the block as
        // soon as both boxes are set.
        const QSignalBlocker quietLeft(m_left);
        const QSignalBlocker quietRight(m_right);
        m_left->setValue(heldLevel(leftDb));
        m_right->setValue(heldLevel(rightDb));
    }
    // Kept as given, neither rounded nor clamped: for -3.27 the box shows -3.3 while form() still
    // answers -3.27. Clamping is left to sessionAudioTrackWithSettings().
    m_untouchedLevels = std::pair(leftDb, rightDb);
    m_balanceStatus->setText(automatic ? m_l10n->sessionAudioAutoBalanced() : QString());
    m_balanceStatus->setProperty("state", automatic ? QStringLiteral("balanced") : QString());
    m_balanceStatus->setVisible(automatic);
}

void SessionAudioTrackSettingsDialog::runLocate()
{
    // The row stays disabled until the answer comes, so a second click cannot open another panel.
    m_missingRow->setEnabled(false);
    startDetached([](SessionAudioTrackSettingsDialog *self, std::shared_ptr<bool> alive) -> QCoro::Task<> {
        auto locating = self->m_actions.locateFile();
        const std::optional<QString> failure = co_await locating;
        if (!*alive)
            co_return;
        self->m_missingRow->setEnabled(true);
        // With nothing to report the row is enabled again and an earlier failure message stays as
        // it was.
        if (!failure)
            co_return;
        self->m_locateFailure->setText(*failure);
        self->m_locateFailure->setVisible(!failure->isEmpty());
        // Bound: the file is here again.
        self->m_missingRow->setVisible(!failure->isEmpty());
    }(this, m_alive));
}

void SessionAudioTrackSettingsDialog::runAutoBalance()
{
    m_autoBalance->setEnabled(false);
    startDetached([](SessionAudioTrackSettingsDialog *self, std::shared_ptr<bool> alive) -> QCoro::Task<> {
        auto balancing = self->m_actions.autoBalance();
        const SessionAudioAutoBalanceResult result = co_await balancing;
        if (!*alive)
            co_return;
        self->m_autoBalance->setEnabled(true);
        switch (result.outcome) {
        case SessionAudioAutoBalanceOutcome::balanced:
            // The controller has stored these levels already, so they are recorded as untouched; a
            // later save finds them equal to the stored ones and keeps the automatic state.
            self->showChannelLevels(result.leftGainDb, result.rightGainDb, true);
            break;
        // Silent and failed change only the message; the boxes and any edits in them stay.
        case SessionAudioAutoBalanceOutcome::silent:
            self->m_balanceStatus->setText(self->m_l10n->sessionAudioAutoBalanceSilent());
            self->m_balanceStatus->setProperty("state", QStringLiteral("silent"));
            self->m_balanceStatus->show();
            break;
        case SessionAudioAutoBalanceOutcome::failed:
            self->m_balanceStatus->setText(self->m_l10n->sessionAudioError());
            self->m_balanceStatus->setProperty("state", QStringLiteral("failed"));
            self->m_balanceStatus->show();
            break;
        }
    }(this, m_alive));
}

SessionAudioTrackSettingsForm SessionAudioTrackSettingsDialog::form() const
{
    SessionAudioTrackSettingsForm form;
    form.label = m_name->text();
    form.gainDb = m_level->value();
    // While neither channel box was edited, the exact pair wins over the rounded display.
    form.leftGainDb = m_untouchedLevels ? m_untouchedLevels->first : m_left->value();
    form.rightGainDb = m_untouchedLevels ? m_untouchedLevels->second : m_right->value();
    form.blendChannels = m_blend->isChecked();
    form.rumbleCut = m_rumble->isChecked();
    form.revertToAutoSync = m_revert && m_revert->isVisible() && m_revert->isChecked();
    return form;
}

SessionAudioFilePicker systemSessionAudioFilePicker()
{
    return [](QWidget *parent, QString title) -> QCoro::Task<std::optional<QString>> {
        // If the parent is gone by the time the panel opens, the QPointer gives null and the panel
        // has no owner.
        QPointer<QWidget> owner = parent;
        std::function<QCoro::Task<std::optional<QString>>()> panel = [owner, title]() -> QCoro::Task<std::optional<QString>> {
            const QString file = QFileDialog::getOpenFileName(owner, title);
            co_return file.isEmpty() ? std::nullopt : std::optional<QString>(file);
        };
        auto opening = openNativeFilePanel<std::optional<QString>>(std::move(panel));
        co_return co_await std::move(opening);
    };
}

// Opens the dialog and returns without waiting for it; an unknown id opens nothing. The lambdas
// run later, so they hold copies and pointers instead of references to the parameters. The
// controller and the wake lock are plain pointers here and must last as long as the dialog can use
// them.
void openSessionAudioTrackSettings(QWidget *context, SessionAudioController &controller, const QString &trackId,
                                   const AppLocalizations &l10n, SessionAudioFilePicker pickFile, ScreenWakeLock *wakeLock)
{
    const std::optional<SessionAudioTrack> track = trackOf(controller, trackId);
    if (!track)
        return;
    SessionAudioController *c = &controller;
    HeldCatalogue text = l10n;
    QPointer<QWidget> page = context;
    SessionAudioTrackSettingsActions actions;
    actions.findAlignment = [c, trackId, text, page, wakeLock] {
        if (page)
            showSessionAudioAutoSyncDialog(page, *c, trackId, *text, true, wakeLock);
    };
    // Decided once, at opening. A missing file has nothing to measure, so auto balance is left
    // out, and with a picker given, locating takes the place of the waveform.
    const bool missing = controller.missing().contains(trackId);
    if (missing && pickFile) {
        // The controller's own token travels along, separate from the dialog's flag, because the
        // wait can outlast either of them.
        actions.locateFile = [c, alive = controller.aliveToken(), trackId, text, page, pickFile] {
            return locateTrackFile(c, alive, trackId, text, page, pickFile);
        };
    } else {
        actions.loadWaveform = [c, trackId] { return c->waveform(trackId); };
    }
    if (!missing && track->channels() >= 2) {
        actions.autoBalance = [c, alive = controller.aliveToken(), trackId] { return autoBalanceTrack(c, alive, trackId); };
    }
    actions.previewLimited = controller.isPreviewLimited();
    auto *dialog = new SessionAudioTrackSettingsDialog(*track, l10n, std::move(actions), context);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const SessionAudioTrack original = *track;
    // Only acceptance stores the form. Cancelling drops it, but levels stored by auto balance or a
    // file bound meanwhile remain, since the controller did that work itself.
    QObject::connect(dialog, &QDialog::accepted, dialog, [c, dialog, original] {
        // The dialog's own actions (auto balance, a located file) may have stored the track since.
        const SessionAudioTrack current = trackOf(*c, original.id()).value_or(original);
        // Say the dialog opened at 0 and 0 and auto balance stored -2.37 and 1.14: form() gives
        // that same pair, it matches current, and the levels stay automatic. Against the track
        // from opening they would differ and count as set by hand.
        const SessionAudioTrack changed = sessionAudioTrackWithSettings(current, dialog->form());
        startDetached(c->update(changed));
    });
    dialog->open();
}

} // namespace quintrel
