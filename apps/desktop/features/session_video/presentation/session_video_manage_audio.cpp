/*
 * Builds the sound controls of the manage panel: mute toggles, sync badges, rows for separate
 * recordings, and the panel that gathers suggestions, notices and progress. Data goes one way: a
 * SessionVideoManageAudio model comes in, widgets are made from it, and clicks leave through
 * callbacks copied out of that model. The free functions stand apart from the panel so that the
 * clip rows can use the same toggle and badge. Nothing here changes the model, so a click shows
 * its lasting effect once the caller passes in a new one.
 */
#include "apps/desktop/features/session_video/presentation/session_video_manage_audio.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_ui/features/session/presentation/session_video_clip_selector.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace quintrel {

namespace {

// Plain text keeps a track name with angle brackets or tags from being read as markup. Wrapping is
// on by default; the callers that need a single line, such as a row's name or the percentage, turn
// it off afterwards.
QLabel *audioLabel(const QString &text, QWidget *parent, QRgb colour = DesktopColors::onSurface)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, DesktopColors::of(colour));
    label->setPalette(palette);
    return label;
}

} // namespace

// A badge is built for one status and has no update path. A caller whose status changed makes a
// new one and puts it in the old one's place.
QWidget *createSessionVideoSyncBadge(
    SessionVideoClipSyncStatus status, bool offsetUnverified, const AppLocalizations &l10n, QWidget *parent)
{
    // These are matched to the struct's fields by position, so their order must follow its
    // declaration.
    const SessionVideoClipSelectorColours colours {DesktopColors::of(DesktopColors::primary),
        DesktopColors::of(DesktopColors::outlineVariant), DesktopColors::of(DesktopColors::onSurfaceVariant),
        DesktopColors::of(DesktopColors::tertiary), DesktopColors::of(DesktopColors::error)};
    SessionVideoClipStatusStyle style = sessionVideoClipStatusStyle(status, colours, l10n, offsetUnverified);
    // Only the wording is replaced. Tone and colour stay as the shared style gave them, so the
    // "status" property is the same with either text.
    if (status == SessionVideoClipSyncStatus::autoMeasured)
        style.text = l10n.videoClipAutoSynced();
    // Indexed by the status's integer value, so the five names must stay in the enum's order. A
    // status added to the enum needs its icon here at the same position, or the lookup reads the
    // wrong entry or runs past the end.
    static const char *const icons[] = {"auto_awesome", "tune", "schedule", "check_circle_outline", "link_off"};
    // The question mark belongs to unsynced clips alone. With another status the flag leaves the
    // icon as it is, though the style call above still receives it.
    const bool unverified = status == SessionVideoClipSyncStatus::unsynced && offsetUnverified;
    const QString iconName = unverified ? QStringLiteral("help_outline") : QString::fromLatin1(icons[int(status)]);
    auto *badge = new QWidget(parent);
    badge->setObjectName(QStringLiteral("session-video-clip-sync"));
    badge->setProperty("status", style.tone);
    auto *line = new QHBoxLayout(badge);
    line->setContentsMargins(0, 0, 0, 0);
    auto *icon = new QLabel(badge);
    icon->setPixmap(desktopIcon(iconName, style.colour, 16).pixmap(16, 16));
    line->addWidget(icon);
    QLabel *text = new QLabel(style.text, badge);
    text->setTextFormat(Qt::PlainText);
    text->setObjectName(QStringLiteral("session-video-clip-sync-text"));
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, style.colour);
    text->setPalette(palette);
    // The stretch gives the text the width left beside the icon, which matters in the table, where
    // the badge is fixed to its column.
    line->addWidget(text, 1);
    return badge;
}

QString sessionAudioCoverageRangeLabel(const SessionAudioCoverageRange &range)
{
    using std::chrono::milliseconds;
    return formatSessionDuration(milliseconds(range.startMs)) + QChar(0x2013)
        + formatSessionDuration(milliseconds(range.endMs));
}

