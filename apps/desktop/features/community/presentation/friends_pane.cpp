#include "apps/desktop/features/community/presentation/friends_pane.h"

#include "apps/desktop/shell/desktop_workspace_trail.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_confirmation.h"
#include "apps/desktop/widgets/desktop_elided_label.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_layout_clearing.h"
#include "apps/desktop/widgets/desktop_link_qr_code.h"
#include "apps/desktop/widgets/desktop_spinner.h"

#include "quintrel_core/features/community/domain/community_handle.h"
#include "quintrel_core/platform/post_to_loop.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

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

namespace quintrel {

namespace friends_pane_parts {

void tint(QLabel *label, QRgb color)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, DesktopColors::of(color));
    label->setPalette(p);
}

QLabel *heading(const QString &text, QWidget *parent)
{
    auto *label = communityPlainLabel(text, parent);
    label->setFont(DesktopTheme::font(DesktopTextRole::titleSmall));
    return label;
}

// Title over subtitle, with the avatar before and the given trailing widget after. A sentence
// as subtitle wraps, so that it shows whole in every language; a handle is cut at its end.
enum class TileSubtitle { cut, wrapped };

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

std::optional<QString> askHandleDialog(QWidget *parent, const AppLocalizations &l10n)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("community-add-friend-dialog"));
    dialog.setWindowTitle(l10n.communityAddFriendTitle());
    auto *column = new QVBoxLayout(&dialog);
    auto *row = new QHBoxLayout;
    row->addWidget(communityPlainLabel(QStringLiteral("@"), &dialog));
    auto *field = new QLineEdit(&dialog);
    field->setObjectName(QStringLiteral("community-add-friend-field"));
    field->setPlaceholderText(l10n.communityAddFriendUsernameHint());
    field->setFixedWidth(320);
    row->addWidget(field);
    column->addLayout(row);
    auto *buttons = new QDialogButtonBox(&dialog);
    buttons->addButton(l10n.communityCancel(), QDialogButtonBox::RejectRole);
    buttons->addButton(l10n.communityAddFriendButton(), QDialogButtonBox::AcceptRole);
    column->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(field, &QLineEdit::returnPressed, &dialog, &QDialog::accept);
    field->setFocus();
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return field->text();
}

} // namespace friends_pane_parts

using namespace friends_pane_parts;

QString friendLabel(const Friend &f) { return f.profile ? f.profile->displayName : f.otherUid(); }

std::optional<QString> friendHandleLine(const Friend &f)
{
    if (!f.profile)
        return std::nullopt;
    return communityLtr(QStringLiteral("@") + f.profile->handleDisplay);
}

bool isFriendsPaneWide(double width, double textScale) { return width >= 760 * std::max(1.0, textScale); }

FriendsPane::FriendsPane(Inputs inputs, CommunityScreenContext context, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
    , m_context(std::move(context))
    , m_publisher(std::make_unique<DesktopWorkspaceTrail>(this))
{
    setObjectName(QStringLiteral("community-friends"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_content = new QVBoxLayout;
    column->addLayout(m_content, 1);
    m_listening = m_inputs.viewModel->addListener([this] { rebuild(); });
    connect(m_context.localization, &LocalizationService::catalogueChanged, this, [this] { rebuild(); });
    rebuild();
}

FriendsPane::~FriendsPane()
{
    m_alive.reset();
    m_listening.cancel();
}

void FriendsPane::setTrail(bool showsTrail, QList<DesktopBreadcrumbSegment> trail)
{
    m_showsTrail = showsTrail;
    m_trail = std::move(trail);
    publishTrail();
}

void FriendsPane::publishTrail()
{
    if (!m_showsTrail)
        return;
    const AppLocalizations &l10n = m_context.localization->l10n();
    DesktopWorkspaceAction code {QStringLiteral("community-show-friend-code"), l10n.communityMyQrTitle(), QStringLiteral("qr_code"), {}};
    if (!m_inputs.myUid.isEmpty())
        code.onPressed = [this] { showFriendCode(); };
    m_publisher->publish(m_trail, {code});
}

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
    rebuild();
}

void FriendsPane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (isFriendsPaneWide(width(), m_context.textScaleOf(this)) != m_wide)
        rebuild();
}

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
    postToLoop([this, alive, failure] {
        if (alive.expired() || m_inputs.viewModel->mutationFailure() != failure)
            return;
        m_context.say(m_context.localization->l10n().communityFriendMutationError());
        m_inputs.viewModel->clearMutationFailure();
    });
}

