/*
 * Lets the user pick laps for a comparison from two panes: sessions, shortcuts and friends in one,
 * the laps of the chosen session in the other. The members hold the whole state: the loaded lists,
 * the chosen session and friend, the optimal-lap offers and the keys of laps being added or
 * failed. Click handlers and coroutines change that state and then call rebuild(), which replaces
 * the rows of both panes and puts the keyboard back near where it was. A row can be picked only
 * while its spec carries an onTap handler. Picking a lap runs through addComparison() to runAdd(),
 * which awaits the onAdd callback and records the outcome.
 */
#include "apps/desktop/features/lap_analysis/presentation/add_comparison_lap_dialog.h"

#include "apps/desktop/features/lap_analysis/presentation/desktop_lap_analysis_page_parts.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_dialog_size.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_spinner.h"

#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"
#include "quintrel_ui/platform/focus_keeper.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace quintrel {

namespace {

AppLogger &addLapLog() { return AppLog::of(QStringLiteral("desktop.lap_analysis")); }

// Empties the layout; its widgets are the caller's to hide and delete.
void takeAddLapWidgets(QLayout *layout, QList<QWidget *> &taken)
{
    // takeAt(0) hands over the first item until it returns null, so the layout itself survives,
    // empty and ready to be filled again.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget())
            taken << w;
        else if (QLayout *child = item->layout())
            takeAddLapWidgets(child, taken);
        // Deleting a widget's item leaves the widget alone. For a nested layout the item is the
        // layout itself, so it goes here, after the recursion has emptied it.
        delete item;
    }
}

// The pane's controls the keyboard reaches, in order down the pane, those that cannot be used
// now included: its rows and a message's retry button.
QList<QWidget *> addLapPaneControls(const QWidget &pane)
{
    // Walks the layout rather than the pane's children. During a rebuild the old rows are still
    // children of the pane but no longer in its layout, so only the new rows are found.
    QList<QWidget *> controls;
    const QLayout *layout = pane.layout();
    for (int i = 0; layout && i < layout->count(); ++i) {
        QWidget *w = layout->itemAt(i)->widget();
        // A stretch at the end of the pane is a layout item without a widget.
        if (!w)
            continue;
        // A row takes the focus itself and counts as one control. Headers and message boxes do
        // not, so their child buttons are searched instead, which finds the retry button. The
        // focus policy does not depend on the enabled state, which is why disabled rows are listed
        // too and keep their place in the order.
        if (w->focusPolicy() & Qt::TabFocus) {
            controls << w;
            continue;
        }
        for (QAbstractButton *button : w->findChildren<QAbstractButton *>()) {
            if (button->focusPolicy() & Qt::TabFocus)
                controls << button;
        }
    }
    return controls;
}

// The control nearest `at` that can be used, the one after it first; none without one.
QWidget *nearestUsableAddLapControl(const QList<QWidget *> &controls, qsizetype at)
{
    // Looks outwards from `at`, the later neighbour before the earlier one. With five controls and
    // `at` 2 the order is 2, 3, 1, 4, 0. The farthest control is at most size - 1 steps away, so
    // this many steps reach both ends from a valid start.
    for (qsizetype step = 0; step < controls.size(); ++step) {
        for (const qsizetype i : {at + step, at - step}) {
            // Near an end one of the two positions falls outside the list and is skipped, while
            // the other side goes on.
            if (i >= 0 && i < controls.size() && controls[i]->isEnabled())
                return controls[i];
        }
    }
    return nullptr;
}

// A lap time keeps its colour on a row that cannot be tapped; the other texts take the muted
// colour there.
QLabel *addLapText(const QString &text, QWidget *parent, const QFont &font, QRgb color, bool keptWhenDisabled = false)
{
    QLabel *label = lapPagePlainLabel(text, parent, font, DesktopColors::of(color));
    // Without a second colour the label is given none for the disabled state, which is how lap
    // times stay coloured on a row that is already added or cannot be picked.
    setDesktopTextColour(label, DesktopColors::of(color),
        keptWhenDisabled ? std::nullopt : std::optional<QColor>(DesktopColors::of(DesktopColors::onSurfaceVariant)));
    return label;
}

QLabel *addLapHeader(const QString &text, QWidget *parent)
{
    QFont font = DesktopTheme::font(DesktopTextRole::labelSmall);
    font.setBold(true);
    // Spaced letters would break the joins of Arabic words.
    if (QGuiApplication::layoutDirection() != Qt::RightToLeft)
        font.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
    auto *label = addLapText(text.toUpper(), parent, font, DesktopColors::onSurfaceVariant);
    label->setContentsMargins(8, 10, 8, 4);
    return label;
}

// Both halves come from startedAt: the date is converted to local time here and laid out for the
// locale, the time of day comes from the session history's own formatter.
QString addLapSessionTitle(const SessionRecordingSummary &session, const QString &locale)
{
    return formatLocaleWallClockSkeleton(session.startedAt.toLocalTime(), QStringLiteral("yMMMd"), locale) + u' '
        + formatSessionHistoryTime(session.startedAt);
}

// The car and the count of selectable laps joined by " · ", blank parts left out.
QString addLapSessionSubtitle(const SessionRecordingSummary &session, int laps, const AppLocalizations &l10n)
{
    QStringList parts;
    // The name is trimmed before the test, so one made only of spaces counts as blank and leaves
    // no stray separator before the lap count.
    if (!session.carName.trimmed().isEmpty())
        parts.append(sessionCarDisplayName(session.carName.trimmed(), l10n));
    const QString count = l10n.lapCount(laps).trimmed();
    if (!count.isEmpty())
        parts.append(count);
    return joinedIsolated(parts, QStringLiteral(" · "));
}

// Plain leaves the switch by break and gets the muted colour after it, so the function returns a
// colour for a value outside the named cases as well.
QRgb addLapTimeColor(AddLapTimeStyle style)
{
    switch (style) {
    case AddLapTimeStyle::fastest:
        return 0xFF6EE7B7;
    case AddLapTimeStyle::allTimeBest:
        return 0xFFC084FC;
    case AddLapTimeStyle::plain:
        break;
    }
    return DesktopColors::onSurfaceVariant;
}

// Every lap time of the dialog, a lap row's title included, at the one size.
QFont addLapTimeFont(AddLapTimeStyle style)
{
    // Only the weight differs by style: 400 for plain, 700 for both kinds of best. The monospaced
    // font keeps the digits of times in different rows aligned.
    return DesktopTheme::monospaceFont(DesktopMetrics::pickedLapTimeSize, style == AddLapTimeStyle::plain ? 400 : 700);
}

