/*
 * Builds the friends pane and keeps its widgets in step with the friends view model. A fixed frame
 * is made once, and every model change, language change, selection or crossing of the width limit
 * then goes through update(), which reconciles request rows, friend rows and the selected friend's
 * detail in that order. User actions start detached coroutines or model calls, and their results
 * come back through the model's listener. Code that resumes later holds a weak reference to
 * m_alive and checks it before touching the pane, because the pane may be destroyed while a dialog
 * or a request is still open.
 */
#include "apps/desktop/features/community/presentation/friends_pane.h"

#include "apps/desktop/shell/desktop_workspace_trail.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_confirmation.h"
#include "apps/desktop/widgets/desktop_elided_label.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_link_qr_code.h"
#include "apps/desktop/widgets/desktop_spinner.h"

#include "quintrel_core/features/community/domain/community_handle.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/platform/post_to_loop.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_ui/platform/dialog_until_closed.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <memory>

namespace quintrel {

namespace friends_pane_parts {

void tint(QLabel *label, QRgb color) { setDesktopTextColour(label, DesktopColors::of(color)); }

QLabel *heading(const QString &text, QWidget *parent)
{
    auto *label = communityPlainLabel(text, parent);
    label->setFont(DesktopTheme::font(DesktopTextRole::titleSmall));
    return label;
}

// Title over subtitle, with the avatar before and the given trailing widget after. A sentence
// as subtitle wraps, so that it shows whole in every language; a handle is cut at its end.
enum class TileSubtitle { cut, wrapped };

// The caller hands over the trailing widget, which may have been made without a parent: the tile
// adopts it below, so it is deleted together with the row. Without a subtitle the title stands
// alone and no empty second line is laid out.
QWidget *tile(const QString &title, const std::optional<QString> &subtitle, QWidget *trailing, QWidget *parent,
    TileSubtitle form = TileSubtitle::cut)
{
    auto *row = new QWidget(parent);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(8, 4, 8, 4);
    line->addWidget(new CommunityAvatar(title, 17, row));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *titleLabel = new DesktopElidedLabel(title, row);
    titleLabel->setObjectName(QStringLiteral("community-tile-title"));
    texts->addWidget(titleLabel);
    if (subtitle) {
        QLabel *sub = nullptr;
        if (form == TileSubtitle::wrapped) {
            sub = communityPlainLabel(*subtitle, row);
            sub->setWordWrap(true);
        } else {
            sub = new DesktopElidedLabel(*subtitle, row);
        }
        sub->setObjectName(QStringLiteral("community-tile-subtitle"));
        sub->setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
        tint(sub, DesktopColors::onSurfaceVariant);
        texts->addWidget(sub);
    }
    // The stretch gives all spare width to the texts, which pushes the trailing widget to the far
    // edge and lets the elided labels use what room there is.
    line->addLayout(texts, 1);
    if (trailing) {
        trailing->setParent(row);
        line->addWidget(trailing);
    }
    return row;
}

QWidget *iconLabel(const QString &icon, QRgb color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(desktopIconPixmap(icon, DesktopColors::of(color), 18));
    return label;
}

// A dialog names itself in its body, in the theme's dialog title: a window's own title is the
// window manager's to show, and may not be shown at all.
void addFriendsDialogTitle(QVBoxLayout *column, const QString &text, const QString &key, QWidget *dialog)
{
    auto *title = communityPlainLabel(text, dialog);
    title->setObjectName(key);
    title->setFont(DesktopTheme::font(DesktopTextRole::titleLarge));
    title->setAccessibleName(text);
    column->addWidget(title);
}

// Gives nullopt when the dialog is cancelled and the field's raw text when it is accepted, which
// can be an empty string; judging the text is left to addFriend. The l10n reference is read only
// before the wait, so a language change while the dialog is open does not reach it.
QCoro::Task<std::optional<QString>> askHandleDialog(QWidget *parent, const AppLocalizations &l10n)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("community-add-friend-dialog"));
    dialog->setWindowTitle(l10n.communityAddFriendTitle());
    auto *column = new QVBoxLayout(dialog);
    addFriendsDialogTitle(column, l10n.communityAddFriendTitle(), QStringLiteral("community-add-friend-title"), dialog);
    auto *row = new QHBoxLayout;
    row->addWidget(communityPlainLabel(QStringLiteral("@"), dialog));
    auto *field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("community-add-friend-field"));
    field->setPlaceholderText(l10n.communityAddFriendUsernameHint());
    field->setFixedWidth(320);
    // A handle is typed as it is: no completion or capitals offered by the input method.
    field->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    row->addWidget(field);
    column->addLayout(row);
    auto *buttons = new QDialogButtonBox(dialog);
    buttons->addButton(l10n.communityCancel(), QDialogButtonBox::RejectRole);
    QPushButton *add = buttons->addButton(l10n.communityAddFriendButton(), QDialogButtonBox::AcceptRole);
    add->setObjectName(QStringLiteral("community-add-friend-dialog-add"));
    setDesktopButtonVariant(add, "filled");
    column->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(field, &QLineEdit::returnPressed, dialog, &QDialog::accept);
    // Read as it closes: the dialog is gone by the time the opener returns.
    auto typed = std::make_shared<std::optional<QString>>();
    QObject::connect(dialog, &QDialog::accepted, dialog, [typed, field] { *typed = field->text(); });
    field->setFocus();
    co_await openDialogUntilClosed(dialog);
    co_return copyOf(*typed);
}

} // namespace friends_pane_parts