void FriendsPane::rebuild()
{
    announceFailure();
    FriendsViewModel &model = *m_inputs.viewModel;
    const AppLocalizations &l10n = m_context.localization->l10n();
    clearLayoutForRebuild(m_content);
    m_wide = isFriendsPaneWide(width(), m_context.textScaleOf(this));

    auto status = [&](const QString &key, const QString &text) {
        auto *band = new QWidget(this);
        band->setObjectName(key);
        band->setAutoFillBackground(true);
        QPalette p = band->palette();
        p.setColor(QPalette::Window, DesktopColors::tint(DesktopColors::error, 0.12));
        band->setPalette(p);
        auto *line = new QHBoxLayout(band);
        line->addWidget(iconLabel(QStringLiteral("error_outline"), DesktopColors::error, band));
        line->addWidget(communityPlainLabel(text, band), 1);
        auto *retry = new QPushButton(l10n.communityRetry(), band);
        connect(retry, &QPushButton::clicked, this, [this] { startDetached(m_inputs.viewModel->retry()); });
        line->addWidget(retry);
        m_content->addWidget(band);
    };

    auto *addBar = new QWidget(this);
    addBar->setObjectName(QStringLiteral("community-add-friend-bar"));
    {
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
        m_add = new QPushButton(desktopIcon(QStringLiteral("person_add"), DesktopColors::of(DesktopColors::onPrimary), 16),
            l10n.communityAddFriendButton(), addBar);
        m_add->setObjectName(QStringLiteral("community-add-friend"));
        setDesktopButtonVariant(m_add, "filled");
        m_add->setEnabled(!model.isLoading() && !model.isSending());
        connect(m_add, &QPushButton::clicked, this, [this] { startDetached(addFriend()); });
        line->addWidget(m_add);
    }

    if (model.isLoading()) {
        auto *spin = new QWidget(this);
        (new QVBoxLayout(spin))->addWidget(new DesktopSpinner(32, 3, spin), 0, Qt::AlignCenter);
        m_content->addWidget(spin, 1);
        m_content->addWidget(addBar);
        publishTrail();
        return;
    }
    if (model.friendsLoadFailed())
        status(QStringLiteral("community-friends-load-error"), l10n.communityFriendsLoadError());
    if (model.sharingLoadFailed())
        status(QStringLiteral("community-friend-shares-load-error"), l10n.communityFriendSharesLoadError());

    const std::optional<Friend> selected = selectedFriend();
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *list = new QWidget;
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    const auto incoming = model.incomingRequests();
    const auto outgoing = model.outgoingRequests();
    if (!incoming.empty() || !outgoing.empty()) {
        rows->addWidget(heading(l10n.communityRequestsSection(), list));
        for (const Friend &f : incoming)
            rows->addWidget(requestRow(f, list));
        for (const Friend &f : outgoing)
            rows->addWidget(outgoingRow(f, list));
        rows->addSpacing(16);
    }
    rows->addWidget(heading(l10n.communityFriendsTab(), list));
    const auto accepted = model.acceptedFriends();
    if (accepted.empty() && !model.friendsLoadFailed()) {
        auto *empty = communityPlainLabel(l10n.communityFriendsEmpty(), list);
        empty->setObjectName(QStringLiteral("community-friends-empty"));
        // Wrapped within the list's width, never cut at its edge.
        empty->setWordWrap(true);
        tint(empty, DesktopColors::onSurfaceVariant);
        rows->addWidget(empty);
    }
    for (const Friend &f : accepted) {
        const bool isSelected = selected && selected->otherUid() == f.otherUid();
        rows->addWidget(friendRow(f, isSelected, list));
        if (!m_wide && isSelected)
            rows->addWidget(friendDetail(f, list));
    }
    rows->addStretch(1);
    scroll->setWidget(list);

    if (m_wide) {
        auto *row = new QHBoxLayout;
        auto *left = new QWidget(this);
        left->setFixedWidth(300);
        auto *leftColumn = new QVBoxLayout(left);
        leftColumn->setContentsMargins(0, 0, 0, 0);
        scroll->setParent(left);
        leftColumn->addWidget(scroll, 1);
        addBar->setParent(left);
        leftColumn->addWidget(addBar);
        row->addWidget(left);
        auto *divider = new QFrame(this);
        divider->setFrameShape(QFrame::VLine);
        row->addSpacing(12);
        row->addWidget(divider);
        row->addSpacing(12);
        if (selected)
            row->addWidget(friendDetail(*selected, this), 1);
        else
            row->addStretch(1);
        m_content->addLayout(row, 1);
    } else {
        m_content->addWidget(scroll, 1);
        m_content->addWidget(addBar);
    }
    publishTrail();
}