// A round avatar with a letter.
class AddLapAvatar final : public QWidget {
public:
    AddLapAvatar(QString letter, QWidget *parent) : QWidget(parent), m_letter(std::move(letter))
    {
        setFixedSize(28, 28);
        // Clicks and hover pass through to the row button underneath, as with the row's other
        // parts.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(DesktopColors::tint(DesktopColors::primary, 0.22));
        // The half-pixel inset keeps the smoothed edge of the circle inside the 28 by 28 widget
        // instead of having it cut off.
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        QFont font = DesktopTheme::font(DesktopTextRole::labelLarge);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(DesktopColors::of(DesktopColors::primary));
        painter.drawText(rect(), Qt::AlignCenter, m_letter);
    }

private:
    QString m_letter;
};

// A row of the dialog as a button: its children draw the parts, the button its hover and selection.
class AddLapRow final : public QAbstractButton {
public:
    // Builds the row's parts once from the spec; nothing updates them later. A change of state
    // reaches the screen because rebuild() makes a new row. Parts whose text or icon is empty are
    // left out, so the same class serves sessions, friends, shortcuts and laps.
    AddLapRow(AddLapRowSpec spec, const AppLocalizations &l10n) : m_selected(spec.selected)
    {
        setObjectName(spec.key);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // A row without a handler is disabled. That blocks mouse and keyboard, mutes the texts
        // that do not keep their colour, and makes nearestUsableAddLapControl() pass over it.
        setEnabled(bool(spec.onTap));
        if (spec.onTap) {
            setCursor(Qt::PointingHandCursor);
            // The connection holds its own copy of the handler, along with the sessions or laps
            // captured in it, so the handler does not depend on the spec, which is gone once the
            // constructor returns.
            connect(this, &QAbstractButton::clicked, this, [tap = spec.onTap] { tap(); });
        }
        auto *line = new QHBoxLayout(this);
        line->setContentsMargins(10, 6, 10, 6);
        line->setSpacing(10);
        // Child widgets lie over most of the button. Making them transparent to the mouse lets the
        // button receive the clicks and the hover wherever the pointer is on the row.
        const auto passive = [](QWidget *w) {
            w->setAttribute(Qt::WA_TransparentForMouseEvents);
            return w;
        };
        if (!spec.icon.isEmpty()) {
            auto *icon = new QLabel(this);
            icon->setPixmap(desktopIcon(spec.icon, DesktopColors::of(DesktopColors::onSurfaceVariant), 18).pixmap(18, 18));
            line->addWidget(passive(icon));
        }
        if (!spec.avatar.isEmpty())
            line->addWidget(new AddLapAvatar(spec.avatar, this));
        if (!spec.leading.isEmpty()) {
            auto *number = addLapText(spec.leading, this, addLapTimeFont(AddLapTimeStyle::plain), DesktopColors::onSurfaceVariant, true);
            number->setMinimumWidth(22);
            line->addWidget(passive(number));
        }
        auto *texts = new QVBoxLayout();
        texts->setSpacing(1);
        // A lap row has its time as the title, so it gets the time font and colour and keeps that
        // colour when disabled. Other titles are ordinary text and turn muted.
        QLabel *title = spec.titleIsTime ? addLapText(spec.title, this, addLapTimeFont(spec.titleStyle), addLapTimeColor(spec.titleStyle), true)
                                         : addLapText(spec.title, this, DesktopTheme::font(DesktopTextRole::bodyMedium), DesktopColors::onSurface);
        title->setObjectName(spec.key + QStringLiteral("-title"));
        texts->addWidget(passive(title));
        if (!spec.subtitle.isEmpty()) {
            auto *subtitle = addLapText(spec.subtitle, this, DesktopTheme::font(DesktopTextRole::bodySmall),
                                        spec.subtitleIsError ? QRgb(DesktopColors::error) : QRgb(DesktopColors::onSurfaceVariant));
            subtitle->setObjectName(spec.key + QStringLiteral("-subtitle"));
            subtitle->setWordWrap(true);
            texts->addWidget(passive(subtitle));
        }
        // The texts take all the spare width, which pushes the time and the trailing mark to the
        // far edge and lines them up between rows.
        line->addLayout(texts, 1);
        if (!spec.time.isEmpty()) {
            auto *time = addLapText(spec.time, this, addLapTimeFont(spec.timeStyle), addLapTimeColor(spec.timeStyle), true);
            time->setObjectName(spec.key + QStringLiteral("-time"));
            line->addWidget(passive(time));
        }
        switch (spec.trailing) {
        case AddLapTrailing::none:
            break;
        case AddLapTrailing::adding:
            line->addWidget(passive(new DesktopSpinner(16, 2, this)));
            break;
        case AddLapTrailing::added:
            line->addWidget(passive(addLapText(l10n.desktopLapAnalysisLapAdded(), this, DesktopTheme::font(DesktopTextRole::labelSmall),
                                               DesktopColors::onSurfaceVariant)));
            break;
        case AddLapTrailing::plus:
        case AddLapTrailing::chevron: {
            auto *mark = new QLabel(this);
            const bool plus = spec.trailing == AddLapTrailing::plus;
            // The last argument is true only for a chevron in a right-to-left layout, where
            // "onwards" points the other way. A plus looks the same in both directions and passes
            // false.
            mark->setPixmap(desktopIcon(plus ? QStringLiteral("add") : QStringLiteral("chevron_right"),
                                        DesktopColors::of(plus ? DesktopColors::primary : DesktopColors::onSurfaceVariant), 18,
                                        !plus && layoutDirection() == Qt::RightToLeft)
                                .pixmap(18, 18));
            line->addWidget(passive(mark));
            break;
        }
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // An unselected row paints nothing unless it is enabled and under the mouse, so disabled
        // rows show no hover. The button's own text is not drawn here either; the child labels
        // show it.
        if (!m_selected && !(isEnabled() && underMouse()))
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Selection wins over hover: a selected row keeps the 0.16 tint with the pointer on it,
        // the others get 0.07 only while hovered.
        painter.setBrush(DesktopColors::tint(DesktopColors::primary, m_selected ? 0.16 : 0.07));
        painter.drawRoundedRect(QRectF(rect()).adjusted(2, 1, -2, -1), 8, 8);
    }
    // Enter picks the focused row as Space does, rather than reaching the dialog's Done.
    void keyPressEvent(QKeyEvent *event) override
    {
        // The keypad's Enter arrives with the keypad modifier, which is masked out so that it
        // counts as plain. Enter with Ctrl, Shift or Alt goes on to the base class.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            // The event is accepted even for an auto-repeat, so a held key neither clicks again
            // nor travels up to the dialog, where Enter would press the default button.
            event->accept();
            if (!event->isAutoRepeat())
                click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }
    void enterEvent(QEnterEvent *event) override
    {
        // The hover tint is drawn from underMouse() in paintEvent(), so entering and leaving must
        // each ask for a repaint.
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent *event) override
    {
        update();
        QAbstractButton::leaveEvent(event);
    }

private:
    // Fixed for the life of the row; choosing another session rebuilds the panes with new rows.
    bool m_selected;
};

} // namespace