using namespace friends_pane_parts;

// Without a loaded profile the uid stands in for the name, so a row always has a title. Rows and
// the detail store this label and compare it on later updates: when the profile arrives, the label
// changes and the row is remade.
QString friendLabel(const Friend &f) { return f.profile ? f.profile->displayName : f.otherUid(); }

// Gives nullopt without a profile, so that the tile leaves the subtitle out. A handleDisplay of
// "ana" is shown as "@ana".
std::optional<QString> friendHandleLine(const Friend &f)
{
    if (!f.profile)
        return std::nullopt;
    return communityLtr(QStringLiteral("@") + f.profile->handleDisplay);
}

// The limit grows with the text size but never shrinks below 760: a scale of 1.25 needs a width of
// 950, while a scale of 0.8 still needs 760. A width exactly at the limit counts as wide.
bool isFriendsPaneWide(double width, double textScale) { return width >= 760 * std::max(1.0, textScale); }

FriendsPane::FriendsPane(Inputs inputs, CommunityScreenContext context, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
    , m_context(std::move(context))
    , m_wording(*m_context.localization, this)
    , m_publisher(std::make_unique<DesktopWorkspaceTrail>(this))
{
    setObjectName(QStringLiteral("community-friends"));
    // The frame must exist before the listener is added and before the first update(), since
    // update() uses its widgets without checking them for null.
    buildFrame();
    m_listening = m_inputs.viewModel->addListener([this] { update(); });
    // Every row's texts are the catalogue's: the rows are made again, the frame is reworded.
    m_wording.onChange([this] {
        // Rows are kept as long as the friend's label and handle are unchanged, and a language
        // change alters neither. They have to be dropped first, or update() would keep them with
        // their texts in the former language.
        forgetRows();
        update();
    });
    update();
}

FriendsPane::~FriendsPane()
{
    // Expiring m_alive comes first: posted tasks and suspended coroutines that wake later find it
    // gone and leave without using the pane. Cancelling the listener then keeps the model from
    // calling update() on a destroyed object.
    m_alive.reset();
    m_listening.cancel();
}

void FriendsPane::setTrail(bool showsTrail, QList<DesktopBreadcrumbSegment> trail)
{
    m_showsTrail = showsTrail;
    m_trail = std::move(trail);
    publishTrail();
}

// Runs at the end of every update(), so the action's text follows the current language. While the
// trail is not to be shown, nothing is published from here.
void FriendsPane::publishTrail()
{
    if (!m_showsTrail)
        return;
    const AppLocalizations &l10n = m_context.localization->l10n();
    DesktopWorkspaceAction code {QStringLiteral("community-show-friend-code"), l10n.communityMyQrTitle(), QStringLiteral("qr_code"), {}};
    // With no uid there is nothing to encode, so the action is published without a handler.
    // showFriendCode() repeats the same test for itself.
    if (!m_inputs.myUid.isEmpty())
        code.onPressed = [this] { showFriendCode(); };
    m_publisher->publish(m_trail, {code});
}

// Falls back to the first accepted friend when nothing is chosen or the chosen uid is no longer in
// the list, and gives nullopt only for an empty list. The stored uid is left alone: with A, B and
// C and B chosen, losing B shows A, and if B returns it is selected again.
std::optional<Friend> FriendsPane::selectedFriend() const
{
    const std::vector<Friend> accepted = m_inputs.viewModel->acceptedFriends();
    for (const Friend &f : accepted)
        if (m_selectedUid && f.otherUid() == *m_selectedUid)
            return f;
    if (accepted.empty())
        return std::nullopt;
    return accepted.front();
}

void FriendsPane::selectFriend(const QString &uid)
{
    m_selectedUid = uid;
    update();
}

void FriendsPane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // m_wide holds the layout last applied, so a resize costs an update only when it crosses the
    // limit. At a text scale of 1, going from 900 to 800 does nothing, while going on to 750 moves
    // the detail into the list.
    if (isFriendsPaneWide(width(), m_context.textScaleOf(this)) != m_wide)
        update();
}

