/*
 * Shows a session import from choosing files to the result, replacing the page's body with one
 * view per controller phase. The controller holds the data: buttons and pickers call into it, its
 * notifications queue a rebuild on the next loop turn, and rebuild() reads the phase to choose the
 * view. While the phase stays at review, showReview() updates the existing widgets in place
 * instead. Card states live in the page's own map, so they outlast the cards that refer to them.
 * Pickers may stay open while other things happen, so the item is looked up again by identity once
 * they answer.
 */
#include "apps/desktop/features/session_import/presentation/session_import_page.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_spinner.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_ui/platform/focus_keeper.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {
namespace {

// Runs a task nobody awaits. The task is passed as a parameter, not captured, because a coroutine
// keeps its parameters in its own frame, while the lambda object and its captures would be gone at
// the end of this statement.
void importPageStartDetached(QCoro::Task<> task)
{
    [](QCoro::Task<> t) -> QCoro::Task<> { co_await std::move(t); }(std::move(task));
}

QLabel *importPageText(const QString &text, DesktopTextRole role, QWidget *parent, bool centred = true)
{
    auto *label = new QLabel(text, parent);
    // Names and messages can hold characters such as < or &; as plain text they are shown
    // literally, and the line breaks of joined warnings are kept.
    label->setTextFormat(Qt::PlainText);
    label->setFont(DesktopTheme::font(role));
    label->setWordWrap(true);
    if (centred)
        label->setAlignment(Qt::AlignHCenter);
    return label;
}

// Returns the view and hands its layout back through column. Only the stretch above the content is
// added here; the caller must end with addStretch(1), or the content sinks to the bottom instead
// of sitting in the middle.
QWidget *importPageCentred(QWidget *parent, QVBoxLayout *&column)
{
    auto *view = new QWidget(parent);
    column = new QVBoxLayout(view);
    column->addStretch(1);
    column->setSpacing(16);
    return view;
}

} // namespace