// The panes, their layouts and the Done button must exist before the loads start, because a load
// that finishes without waiting calls rebuild() at once and rebuild() uses all of them.
AddComparisonLapDialog::AddComparisonLapDialog(Inputs inputs, const AppLocalizations &l10n, QWidget *parent)
    : QDialog(parent)
    , m_inputs(std::move(inputs))
    , m_l10n(l10n)
{
    setObjectName(QStringLiteral("add-comparison-lap-dialog"));
    setWindowTitle(l10n.desktopLapAnalysisAddLapTitle());
    auto *outer = new QVBoxLayout(this);
    auto *title = addLapText(l10n.desktopLapAnalysisAddLapTitle(), this, DesktopTheme::font(DesktopTextRole::titleLarge), DesktopColors::onSurface);
    title->setObjectName(QStringLiteral("add-comparison-lap-title"));
    outer->addWidget(title);
    auto *panes = new QHBoxLayout();
    outer->addLayout(panes, 1);
    // The keyboard goes to the panes' rows, which their areas scroll into view, not to the areas.
    auto *sessionsScroll = new QScrollArea(this);
    sessionsScroll->setFocusPolicy(Qt::NoFocus);
    sessionsScroll->setWidgetResizable(true);
    sessionsScroll->setFrameShape(QFrame::NoFrame);
    sessionsScroll->setFixedWidth(340);
    // Made without a parent because setWidget() below hands it to the scroll area, which then owns
    // it.
    m_sessionsPane = new QWidget();
    m_sessionsPane->setObjectName(QStringLiteral("add-lap-sessions"));
    // This layout stays for the life of the dialog. rebuild() empties and refills it and casts it
    // back to QVBoxLayout, so another layout type here would break that cast.
    new QVBoxLayout(m_sessionsPane);
    sessionsScroll->setWidget(m_sessionsPane);
    panes->addWidget(sessionsScroll);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    panes->addWidget(divider);
    auto *lapsScroll = new QScrollArea(this);
    lapsScroll->setFocusPolicy(Qt::NoFocus);
    lapsScroll->setWidgetResizable(true);
    lapsScroll->setFrameShape(QFrame::NoFrame);
    m_lapsPane = new QWidget();
    m_lapsPane->setObjectName(QStringLiteral("add-lap-laps"));
    new QVBoxLayout(m_lapsPane);
    lapsScroll->setWidget(m_lapsPane);
    panes->addWidget(lapsScroll, 1);
    m_done = new QPushButton(l10n.done(), this);
    m_done->setObjectName(QStringLiteral("add-comparison-lap-close"));
    // It only closes: the dialog opens on its first row that can be picked, on Done without one.
    m_done->setProperty(FocusKeeper::kDismissesProperty, true);
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
    outer->addWidget(m_done, 0, Qt::AlignRight);
    // On a small screen the dialog shrinks to it, its panes scrolling, so "Done" stays in view.
    resize(desktopDialogSize(parent, QSize(720, 520)));

    // A QCoro task runs at once up to its first wait. Both lists are therefore already reset, or
    // set to empty where a source is absent, when rebuild() below draws the first state.
    SharedFuture<>::fromTask(loadOwnSessions());
    SharedFuture<>::fromTask(loadFriends());
    rebuild();
    if (m_inputs.offers.thisSessionOptimal)
        SharedFuture<>::fromTask(follow(m_inputs.offers.thisSessionOptimal(), &AddComparisonLapDialog::m_thisSessionOptimal, false));
}

// Destroying the members releases m_alive, and the weak pointers taken by the coroutines expire
// with it.
AddComparisonLapDialog::~AddComparisonLapDialog() = default;

// Awaits one optimal lap and stores the outcome in the Offer that the member pointer selects, so
// the three offers share this code. `done` is set whether or not a lap came back, which ends the
// "calculating" text; an empty `lap` then shows as unavailable.
QCoro::Task<> AddComparisonLapDialog::follow(SharedFuture<std::optional<ComparisonLap>> load, Offer AddComparisonLapDialog::*offer,
                                             bool addWhenReady)
{
    const std::weak_ptr<bool> alive = m_alive;
    (this->*offer).requested = true;
    std::optional<ComparisonLap> lap;
    try {
        lap = co_await load;
    } catch (...) {
        // A failed optimal load shows as unavailable.
        (this->*offer).failed = true;
    }
    if (alive.expired())
        co_return;
    (this->*offer).done = true;
    (this->*offer).lap = lap;
    // The finished row is drawn before the lap is added. addComparison() then marks it as being
    // added and rebuilds once more.
    rebuild();
    if (addWhenReady && lap && m_inputs.sources.playbackDataSource)
        addComparison(*lap, *m_inputs.sources.playbackDataSource);
}