// Called on every update(), yet shows a failure once: m_announced remembers the one already
// queued, and further updates with the same failure return early. When the model holds no failure
// the memory is cleared, so that the same kind of failure can be announced again later.
void FriendsPane::announceFailure()
{
    const std::optional<FriendsMutationFailure> failure = m_inputs.viewModel->mutationFailure();
    if (!failure) {
        m_announced.reset();
        return;
    }
    if (failure == m_announced)
        return;
    m_announced = failure;
    std::weak_ptr<bool> alive = m_alive;
    // Put off to the event loop because update() can be running inside the model's own
    // notification, where clearing the failure would change the model in mid-call. By the time the
    // task runs the pane may be gone or the failure replaced, so both are checked again.
    postToLoop([this, alive, failure] {
        if (alive.expired() || m_inputs.viewModel->mutationFailure() != failure)
            return;
        m_context.say(m_context.localization->l10n().communityFriendMutationError());
        m_inputs.viewModel->clearMutationFailure();
    });
}

// The parts every state shares, made once: the loading spinner, the two failure bands, the
// list beside (or above) the detail, and the add bar.
void FriendsPane::buildFrame()
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // Makes one failure band, hidden until update() shows it, and adds it to the column above the
    // body. The two bands have separate words, but the retry button of each calls the same retry()
    // on the model.
    auto status = [&](const QString &key, CommunityWording::Words words) {
        auto *band = new QWidget(this);
        band->setObjectName(key);
        band->setAutoFillBackground(true);
        QPalette p = band->palette();
        p.setColor(QPalette::Window, DesktopColors::tint(DesktopColors::error, 0.12));
        band->setPalette(p);
        auto *line = new QHBoxLayout(band);
        line->addWidget(iconLabel(QStringLiteral("error_outline"), DesktopColors::error, band));
        auto *text = communityPlainLabel(QString(), band);
        m_wording.text(text, std::move(words));
        line->addWidget(text, 1);
        auto *retry = new QPushButton(band);
        m_wording.text(retry, &AppLocalizations::communityRetry);
        connect(retry, &QPushButton::clicked, this, [this] { startDetached(m_inputs.viewModel->retry()); });
        line->addWidget(retry);
        band->hide();
        column->addWidget(band);
        return band;
    };
    m_friendsError = status(QStringLiteral("community-friends-load-error"), &AppLocalizations::communityFriendsLoadError);
    m_sharesError = status(QStringLiteral("community-friend-shares-load-error"), &AppLocalizations::communityFriendSharesLoadError);

    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    column->addLayout(body, 1);
    m_left = new QWidget(this);
    auto *leftColumn = new QVBoxLayout(m_left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    m_spinner = new QWidget(m_left);
    (new QVBoxLayout(m_spinner))->addWidget(new DesktopSpinner(32, 3, m_spinner), 0, Qt::AlignCenter);
    // The spinner and the scroll area both stretch in the same column, and update() shows exactly
    // one of them, so the add bar stays at the bottom in either state.
    leftColumn->addWidget(m_spinner, 1);

    m_scroll = new QScrollArea(m_left);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The list follows the viewport's width, which is what makes the wrapped and elided texts
    // inside it fit instead of growing sideways.
    m_scroll->setWidgetResizable(true);
    auto *list = new QWidget;
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    m_requests = new QWidget(list);
    m_requestRows = new QVBoxLayout(m_requests);
    m_requestRows->setContentsMargins(0, 0, 0, 16);
    m_requestRows->setSpacing(0);
    auto *requestsHeading = heading(QString(), m_requests);
    m_wording.text(requestsHeading, &AppLocalizations::communityRequestsSection);
    // The heading takes index 0 of this layout for good, and updateRequests() counts its rows from
    // 1 because of it.
    m_requestRows->addWidget(requestsHeading);
    rows->addWidget(m_requests);
    auto *friendsHeading = heading(QString(), list);
    m_wording.text(friendsHeading, &AppLocalizations::communityFriendsTab);
    rows->addWidget(friendsHeading);
    m_empty = communityPlainLabel(QString(), list);
    m_wording.text(m_empty, &AppLocalizations::communityFriendsEmpty);
    m_empty->setObjectName(QStringLiteral("community-friends-empty"));
    // Wrapped within the list's width, never cut at its edge.
    m_empty->setWordWrap(true);
    tint(m_empty, DesktopColors::onSurfaceVariant);
    rows->addWidget(m_empty);
    auto *friends = new QWidget(list);
    m_friendRows = new QVBoxLayout(friends);
    m_friendRows->setContentsMargins(0, 0, 0, 0);
    m_friendRows->setSpacing(0);
    rows->addWidget(friends);
    // Takes up the height left over, so that a short list stays at the top.
    rows->addStretch(1);
    m_scroll->setWidget(list);
    leftColumn->addWidget(m_scroll, 1);

    auto *addBar = new QWidget(m_left);
    addBar->setObjectName(QStringLiteral("community-add-friend-bar"));
    auto *band = new QVBoxLayout(addBar);
    band->setContentsMargins(0, 0, 0, 0);
    band->setSpacing(0);
    auto *border = new QFrame(addBar);
    border->setObjectName(QStringLiteral("community-add-friend-border"));
    border->setFrameShape(QFrame::HLine);
    band->addWidget(border);
    auto *line = new QHBoxLayout;
    line->setContentsMargins(8, 8, 8, 8);
    band->addLayout(line);
    line->addStretch(1);
    m_add = new QPushButton(desktopIcon(QStringLiteral("person_add"), DesktopColors::of(DesktopColors::onPrimary), 16), QString(), addBar);
    m_wording.text(m_add, &AppLocalizations::communityAddFriendButton);
    m_add->setObjectName(QStringLiteral("community-add-friend"));
    setDesktopButtonVariant(m_add, "filled");
    connect(m_add, &QPushButton::clicked, this, [this] { startDetached(addFriend()); });
    line->addWidget(m_add);
    leftColumn->addWidget(addBar);
    body->addWidget(m_left);

    m_divider = new QWidget(this);
    auto *dividerLine = new QHBoxLayout(m_divider);
    dividerLine->setContentsMargins(12, 0, 12, 0);
    auto *rule = new QFrame(m_divider);
    rule->setFrameShape(QFrame::VLine);
    dividerLine->addWidget(rule);
    body->addWidget(m_divider);
    m_detailHolder = new QWidget(this);
    auto *holder = new QVBoxLayout(m_detailHolder);
    holder->setContentsMargins(0, 0, 0, 0);
    body->addWidget(m_detailHolder, 1);
}