QWidget *FriendsPane::requestRow(const Friend &f, QWidget *parent)
{
    const AppLocalizations &l10n = m_context.localization->l10n();
    const QString pairId = f.friendship.pairId;
    QWidget *trailing = nullptr;
    if (m_inputs.viewModel->isFriendshipPending(pairId)) {
        trailing = new DesktopSpinner(18, 2, nullptr);
    } else {
        trailing = new QWidget;
        auto *buttons = new QHBoxLayout(trailing);
        buttons->setContentsMargins(0, 0, 0, 0);
        auto *accept = makeDesktopIconButton(QStringLiteral("community-accept-") + f.otherUid(), QStringLiteral("check_circle"),
            l10n.communityAcceptRequest(), trailing);
        auto *decline = makeDesktopIconButton(QStringLiteral("community-decline-") + f.otherUid(), QStringLiteral("cancel"),
            l10n.communityDeclineRequest(), trailing);
        buttons->addWidget(accept);
        buttons->addWidget(decline);
        connect(accept, &QToolButton::clicked, this, [this, pairId] { startDetached(m_inputs.viewModel->accept(pairId)); });
        connect(decline, &QToolButton::clicked, this, [this, pairId] { startDetached(m_inputs.viewModel->remove(pairId)); });
    }
    QWidget *row = tile(friendLabel(f), l10n.communityFriendIncomingRequest(), trailing, parent, TileSubtitle::wrapped);
    row->setObjectName(QStringLiteral("friend-request-") + f.otherUid());
    return row;
}

QWidget *FriendsPane::outgoingRow(const Friend &f, QWidget *parent)
{
    const AppLocalizations &l10n = m_context.localization->l10n();
    QWidget *row = tile(friendLabel(f), l10n.communityFriendOutgoingRequest(),
        iconLabel(QStringLiteral("schedule"), DesktopColors::onSurfaceVariant, nullptr), parent, TileSubtitle::wrapped);
    row->setObjectName(QStringLiteral("friend-outgoing-") + f.otherUid());
    return row;
}

QWidget *FriendsPane::friendRow(const Friend &f, bool selected, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QStringLiteral("friend-") + f.otherUid());
    button->setCheckable(true);
    button->setChecked(selected);
    button->setFlat(true);
    auto *inner = new QHBoxLayout(button);
    inner->setContentsMargins(0, 0, 0, 0);
    QWidget *content = tile(friendLabel(f), friendHandleLine(f),
        iconLabel(layoutDirection() == Qt::RightToLeft ? QStringLiteral("chevron_left") : QStringLiteral("chevron_right"),
            DesktopColors::onSurfaceVariant, nullptr),
        button);
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    inner->addWidget(content);
    button->setMinimumHeight(content->sizeHint().height());
    const QString uid = f.otherUid();
    connect(button, &QPushButton::clicked, this, [this, uid] { selectFriend(uid); });
    return new CommunityClickTarget(button, true, parent);
}