QString sessionAudioSilentStretches(const QList<SessionAudioCoverageRange> &silent)
{
    // Five stretches give three ranges and the ellipsis, joined as "a, b, c, …"; exactly three
    // give no ellipsis. An empty list gives an empty string, and setAudio shows no notice in that
    // case.
    QStringList items;
    for (qsizetype i = 0; i < std::min<qsizetype>(3, silent.size()); ++i)
        items.append(sessionAudioCoverageRangeLabel(silent[i]));
    if (silent.size() > 3)
        items.append(QString(QChar(0x2026)));
    return items.join(QStringLiteral(", "));
}

std::optional<int> sessionAudioActivityPercent(double progress)
{
    // Written as a negated comparison so that NaN lands here together with zero and negative
    // values; NaN must not reach lround below.
    if (!(progress > 0))
        return std::nullopt;
    // 0.426 gives 43 and 1.7 is held to 100. A tiny start such as 0.004 rounds to 0, which is
    // still a value: the bar then stands at 0 instead of running as indeterminate.
    return int(std::lround(std::clamp(progress, 0.0, 1.0) * 100.0));
}

void showSessionAudibleToggle(QToolButton *button, bool audible, bool enabled, const AppLocalizations &l10n)
{
    button->setToolTip(audible ? l10n.sessionTrackMute() : l10n.sessionTrackUnmute());
    button->setIcon(audible ? desktopIcon(QStringLiteral("volume_up"), DesktopColors::of(DesktopColors::onSurface), 20)
                            : desktopIcon(QStringLiteral("volume_off"), DesktopColors::of(DesktopColors::onSurfaceVariant), 20));
    // Setting the state from code does not emit clicked, so refreshing a toggle from the model
    // cannot send a change back to the model.
    button->setChecked(audible);
    button->setEnabled(enabled);
}

// The click reports the opposite of the state given here, not the button's own check mark. That
// state is fixed in the handler: showSessionAudibleToggle changes the look but not what the next
// click sends, so whoever keeps the button must also replace its handler.
QToolButton *createSessionAudibleToggle(const QString &keySuffix, bool audible, bool enabled,
                                        std::function<void(bool)> change, const AppLocalizations &l10n, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("session-track-audible-") + keySuffix);
    button->setCheckable(true);
    showSessionAudibleToggle(button, audible, enabled, l10n);
    button->setMinimumSize(48, 48);
    // An empty callback is allowed and makes the click do nothing. The clip rows rely on this:
    // they create the toggle without one and connect their own handler later.
    QObject::connect(button, &QToolButton::clicked, button, [change = std::move(change), audible] {
        if (change)
            change(!audible);
    });
    return button;
}