// Empties the maps at once but deletes the widgets through the event loop, since a signal from one
// of them may still be on the stack. Until then the old rows remain in their layouts; the new ones
// are inserted from the front and push them back. Only the target of a friend row is deleted here,
// as that is the widget the layout holds.
void FriendsPane::forgetRows()
{
    for (auto &[key, row] : m_requestRowsByKey)
        row.row->deleteLater();
    m_requestRowsByKey.clear();
    for (auto &[uid, row] : m_friendRowsByUid)
        row.target->deleteLater();
    m_friendRowsByUid.clear();
    if (m_detail.widget)
        m_detail.widget->deleteLater();
    m_detail = {};
}

// Applies the model to the widgets there are: rows are kept by uid, made only for a new one,
// remade only when what they show of the friend changed; scroll position and focus stay.
void FriendsPane::update()
{
    announceFailure();
    FriendsViewModel &model = *m_inputs.viewModel;
    m_wide = isFriendsPaneWide(width(), m_context.textScaleOf(this));
    const bool loading = model.isLoading();
    m_add->setEnabled(!loading && !model.isSending());
    m_spinner->setVisible(loading);
    m_scroll->setVisible(!loading);
    m_friendsError->setVisible(!loading && model.friendsLoadFailed());
    m_sharesError->setVisible(!loading && model.sharingLoadFailed());
    // Without a selection updateDetail() discards the detail, so loading always removes it. The
    // list rows are merely hidden with the scroll area and are reconciled once loading ends.
    const std::optional<Friend> selected = loading ? std::nullopt : selectedFriend();
    if (!loading) {
        updateRequests();
        updateFriends(selected);
    }
    // The order matters: updateFriends() takes the detail out of the list and settles the rows,
    // updateDetail() then drops, makes or refreshes it, and placeDetail() needs both the final row
    // positions and the final detail widget.
    updateDetail(selected);
    placeDetail();
    applyWidth();
    publishTrail();
}