// An unset m_ownSessions means loading, an empty list means loaded with nothing to show, and
// m_ownFailed tells a failure from a true empty result. The pane's progress bar and messages rest
// on these three states.
QCoro::Task<> AddComparisonLapDialog::loadOwnSessions()
{
    // The dialog can be closed while the load is awaited. The weak pointer lives in the
    // coroutine's own frame, so it can be tested afterwards without touching `this`.
    const std::weak_ptr<bool> alive = m_alive;
    m_ownSessions.reset();
    m_ownFailed = false;
    if (!m_inputs.sources.loadSessions || !m_inputs.sources.catalog) {
        // Returns without a rebuild of its own: the constructor and retryLoads() both rebuild
        // right after starting the loads.
        m_ownSessions = QList<SessionRecordingSummary>();
        co_return;
    }
    try {
        auto loading = loadOwnedReferenceSessions(m_inputs.session, !m_inputs.sessionOwnerUid, m_inputs.currentLap, m_inputs.sources.loadSessions,
                                                  *m_inputs.sources.catalog);
        QList<SessionRecordingSummary> sessions = co_await std::move(loading);
        if (alive.expired())
            co_return;
        // When the analysed session is the user's own it is no candidate in the session list.
        // buildSessionsPane() adds it back only for working out the all-time best.
        if (!m_inputs.sessionOwnerUid)
            sessions.removeIf([&](const SessionRecordingSummary &s) { return s.id == m_inputs.session.id; });
        m_ownSessions = sessions;
    } catch (...) {
        // The exception too may arrive after the dialog is gone, so the test is needed on this
        // path as well, before any member is written.
        if (alive.expired())
            co_return;
        m_ownFailed = true;
        // The empty list ends the loading state; left unset, the progress bar would run on after a
        // failure.
        m_ownSessions = QList<SessionRecordingSummary>();
    }
    rebuild();
}

// Follows the same pattern as loadOwnSessions(): unset while loading, empty when there is none,
// with a flag for failure. The two loads run side by side, and each rebuilds the panes when it
// finishes, so whichever is first shows its rows without waiting for the other.
QCoro::Task<> AddComparisonLapDialog::loadFriends()
{
    const std::weak_ptr<bool> alive = m_alive;
    m_friends.reset();
    m_friendsFailed = false;
    const auto &sources = m_inputs.sources;
    if (!sources.dataShares || !sources.profiles || !sources.catalog) {
        m_friends = std::vector<FriendReferenceSessions>();
        co_return;
    }
    try {
        auto loading = loadFriendReferenceSessions(m_inputs.session, *sources.dataShares, m_inputs.sessionOwnerUid, m_inputs.currentLap,
                                                   *sources.profiles, *sources.catalog);
        std::vector<FriendReferenceSessions> friends = co_await std::move(loading);
        if (alive.expired())
            co_return;
        m_friends = std::move(friends);
    } catch (...) {
        if (alive.expired())
            co_return;
        m_friendsFailed = true;
        m_friends = std::vector<FriendReferenceSessions>();
    }
    rebuild();
}

// Unlike this session's optimal lap, which starts with the dialog, the day's is worked out only on
// a tap. Once requested it is not requested again, whatever the outcome.
void AddComparisonLapDialog::requestTodayOptimal()
{
    if (m_todayOptimal.requested || !m_inputs.offers.todayOptimal)
        return;
    addLapLog().debug(QStringLiteral("Working out today's optimal lap on request."));
    // Set before the rebuild so that the row changes to "calculating", without a handler, before
    // the work begins. A further call stops at the test above.
    m_todayOptimal.requested = true;
    m_todayVideoOptimal.requested = bool(m_inputs.offers.todayVideoOptimal);
    rebuild();
    // The tap was a wish to add this lap, so it is added as soon as it is ready. The video optimal
    // below is only offered: it appears as a row of its own once it has a lap.
    SharedFuture<>::fromTask(follow(m_inputs.offers.todayOptimal(), &AddComparisonLapDialog::m_todayOptimal, true));
    if (m_inputs.offers.todayVideoOptimal)
        SharedFuture<>::fromTask(follow(m_inputs.offers.todayVideoOptimal(), &AddComparisonLapDialog::m_todayVideoOptimal, false));
}

void AddComparisonLapDialog::chooseSession(const SessionRecordingSummary &session, const std::optional<FriendReferenceSessions> &owner,
                                           bool highlightFastest)
{
    // Replaces any earlier choice with copies of the session and its owner. The rebuild then marks
    // the session's row and fills the laps pane from m_choice.
    m_choice = Choice{session, owner, highlightFastest};
    rebuild();
}

ComparisonLap AddComparisonLapDialog::comparisonLapOf(const Choice &choice, const SessionLapSummary &lap) const
{
    // The lap gets its own copy of the session, so it does not point into the choice or the loaded
    // lists, which a later tap or retry replaces.
    const auto session = std::make_shared<const SessionRecordingSummary>(choice.session);
    // No owner means the user's own session. A friend's lap also carries the friend's uid and
    // display name.
    if (!choice.owner)
        return ComparisonLap(session, lap, ComparisonLapOrigin::ownSession);
    return ComparisonLap(session, lap, ComparisonLapOrigin::friendSession, choice.owner->uid, choice.owner->displayName());
}

// Common end of every way to add a lap: a lap row, a shortcut or a finished request for the day's
// optimal. A lap already in the comparison or on its way there is ignored, so two rows for the
// same lap cannot add it twice.
void AddComparisonLapDialog::addComparison(const ComparisonLap &lap, SessionPlaybackDataSource &source)
{
    if ((m_inputs.isAdded && m_inputs.isAdded(lap)) || m_adding.contains(lap.key()))
        return;
    // The key goes in, and an old failure goes out, before the rebuild. Each row for this lap then
    // shows the spinner and loses its handler, and no error text from an earlier try stays beside
    // it.
    m_adding.insert(lap.key());
    m_failed.remove(lap.key());
    rebuild();
    SharedFuture<>::fromTask(runAdd(lap, &source));
}

// Takes the lap by value because the coroutine outlives the caller's reference, which may belong
// to a row that the rebuild has already retired.
QCoro::Task<> AddComparisonLapDialog::runAdd(ComparisonLap lap, SessionPlaybackDataSource *source)
{
    const std::weak_ptr<bool> alive = m_alive;
    const Json fields{{"origin", enumName(lap.origin())}, {"lap", lap.lap().number}};
    addLapLog().info(QStringLiteral("Adding a lap to the comparison."), fields);
    std::exception_ptr failure;
    try {
        auto adding = m_inputs.onAdd(lap, *source);
        co_await std::move(adding);
    } catch (...) {
        // The exception is kept rather than handled here, so that the lap's state and the rows are
        // put right first; it is thrown again at the end.
        failure = std::current_exception();
    }
    if (alive.expired())
        co_return;
    // Success is judged by whether isAdded now reports the lap, not by onAdd returning without an
    // exception. A call that ends quietly without adding the lap therefore counts as failed and
    // shows the error on its row.
    const bool added = m_inputs.isAdded && m_inputs.isAdded(lap);
    if (!added)
        addLapLog().warning(QStringLiteral("A lap could not be added to the comparison."), fields);
    // The key leaves m_adding on success and failure alike. Left in, it would keep the spinner on
    // the row and block another try.
    m_adding.remove(lap.key());
    if (added)
        m_failed.remove(lap.key());
    else
        m_failed.insert(lap.key());
    rebuild();
    if (failure)
        std::rethrow_exception(failure);
}

