/*
 * Builds one form with two modes, chosen by whether the inputs carry a profile: without one, name
 * and username are open and a save sends everything; with one, those fields are locked and a save
 * sends the changed opt-ins. The widgets hold what the user entered, while the view model holds
 * the username check and the saving state. User edits and model changes lead to refresh(), which
 * recomputes notes, icons and buttons from both. Saving and signing out run as detached coroutines
 * that check a weak reference to m_alive before they touch the pane again after a wait.
 */
#include "apps/desktop/features/community/presentation/community_profile_pane.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_confirmation.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_spinner.h"

#include "quintrel_core/features/community/domain/community_profile_repository.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

namespace community_profile_pane_parts {

// Changes the text colour alone, through the label's own palette. The default is the quiet note
// colour, but callers also pass the error and primary colours, so it serves more than muted text.
void setMuted(QLabel *label, QRgb color = DesktopColors::onSurfaceVariant)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, DesktopColors::of(color));
    label->setPalette(p);
}


} // namespace community_profile_pane_parts

using namespace community_profile_pane_parts;

// The initialisers follow the member order: inputs and context are moved in first, because the
// model is built from m_inputs.repository and the wording from m_context.localization. Both
// pointers are dereferenced here and must not be null. Whether a profile was given settles the
// mode for the pane's whole life.
CommunityProfilePane::CommunityProfilePane(Inputs inputs, CommunityScreenContext context, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
    , m_context(std::move(context))
    , m_model(std::make_unique<CommunityProfileViewModel>(*m_inputs.repository))
    , m_wording(*m_context.localization, this)
{
    setObjectName(isEditing() ? QStringLiteral("community-profile-edit") : QStringLiteral("community-profile-setup"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    auto *holder = new QWidget;
    scroll->setWidget(holder);
    auto *centre = new QHBoxLayout(holder);
    centre->setContentsMargins(0, 8, 0, 8);
    auto *form = new QWidget(holder);
    form->setMaximumWidth(520);
    // At the start, up to 520 wide, the rest left blank. Not placed by an alignment: an aligned
    // form would take the height its texts need at some other width, and cut the wrapped notes.
    centre->addWidget(form, 1);
    // With factor 0 against the form's 1, this gets the width the form cannot use: in a holder 800
    // wide the form takes 520 and the blank 280; at 400 the form takes it all.
    centre->addStretch(0);
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *title = communityPlainLabel(QString(), form);
    m_wording.text(title, &AppLocalizations::communityProfileTitle);
    title->setFont(DesktopTheme::font(DesktopTextRole::titleLarge));
    column->addWidget(title);
    column->addSpacing(20);

    // Empty in setup, where the fields start blank and both opt-ins start ticked.
    const std::optional<CommunityProfile> &profile = m_inputs.profile;
    auto *displayNameLabel = communityPlainLabel(QString(), form);
    m_wording.text(displayNameLabel, &AppLocalizations::communityDisplayNameLabel);
    column->addWidget(displayNameLabel);
    m_displayName = new QLineEdit(profile ? profile->displayName : QString(), form);
    m_displayName->setObjectName(QStringLiteral("community-profile-display-name"));
    m_displayName->setEnabled(!isEditing());
    column->addWidget(m_displayName);
    m_displayNameNote = communityPlainLabel(QString(), form);
    m_displayNameNote->setObjectName(QStringLiteral("community-profile-display-name-note"));
    column->addWidget(m_displayNameNote);
    column->addSpacing(16);

    auto *usernameLabel = communityPlainLabel(QString(), form);
    m_wording.text(usernameLabel, &AppLocalizations::communityUsernameLabel);
    column->addWidget(usernameLabel);
    auto *usernameRow = new QHBoxLayout;
    auto *at = communityPlainLabel(QStringLiteral("@"), form);
    usernameRow->addWidget(at);
    m_username = new QLineEdit(profile ? profile->handleDisplay : QString(), form);
    m_username->setObjectName(QStringLiteral("community-profile-username"));
    m_username->setEnabled(!isEditing());
    m_username->setLayoutDirection(Qt::LeftToRight);
    usernameRow->addWidget(m_username, 1);
    m_usernameStatus = new QLabel(form);
    m_usernameStatus->setObjectName(QStringLiteral("community-profile-username-status"));
    // The same size as the spinner that replaces it during a check, so the input field keeps its
    // width when the two swap.
    m_usernameStatus->setFixedSize(20, 20);
    usernameRow->addWidget(m_usernameStatus);
    m_usernameChecking = new DesktopSpinner(18, 2, form);
    m_usernameChecking->setObjectName(QStringLiteral("community-profile-username-checking"));
    m_usernameChecking->setFixedSize(20, 20);
    m_usernameChecking->hide();
    usernameRow->addWidget(m_usernameChecking);
    column->addLayout(usernameRow);
    m_usernameNote = communityPlainLabel(QString(), form);
    m_usernameNote->setObjectName(QStringLiteral("community-profile-username-note"));
    column->addWidget(m_usernameNote);
    m_available = communityPlainLabel(QString(), form);
    m_wording.text(m_available, &AppLocalizations::communityUsernameAvailable);
    m_available->setObjectName(QStringLiteral("community-profile-username-available"));
    setMuted(m_available, DesktopColors::primary);
    // Its line is kept while hidden, so the button below stays under the pointer when the check answers.
    QSizePolicy availablePolicy = m_available->sizePolicy();
    // In edit the label is not shown at all, so no line is kept for it.
    availablePolicy.setRetainSizeWhenHidden(!isEditing());
    m_available->setSizePolicy(availablePolicy);
    column->addSpacing(8);
    column->addWidget(m_available);
    column->addSpacing(16);

    // Captures by reference, which works because it is called only while the constructor runs. The
    // words are registered with m_wording instead of being set once, so label and description
    // follow a language change.
    auto optIn = [&](const QString &key, CommunityWording::Words label, CommunityWording::Words description, bool value) {
        auto *box = new QCheckBox(form);
        m_wording.text(box, std::move(label));
        box->setObjectName(key);
        box->setChecked(value);
        column->addWidget(box);
        auto *note = communityPlainLabel(QString(), form);
        m_wording.text(note, std::move(description));
        note->setWordWrap(true);
        setMuted(note);
        column->addWidget(note);
        column->addSpacing(8);
        return box;
    };
    m_leaderboard = optIn(QStringLiteral("community-profile-leaderboard-opt-in"), &AppLocalizations::communityLeaderboardOptInLabel,
        &AppLocalizations::communityLeaderboardOptInDescription, profile ? profile->leaderboardOptIn : true);
    m_activity = optIn(QStringLiteral("community-profile-activity-opt-in"), &AppLocalizations::communityActivityFeedOptInLabel,
        &AppLocalizations::communityActivityFeedOptInDescription, profile ? profile->activityFeedOptIn : true);
    column->addSpacing(16);

    auto *buttons = new QHBoxLayout;
    m_save = new QPushButton(form);
    m_save->setObjectName(QStringLiteral("community-profile-save"));
    setDesktopButtonVariant(m_save, "filled");
    auto *savingLine = new QHBoxLayout(m_save);
    savingLine->setContentsMargins(0, 0, 0, 0);
    m_saving = new DesktopSpinner(16, 2, m_save);
    m_saving->setObjectName(QStringLiteral("community-profile-saving"));
    m_saving->setFixedSize(18, 18);
    m_saving->hide();
    savingLine->addWidget(m_saving, 0, Qt::AlignCenter);
    buttons->addWidget(m_save);
    // Without a callback no button is made and m_signOut stays null, which refresh() checks for.
    if (m_inputs.onSignOut) {
        buttons->addSpacing(12);
        m_signOut = new QPushButton(form);
        m_wording.text(m_signOut, &AppLocalizations::signOut);
        m_signOut->setObjectName(QStringLiteral("community-profile-sign-out"));
        buttons->addWidget(m_signOut);
        connect(m_signOut, &QPushButton::clicked, this, [this] { startDetached(abandonSetup()); });
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addStretch(1);

    connect(m_displayName, &QLineEdit::returnPressed, m_username, [this] { m_username->setFocus(Qt::TabFocusReason); });
    // textEdited fires for typing but not for setText(), so m_touched records a real edit by the
    // user.
    connect(m_displayName, &QLineEdit::textEdited, this, [this] {
        m_touched = true;
        refresh();
    });
    // Nothing waits for the result here: the model listener below runs refresh(), which reads the
    // status from the model.
    connect(m_username, &QLineEdit::textEdited, this, [this](const QString &text) { startDetached(m_model->checkHandle(text)); });
    connect(m_save, &QPushButton::clicked, this, [this] { startDetached(save()); });
    m_listening = m_model->addListener([this] { refresh(); });
    // refresh() sets the notes and the save label itself, outside text(), so it must run again
    // when the language changes. Registering it does not call it, hence the direct call that
    // follows, made once the widgets it uses exist.
    m_wording.onChange([this] { refresh(); });
    refresh();
}

CommunityProfilePane::~CommunityProfilePane()
{
    // Comes first, so that a suspended save() or abandonSetup() finds its weak reference expired
    // and returns. The listener is then cancelled before the model is disposed, so disposal cannot
    // reach refresh() through it.
    m_alive.reset();
    m_listening.cancel();
    m_model->dispose();
}

// Replaces the baseline that save() compares the switches with, without moving the switches. A
// successful edit leaves the baseline as it was, so newer values come in here. In setup the call
// does nothing: storing a profile would flip isEditing() on a form laid out for setup.
void CommunityProfilePane::setProfile(const CommunityProfile &profile)
{
    if (isEditing())
        m_inputs.profile = profile;
}

// Sets the button state and also guards save(), so both follow one rule. Setup needs a name that
// is more than spaces and a username found available; the unknown, checking, taken and invalid
// states all block it.
bool CommunityProfilePane::canSave() const
{
    if (m_model->isSaving())
        return false;
    if (isEditing())
        return true;
    return !m_displayName->text().trimmed().isEmpty() && m_model->handleStatus() == HandleStatus::available;
}

// Derives the display afresh from the mode, the fields and the model, so callers need not say what
// changed.
void CommunityProfilePane::refresh()
{
    const AppLocalizations &l10n = m_context.localization->l10n();
    const bool setup = !isEditing();
    const HandleStatus status = m_model->handleStatus();
    // A blank name counts as an error only after typing: a fresh form shows the hint, while
    // entering "A" and deleting it shows the error.
    const bool nameMissing = setup && m_touched && m_displayName->text().trimmed().isEmpty();
    m_displayNameNote->setText(nameMissing ? l10n.communityDisplayNameRequired()
                                           : (setup ? l10n.communityDisplayNameHint() : l10n.communityProfileLockedFieldHint()));
    setMuted(m_displayNameNote, nameMissing ? DesktopColors::error : DesktopColors::onSurfaceVariant);
    QString usernameNote = setup ? l10n.communityUsernameHint() : l10n.communityProfileLockedFieldHint();
    bool usernameError = false;
    if (setup && status == HandleStatus::invalid) {
        usernameNote = l10n.communityUsernameInvalid();
        usernameError = true;
    } else if (setup && status == HandleStatus::taken) {
        usernameNote = l10n.communityUsernameTaken();
        usernameError = true;
    }
    m_usernameNote->setText(usernameNote);
    setMuted(m_usernameNote, usernameError ? DesktopColors::error : DesktopColors::onSurfaceVariant);
    QString icon;
    QRgb color = DesktopColors::onSurfaceVariant;
    if (setup) {
        switch (status) {
        case HandleStatus::checking: break;
        case HandleStatus::available: icon = QStringLiteral("check_circle"), color = DesktopColors::primary; break;
        case HandleStatus::taken:
        case HandleStatus::invalid: icon = QStringLiteral("error_outline"), color = DesktopColors::error; break;
        case HandleStatus::unknown: break;
        }
    }
    const bool checking = setup && status == HandleStatus::checking;
    m_usernameChecking->setVisible(checking);
    m_usernameStatus->setVisible(!checking);
    m_usernameStatus->setProperty("statusIcon", icon);
    m_usernameStatus->setPixmap(icon.isEmpty() ? QPixmap() : desktopIconPixmap(icon, DesktopColors::of(color), 18));
    m_available->setVisible(setup && status == HandleStatus::available);
    m_save->setEnabled(canSave());
    // While saving the label gives way to the spinner; the button keeps the label's width.
    const bool saving = m_model->isSaving();
    if (!saving)
        m_save->setText(l10n.communityProfileSaveButton());
    // Must run before the text is cleared, while the width still comes from the label: a button
    // 120 wide then keeps at least 120 around the spinner. Setting 0 afterwards lets the label
    // decide again.
    m_save->setMinimumWidth(saving ? m_save->width() : 0);
    if (saving)
        m_save->setText(QString());
    m_saving->setVisible(saving);
    if (m_signOut)
        m_signOut->setEnabled(!m_model->isSaving());
}

// Setup sends all four values and passes the stored profile to onSaved. Edit sends the differences
// and, if that fails, reads the profile again and puts the switches back.
QCoro::Task<> CommunityProfilePane::save()
{
    if (!canSave())
        co_return;
    // Lives in the coroutine frame, so it can still be read after the pane is destroyed, which
    // m_alive itself cannot.
    std::weak_ptr<bool> alive = m_alive;
    const AppLocalizations &l10n = m_context.localization->l10n();
    if (!isEditing()) {
        auto saving = m_model->save(m_activity->isChecked(), m_displayName->text(), m_username->text(), m_leaderboard->isChecked());
        const std::optional<CommunityProfile> saved = co_await std::move(saving);
        if (alive.expired())
            co_return;
        if (saved) {
            m_context.say(l10n.communityProfileSavedMessage());
            if (m_inputs.onSaved)
                m_inputs.onSaved(*saved);
        } else if (m_model->saveFailed()) {
            // Needs a failure reported by the model; an empty result without one ends with no
            // message.
            m_context.say(l10n.communityProfileSaveError());
        }
        co_return;
    }
    // A copy, because setProfile() can replace m_inputs.profile during the waits below.
    const CommunityProfile stored = *m_inputs.profile;
    const bool leaderboard = m_leaderboard->isChecked();
    const bool activity = m_activity->isChecked();
    // An unchanged switch is sent as nullopt. If activity is stored on and leaderboard off, and
    // both boxes are now ticked, the call gets nullopt and true.
    auto saving = m_model->saveOptIns(activity != stored.activityFeedOptIn ? std::optional<bool>(activity) : std::nullopt,
        leaderboard != stored.leaderboardOptIn ? std::optional<bool>(leaderboard) : std::nullopt);
    const bool saved = co_await std::move(saving);
    if (alive.expired())
        co_return;
    if (saved) {
        m_context.say(l10n.communityProfileSavedMessage());
        co_return;
    }
    if (!m_model->saveFailed())
        co_return;
    // Show what the store still holds rather than switches that look saved.
    std::optional<CommunityProfile> current;
    // An error from this read is swallowed, as the failed save is reported either way.
    try {
        auto reading = m_inputs.repository->loadMyProfile();
        current = co_await std::move(reading);
    } catch (...) {
    }
    if (alive.expired())
        co_return;
    // Falls back to the values copied before the save when the read threw or found no profile.
    const CommunityProfile shown = current ? *current : stored;
    // The baseline moves together with the switches, so the next save compares with what is shown.
    m_inputs.profile = shown;
    m_leaderboard->setChecked(shown.leaderboardOptIn);
    m_activity->setChecked(shown.activityFeedOptIn);
    m_context.say(l10n.communityProfileSaveError());
}

// Asks first and signs out only on a yes. A supplied confirm callback answers directly, so the
// alive check is needed just on the dialog path, which waits.
QCoro::Task<> CommunityProfilePane::abandonSetup()
{
    const AppLocalizations &l10n = m_context.localization->l10n();
    bool yes = false;
    if (m_inputs.confirm) {
        yes = m_inputs.confirm(this, l10n.communityProfileAbandonTitle(), l10n.communityProfileAbandonBody());
    } else {
        std::weak_ptr<bool> alive = m_alive;
        yes = co_await askDesktopConfirmation(this,
            {l10n.communityProfileAbandonTitle(), l10n.communityProfileAbandonBody(), l10n.signOut(), l10n.cancel()},
            QStringLiteral("community-profile-abandon"));
        if (alive.expired())
            co_return;
    }
    if (!yes || !m_inputs.onSignOut)
        co_return;
    // The copy lives in the coroutine frame, so the callable survives even if the pane and its
    // m_inputs are destroyed while it runs.
    auto signOut = m_inputs.onSignOut;
    co_await signOut();
}

} // namespace quintrel