void FriendsPane::applyWidth()
{
    const bool side = m_wide && !m_inputs.viewModel->isLoading();
    if (side) {
        // A fixed width sets the minimum and the maximum together, so the other branch has to
        // release both, or the list would stay 300 wide in a narrow pane.
        m_left->setFixedWidth(300);
    } else {
        m_left->setMinimumWidth(0);
        m_left->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    m_divider->setVisible(side);
    m_detailHolder->setVisible(side);
}

// Reconciles in three steps: collect the wanted keys in order, drop rows that are no longer wanted
// or whose label changed, then create, refresh and place the rest. Incoming requests come first,
// outgoing ones after them.
void FriendsPane::updateRequests()
{
    FriendsViewModel &model = *m_inputs.viewModel;
    std::vector<std::pair<QString, bool>> wanted; // key, incoming
    std::map<QString, Friend> byKey;
    for (const Friend &f : model.incomingRequests()) {
        // The prefix keeps the two directions apart for one uid. A request that changes direction
        // gets a new key and therefore a new row, which it needs because the two kinds of row have
        // different contents.
        const QString key = QStringLiteral("in:") + f.otherUid();
        wanted.push_back({key, true});
        byKey.emplace(key, f);
    }
    for (const Friend &f : model.outgoingRequests()) {
        const QString key = QStringLiteral("out:") + f.otherUid();
        wanted.push_back({key, false});
        byKey.emplace(key, f);
    }
    for (auto it = m_requestRowsByKey.begin(); it != m_requestRowsByKey.end();) {
        auto found = byKey.find(it->first);
        if (found == byKey.end() || friendLabel(found->second) != it->second.label) {
            it->second.row->deleteLater();
            m_requestRows->removeWidget(it->second.row);
            // Hidden right away, because deleteLater() leaves the widget alive until the event
            // loop runs and it would go on being drawn without a place in the layout.
            it->second.row->hide();
            it = m_requestRowsByKey.erase(it);
        } else {
            ++it;
        }
    }
    int at = 1; // after the heading
    for (const auto &[key, incoming] : wanted) {
        const Friend &f = byKey.at(key);
        auto slot = m_requestRowsByKey.find(key);
        if (slot == m_requestRowsByKey.end())
            slot = m_requestRowsByKey.emplace(key, requestRow(f, incoming, m_requests)).first;
        RequestRow &row = slot->second;
        // Outgoing rows have no buttons and no spinner, so only incoming ones switch between the
        // two. The pending state is looked up by pairId, the same id that accept and decline send.
        if (row.buttons) {
            const bool pending = model.isFriendshipPending(f.friendship.pairId);
            row.buttons->setVisible(!pending);
            row.spinner->setVisible(pending);
        }
        // A row already in its place is not touched. A new row has index -1 and so is always
        // inserted. With the layout at heading, a, b and the wanted order b, a, the row b moves
        // from 2 to 1, after which a is found at 2 and stays.
        if (m_requestRows->indexOf(row.row) != at) {
            m_requestRows->removeWidget(row.row);
            m_requestRows->insertWidget(at, row.row);
        }
        ++at;
    }
    m_requests->setVisible(!wanted.empty());
}

void FriendsPane::updateFriends(const std::optional<Friend> &selected)
{
    FriendsViewModel &model = *m_inputs.viewModel;
    const std::vector<Friend> accepted = model.acceptedFriends();
    // An empty list after a failed load says nothing about whether there are friends, so the text
    // for no friends is held back and the failure band speaks alone.
    m_empty->setVisible(accepted.empty() && !model.friendsLoadFailed());
    // Out of the order while the rows are placed; placeDetail puts it back under its row.
    if (m_detail.widget)
        m_friendRows->removeWidget(m_detail.widget);
    // Holds pointers into accepted, which is const and lives to the end of this function, so they
    // stay valid through the loop below.
    std::map<QString, const Friend *> byUid;
    for (const Friend &f : accepted)
        byUid.emplace(f.otherUid(), &f);
    for (auto it = m_friendRowsByUid.begin(); it != m_friendRowsByUid.end();) {
        auto found = byUid.find(it->first);
        if (found == byUid.end() || friendLabel(*found->second) != it->second.label || friendHandleLine(*found->second) != it->second.handle) {
            m_friendRows->removeWidget(it->second.target);
            it->second.target->hide();
            it->second.target->deleteLater();
            it = m_friendRowsByUid.erase(it);
        } else {
            ++it;
        }
    }
    int at = 0;
    for (const Friend &f : accepted) {
        auto slot = m_friendRowsByUid.find(f.otherUid());
        if (slot == m_friendRowsByUid.end())
            slot = m_friendRowsByUid.emplace(f.otherUid(), friendRow(f, m_friendRows->parentWidget())).first;
        FriendRow &row = slot->second;
        // Clicking the selected row unticks the checkable button first; selectFriend() then runs
        // update(), and this line ticks it again. Setting the state from code emits toggled but
        // not clicked, so it does not lead back to selectFriend().
        row.button->setChecked(selected && selected->otherUid() == f.otherUid());
        if (m_friendRows->indexOf(row.target) != at) {
            m_friendRows->removeWidget(row.target);
            m_friendRows->insertWidget(at, row.target);
        }
        ++at;
    }
}

// Keeps the present detail while uid, label and handle all match, and otherwise replaces it whole.
// The states that change more often, pending and sharing, are written into the existing widgets
// below, so they never cost a rebuild.
void FriendsPane::updateDetail(const std::optional<Friend> &selected)
{
    FriendsViewModel &model = *m_inputs.viewModel;
    const bool same = selected && m_detail.widget && m_detail.uid == selected->otherUid() && m_detail.label == friendLabel(*selected)
        && m_detail.handle == friendHandleLine(*selected);
    if (!same && m_detail.widget) {
        m_detail.widget->hide();
        m_detail.widget->deleteLater();
        m_detail = {};
    }
    if (!selected)
        return;
    if (!m_detail.widget)
        m_detail = friendDetail(*selected, m_detailHolder);
    const QString uid = selected->otherUid();
    const bool removePending = model.isFriendshipPending(selected->friendship.pairId);
    m_detail.remove->setEnabled(!removePending);
    // The spinner is laid out inside the button, so the icon is taken away while it turns and put
    // back from the copy saved in friendDetail().
    m_detail.remove->setIcon(removePending ? QIcon() : m_detail.removeIcon);
    m_detail.removing->setVisible(removePending);
    {
        const QSignalBlocker quiet(m_detail.share);
        // The tick always comes from the model: whatever a click left in the box is overwritten
        // here with isSharingWith() at the next update. The blocker keeps this write from being
        // signalled as a change.
        m_detail.share->setChecked(model.isSharingWith(uid));
    }
    // The box can be used only when the sharing state is known, its loading has not failed and no
    // change for this friend is under way; before that, its tick would not be reliable enough to
    // act on.
    const bool ready = model.sharingLoaded() && !model.sharingLoadFailed();
    m_detail.share->setEnabled(ready && !model.isSharingPending(uid));
    m_detail.share->setCursor(m_detail.share->isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    m_detail.sharePending->setVisible(model.isSharingPending(uid));
}

// Wide, the detail fills the side; narrow, it stands in the list under the selected row.
void FriendsPane::placeDetail()
{
    if (!m_detail.widget)
        return;
    auto *holder = static_cast<QVBoxLayout *>(m_detailHolder->layout());
    if (m_wide) {
        // Already in the side, the detail is left as it is. Coming from the list it changes
        // parent, which hides a widget in Qt, hence the show() after it.
        if (holder->indexOf(m_detail.widget) < 0) {
            m_friendRows->removeWidget(m_detail.widget);
            holder->addWidget(m_detail.widget, 1);
            m_detail.widget->show();
        }
        return;
    }
    auto row = m_friendRowsByUid.find(m_detail.uid);
    if (row == m_friendRowsByUid.end())
        return;
    // The detail belongs directly after its row. With A, B and C at 0, 1 and 2 and B selected,
    // this gives 2, and the order becomes A, B, detail, C.
    const int under = m_friendRows->indexOf(row->second.target) + 1;
    if (m_friendRows->indexOf(m_detail.widget) == under)
        return;
    holder->removeWidget(m_detail.widget);
    m_friendRows->removeWidget(m_detail.widget);
    // The row's index is read again because removing the detail may have shifted it: with the
    // detail at 0 and the row at 2, the row ends up at 1 and the detail goes in at 2.
    m_friendRows->insertWidget(m_friendRows->indexOf(row->second.target) + 1, m_detail.widget);
    m_detail.widget->show();
}

// Builds the row and keeps the label it was built from, which updateRequests() compares later.
// Incoming rows carry accept and decline with a spinner to replace them; outgoing rows carry just
// an icon, and their buttons and spinner stay unset.
FriendsPane::RequestRow FriendsPane::requestRow(const Friend &f, bool incoming, QWidget *parent)
{
    const AppLocalizations &l10n = m_context.localization->l10n();
    RequestRow made;
    made.label = friendLabel(f);
    QWidget *trailing = nullptr;
    if (incoming) {
        // Copied for the click handlers, because f is a reference that need not outlive this call
        // while the buttons do.
        const QString pairId = f.friendship.pairId;
        trailing = new QWidget;
        auto *line = new QHBoxLayout(trailing);
        line->setContentsMargins(0, 0, 0, 0);
        made.buttons = new QWidget(trailing);
        auto *buttons = new QHBoxLayout(made.buttons);
        buttons->setContentsMargins(0, 0, 0, 0);
        auto *accept = makeDesktopIconButton(QStringLiteral("community-accept-") + f.otherUid(), QStringLiteral("check_circle"),
            l10n.communityAcceptRequest(), made.buttons);
        // Accepting is the row's main answer: its mark is in the primary colour.
        accept->setIcon(desktopIcon(QStringLiteral("check_circle"), DesktopColors::of(DesktopColors::primary), accept->iconSize().width()));
        auto *decline = makeDesktopIconButton(QStringLiteral("community-decline-") + f.otherUid(), QStringLiteral("cancel"),
            l10n.communityDeclineRequest(), made.buttons);
        buttons->addWidget(accept);
        buttons->addWidget(decline);
        connect(accept, &QToolButton::clicked, this, [this, pairId] { startDetached(m_inputs.viewModel->accept(pairId)); });
        // Declining uses the same model call as removing an accepted friend: both end the
        // friendship by its pairId.
        connect(decline, &QToolButton::clicked, this, [this, pairId] { startDetached(m_inputs.viewModel->remove(pairId)); });
        line->addWidget(made.buttons);
        made.spinner = new DesktopSpinner(18, 2, trailing);
        made.spinner->hide();
        line->addWidget(made.spinner);
        made.row = tile(made.label, l10n.communityFriendIncomingRequest(), trailing, parent, TileSubtitle::wrapped);
        made.row->setObjectName(QStringLiteral("friend-request-") + f.otherUid());
    } else {
        made.row = tile(made.label, l10n.communityFriendOutgoingRequest(),
            iconLabel(QStringLiteral("schedule"), DesktopColors::onSurfaceVariant, nullptr), parent, TileSubtitle::wrapped);
        made.row->setObjectName(QStringLiteral("friend-outgoing-") + f.otherUid());
    }
    return made;
}

FriendsPane::FriendRow FriendsPane::friendRow(const Friend &f, QWidget *parent)
{
    FriendRow made;
    made.label = friendLabel(f);
    made.handle = friendHandleLine(f);
    auto *button = new QPushButton(parent);
    button->setObjectName(QStringLiteral("friend-") + f.otherUid());
    button->setCheckable(true);
    button->setFlat(true);
    auto *inner = new QHBoxLayout(button);
    inner->setContentsMargins(0, 0, 0, 0);
    // The chevron's direction is fixed when the row is made, pointing to the left in a
    // right-to-left layout.
    QWidget *content = tile(made.label, made.handle,
        iconLabel(layoutDirection() == Qt::RightToLeft ? QStringLiteral("chevron_left") : QStringLiteral("chevron_right"),
            DesktopColors::onSurfaceVariant, nullptr),
        button);
    // Lets clicks anywhere on the avatar, texts or chevron go through to the button beneath;
    // otherwise these child widgets would be the ones under the mouse.
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    inner->addWidget(content);
    // A push button works out its size from its own text and icon, and this one has neither, so it
    // takes its height from the tile laid out inside it.
    button->setMinimumHeight(content->sizeHint().height());
    const QString uid = f.otherUid();
    // The model keeps the selection: a click never unticks the row by itself.
    connect(button, &QPushButton::clicked, this, [this, uid] { selectFriend(uid); });
    made.button = button;
    // The target is what goes into the list's layout and is hidden and deleted later, while the
    // button is kept only for its checked state.
    made.target = new CommunityClickTarget(button, true, parent);
    return made;
}

// Builds the widgets and records the uid, label and handle they show, which updateDetail()
// compares to decide on reuse. Enabled, ticked and pending states are not set here; updateDetail()
// writes them straight after this call.
FriendsPane::Detail FriendsPane::friendDetail(const Friend &f, QWidget *parent)
{
    const AppLocalizations &l10n = m_context.localization->l10n();
    Detail made;
    made.uid = f.otherUid();
    made.label = friendLabel(f);
    made.handle = friendHandleLine(f);
    auto *detail = new QWidget(parent);
    made.widget = detail;
    detail->setObjectName(QStringLiteral("community-friend-detail"));
    auto *column = new QVBoxLayout(detail);
    auto *header = new QHBoxLayout;
    header->addWidget(new CommunityAvatar(made.label, 24, detail));
    auto *names = new QVBoxLayout;
    auto *name = new DesktopElidedLabel(made.label, detail);
    name->setObjectName(QStringLiteral("community-friend-detail-name"));
    name->setFont(DesktopTheme::font(DesktopTextRole::titleLarge));
    names->addWidget(name);
    if (made.handle) {
        auto *h = new DesktopElidedLabel(*made.handle, detail);
        h->setObjectName(QStringLiteral("community-friend-detail-handle"));
        h->setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
        tint(h, DesktopColors::onSurfaceVariant);
        names->addWidget(h);
    }
    header->addLayout(names, 1);
    made.remove = makeDesktopIconButton(QStringLiteral("community-remove-friend"), QStringLiteral("person_remove"),
        l10n.communityRemoveFriend(), detail);
    // A spinner in place of the icon while the removal is under way.
    auto *inside = new QHBoxLayout(made.remove);
    inside->setContentsMargins(0, 0, 0, 0);
    made.removeIcon = made.remove->icon();
    made.removing = new DesktopSpinner(18, 2, made.remove);
    made.removing->hide();
    inside->addWidget(made.removing, 0, Qt::AlignCenter);
    const Friend shown = f;
    connect(made.remove, &QToolButton::clicked, this, [this, shown] { startDetached(removeFriend(shown)); });
    header->addWidget(made.remove);
    column->addLayout(header);
    column->addSpacing(16);
    auto *divider = new QFrame(detail);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    const QString uid = made.uid;
    made.share = new QCheckBox(l10n.communityShareDataLabel(), detail);
    made.share->setObjectName(QStringLiteral("community-share-data"));
    // Uses clicked rather than toggled, so only the user's action sends a change to the model and
    // not the setChecked() in updateDetail().
    connect(made.share, &QCheckBox::clicked, this, [this, uid](bool on) { startDetached(m_inputs.viewModel->setSharing(uid, on)); });
    auto *shareRow = new QHBoxLayout;
    made.sharePending = new DesktopSpinner(18, 2, detail);
    made.sharePending->setObjectName(QStringLiteral("community-share-data-pending"));
    made.sharePending->hide();
    shareRow->addWidget(made.sharePending);
    shareRow->addWidget(made.share, 1);
    column->addLayout(shareRow);
    auto *description = communityPlainLabel(l10n.communityShareDataDescription(), detail);
    description->setWordWrap(true);
    tint(description, DesktopColors::onSurfaceVariant);
    column->addWidget(description);
    column->addStretch(1);
    return made;
}

// Asks for a handle, sends the request and tells the outcome. Each wait may outlast the pane, so
// the weak reference is tested after each one, before any member is used again.
QCoro::Task<> FriendsPane::addFriend()
{
    std::weak_ptr<bool> alive = m_alive;
    const AppLocalizations &l10n = m_context.localization->l10n();
    std::optional<QString> handle;
    if (m_inputs.askHandle) {
        handle = m_inputs.askHandle(this);
    } else {
        auto asking = askHandleDialog(this, l10n);
        handle = co_await std::move(asking);
    }
    // Trimming serves only this test for emptiness: a handle of blanks ends the coroutine quietly,
    // while one with blanks around it is passed to the model exactly as typed.
    if (alive.expired() || !handle || handle->trimmed().isEmpty())
        co_return;
    auto adding = m_inputs.viewModel->addByHandle(*handle);
    const AddFriendOutcome outcome = co_await std::move(adding);
    if (alive.expired())
        co_return;
    // Fetched afresh, since the language may have changed while the request was under way.
    const AppLocalizations &now = m_context.localization->l10n();
    switch (outcome) {
    case AddFriendOutcome::sent: m_context.say(now.communityFriendRequestSent()); break;
    case AddFriendOutcome::notFound: m_context.say(now.communityFriendNotFound()); break;
    case AddFriendOutcome::self:
    case AddFriendOutcome::error: m_context.say(now.communityFriendRequestError()); break;
    }
}

// Takes the friend by value, so the copy lives in the coroutine's own frame: the button that
// started it, along with the detail, may be deleted while the confirmation is open.
QCoro::Task<> FriendsPane::removeFriend(Friend f)
{
    std::weak_ptr<bool> alive = m_alive;
    bool yes = false;
    if (m_inputs.confirmRemove) {
        yes = m_inputs.confirmRemove(this);
    } else {
        const AppLocalizations &l10n = m_context.localization->l10n();
        auto asking = askDesktopConfirmation(this,
            {l10n.communityRemoveFriendConfirm(), QString(), l10n.communityRemove(), l10n.communityCancel(), QString(), true},
            QStringLiteral("community-friends-remove-confirm"));
        yes = co_await asking;
    }
    if (alive.expired() || !yes)
        co_return;
    auto removing = m_inputs.viewModel->remove(f.friendship.pairId);
    // No check of m_alive follows, because nothing of the pane is used after this wait.
    co_await std::move(removing);
}

void FriendsPane::showFriendCode()
{
    if (m_inputs.myUid.isEmpty())
        return;
    const AppLocalizations &l10n = m_context.localization->l10n();
    auto *dialog = new QDialog(this);
    // open() returns at once and no code here waits for an answer, so the dialog deletes itself
    // when it is closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("community-friend-code-dialog"));
    dialog->setWindowTitle(l10n.communityMyQrTitle());
    auto *column = new QVBoxLayout(dialog);
    addFriendsDialogTitle(column, l10n.communityMyQrTitle(), QStringLiteral("community-friend-code-title"), dialog);
    // Takes a margin off both sides of 240, the width the note below is fixed to: a margin of 10
    // would leave 220 for the code.
    auto *code = new DesktopLinkQrCode(FriendCode::encode(m_inputs.myUid), 240 - 2 * DesktopLinkQrCode::kMargin, dialog);
    code->setObjectName(QStringLiteral("community-friend-code"));
    column->addWidget(code, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    auto *note = communityPlainLabel(l10n.communityMyQrDescription(), dialog);
    note->setObjectName(QStringLiteral("community-friend-code-note"));
    note->setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
    note->setAlignment(Qt::AlignCenter);
    note->setFixedWidth(240);
    addCommunityCentredText(column, note);
    auto *buttons = new QDialogButtonBox(dialog);
    buttons->addButton(l10n.communityCancel(), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);
    dialog->open();
}

} // namespace quintrel