QWidget *FriendsPane::friendDetail(const Friend &f, QWidget *parent)
{
    FriendsViewModel &model = *m_inputs.viewModel;
    const AppLocalizations &l10n = m_context.localization->l10n();
    auto *detail = new QWidget(parent);
    detail->setObjectName(QStringLiteral("community-friend-detail"));
    auto *column = new QVBoxLayout(detail);
    auto *header = new QHBoxLayout;
    header->addWidget(new CommunityAvatar(friendLabel(f), 24, detail));
    auto *names = new QVBoxLayout;
    auto *name = new DesktopElidedLabel(friendLabel(f), detail);
    name->setObjectName(QStringLiteral("community-friend-detail-name"));
    name->setFont(DesktopTheme::font(DesktopTextRole::titleLarge));
    names->addWidget(name);
    if (const auto handle = friendHandleLine(f)) {
        auto *h = new DesktopElidedLabel(*handle, detail);
        tint(h, DesktopColors::onSurfaceVariant);
        names->addWidget(h);
    }
    header->addLayout(names, 1);
    const bool removePending = model.isFriendshipPending(f.friendship.pairId);
    auto *remove = makeDesktopIconButton(QStringLiteral("community-remove-friend"), QStringLiteral("person_remove"),
        l10n.communityRemoveFriend(), detail);
    remove->setEnabled(!removePending);
    if (removePending) {
        // A spinner in place of the icon while the removal is under way.
        remove->setIcon(QIcon());
        auto *inside = new QHBoxLayout(remove);
        inside->setContentsMargins(0, 0, 0, 0);
        inside->addWidget(new DesktopSpinner(18, 2, remove), 0, Qt::AlignCenter);
    }
    connect(remove, &QToolButton::clicked, this, [this, f] { startDetached(removeFriend(f)); });
    header->addWidget(remove);
    column->addLayout(header);
    column->addSpacing(16);
    auto *divider = new QFrame(detail);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    const QString uid = f.otherUid();
    auto *share = new QCheckBox(l10n.communityShareDataLabel(), detail);
    share->setObjectName(QStringLiteral("community-share-data"));
    share->setChecked(model.isSharingWith(uid));
    const bool ready = model.sharingLoaded() && !model.sharingLoadFailed();
    share->setEnabled(ready && !model.isSharingPending(uid));
    share->setCursor(share->isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    connect(share, &QCheckBox::clicked, this, [this, uid](bool on) { startDetached(m_inputs.viewModel->setSharing(uid, on)); });
    auto *shareRow = new QHBoxLayout;
    if (model.isSharingPending(uid)) {
        auto *spinner = new DesktopSpinner(18, 2, detail);
        spinner->setObjectName(QStringLiteral("community-share-data-pending"));
        shareRow->addWidget(spinner);
    }
    shareRow->addWidget(share, 1);
    column->addLayout(shareRow);
    auto *description = communityPlainLabel(l10n.communityShareDataDescription(), detail);
    description->setWordWrap(true);
    tint(description, DesktopColors::onSurfaceVariant);
    column->addWidget(description);
    if (m_wide)
        column->addStretch(1);
    return detail;
}

QCoro::Task<> FriendsPane::addFriend()
{
    std::weak_ptr<bool> alive = m_alive;
    const AppLocalizations &l10n = m_context.localization->l10n();
    const std::optional<QString> handle = m_inputs.askHandle ? m_inputs.askHandle(this) : askHandleDialog(this, l10n);
    if (alive.expired() || !handle || handle->trimmed().isEmpty())
        co_return;
    auto adding = m_inputs.viewModel->addByHandle(*handle);
    const AddFriendOutcome outcome = co_await std::move(adding);
    if (alive.expired())
        co_return;
    const AppLocalizations &now = m_context.localization->l10n();
    switch (outcome) {
    case AddFriendOutcome::sent: m_context.say(now.communityFriendRequestSent()); break;
    case AddFriendOutcome::notFound: m_context.say(now.communityFriendNotFound()); break;
    case AddFriendOutcome::self:
    case AddFriendOutcome::error: m_context.say(now.communityFriendRequestError()); break;
    }
}

QCoro::Task<> FriendsPane::removeFriend(Friend f)
{
    std::weak_ptr<bool> alive = m_alive;
    bool yes = false;
    if (m_inputs.confirmRemove) {
        yes = m_inputs.confirmRemove(this);
    } else {
        const AppLocalizations &l10n = m_context.localization->l10n();
        auto asking = askDesktopConfirmation(this,
            {l10n.communityRemoveFriendConfirm(), QString(), l10n.communityRemove(), l10n.communityCancel()},
            QStringLiteral("community-friends-remove-confirm"));
        yes = co_await asking;
    }
    if (alive.expired() || !yes)
        co_return;
    auto removing = m_inputs.viewModel->remove(f.friendship.pairId);
    co_await std::move(removing);
}

void FriendsPane::showFriendCode()
{
    if (m_inputs.myUid.isEmpty())
        return;
    const AppLocalizations &l10n = m_context.localization->l10n();
    auto *dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("community-friend-code-dialog"));
    dialog->setWindowTitle(l10n.communityMyQrTitle());
    auto *column = new QVBoxLayout(dialog);
    auto *code = new DesktopLinkQrCode(FriendCode::encode(m_inputs.myUid), 240 - 2 * DesktopLinkQrCode::kMargin, dialog);
    code->setObjectName(QStringLiteral("community-friend-code"));
    column->addWidget(code, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    auto *note = communityPlainLabel(l10n.communityMyQrDescription(), dialog);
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