// Rows for a busy lap get no onTap handler and are therefore disabled. A failed lap is not busy,
// so its row can be tapped again to retry.
bool AddComparisonLapDialog::isBusy(const ComparisonLap &lap) const
{
    return m_adding.contains(lap.key()) || (m_inputs.isAdded && m_inputs.isAdded(lap));
}

AddLapTrailing AddComparisonLapDialog::trailingFor(const ComparisonLap &lap) const
{
    // Tested before isAdded, since the lap can already be in the comparison while onAdd is still
    // being awaited. The spinner stays until runAdd() removes the key.
    if (m_adding.contains(lap.key()))
        return AddLapTrailing::adding;
    if (m_inputs.isAdded && m_inputs.isAdded(lap))
        return AddLapTrailing::added;
    return AddLapTrailing::plus;
}

QWidget *AddComparisonLapDialog::row(AddLapRowSpec spec)
{
    // Gathers the row's texts, one to a line, as the button's own text. The button never paints
    // it, but Qt offers it to assistive technology as the button's name, which the separate labels
    // would not give. This has to happen before the spec is moved into the row below.
    QStringList text{spec.title};
    if (!spec.time.isEmpty())
        text.append(spec.time);
    if (spec.trailing == AddLapTrailing::added)
        text.append(m_l10n->desktopLapAnalysisLapAdded());
    if (!spec.subtitle.isEmpty())
        text.append(spec.subtitle);
    auto *button = new AddLapRow(std::move(spec), m_l10n);
    button->setText(text.join(u'\n'));
    return button;
}

// Builds a centred notice, with a retry button only when a handler is given; callers pass {} for
// none. The box has no parent until the caller's layout takes it in.
QWidget *AddComparisonLapDialog::message(const QString &key, const QString &text, std::function<void()> retry)
{
    auto *box = new QWidget();
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(8, 10, 8, 10);
    auto *label = addLapText(text, box, DesktopTheme::font(DesktopTextRole::bodySmall), DesktopColors::onSurfaceVariant);
    label->setObjectName(key);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    column->addWidget(label);
    if (retry) {
        auto *again = new QPushButton(m_l10n->desktopRetry(), box);
        // After a retry the message is gone while the lists load, so the rebuild finds no control
        // of this name and the keyboard moves to the first usable one.
        again->setObjectName(QStringLiteral("add-lap-retry"));
        again->setFlat(true);
        connect(again, &QPushButton::clicked, box, std::move(retry));
        column->addWidget(again, 0, Qt::AlignHCenter);
    }
    return box;
}

// Starts both loads again even if only one failed. The choice and the opened friend are dropped
// first, as they come from the lists being replaced, which also brings back the top view with its
// progress bar.
void AddComparisonLapDialog::retryLoads()
{
    m_choice.reset();
    m_friend.reset();
    SharedFuture<>::fromTask(loadOwnSessions());
    SharedFuture<>::fromTask(loadFriends());
    rebuild();
}

// Draws an offer in one of three states: still calculating, finished without a lap, or ready. Only
// the last can have a handler, so the first two give disabled rows that just tell the state.
QWidget *AddComparisonLapDialog::optimalRow(const QString &key, const QString &icon, const QString &title, const QString &subtitle,
                                            const Offer &offer, const QString &unavailable, const QString &shortcutLog)
{
    AddLapRowSpec spec{.key = key, .icon = icon, .title = title};
    if (!offer.done) {
        spec.subtitle = m_l10n->referenceLapOptimalCalculating();
        return row(std::move(spec));
    }
    if (!offer.lap) {
        spec.subtitle = unavailable;
        return row(std::move(spec));
    }
    // Copied so that the handler keeps its own lap and does not refer to the offer.
    const ComparisonLap lap = *offer.lap;
    if (!isBusy(lap) && m_inputs.sources.playbackDataSource)
        spec.onTap = [this, lap, shortcutLog] {
            addLapLog().debug(shortcutLog, Json{{"origin", enumName(lap.origin())}});
            addComparison(lap, *m_inputs.sources.playbackDataSource);
        };
    // After a failed add the error takes the place of the usual subtitle. The handler above is
    // still set, because a failed lap is not busy, so the row serves as its own retry.
    spec.subtitleIsError = m_failed.contains(lap.key());
    spec.subtitle = spec.subtitleIsError ? m_l10n->desktopLapAnalysisAddLapFailed() : subtitle;
    spec.time = formatLapDurationMs(lap.lap().durationMs);
    spec.trailing = trailingFor(lap);
    return row(std::move(spec));
}

// Makes both panes again from the members; there is no partial update. It may run inside the click
// handler of one of the rows it replaces.
void AddComparisonLapDialog::rebuild()
{
    // Where the keyboard stood among the rows, for the rows made again in their place.
    QWidget *pane = nullptr;
    QString key;
    if (QWidget *focus = focusWidget()) {
        for (QWidget *candidate : {m_sessionsPane, m_lapsPane}) {
            // Disabled rows count too, so a row that lost its handler while it had the keyboard
            // still marks the place to return to. Its object name is the key by which the new row
            // is found.
            if (addLapPaneControls(*candidate).contains(focus)) {
                pane = candidate;
                key = focus->objectName();
            }
        }
        // Opened on Done while no row could be picked yet (rows still loading): the first that
        // can now, unless the user went to Done.
        const Qt::FocusReason why = FocusKeeper::lastFocusReason();
        // Tab, Shift+Tab, the mouse and a shortcut are the ways a user reaches Done on purpose.
        // For another reason the sessions pane is chosen with an empty key; no row has an empty
        // name, so the search there starts at the first control.
        if (focus == m_done && why != Qt::TabFocusReason && why != Qt::BacktabFocusReason && why != Qt::MouseFocusReason
            && why != Qt::ShortcutFocusReason)
            pane = m_sessionsPane;
    }
    // The old widgets leave the layouts first but stay alive until the end, so the new rows can be
    // built and given the focus while the old focused one still exists.
    QList<QWidget *> old;
    takeAddLapWidgets(m_sessionsPane->layout(), old);
    takeAddLapWidgets(m_lapsPane->layout(), old);
    buildSessionsPane(static_cast<QVBoxLayout *>(m_sessionsPane->layout()));
    buildLapsPane(static_cast<QVBoxLayout *>(m_lapsPane->layout()));
    // Comes before the old rows are hidden: Qt moves the focus on by itself when the focused
    // widget is hidden, which would lose the place chosen here.
    if (pane)
        keepKeyboardNear(pane, key);
    // Gone once the click that rebuilt them is handled: one may be its sender.
    for (QWidget *w : old) {
        // Hidden at once, since deleteLater() waits for the event loop and the old rows would
        // otherwise still show among the new ones.
        w->hide();
        w->deleteLater();
    }
}