SessionImportPage::SessionImportPage(SessionImportController *controller, LocalizationService *localization,
                                     QWidget *parent, std::optional<SessionImportPagePickers> pickers)
    : QWidget(parent)
    , m_controller(controller)
    , m_localization(localization)
    , m_pickers(pickers ? std::move(*pickers) : SessionImportPagePickers::desktop(localization->l10n()))
{
    setObjectName(QStringLiteral("desktop-session-import-page"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(24, 24, 24, 24);
    // The reset comes before the listener is added, so nothing it announces queues a rebuild; the
    // direct rebuild() at the end draws the first body.
    m_controller->reset();
    // Rebuilt on the next loop turn: the notification may come from a button of the old body.
    m_changes = m_controller->addListener([this, alive = std::weak_ptr<bool>(m_alive)] {
        // The timer has the page as its context, so Qt drops the call if the page is destroyed
        // first. Several notifications in one turn queue several rebuilds, and during review the
        // later ones only update in place.
        QTimer::singleShot(0, this, [this, alive] {
            if (!alive.expired())
                rebuild();
        });
    });
    rebuild();
}

SessionImportPage::~SessionImportPage() = default;

// With 3 items listed, a total of 0 gives the plain label, 3 gives the count alone and 2 gives "2
// of 3" in the catalogue's wording. Zero is tested first, so an empty list gets the plain label
// too and not a count of 0.
QString SessionImportPage::importButtonText(const AppLocalizations &l10n, int importTotal, qsizetype itemCount)
{
    if (importTotal == 0)
        return l10n.sessionImportConfirm();
    if (importTotal == itemCount)
        return l10n.sessionImportConfirmCount(importTotal);
    return l10n.sessionImportConfirmCountOfTotal(importTotal, static_cast<int>(itemCount));
}

QString SessionImportPage::errorText(const AppLocalizations &l10n, const SessionImportController &controller)
{
    // A failure without a kind still gets a general message; the kind is dereferenced only after
    // this check.
    if (!controller.errorKind())
        return l10n.sessionImportFailed();
    switch (*controller.errorKind()) {
    case SessionImportErrorKind::noImportableSessions:
        return l10n.sessionImportNoSessions();
    case SessionImportErrorKind::readFailed:
        return l10n.sessionImportReadFailed();
    // An import can stop partway, so this message and the disk-full one say how many sessions were
    // imported out of the total.
    case SessionImportErrorKind::importFailed:
        return l10n.sessionImportFailedAfter(controller.importedCount(), controller.importTotal());
    case SessionImportErrorKind::diskFull:
        return l10n.sessionImportDiskFull(controller.importedCount(), controller.importTotal());
    }
    // The switch has no default, which lets the compiler warn when a new kind is not handled; this
    // line answers for a value outside the enumerators.
    return l10n.sessionImportFailed();
}

void SessionImportPage::rebuild()
{
    // Within the review the list changes in place: its scroll, its focus and the cards' states stay.
    if (m_review && m_controller->phase() == SessionImportPhase::review) {
        showReview();
        return;
    }
    // The keyboard stays with the page: from the old phase's controls (or from nowhere) it goes
    // to the new phase's main action, so Enter goes on where the last one led.
    QWidget *focus = QApplication::focusWidget();
    // Read before the old body is taken down, while the focused widget can still be matched to it.
    // Focus held by a widget outside the page's body is left where it is.
    const bool focusFollows = !focus || focus == this || (m_body && m_body->isAncestorOf(focus));
    // These all point into the old body and would dangle once it is deleted, so they are cleared
    // before the new view sets its own. m_cardStates is not cleared: a card built later for the
    // same item picks up its old state.
    m_mainAction = nullptr;
    m_review = nullptr;
    m_reviewColumn = nullptr;
    m_car = nullptr;
    m_carName = nullptr;
    m_warnings = nullptr;
    m_confirm = nullptr;
    m_cards.clear();
    m_reviewOrder.clear();
    if (m_body) {
        m_layout->removeWidget(m_body);
        // Deletion waits for the event loop, so the old body's widgets stay valid until this
        // function has returned.
        m_body->deleteLater();
    }
    const auto &l10n = m_localization->l10n();
    switch (m_controller->phase()) {
    case SessionImportPhase::idle:
        m_body = introView();
        break;
    case SessionImportPhase::loading:
        m_body = progressView(l10n.sessionImportAnalyzing());
        break;
    case SessionImportPhase::review:
        m_body = reviewView();
        break;
    case SessionImportPhase::importing:
        m_body = progressView(l10n.sessionImportImporting());
        break;
    case SessionImportPhase::complete:
        m_body = finalView(true);
        break;
    case SessionImportPhase::failed:
        m_body = finalView(false);
        break;
    }
    m_layout->addWidget(m_body);
    if (focusFollows) {
        // A disabled button cannot take focus, and the progress view sets no main action. With
        // nothing focusable in the body the page itself takes focus, which the test above accepts
        // next time. So focus moves from the choose button to the page during loading, then to the
        // import button once review begins.
        if (m_mainAction && m_mainAction->isEnabled())
            m_mainAction->setFocus(Qt::OtherFocusReason);
        else if (QWidget *first = FocusKeeper::firstFocusableIn(m_body))
            first->setFocus(Qt::OtherFocusReason);
        else
            setFocus(Qt::OtherFocusReason);
    }
}

QWidget *SessionImportPage::introView()
{
    const auto &l10n = m_localization->l10n();
    QVBoxLayout *column = nullptr;
    auto *view = importPageCentred(this, column);
    view->setObjectName(QStringLiteral("desktop-session-import-intro"));
    auto *icon = new QLabel(view);
    icon->setPixmap(desktopIcon(QStringLiteral("download"), palette().color(QPalette::WindowText), 48).pixmap(48, 48));
    icon->setAlignment(Qt::AlignHCenter);
    column->addWidget(icon);
    column->addWidget(importPageText(l10n.sessionImportPickHint(), DesktopTextRole::bodyLarge, view));
    auto *choose = new QPushButton(desktopIcon(QStringLiteral("folder_open"), palette().color(QPalette::ButtonText), 16),
                                   l10n.sessionImportChooseFiles(), view);
    choose->setObjectName(QStringLiteral("desktop-session-import-choose-files"));
    setDesktopButtonVariant(choose, "filled");
    // The click only starts the work; what comes of it reaches the page through the controller's
    // notifications.
    connect(choose, &QPushButton::clicked, this, [this] { importPageStartDetached(m_controller->pickAndAnalyze()); });
    column->addWidget(choose, 0, Qt::AlignHCenter);
    column->addStretch(1);
    m_mainAction = choose;
    return view;
}

QWidget *SessionImportPage::progressView(const QString &message)
{
    QVBoxLayout *column = nullptr;
    auto *view = importPageCentred(this, column);
    view->setObjectName(QStringLiteral("desktop-session-import-progress"));
    column->addWidget(new DesktopSpinner(32, 3, view), 0, Qt::AlignHCenter);
    column->addWidget(importPageText(message, DesktopTextRole::bodyLarge, view));
    column->addStretch(1);
    return view;
}

// Builds the parts of the review that stay for the whole phase: the scrolling list and the import
// button below it. showReview() fills the list, here and on each later change.
QWidget *SessionImportPage::reviewView()
{
    auto *view = new QWidget(this);
    view->setObjectName(QStringLiteral("desktop-session-import-review"));
    auto *outer = new QVBoxLayout(view);
    auto *scroll = new QScrollArea(view);
    scroll->setObjectName(QStringLiteral("desktop-session-import-list"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes through the cards' controls, and the list follows them.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto *list = new QWidget(scroll);
    m_reviewColumn = new QVBoxLayout(list);
    m_reviewColumn->setSpacing(12);
    // This stretch stays last in the column and keeps a short list at the top; showReview()
    // inserts its widgets before it by counting from 0.
    m_reviewColumn->addStretch(1);
    scroll->setWidget(list);
    outer->addWidget(scroll, 1);

    m_confirm = new QPushButton(view);
    m_confirm->setObjectName(QStringLiteral("desktop-session-import-confirm"));
    setDesktopButtonVariant(m_confirm, "filled");
    connect(m_confirm, &QPushButton::clicked, this, [this] { importPageStartDetached(m_controller->importAll()); });
    outer->addWidget(m_confirm);
    m_mainAction = m_confirm;
    // From here on rebuild() updates this view in place as long as the phase is review.
    // showReview() uses m_reviewColumn and m_confirm without checking them, so both must be set
    // before it runs.
    m_review = view;
    showReview();
    return view;
}

// Brings the list in line with the controller: car button, one card per item, then warnings.
// Widgets that still fit are reused, and order collects the wanted sequence so that the layout is
// touched only when it changes.
void SessionImportPage::showReview()
{
    const auto &l10n = m_localization->l10n();
    QWidget *list = m_reviewColumn->parentWidget();
    QList<QWidget *> order;

    if (!m_controller->cars().isEmpty()) {
        if (!m_car) {
            // The car icon, "Car" over the selected car's name, and a drop-down mark at the end.
            m_car = new QPushButton(list);
            m_car->setObjectName(QStringLiteral("desktop-session-import-car"));
            // The button has no text of its own, only labels laid over it, so assistive tools need
            // this name.
            m_car->setAccessibleName(l10n.sessionImportCarLabel());
            auto *row = new QHBoxLayout(m_car);
            row->setContentsMargins(12, 8, 12, 8);
            row->setSpacing(12);
            const QColor ink = palette().color(QPalette::ButtonText);
            auto *icon = new QLabel(m_car);
            icon->setPixmap(desktopIcon(QStringLiteral("directions_car"), ink, 20).pixmap(20, 20));
            row->addWidget(icon);
            auto *texts = new QVBoxLayout;
            texts->setSpacing(2);
            auto *title = importPageText(l10n.sessionImportCarLabel(), DesktopTextRole::bodySmall, m_car, false);
            setDesktopTextColour(title, DesktopColors::of(DesktopColors::onSurfaceVariant));
            texts->addWidget(title);
            m_carName = importPageText(QString(), DesktopTextRole::bodyLarge, m_car, false);
            m_carName->setObjectName(QStringLiteral("desktop-session-import-car-name"));
            texts->addWidget(m_carName);
            row->addLayout(texts, 1);
            auto *mark = new QLabel(m_car);
            mark->setPixmap(desktopIcon(QStringLiteral("expand_more"), ink, 20).pixmap(20, 20));
            row->addWidget(mark);
            // Without this the labels would receive the mouse themselves, and the button would
            // miss hover and presses over most of its surface.
            for (QLabel *label : {icon, title, m_carName, mark})
                label->setAttribute(Qt::WA_TransparentForMouseEvents);
            connect(m_car, &QPushButton::clicked, this, &SessionImportPage::showCarPicker);
        }
        const QString name = m_controller->selectedCar() ? m_controller->selectedCar()->name : QString();
        if (m_carName->text() != name)
            m_carName->setText(name);
        // QPushButton sizes itself from its own text and icon, which are empty here, and not from
        // a layout inside it. The height is taken from the labels again on each pass, as the name
        // may have changed.
        m_car->setMinimumHeight(m_car->layout()->minimumSize().height());
        order << m_car;
    } else if (m_car) {
        m_car->hide();
        m_car->deleteLater();
        m_car = nullptr;
        m_carName = nullptr;
    }

    const auto items = m_controller->items();
    // Card states follow their items; those of items no longer listed go. The cards hold their
    // states by reference, so the map is pruned in place: a state that stays never moves.
    std::erase_if(m_cardStates, [&items](const auto &entry) { return !items.contains(entry.first); });
    std::map<SessionImportItemPtr, SessionImportCard *> cards;
    const bool multiple = items.size() > 1;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const SessionImportItemPtr item = items[i];
        // m_cards holds the cards of the last pass, keyed by item, so a card is found again even
        // when its item has moved.
        auto it = m_cards.find(item);
        SessionImportCard *card = it == m_cards.end() ? nullptr : it->second;
        // If the first of three logs goes, the second moves from index 1 to 0 and gets a new card.
        // If only one of two remains, multiple turns false and its card is remade even at the same
        // index. The old card stays in m_cards and is removed below.
        if (card && (card->index() != i || card->multiple() != multiple)) {
            card = nullptr; // its keys and its collapsing follow its place among the others
        } else if (card) {
            // Taking a reused card out of m_cards leaves just the cards to be discarded there when
            // the loop ends.
            m_cards.erase(it);
            card->refresh();
        }
        if (!card) {
            SessionImportCardActions actions;
            // The actions capture the item and not i, because the list can change before they run;
            // where the controller wants an index, it is looked up at that moment.
            actions.changeTrack = [this, item] { showTrackPicker(item); };
            actions.chooseTrack = [this, item](const TestTrack &track) {
                m_controller->selectTrack(m_controller->items().indexOf(item), track);
            };
            actions.pickStartTime = [this, item] { pickStartTime(item); };
            actions.openChannelMapping = [this, item] { openChannelMapping(item); };
            actions.setIncluded = [this, item](bool on) {
                m_controller->setIncluded(m_controller->items().indexOf(item), on);
            };
            // Indexing the map creates a default state for an item seen for the first time. A
            // remade card gets the existing one, so it opens as its predecessor was left.
            card = new SessionImportCard(i, *item, multiple, m_cardStates[item], l10n, std::move(actions), list);
        }
        cards[item] = card;
        order << card;
    }
    // What is left shows no item now; it may hold the button whose press led here.
    for (auto &[item, card] : m_cards) {
        m_reviewColumn->removeWidget(card);
        card->hide();
        // Unparenting takes the card out of the list at once, so the Tab order walk below does not
        // meet a card that is only waiting to be deleted.
        card->setParent(nullptr);
        card->deleteLater();
    }
    m_cards = std::move(cards);

    if (!m_controller->warnings().isEmpty()) {
        const QString text = warningLines();
        if (!m_warnings)
            m_warnings = warningsText(list);
        else if (m_warnings->text() != text)
            m_warnings->setText(text);
        order << m_warnings;
    } else if (m_warnings) {
        m_warnings->hide();
        m_warnings->deleteLater();
        m_warnings = nullptr;
    }

    // m_reviewOrder may still name widgets discarded above, so its pointers are only compared,
    // never followed.
    if (order != m_reviewOrder) {
        for (QWidget *w : std::as_const(order))
            m_reviewColumn->removeWidget(w);
        for (int i = 0; i < order.size(); ++i) {
            // All wanted widgets were taken out first, so inserting at 0, 1, 2 and so on gives
            // exactly this order with the stretch still last. Children added to a parent that is
            // already visible start hidden, hence the show().
            m_reviewColumn->insertWidget(i, order[i]);
            order[i]->show();
        }
        m_reviewOrder = order;
    }

    // Cards made after the import button would follow it in Tab order: it comes after them.
    QWidget *lastInList = nullptr;
    // The focus chain is a ring, so the walk ends when it comes back to the list. The last match
    // is the list's final Tab stop, and the import button is moved only if it does not already
    // follow it.
    for (QWidget *w = list->nextInFocusChain(); w && w != list; w = w->nextInFocusChain()) {
        if (list->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus))
            lastInList = w;
    }
    if (lastInList && lastInList->nextInFocusChain() != m_confirm)
        QWidget::setTabOrder(lastInList, m_confirm);

    const QString confirm = importButtonText(l10n, m_controller->importTotal(), items.size());
    if (m_confirm->text() != confirm)
        m_confirm->setText(confirm);
    // rebuild() looks at this enabled state when it decides whether the import button can take the
    // focus.
    m_confirm->setEnabled(m_controller->canImport());
}

void SessionImportPage::showCarPicker()
{
    const auto chosen = m_pickers.car(this, m_controller->cars(), m_controller->selectedCar());
    if (chosen)
        m_controller->selectCar(*chosen);
}

void SessionImportPage::showTrackPicker(SessionImportItemPtr item)
{
    // The page may be destroyed while the picker is open, so self is checked before any member is
    // used again.
    QPointer<SessionImportPage> self(this);
    const auto chosen = m_pickers.track(this, *item, m_controller->tracks());
    // The index is looked up after the picker closes, since the items may have changed while it
    // was open.
    if (self && chosen)
        m_controller->selectTrack(m_controller->items().indexOf(item), *chosen);
}

void SessionImportPage::pickStartTime(SessionImportItemPtr item)
{
    QPointer<SessionImportPage> self(this);
    // The time is read once, so the date range and the base start rest on the same moment even if
    // the user takes long over the first picker.
    const QDateTime now = m_pickers.now();
    const std::optional<QDateTime> current = item->startedAt();
    const auto day = m_pickers.date(this, importStartDateRange(current, now));
    if (!self || !day)
        return;
    // The base supplies the time the second picker opens with. Nothing is stored until both have
    // answered, so cancelling either leaves the start as it was.
    const QDateTime base = importStartBase(current, *item, *day, now);
    const auto time = m_pickers.time(this, base.time());
    if (!self || !time)
        return;
    m_controller->setStartedAt(item, importStartAfterPick(base, *day, *time));
}

void SessionImportPage::openChannelMapping(SessionImportItemPtr item)
{
    QPointer<SessionImportPage> self(this);
    SessionImportController *controller = m_controller;
    // The mapping comes back through a callback, which may run after this function has returned.
    // It therefore captures what it needs by value and applies the mapping only while the page
    // still exists.
    m_pickers.channelMapping(this, *item, [self, controller, item](const ImportChannelMapping &mapping) {
        if (self)
            controller->setChannelMapping(controller->items().indexOf(item), mapping);
    });
}

// Two warnings give "• first" and "• second" on separate lines, with no line break at the end; no
// warnings give an empty string.
QString SessionImportPage::warningLines() const
{
    const auto &l10n = m_localization->l10n();
    QStringList lines;
    for (const auto &warning : m_controller->warnings())
        lines.append(QStringLiteral("• ") + importWarningText(warning, l10n));
    return lines.join(QLatin1Char('\n'));
}

QLabel *SessionImportPage::warningsText(QWidget *parent) const
{
    auto *warnings = importPageText(warningLines(), DesktopTextRole::bodyMedium, parent, false);
    warnings->setObjectName(QStringLiteral("desktop-session-import-warnings"));
    // A label does not paint its background by default; without this the tinted Window colour
    // below would not show.
    warnings->setAutoFillBackground(true);
    QPalette tinted = warnings->palette();
    tinted.setColor(QPalette::Window, DesktopColors::tint(DesktopColors::tertiary, 0.12));
    warnings->setPalette(tinted);
    warnings->setMargin(12);
    return warnings;
}

// Both outcomes share one layout and differ in icon, text and button. The button becomes the main
// action, so Enter finishes after a success and tries again after a failure.
QWidget *SessionImportPage::finalView(bool success)
{
    const auto &l10n = m_localization->l10n();
    QVBoxLayout *column = nullptr;
    auto *view = importPageCentred(this, column);
    view->setObjectName(success ? QStringLiteral("desktop-session-import-complete")
                                : QStringLiteral("desktop-session-import-failed"));
    const QColor tone = success ? palette().color(QPalette::WindowText) : QColor::fromRgba(DesktopColors::error);
    auto *icon = new QLabel(view);
    icon->setPixmap(desktopIcon(success ? QStringLiteral("check_circle") : QStringLiteral("error"), tone, 48).pixmap(48, 48));
    icon->setAlignment(Qt::AlignHCenter);
    column->addWidget(icon);
    column->addWidget(importPageText(success ? l10n.sessionImportComplete() : errorText(l10n, *m_controller),
                                     DesktopTextRole::titleMedium, view));
    // Why the files could not be read: which formats were tried and what the best reader said.
    if (!success && !m_controller->warnings().isEmpty())
        column->addWidget(warningsText(view));
    auto *action = new QPushButton(success ? l10n.sessionImportDoneAction() : l10n.sessionImportTryAgain(), view);
    action->setObjectName(success ? QStringLiteral("desktop-session-import-done")
                                  : QStringLiteral("desktop-session-import-try-again"));
    setDesktopButtonVariant(action, success ? "filled" : "outlined");
    if (success)
        connect(action, &QPushButton::clicked, this, &SessionImportPage::doneRequested);
    else
        connect(action, &QPushButton::clicked, this, [this] { importPageStartDetached(m_controller->pickAndAnalyze()); });
    column->addWidget(action, 0, Qt::AlignHCenter);
    column->addStretch(1);
    m_mainAction = action;
    return view;
}

} // namespace quintrel