SessionVideoManageAudioPanel::SessionVideoManageAudioPanel(const AppLocalizations &l10n, QWidget *parent)
    : QWidget(parent), m_l10n(l10n)
{
    setObjectName(QStringLiteral("session-video-manage-audio"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
}

// Each item in the column holds a widget, never an inner layout, so handling item->widget() is
// enough to empty it. takeAt returns null once the column is empty, which ends the loop.
void SessionVideoManageAudioPanel::clear()
{
    while (QLayoutItem *item = m_column->takeAt(0)) {
        // A row's own button may be what asked for this rebuild: it goes after its click.
        if (QWidget *widget = item->widget()) {
            widget->hide();
            // Leaving the parent at once means a lookup by object name finds the new widgets and
            // not these, which live on until the event loop deletes them.
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt hands the item over to the caller. Deleting it frees only the layout's wrapper,
        // not the widget it pointed to.
        delete item;
    }
}

void SessionVideoManageAudioPanel::setAudio(const SessionVideoManageAudio &audio, bool enabled, bool withRows)
{
    clear();
    // Work in progress blocks the suggestions and the import as a disabled panel does. The rows
    // get plain enabled instead, because createSessionAudioRow looks at busy itself.
    const bool actionable = enabled && !audio.busy;
    for (const SessionVideoManageAudioSuggestion &suggestion : audio.suggestions)
        m_column->addWidget(suggestionCard(suggestion, audio, actionable));
    // Suggestions, then what runs, then what failed, then the silent stretches.
    if (audio.activity && !audio.syncingTrack)
        m_column->addWidget(activityLine(audio));
    // A different file has its own message; the other failures share the general one.
    if (audio.failure) {
        auto *failure = audioLabel(audio.failure == SessionAudioFailure::differentFile ? m_l10n->sessionAudioDifferentFile()
                                                                                      : m_l10n->sessionAudioError(),
                                   this, DesktopColors::error);
        failure->setObjectName(QStringLiteral("session-video-manage-audio-error"));
        m_column->addWidget(failure);
    }
    if (audio.coverage && !audio.coverage->silent.isEmpty()) {
        auto *notice = new QWidget(this);
        notice->setObjectName(QStringLiteral("session-video-manage-audio-coverage"));
        auto *row = new QHBoxLayout(notice);
        row->setContentsMargins(0, 0, 0, 0);
        auto *icon = new QLabel(notice);
        icon->setPixmap(desktopIcon(QStringLiteral("volume_off"), DesktopColors::of(DesktopColors::tertiary), 18).pixmap(18, 18));
        row->addWidget(icon);
        row->addWidget(audioLabel(m_l10n->sessionAudioCoverageSilent(sessionAudioSilentStretches(audio.coverage->silent)),
                                  notice),
                       1);
        m_column->addWidget(notice);
    }
    // The callback's presence decides whether there is an import button at all. That is why the
    // handler below can call its copy without testing it.
    if (audio.importAudio) {
        auto *import = new QPushButton(desktopIcon(QStringLiteral("library_music"),
                                                   DesktopColors::of(DesktopColors::primary), 18),
                                       m_l10n->sessionAudioImport(), this);
        import->setObjectName(QStringLiteral("session-video-manage-audio-import"));
        setDesktopButtonVariant(import, "tonal");
        import->setEnabled(actionable);
        connect(import, &QPushButton::clicked, this, [run = audio.importAudio] { run(); });
        m_column->addWidget(import, 0, Qt::AlignLeading);
    }
    if (!withRows)
        return;
    // Reached only when the caller wants the rows here. They take the list form, which returns
    // before it reads the slot count, so the value passed for it has no effect on them.
    for (const SessionAudioTrack &track : audio.recordings)
        m_column->addWidget(createSessionAudioRow(track, audio, enabled, SessionVideoManageLayout::list,
                                                  sessionVideoManageActionSlots(true), m_l10n, this));
}

// The buttons hold copies of the suggestion and of the callbacks, so they do not depend on the
// model passed to setAudio staying alive. The card is the context of both connections, which
// therefore end with it.
QWidget *SessionVideoManageAudioPanel::suggestionCard(const SessionVideoManageAudioSuggestion &suggestion,
                                                      const SessionVideoManageAudio &audio, bool enabled)
{
    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("session-audio-suggestion-") + suggestion.id);
    card->setFrameShape(QFrame::StyledPanel);
    auto *row = new QHBoxLayout(card);
    auto *icon = new QLabel(card);
    icon->setPixmap(desktopIcon(QStringLiteral("graphic_eq"), DesktopColors::of(DesktopColors::primary), 20).pixmap(20, 20));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->addWidget(audioLabel(m_l10n->sessionAudioSuggestionTitle(), card));
    texts->addWidget(audioLabel(m_l10n->sessionAudioSuggestionBody(firstStrongIsolated(suggestion.label)), card,
                                DesktopColors::onSurfaceVariant));
    auto *buttons = new QHBoxLayout;
    auto *add = new QPushButton(m_l10n->sessionAudioSuggestionAdd(), card);
    add->setObjectName(QStringLiteral("session-audio-suggestion-add"));
    setDesktopButtonVariant(add, "tonal");
    add->setEnabled(enabled);
    auto *dismiss = new QPushButton(m_l10n->sessionAudioSuggestionDismiss(), card);
    dismiss->setObjectName(QStringLiteral("session-audio-suggestion-dismiss"));
    setDesktopButtonVariant(dismiss, "");
    dismiss->setEnabled(enabled);
    connect(add, &QPushButton::clicked, card, [accept = audio.acceptSuggestion, suggestion] {
        // A missing callback leaves the button visible but without effect.
        if (accept)
            accept(suggestion);
    });
    connect(dismiss, &QPushButton::clicked, card, [drop = audio.dismissSuggestion, suggestion] {
        if (drop)
            drop(suggestion);
    });
    buttons->addWidget(add);
    buttons->addWidget(dismiss);
    buttons->addStretch(1);
    texts->addLayout(buttons);
    row->addLayout(texts, 1);
    return card;
}

// Importing has its own text; another activity is shown as preparing. The bar and the percentage
// come from the same number, so they cannot disagree.
QWidget *SessionVideoManageAudioPanel::activityLine(const SessionVideoManageAudio &audio)
{
    auto *line = new QWidget(this);
    line->setObjectName(QStringLiteral("session-video-manage-audio-activity"));
    auto *column = new QVBoxLayout(line);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(audioLabel(audio.activity == SessionAudioActivity::importing ? m_l10n->sessionAudioImporting()
                                                                                   : m_l10n->sessionAudioPreparing(),
                                 line));
    auto *row = new QHBoxLayout;
    auto *bar = new QProgressBar(line);
    bar->setObjectName(QStringLiteral("session-video-manage-audio-progress"));
    // The percentage has a label of its own beside the bar, so the bar's built-in text would show
    // it twice.
    bar->setTextVisible(false);
    const std::optional<int> percent = sessionAudioActivityPercent(audio.progress);
    if (percent) {
        bar->setRange(0, 100);
        bar->setValue(*percent);
    } else {
        bar->setRange(0, 0); // indeterminate
    }
    row->addWidget(bar, 1);
    // This asks whether there is a value, not whether it is above zero: a known 0 still shows
    // "0%", while unknown progress shows no number next to the indeterminate bar.
    if (percent) {
        auto *value = audioLabel(QString::number(*percent) + QLatin1Char('%'), line, DesktopColors::onSurfaceVariant);
        value->setObjectName(QStringLiteral("session-video-manage-audio-percent"));
        value->setWordWrap(false);
        row->addWidget(value);
    }
    column->addLayout(row);
    return line;
}

// Builds the name, status and coverage block first, since both forms share it, then branches: the
// list adds the three buttons and returns, the table puts them in fixed-width cells. The row keeps
// copies of the track and callbacks and is never updated in place, so a changed recording needs a
// new row.
QWidget *createSessionAudioRow(const SessionAudioTrack &track, const SessionVideoManageAudio &audio, bool enabled,
                               SessionVideoManageLayout layout, int actionSlots, const AppLocalizations &l10n,
                               QWidget *parent)
{
    const QString id = track.id();
    const bool missing = audio.missing.contains(id);
    const bool syncing = audio.syncingTrack == id;
    const bool locked = !enabled || audio.busy;
    // Without coverage data nothing is known about gaps, so the recording is not called partial.
    const bool partial = audio.coverage && !audio.coverage->coversWholeVideo(id);
    const bool table = layout == SessionVideoManageLayout::table;

    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("session-track-audio-") + id);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto *icon = new QLabel(row);
    icon->setPixmap(desktopIcon(QStringLiteral("graphic_eq"), DesktopColors::of(DesktopColors::onSurfaceVariant), 20).pixmap(20, 20));
    line->addWidget(icon);
    auto *name = new QVBoxLayout;
    auto *label = audioLabel(track.label(), row);
    label->setWordWrap(false);
    name->addWidget(label);
    // Made in each case because the table always gives it a column. In the list it enters the
    // layout only when no status text takes its place.
    QWidget *badge = createSessionVideoSyncBadge(sessionAudioSyncStatus(track), false, l10n, row);
    badge->setObjectName(QStringLiteral("session-track-sync-") + id);
    if (missing || syncing) {
        // Syncing wins when both hold: a missing recording being synced shows the syncing text in
        // the muted colour, not the error.
        auto *status = audioLabel(syncing ? l10n.sessionAudioSyncing() : l10n.sessionAudioMissing(), row,
                                  syncing ? DesktopColors::onSurfaceVariant : DesktopColors::error);
        status->setObjectName(QStringLiteral("session-track-status-") + id);
        name->addWidget(status);
    } else if (!table) {
        name->addWidget(badge);
    }
    // A partial recording with no range on record covers nothing of the video and gets the error
    // text; one with a range shows that range. A missing file already has its own message, so
    // coverage is left out.
    if (partial && !missing) {
        const std::optional<SessionAudioCoverageRange> covered = audio.coverage->partialRecordings.value(id);
        auto *coverage = covered ? audioLabel(l10n.sessionAudioCoverageRange(sessionAudioCoverageRangeLabel(*covered)), row,
                                              DesktopColors::onSurfaceVariant)
                                 : audioLabel(l10n.sessionAudioCoverageNone(), row, DesktopColors::error);
        coverage->setObjectName(QStringLiteral("session-track-coverage-") + id);
        name->addWidget(coverage);
    }
    line->addLayout(name, 1);
    // Muting needs the file as well as an unlocked panel. Settings and removal below depend on the
    // lock alone, so a recording whose file is missing can still be removed.
    QToolButton *toggle = createSessionAudibleToggle(
        id, track.enabled(), !locked && !missing,
        [set = audio.setTrackEnabled, track](bool value) {
            if (set)
                set(track, value);
        },
        l10n, row);
    auto *settings = makeDesktopIconButton(QStringLiteral("session-track-settings-") + id, QStringLiteral("tune"),
                                           l10n.sessionAudioTrackSettings(), row);
    settings->setEnabled(!locked);
    QObject::connect(settings, &QToolButton::clicked, row, [open = audio.openTrackSettings, track] {
        if (open)
            open(track);
    });
    auto *remove = makeDesktopIconButton(QStringLiteral("session-track-delete-") + id, QStringLiteral("delete_outline"),
                                         l10n.sessionAudioRemove(), row);
    remove->setEnabled(!locked);
    QObject::connect(remove, &QToolButton::clicked, row, [drop = audio.removeTrack, track] {
        if (drop)
            drop(track);
    });
    if (!table) {
        // With a status text in its place the badge belongs to no layout, and left visible it
        // would lie over the start of the row.
        badge->setVisible(!missing && !syncing);
        for (QToolButton *button : {toggle, settings, remove}) {
            button->setMinimumSize(48, 48);
            line->addWidget(button);
        }
        return row;
    }
    // The table's columns: audio, sync, storage and role (empty here), actions.
    using C = SessionVideoManageColumns;
    // Replaces the 48 pixel minimum the toggle was created with, so that it fits the table's rows.
    toggle->setFixedSize(32, 32);
    auto *audioCell = new QWidget(row);
    audioCell->setFixedWidth(C::audio);
    auto *audioLine = new QHBoxLayout(audioCell);
    audioLine->setContentsMargins(0, 0, 0, 0);
    audioLine->addWidget(toggle, 0, Qt::AlignCenter);
    line->addWidget(audioCell);
    badge->setFixedWidth(C::sync);
    line->addWidget(badge);
    line->addSpacing(C::storage + C::role);
    auto *actions = new QWidget(row);
    // The width follows the slot count, not the two buttons used here. Together with the stretch
    // in front it lines them up with the trailing buttons of the clip rows.
    actions->setFixedWidth(sessionVideoManageActionsWidth(actionSlots));
    auto *actionLine = new QHBoxLayout(actions);
    actionLine->setContentsMargins(0, 0, 0, 0);
    actionLine->addStretch(1);
    for (QToolButton *button : {settings, remove}) {
        button->setFixedSize(32, 32);
        actionLine->addWidget(button);
    }
    line->addWidget(actions);
    return row;
}

} // namespace quintrel