void AddComparisonLapDialog::keepKeyboardNear(QWidget *pane, const QString &key)
{
    // The row made again in its place, else the nearest that can still be picked (a lap just
    // added cannot); in a list made anew, its first; else a row of the other pane, else Done.
    const QList<QWidget *> controls = addLapPaneControls(*pane);
    // Suppose the second of three laps was just tapped. Its new row is found at index 1 but is
    // disabled, so the search goes on to index 2 and then to index 0.
    const auto same = std::find_if(controls.begin(), controls.end(), [&](const QWidget *w) { return w->objectName() == key; });
    QWidget *next = same != controls.end() ? nearestUsableAddLapControl(controls, same - controls.begin())
                                           : nearestUsableAddLapControl(controls, 0);
    // Reached when nothing in this pane can be used, for example when each of its rows is
    // disabled.
    if (!next)
        next = nearestUsableAddLapControl(addLapPaneControls(pane == m_sessionsPane ? *m_lapsPane : *m_sessionsPane), 0);
    if (!next)
        next = m_done;
    // The layout shows a new row on a later turn, too late to take the keyboard now.
    for (QWidget *w = next; w && w != pane; w = w->parentWidget())
        if (w->isHidden())
            w->show();
    // This reason is not among those that rebuild() takes as the user's own move to Done. If Done
    // gets the keyboard here for want of a row, a later rebuild can still move it to the first row
    // that becomes usable.
    next->setFocus(Qt::OtherFocusReason);
}

// Fills the pane with one of two views: the sessions of an opened friend with a way back, or the
// top view of shortcuts, own sessions and friends.
void AddComparisonLapDialog::buildSessionsPane(QVBoxLayout *layout)
{
    QWidget *pane = m_sessionsPane;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const QString locale = m_l10n->localeName();
    if (m_friend) {
        // A copy, because the rows' handlers capture the owner and the back row resets m_friend.
        const FriendReferenceSessions owner = *m_friend;
        layout->addWidget(row({.key = QStringLiteral("add-lap-friends-back"),
                               .icon = QStringLiteral("chevron_left"),
                               .title = m_l10n->referenceLapFriendLapsTitle(),
                               .onTap = [this] {
                                   m_friend.reset();
                                   m_choice.reset();
                                   rebuild();
                               }}));
        layout->addWidget(addLapHeader(owner.displayName(), pane));
        for (const auto &session : owner.sessions) {
            const bool fastest = session.id == owner.fastestSession.id;
            const auto laps = selectableReferenceLaps(session, m_inputs.session, m_inputs.currentLap);
            const auto best = fastestReferenceLap(laps);
            // The owner's uid is compared along with the session id, so a choice made from the
            // user's own sessions does not mark a friend's row.
            const bool selected = m_choice && m_choice->owner && m_choice->owner->uid == owner.uid && m_choice->session.id == session.id;
            // The uid is part of the key as well, which keeps friends' rows apart from the own
            // sessions' rows, whose keys hold the session id alone.
            layout->addWidget(row({.key = QStringLiteral("add-lap-session-") + owner.uid + u'-' + session.id,
                                   .title = addLapSessionTitle(session, locale),
                                   .subtitle = addLapSessionSubtitle(session, int(laps.size()), m_l10n),
                                   .time = best ? formatLapDurationMs(best->durationMs) : QString(),
                                   .timeStyle = fastest ? AddLapTimeStyle::fastest : AddLapTimeStyle::plain,
                                   .selected = selected,
                                   .onTap = [this, session, owner, fastest] { chooseSession(session, owner, fastest); }}));
        }
        layout->addStretch(1);
        return;
    }
    // Stays true until both loads are finished. Rows of the quicker one already appear, but the
    // "nothing found" messages below wait for both.
    const bool loading = !m_ownSessions || !m_friends;
    if (loading) {
        auto *bar = new QProgressBar(pane);
        bar->setObjectName(QStringLiteral("add-lap-loading"));
        // An empty range turns the bar into a busy indicator, as the length of the loads is not
        // known.
        bar->setRange(0, 0);
        bar->setFixedHeight(3);
        bar->setTextVisible(false);
        layout->addWidget(bar);
    }
    layout->addWidget(addLapHeader(m_l10n->referenceLapQuickPicksHeader(), pane));
    // The all-time best of the layout: the analysed session (when own) and the own candidates.
    AddLapRowSpec allTime{.key = QStringLiteral("add-lap-all-time-best"), .icon = QStringLiteral("military_tech"), .title = m_l10n->allTimeBest()};
    if (!m_ownSessions) {
        allTime.subtitle = m_l10n->loadingSessionsEllipsis();
    } else {
        std::optional<std::pair<SessionRecordingSummary, SessionLapSummary>> best;
        QList<SessionRecordingSummary> pool;
        // loadOwnSessions() took the user's analysed session out of the list, but it may well hold
        // the best lap. When the session belongs to someone else it stays out of the user's own
        // record.
        if (!m_inputs.sessionOwnerUid)
            pool.append(m_inputs.session);
        pool.append(*m_ownSessions);
        // Only timed laps with a positive duration count, so a lap of 0 ms cannot win. Given
        // 92000, 91500 and 91500 the first 91500 is kept, because a later lap must be strictly
        // faster. As the analysed session comes first in the pool, it wins a tie.
        for (const auto &session : pool)
            for (const auto &lap : session.laps)
                if (lap.type == SessionLapType::timed && lap.durationMs > 0 && (!best || lap.durationMs < best->second.durationMs))
                    best = std::pair(session, lap);
        // The failure is tested as well as the missing lap: after a failed load the pool may still
        // hold the analysed session, whose best would then pass for the all-time best.
        if (m_ownFailed || !best) {
            allTime.subtitle = m_l10n->referenceLapAllTimeUnavailable();
        } else if (!m_inputs.sessionOwnerUid && best->first.id == m_inputs.session.id) {
            // The best lap lies in the session being analysed, so the row only tells which lap and
            // time it is. It gets no handler and no plus mark.
            allTime.subtitle = joinedIsolated(
                {m_l10n->referenceLapThisSession(), SessionLapSummaryLocalizations::localizedLabel(best->second, m_l10n)}, QStringLiteral(" · "));
            allTime.time = formatLapDurationMs(best->second.durationMs);
            allTime.timeStyle = AddLapTimeStyle::allTimeBest;
        } else {
            // An unset owner makes this a lap of the user's own session, with the same key its row
            // in the laps pane uses, so both rows show the same progress and failure.
            const Choice choice{best->first, std::nullopt, true};
            const ComparisonLap lap = comparisonLapOf(choice, best->second);
            if (!isBusy(lap) && m_inputs.sources.playbackDataSource)
                allTime.onTap = [this, lap] {
                    addLapLog().debug(QStringLiteral("Adding the all-time best lap from the shortcut."), Json{{"lap", lap.lap().number}});
                    addComparison(lap, *m_inputs.sources.playbackDataSource);
                };
            allTime.subtitleIsError = m_failed.contains(lap.key());
            allTime.subtitle = allTime.subtitleIsError ? m_l10n->desktopLapAnalysisAddLapFailed()
                                                       : joinedIsolated({formatLocaleWallClockSkeleton(best->first.startedAt.toLocalTime(), QStringLiteral("yMMMd"), locale),
                                                            SessionLapSummaryLocalizations::localizedLabel(best->second, m_l10n)},
                                                         QStringLiteral(" · "));
            allTime.time = formatLapDurationMs(best->second.durationMs);
            allTime.timeStyle = AddLapTimeStyle::allTimeBest;
            allTime.trailing = trailingFor(lap);
        }
    }
    layout->addWidget(row(std::move(allTime)));
    layout->addWidget(optimalRow(QStringLiteral("add-lap-optimal-this-session"), QStringLiteral("auto_awesome"), m_l10n->analysisOptimalLap(),
                                 m_l10n->referenceLapOptimalThisSessionSubtitle(), m_thisSessionOptimal, m_l10n->referenceLapOptimalUnavailable(),
                                 QStringLiteral("Adding an optimal lap from the shortcut.")));
    const OptimalLapOffers &offers = m_inputs.offers;
    std::optional<DayOptimalUnavailableReason> why;
    // A failed calculation takes precedence over the reason that the offers give.
    if (m_todayOptimal.failed)
        why = DayOptimalUnavailableReason::unreadable;
    else if (offers.todayUnavailable)
        why = offers.todayUnavailable();
    QString unavailable = m_l10n->referenceLapOptimalTodayUnavailable();
    // The reason goes on a second line under the general text. Without one, the general text
    // stands alone.
    if (why.has_value())
        unavailable += u'\n' + dayOptimalUnavailableReasonLabel(why.value_or(DayOptimalUnavailableReason::unreadable), m_l10n);
    // Where the day cannot have one, the row says so, and why, at once instead of offering to work it out.
    if (!m_todayOptimal.requested && why)
        layout->addWidget(row({.key = QStringLiteral("add-lap-optimal-today"),
                               .icon = QStringLiteral("calendar_today"),
                               .title = m_l10n->analysisOptimalLapToday(),
                               .subtitle = unavailable}));
    else if (!m_todayOptimal.requested)
        layout->addWidget(row({.key = QStringLiteral("add-lap-optimal-today"),
                               .icon = QStringLiteral("calendar_today"),
                               .title = m_l10n->analysisOptimalLapToday(),
                               .subtitle = m_l10n->referenceLapOptimalTodaySubtitle(),
                               .trailing = AddLapTrailing::plus,
                               .onTap = [this] { requestTodayOptimal(); }}));
    else
        // Stitched from this session alone it is this session's best, and says so: the day's exports offer none.
        layout->addWidget(optimalRow(QStringLiteral("add-lap-optimal-today"), QStringLiteral("calendar_today"), m_l10n->analysisOptimalLapToday(),
                                     m_todayOptimal.lap && offers.todayAlone && offers.todayAlone()
                                         ? m_l10n->referenceLapOptimalTodayOnlyThisSession()
                                         : m_l10n->referenceLapOptimalTodaySubtitle(),
                                     m_todayOptimal, unavailable,
                                     QStringLiteral("Adding an optimal lap from the shortcut.")));
    // This row appears only once there is a lap. While the calculation runs, or if it yields
    // nothing, no row is shown, so the text for "unavailable" can stay empty.
    if (m_todayVideoOptimal.requested && m_todayVideoOptimal.lap)
        layout->addWidget(optimalRow(QStringLiteral("add-lap-video-optimal-today"), QStringLiteral("videocam"), m_l10n->videoOptimalUnitTitle(),
                                     m_l10n->referenceLapVideoOptimalTodaySubtitle(), m_todayVideoOptimal, QString(),
                                     QStringLiteral("Adding today's Video Optimal from the shortcut.")));

    layout->addWidget(addLapHeader(m_l10n->referenceLapCompatibleSessionsHeader(), pane));
    if (m_ownFailed) {
        layout->addWidget(message(QStringLiteral("add-lap-sessions-message"), m_l10n->referenceLapLoadError(), [this] { retryLoads(); }));
    } else if (m_ownSessions && !m_ownSessions->isEmpty()) {
        // Finds the fastest lap over the whole list so that one session's time can be highlighted.
        // The same flag goes into the choice and decides whether the laps pane highlights its
        // fastest lap.
        const auto fastest = fastestSelectableReferenceLap(*m_ownSessions, m_inputs.session, m_inputs.currentLap);
        for (const auto &session : *m_ownSessions) {
            const auto laps = selectableReferenceLaps(session, m_inputs.session, m_inputs.currentLap);
            const auto best = fastestReferenceLap(laps);
            const bool isFastest = fastest && fastest->session.id == session.id;
            layout->addWidget(row({.key = QStringLiteral("add-lap-session-") + session.id,
                                   .title = addLapSessionTitle(session, locale),
                                   .subtitle = addLapSessionSubtitle(session, int(laps.size()), m_l10n),
                                   .time = best ? formatLapDurationMs(best->durationMs) : QString(),
                                   .timeStyle = isFastest ? AddLapTimeStyle::fastest : AddLapTimeStyle::plain,
                                   .selected = m_choice && !m_choice->owner && m_choice->session.id == session.id,
                                   .onTap = [this, session, isFastest] { chooseSession(session, std::nullopt, isFastest); }}));
        }
    } else if (!loading) {
        // Shown only when both loads are done. With no own sessions and friends still loading, the
        // progress bar at the top is the only sign.
        layout->addWidget(message(QStringLiteral("add-lap-sessions-message"), m_l10n->referenceLapNoCompatibleSessions(), {}));
    }
    // Without data shares or profiles there can be no friends' laps, so the section is left out,
    // header included.
    if (m_inputs.sources.dataShares && m_inputs.sources.profiles) {
        layout->addWidget(addLapHeader(m_l10n->referenceLapFriendLapsTitle(), pane));
        if (m_friendsFailed) {
            layout->addWidget(message(QStringLiteral("add-lap-friends-message"), m_l10n->referenceLapLoadError(), [this] { retryLoads(); }));
        } else if (m_friends && !m_friends->empty()) {
            // Friends come fastest first: the first one's fastest lap is the shortcut.
            const FriendReferenceSessions &first = m_friends->front();
            const Choice choice{first.fastestSession, first, true};
            const ComparisonLap lap = comparisonLapOf(choice, first.fastestLap);
            AddLapRowSpec fastestFriend{.key = QStringLiteral("add-lap-fastest-friend"),
                                        .icon = QStringLiteral("emoji_events"),
                                        .title = m_l10n->referenceLapFastestFriend(),
                                        .time = formatLapDurationMs(first.fastestLap.durationMs),
                                        .timeStyle = AddLapTimeStyle::fastest,
                                        .trailing = trailingFor(lap)};
            fastestFriend.subtitleIsError = m_failed.contains(lap.key());
            fastestFriend.subtitle = fastestFriend.subtitleIsError
                ? m_l10n->desktopLapAnalysisAddLapFailed()
                : joinedIsolated({first.displayName(), SessionLapSummaryLocalizations::localizedLabel(first.fastestLap, m_l10n)}, QStringLiteral(" · "));
            // A friend's lap is played from that friend's own data source. Without one the row
            // still shows the lap and its time but cannot be picked.
            if (SessionPlaybackDataSource *source = first.playbackDataSource.get(); source && !isBusy(lap))
                fastestFriend.onTap = [this, lap, source] {
                    addLapLog().debug(QStringLiteral("Adding the fastest friend lap from the shortcut."), Json{{"lap", lap.lap().number}});
                    addComparison(lap, *source);
                };
            layout->addWidget(row(std::move(fastestFriend)));
            for (size_t i = 0; i < m_friends->size(); ++i) {
                const FriendReferenceSessions &owner = (*m_friends)[i];
                const QString name = owner.displayName().trimmed();
                // A name that is blank after trimming has no first letter, so the avatar shows
                // "?".
                layout->addWidget(row({.key = QStringLiteral("add-lap-friend-") + owner.uid,
                                       .avatar = name.isEmpty() ? QStringLiteral("?") : name.left(1).toUpper(),
                                       .title = owner.displayName(),
                                       .subtitle = m_l10n->sessionCount(owner.sessions.size()),
                                       .time = formatLapDurationMs(owner.fastestLap.durationMs),
                                       .timeStyle = i == 0 ? AddLapTimeStyle::fastest : AddLapTimeStyle::plain,
                                       .trailing = AddLapTrailing::chevron,
                                       .onTap = [this, owner] {
                                           // Opens the friend's sessions in this pane. The choice
                                           // is dropped with it, so the laps pane goes back to
                                           // asking for a session.
                                           m_friend = owner;
                                           m_choice.reset();
                                           rebuild();
                                       }}));
            }
        } else if (!loading) {
            layout->addWidget(message(QStringLiteral("add-lap-friends-message"), m_l10n->referenceLapNoCompatibleFriendLaps(), {}));
        }
    }
    layout->addStretch(1);
}

// Lists the selectable laps of the chosen session, or a message when no session is chosen or it
// has no such laps.
void AddComparisonLapDialog::buildLapsPane(QVBoxLayout *layout)
{
    if (!m_choice) {
        layout->addWidget(message(QStringLiteral("add-lap-laps-message"), m_l10n->desktopLapAnalysisAddLapPickSession(), {}), 1);
        return;
    }
    // Works on a copy of the choice, so the rows are built from one fixed session and owner.
    const Choice choice = *m_choice;
    const auto laps = selectableReferenceLaps(choice.session, m_inputs.session, m_inputs.currentLap);
    if (laps.isEmpty()) {
        layout->addWidget(message(QStringLiteral("add-lap-laps-message"), m_l10n->referenceLapNoTimedLaps(), {}), 1);
        return;
    }
    const auto fastest = fastestReferenceLap(laps);
    // The laps of a friend's session come from that friend's source, the user's own from the
    // dialog's. When it is null the rows are still listed, but disabled.
    SessionPlaybackDataSource *source = choice.owner ? choice.owner->playbackDataSource.get() : m_inputs.sources.playbackDataSource;
    for (const auto &summary : laps) {
        const ComparisonLap lap = comparisonLapOf(choice, summary);
        // The highlight compares durations, not laps: with 91500, 92000 and 91500 ms both the
        // first and the third lap are marked. It applies only if the session was chosen as the
        // fastest of its list.
        AddLapRowSpec spec{.key = QStringLiteral("add-lap-lap-") + lap.key(),
                           .leading = QString::number(summary.number),
                           .title = formatLapDurationMs(summary.durationMs),
                           .titleIsTime = true,
                           .titleStyle = choice.highlightFastest && fastest && summary.durationMs == fastest->durationMs ? AddLapTimeStyle::fastest
                                                                                                                           : AddLapTimeStyle::plain,
                           .trailing = trailingFor(lap)};
        // The key survives rebuilds in m_failed, so the error stays on the row until the lap is
        // tried again. It also stays if the user looks at another session and comes back.
        if (m_failed.contains(lap.key())) {
            spec.subtitle = m_l10n->desktopLapAnalysisAddLapFailed();
            spec.subtitleIsError = true;
        }
        if (!isBusy(lap) && source)
            spec.onTap = [this, lap, source] { addComparison(lap, *source); };
        layout->addWidget(row(std::move(spec)));
    }
    // Takes up the height left over, so a short list stays at the top instead of spreading over
    // the pane.
    layout->addStretch(1);
}

} // namespace quintrel
