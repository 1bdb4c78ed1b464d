/*
 * Runs the community screen as a stack of states: unavailable, progress, failed load, profile
 * setup and the sections. refresh() picks the state from the community model whenever that model
 * notifies, and showSection() brings the panes, tiles, back slot and breadcrumb in line with the
 * chosen section. Panes and the models behind them are built on first need and kept, so a section
 * holds its state while another is on screen. The chosen section, the visited set and the open
 * feed session are the shared state: handlers change them first and then call showSection(). The
 * models belong to the page and its panes borrow them, which fixes the order of destruction.
 */
#include "apps/desktop/features/community/presentation/community_page.h"

#include "apps/desktop/features/community/desktop_community.h"
#include "apps/desktop/features/community/presentation/feed_pane.h"
#include "apps/desktop/features/community/presentation/people_pane.h"
#include "apps/desktop/shell/desktop_workspace_trail.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_dense_region.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_layout_clearing.h"
#include "apps/desktop/widgets/desktop_spinner.h"
#include "apps/desktop/widgets/desktop_workbench_header.h"

#include "quintrel_core/features/account/domain/auth_repository.h"
#include "quintrel_core/features/community/domain/activity_feed_repository.h"
#include "quintrel_core/features/community/domain/community_profile_repository.h"
#include "quintrel_core/features/community/domain/data_share_repository.h"
#include "quintrel_core/features/community/domain/friends_repository.h"
#include "quintrel_core/features/community/domain/leaderboard_repository.h"
#include "quintrel_core/features/community/presentation/community_view_model.h"
#include "quintrel_core/features/community/presentation/feed_view_model.h"
#include "quintrel_core/features/community/presentation/friends_view_model.h"
#include "quintrel_core/features/community/presentation/leaderboard_view_model.h"
#include "quintrel_core/features/community/presentation/shared_view_model.h"
#include "quintrel_core/features/settings/data/cloud_unit_preferences.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

#include <QtGui/QPainter>

namespace quintrel {

namespace community_page_parts {

// The order of the index tiles and of the narrow menu. showSection() checks tile i when i equals
// int(m_section), so this order must match the enum's values, which also index the entry stack and
// m_entryWidgets.
constexpr CommunitySection kSections[] = {
    CommunitySection::leaderboards, CommunitySection::activity, CommunitySection::people, CommunitySection::profile};

// A centred column at most 420 wide: title, body and an optional tonal button.
QWidget *communityMessage(const QString &key, CommunityWording &wording, const CommunityWording::Words &title,
    const CommunityWording::Words &body, const std::optional<std::pair<CommunityWording::Words, std::function<void()>>> &action,
    QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(key);
    auto *column = new QVBoxLayout(box);
    column->addStretch(1);
    // The unavailable state passes an empty title, so it gets neither the label nor the gap below
    // it.
    if (title) {
        auto *t = communityPlainLabel(QString(), box);
        wording.text(t, title);
        t->setFont(DesktopTheme::font(DesktopTextRole::titleLarge));
        t->setAlignment(Qt::AlignCenter);
        column->addWidget(t, 0, Qt::AlignHCenter);
        column->addSpacing(8);
    }
    auto *b = communityPlainLabel(QString(), box);
    wording.text(b, body);
    b->setObjectName(key + QStringLiteral("-body"));
    b->setAlignment(Qt::AlignCenter);
    b->setWordWrap(true);
    b->setMaximumWidth(420);
    QPalette p = b->palette();
    p.setColor(QPalette::WindowText, DesktopColors::of(DesktopColors::onSurfaceVariant));
    b->setPalette(p);
    column->addWidget(b, 0, Qt::AlignHCenter);
    if (action) {
        column->addSpacing(16);
        auto *button = new QPushButton(box);
        wording.text(button, action->first);
        button->setObjectName(key + QStringLiteral("-action"));
        setDesktopButtonVariant(button, "tonal");
        // The box is the connection's context object, so the action can't be called once the box
        // is destroyed.
        QObject::connect(button, &QPushButton::clicked, box, action->second);
        column->addWidget(button, 0, Qt::AlignHCenter);
    }
    // Matches the stretch at the top; the two share the spare height and keep the text in the
    // vertical centre.
    column->addStretch(1);
    return box;
}

QWidget *progress(QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("community-progress"));
    (new QVBoxLayout(box))->addWidget(new DesktopSpinner(32, 3, box), 0, Qt::AlignCenter);
    return box;
}

// A dense tile of the section index: icon and label from the leading edge, so it mirrors with
// the page, in the primary colour over a light primary band while its section is current.
class SectionTile final : public QPushButton {
public:
    SectionTile(const QString &icon, const QString &label, QWidget *parent)
        : QPushButton(label, parent)
        , m_icon(icon)
    {
        setCheckable(true);
        setFlat(true);
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFont(DesktopTheme::font(DesktopTextRole::bodyMedium));
    }
    QSize sizeHint() const override
    {
        // Three paddings: before the icon, between icon and label, and after the label. A label 60
        // wide asks for 30 + 20 + 60 = 110. A font height of 17 gives 33 and is raised to 36,
        // while 24 gives 40.
        return {kPadding * 3 + kIcon + fontMetrics().horizontalAdvance(text()), std::max(36, fontMetrics().height() + 16)};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool current = isChecked();
        if (current || underMouse()) {
            p.setPen(Qt::NoPen);
            // The current section keeps its stronger tint under the mouse, since being current is
            // tested before hovering.
            p.setBrush(DesktopColors::tint(DesktopColors::primary, current ? 0.12 : DesktopColors::hoverOpacity));
            p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), DesktopMetrics::cornerRadius, DesktopMetrics::cornerRadius);
        }
        const QColor colour = DesktopColors::of(current ? DesktopColors::primary : DesktopColors::onSurface);
        const Qt::LayoutDirection direction = layoutDirection();
        const QRect icon(kPadding, (height() - kIcon) / 2, kIcon, kIcon);
        // QRect::right() is the last column inside the rectangle, hence the + 1. In a tile 188
        // wide the icon covers 10 to 29, the label starts at 40 and is 188 - 29 - 1 - 20 = 138
        // wide, which leaves 10 at the trailing edge. A very narrow tile gets a width of 0 rather
        // than a negative one.
        const QRect label(icon.right() + 1 + kPadding, 0, std::max(0, width() - icon.right() - 1 - 2 * kPadding), height());
        // Both rectangles are worked out for left to right and mirrored only when drawn: in a tile
        // 188 wide, the icon at x = 10 moves to x = 158 in a right-to-left layout.
        desktopIcon(m_icon, colour, kIcon).paint(&p, QStyle::visualRect(direction, rect(), icon));
        p.setPen(colour);
        p.drawText(QStyle::visualRect(direction, rect(), label), int(QStyle::visualAlignment(direction, Qt::AlignLeft | Qt::AlignVCenter)),
            fontMetrics().elidedText(text(), Qt::ElideRight, label.width()));
    }

private:
    static constexpr int kPadding = 10;
    static constexpr int kIcon = 20;
    QString m_icon;
};

} // namespace community_page_parts

using namespace community_page_parts;

// The key used in object names and in the places reported to the shell; unlike labelFor() it
// doesn't change with the language. A value outside the enum gives the leaderboards key.
QString nameOf(CommunitySection section)
{
    switch (section) {
    case CommunitySection::leaderboards: break;
    case CommunitySection::activity: return QStringLiteral("activity");
    case CommunitySection::people: return QStringLiteral("people");
    case CommunitySection::profile: return QStringLiteral("profile");
    }
    return QStringLiteral("leaderboards");
}

// Larger text raises the threshold and smaller text doesn't lower it: a scale of 1.5 needs a width
// of 1350, a scale of 0.8 still needs 900.
bool isCommunityPageWide(double width, double textScale) { return width >= 900 * std::max(1.0, textScale); }

CommunityPage::CommunityPage(Services services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_wording(*m_services.context.localization, this)
    , m_trail(std::make_unique<DesktopWorkspaceTrail>(this))
{
    setObjectName(QStringLiteral("community-page"));
    // A cache passed in by the caller wins. Otherwise the page owns one and the context carries a
    // plain pointer to it, so this has to happen before any pane is given the context.
    if (m_services.context.timers && !m_services.context.photos) {
        m_photos = std::make_unique<CommunityPhotoCache>(*m_services.context.timers);
        m_services.context.photos = m_photos.get();
    }
    // leaderboards() dereferences the catalogue, so a missing one is replaced here by the shared
    // instance.
    if (!m_services.catalog)
        m_services.catalog = &RuntimeTrackCatalog::shared();
    if (!m_services.loadCatalog)
        m_services.loadCatalog = loadSharedTrackCatalog;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_states = new QStackedWidget(this);
    column->addWidget(m_states);
    m_unavailable = communityMessage(
        QStringLiteral("community-unavailable"), m_wording, {}, &AppLocalizations::desktopCommunityUnavailable, std::nullopt, m_states);
    m_states->addWidget(m_unavailable);
    m_progress = progress(m_states);
    m_states->addWidget(m_progress);
    m_failed = communityMessage(QStringLiteral("community-profile-load-failed"), m_wording, &AppLocalizations::communityProfileLoadFailedTitle,
        &AppLocalizations::communityProfileLoadFailedBody,
        std::pair<CommunityWording::Words, std::function<void()>> {&AppLocalizations::communityProfileLoadFailedRetry,
            [this] {
                // This state is built before the community model exists, so the handler looks the
                // model up at each press.
                if (m_community)
                    startDetached(m_community->retryProfileLoad());
            }},
        m_states);
    m_states->addWidget(m_failed);
    // Stays empty until refresh() finds that the member has no profile and puts the setup pane
    // into it.
    m_setupHolder = new QWidget(m_states);
    auto *setupColumn = new QVBoxLayout(m_setupHolder);
    setupColumn->setContentsMargins(24, 24, 24, 24);
    m_states->addWidget(m_setupHolder);
    // The menu button and the trail are worded by showSection; the panes follow on their own.
    m_wording.onChange([this] {
        if (m_sections)
            showSection();
    });
    // There is no community model yet, so this shows either the unavailable text or the spinner;
    // the wait started next leads to the later states.
    refresh();
    startDetached(prepareThenBind());
}

CommunityPage::~CommunityPage()
{
    // Expires the weak pointer held by prepareThenBind(), so a wait that ends after the page has
    // gone returns without touching it. The listeners are cancelled next, before the teardown
    // below can lead back into the page.
    m_alive.reset();
    m_feedListening.cancel();
    m_friendsListening.cancel();
    m_communityListening.cancel();
    // The panes go before the models they show.
    delete m_states;
    // The stack is deleted by hand because QWidget would delete its children only after the page's
    // members, models included, were destroyed. Null makes refresh() return at once from here on.
    m_states = nullptr;
    if (m_leaderboards)
        m_leaderboards->dispose();
    if (m_friends)
        m_friends->dispose();
    if (m_shared)
        m_shared->dispose();
    if (m_feed)
        m_feed->dispose();
    if (m_community)
        m_community->dispose();
}

QCoro::Task<> CommunityPage::prepareThenBind()
{
    DesktopCommunity *community = m_services.community;
    if (!community)
        co_return;
    // Taken before the first suspension, while the page is certain to exist.
    std::weak_ptr<bool> alive = m_alive;
    auto preparing = community->prepare();
    co_await std::move(preparing);
    // The page may have been destroyed during the wait, so members may be read only after this
    // test.
    if (alive.expired())
        co_return;
    // Done before any model that reads units is built, so the leaderboards' first unit read
    // fetches the account settings again.
    community->invalidateUnits();
    const CommunityRepositories &repos = community->repositories();
    m_community = std::make_unique<CommunityViewModel>(*repos.authRepository, *repos.profileRepository);
    m_communityListening = m_community->addListener([this] { refresh(); });
    // The spinner from the constructor is still up; this reads the new model's state once without
    // waiting for a notification.
    refresh();
}

// Empty without a community model or a signed-in id. The leaderboard and friends models get it
// only when they are built.
QString CommunityPage::myUid() const { return m_community ? m_community->myUid().value_or(QString()) : QString(); }

QString CommunityPage::labelFor(CommunitySection section) const
{
    const AppLocalizations &l10n = m_services.context.localization->l10n();
    switch (section) {
    case CommunitySection::leaderboards: return l10n.communityLeaderboardsTab();
    case CommunitySection::activity: return l10n.communityActivityTab();
    case CommunitySection::people: return l10n.communityPeopleTab();
    case CommunitySection::profile: break;
    }
    return l10n.communityProfileTitle();
}

QString CommunityPage::iconFor(CommunitySection section) const
{
    switch (section) {
    case CommunitySection::leaderboards: return QStringLiteral("leaderboard");
    case CommunitySection::activity: return QStringLiteral("dynamic_feed");
    case CommunitySection::people: return QStringLiteral("group");
    case CommunitySection::profile: break;
    }
    return QStringLiteral("account_circle");
}

// Tests the states from the least to the most that is known, and the first match wins. It runs on
// every notification of the community model, so each branch must be harmless when repeated.
void CommunityPage::refresh()
{
    if (!m_states)
        return;
    if (!m_services.community) {
        m_states->setCurrentWidget(m_unavailable);
        return;
    }
    // Loading counts only while there is no profile: a reload with one at hand leaves the sections
    // up instead of flashing the spinner.
    if (!m_community || (m_community->isLoading() && !m_community->profile())) {
        m_states->setCurrentWidget(m_progress);
        return;
    }
    // Likewise, a failed reload doesn't take the sections away from a member whose profile is
    // already known.
    if (m_community->loadFailed() && !m_community->profile()) {
        m_states->setCurrentWidget(m_failed);
        return;
    }
    if (!m_community->profile()) {
        // Built once, so that further notifications don't wipe a half-filled form.
        if (!m_setup) {
            CommunityProfilePane::Inputs inputs;
            inputs.repository = m_services.community->repositories().profileRepository.get();
            inputs.onSaved = [this](const CommunityProfile &) {
                // Saving only asks the model for the profile again; the setup state is left when
                // refresh() finds that profile.
                if (m_community)
                    startDetached(m_community->refreshProfile());
            };
            inputs.onSignOut = [this] { return signOut(); };
            inputs.confirm = m_services.confirmAbandonSetup;
            m_setup = new CommunityProfilePane(std::move(inputs), m_services.context, m_setupHolder);
            m_setupHolder->layout()->addWidget(m_setup);
        }
        m_states->setCurrentWidget(m_setupHolder);
        return;
    }
    // The profile's watch can show the sections before the save's own answer; the setup pane
    // stays (hidden) until then, so the member still hears that the profile was saved.
    if (m_setup && !m_setup->viewModel().isSaving()) {
        // refresh() may run while one of this pane's own callbacks is on the stack, so the pane is
        // destroyed later, from the event loop.
        m_setup->deleteLater();
        m_setup = nullptr;
    }
    if (!m_sections)
        buildSections();
    // A new handle builds a fresh profile pane; other changes keep the form as it is.
    if (m_entryWidgets[int(CommunitySection::profile)] && m_profileHandle != m_community->profile()->handle) {
        QWidget *old = m_entryWidgets[int(CommunitySection::profile)];
        // Null makes the showSection() call at the end of refresh() build the pane again, now with
        // the new handle.
        m_entryWidgets[int(CommunitySection::profile)] = nullptr;
        const int index = m_entries->indexOf(old);
        m_entries->removeWidget(old);
        old->deleteLater();
        auto *placeholder = new QWidget(m_entries);
        // The placeholder takes the old pane's index, because entries are found by int(section)
        // and showSection() expects a widget there to swap out.
        m_entries->insertWidget(index, placeholder);
    } else if (auto *pane = qobject_cast<CommunityProfilePane *>(m_entryWidgets[int(CommunitySection::profile)])) {
        // Same handle: the pane that is there takes over the changed profile.
        pane->setProfile(*m_community->profile());
    }
    m_states->setCurrentWidget(m_sections);
    showSection();
}

// Called once, from refresh(), when a profile is first known. It lays out the index, the menu
// button, the back slot and empty entries; showSection() fills in the panes.
void CommunityPage::buildSections()
{
    m_sections = new QWidget(m_states);
    m_sections->setObjectName(QStringLiteral("community-sections"));
    auto *row = new QHBoxLayout(m_sections);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_index = new QWidget(m_sections);
    m_index->setObjectName(QStringLiteral("community-section-index"));
    auto *index = new QVBoxLayout(m_index);
    index->setContentsMargins(8, 24, 8, 24);
    for (CommunitySection section : kSections) {
        // The stretch and the line push the profile to the bottom of the index, apart from the
        // other sections.
        if (section == CommunitySection::profile) {
            index->addStretch(1);
            auto *line = new QFrame(m_index);
            line->setFrameShape(QFrame::HLine);
            index->addWidget(line);
        }
        auto *tile = new SectionTile(iconFor(section), QString(), m_index);
        // The tile starts without text. Each new label changes the width that sizeHint() reports,
        // so the layout has to be told to ask again.
        m_wording.add([this, tile, section](const AppLocalizations &) {
            tile->setText(labelFor(section));
            tile->updateGeometry();
        });
        tile->setObjectName(QStringLiteral("community-index-") + nameOf(section));
        connect(tile, &QPushButton::clicked, this, [this, section] { selectSection(section); });
        index->addWidget(new CommunityClickTarget(tile, true, m_index));
        m_tiles.push_back(tile);
    }
    row->addWidget(m_index);
    m_indexDivider = new QFrame(m_sections);
    static_cast<QFrame *>(m_indexDivider)->setFrameShape(QFrame::VLine);
    row->addWidget(m_indexDivider);
    auto *detail = new QWidget(m_sections);
    auto *detailColumn = new QVBoxLayout(detail);
    detailColumn->setContentsMargins(24, 24, 24, 24);
    m_menuButton = new QPushButton(detail);
    m_menuButton->setObjectName(QStringLiteral("community-section-menu"));
    setDesktopButtonVariant(m_menuButton, "outlined");
    connect(m_menuButton, &QPushButton::clicked, this, [this] {
        // A second press closes the open menu.
        if (m_sectionMenu) {
            m_sectionMenu->close();
            return;
        }
        // Built anew at each press, so its labels are in the language in use at that moment.
        auto *menu = new QMenu(m_menuButton);
        menu->setObjectName(QStringLiteral("community-section-menu-items"));
        m_sectionMenu = menu;
        // popup() returns at once and leaves the menu open, so the menu has to delete itself when
        // it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        for (CommunitySection section : kSections) {
            if (section == CommunitySection::profile)
                menu->addSeparator();
            QAction *item = menu->addAction(desktopIcon(iconFor(section), DesktopColors::of(DesktopColors::onSurface), 18), labelFor(section));
            item->setObjectName(QStringLiteral("community-section-") + nameOf(section));
            connect(item, &QAction::triggered, this, [this, section] { selectSection(section); });
        }
        menu->popup(m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height())));
    });
    detailColumn->addWidget(m_menuButton, 0, Qt::AlignLeading);
    m_backSlot = new QWidget(detail);
    m_backSlot->setFixedHeight(48);
    auto *backRow = new QHBoxLayout(m_backSlot);
    backRow->setContentsMargins(0, 0, 0, 0);
    auto *back = new DesktopPageBackButton([this] { goBack(); }, QString(), m_backSlot);
    m_wording.tip(back, &AppLocalizations::back);
    backRow->addWidget(back, 0, Qt::AlignLeading | Qt::AlignVCenter);
    detailColumn->addWidget(m_backSlot);
    m_entries = new QStackedWidget(detail);
    // One placeholder for each section, so that int(section) is a valid index before its pane
    // exists. The count has to grow with kSections.
    for (int i = 0; i < 4; ++i)
        m_entries->addWidget(new QWidget(m_entries));
    // Every pane of the community is drawn at the compact density.
    auto *dense = new DesktopDenseRegion(m_entries);
    dense->setObjectName(QStringLiteral("community-panes-dense"));
    detailColumn->addWidget(dense, 1);
    row->addWidget(detail, 1);
    m_states->addWidget(m_sections);
    // The page may already have its final size, in which case no resize event would follow to
    // choose between index and menu button.
    applySectionLayout();
}

// Exactly one way to switch sections is visible: the index when wide, the menu button when narrow.
// Before buildSections() there is nothing to lay out, so early resize events end at the first
// test.
void CommunityPage::applySectionLayout()
{
    if (!m_sections)
        return;
    const double scale = m_services.context.textScaleOf(this);
    m_wide = isCommunityPageWide(width(), scale);
    m_index->setVisible(m_wide);
    // The index widens with the text: at a scale of 1.25 it is 235 wide.
    m_index->setFixedWidth(int(188 * scale));
    m_indexDivider->setVisible(m_wide);
    m_menuButton->setVisible(!m_wide);
    if (auto *layout = qobject_cast<QVBoxLayout *>(m_entries->parentWidget()->layout()))
        layout->setContentsMargins(m_wide ? 24 : 16, m_wide ? 24 : 16, m_wide ? 24 : 16, m_wide ? 24 : 16);
}

void CommunityPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applySectionLayout();
}

QWidget *CommunityPage::sectionWidgetForTesting(CommunitySection section) const { return m_entryWidgets[int(section)]; }

// Builds a section's pane together with the models it needs. The pane has no parent until
// showSection() inserts it into the stack. It relies on a community and a profile being there,
// which refresh() has checked before any section can be shown.
QWidget *CommunityPage::buildEntry(CommunitySection section)
{
    DesktopCommunity &community = *m_services.community;
    switch (section) {
    case CommunitySection::leaderboards:
        return new LeaderboardsPane(leaderboards(), friends(), m_services.context, m_services.trackPicker);
    case CommunitySection::activity: {
        FeedPane::Inputs inputs;
        inputs.viewModel = &feed();
        inputs.onOpen = [this](const OpenSharedSession &open) { openFeedSession(open); };
        inputs.onLap = [this](const std::optional<SessionLapSummary> &lap) { selectFeedLap(lap); };
        inputs.access = sessionAccess();
        auto *pane = new FeedPane(std::move(inputs), m_services.context);
        // The refresh action in the trail depends on whether the feed is loading, so each change
        // of the feed publishes the trail again. Other sections' trails don't use the feed.
        m_feedListening = m_feed->addListener([this] {
            if (m_section == CommunitySection::activity)
                publishTrail();
        });
        return pane;
    }
    case CommunitySection::people: {
        PeoplePane::Inputs inputs;
        inputs.friends = &friends();
        inputs.shared = &shared();
        inputs.myUid = myUid();
        inputs.onRoot = [this] { selectSection(CommunitySection::leaderboards); };
        // People reports its own place through this callback, and showSection() therefore skips
        // that section when it reports.
        inputs.onPlaceChanged = m_services.onPlaceChanged;
        inputs.access = sessionAccess();
        inputs.friendsPane = m_services.friendsDialogs;
        return new PeoplePane(std::move(inputs), m_services.context);
    }
    case CommunitySection::profile: break;
    }
    CommunityProfilePane::Inputs inputs;
    inputs.repository = community.repositories().profileRepository.get();
    inputs.profile = m_community->profile();
    inputs.onSaved = [this](const CommunityProfile &) { startDetached(m_community->refreshProfile()); };
    // Remembered so that refresh() can tell a new handle, which needs a new pane, from another
    // change to the same profile.
    m_profileHandle = inputs.profile ? inputs.profile->handle : QString();
    return new CommunityProfilePane(std::move(inputs), m_services.context);
}

void CommunityPage::showSection()
{
    if (!m_sections)
        return;
    // Only visited sections get a pane, so a model behind a section nobody opened isn't created
    // for it. Panes built earlier are left alone.
    for (CommunitySection section : m_visited) {
        const int i = int(section);
        if (!m_entryWidgets[i]) {
            QWidget *entry = buildEntry(section);
            QWidget *placeholder = m_entries->widget(i);
            // Inserting first moves the placeholder to i + 1, and removing it moves the later
            // entries back. With i = 1, A p C D becomes A new p C D and then A new C D, so the
            // other indexes hold.
            m_entries->insertWidget(i, entry);
            m_entries->removeWidget(placeholder);
            placeholder->deleteLater();
            m_entryWidgets[i] = entry;
        }
    }
    // Comes after the swaps, since inserting and removing pages can shift the stack's current
    // index.
    m_entries->setCurrentIndex(int(m_section));
    for (size_t i = 0; i < m_tiles.size(); ++i)
        m_tiles[i]->setChecked(int(i) == int(m_section));
    m_menuButton->setText(labelFor(m_section));
    m_menuButton->setIcon(desktopIcon(iconFor(m_section), DesktopColors::of(DesktopColors::onSurface), 18));
    // Leaderboards is where going back ends, so it has no back button; the people pane is given
    // its own way to the root.
    m_backSlot->setVisible(m_section == CommunitySection::activity || m_section == CommunitySection::profile);
    // The session counts for the reported place only while activity is on screen.
    const std::optional<OpenSharedSession> open = m_section == CommunitySection::activity ? m_openFeedSession : std::nullopt;
    if (auto *pane = qobject_cast<FeedPane *>(m_entryWidgets[int(CommunitySection::activity)])) {
        pane->setActive(m_section == CommunitySection::activity);
        // Gets the stored session even while another section is shown, so a return to activity
        // finds it still open.
        pane->setOpenSession(m_openFeedSession);
    }
    if (auto *people = qobject_cast<PeoplePane *>(m_entryWidgets[int(CommunitySection::people)]))
        people->setActive(m_section == CommunitySection::people);
    if (m_section != CommunitySection::people && m_services.onPlaceChanged) {
        QString place = nameOf(m_section);
        // An open session refines the place: activity alone, then activity.session, then
        // activity.lapAnalysis once a lap is chosen.
        if (open)
            place = open->lap ? QStringLiteral("activity.lapAnalysis") : QStringLiteral("activity.session");
        m_services.onPlaceChanged(place);
    }
    publishTrail();
}

void CommunityPage::publishTrail()
{
    if (!m_sections || m_section == CommunitySection::people)
        return;
    const AppLocalizations &l10n = m_services.context.localization->l10n();
    // A segment with an empty handler is where the member is now. With a lap open the trail runs
    // community, activity, owner, start time, lap: pressing the time drops the lap, pressing owner
    // or activity closes the session.
    QList<DesktopBreadcrumbSegment> trail;
    trail.append({l10n.navCommunity(), m_section == CommunitySection::leaderboards
            ? std::function<void()>()
            : std::function<void()>([this] { selectSection(CommunitySection::leaderboards); })});
    const std::optional<OpenSharedSession> open = m_section == CommunitySection::activity ? m_openFeedSession : std::nullopt;
    if (m_section != CommunitySection::leaderboards)
        trail.append({labelFor(m_section), open ? std::function<void()>([this] { closeFeedSession(); }) : std::function<void()>()});
    QList<DesktopWorkspaceAction> actions;
    if (open) {
        trail.append({open->ownerName, [this] { closeFeedSession(); }});
        trail.append({communityLtr(formatSessionHistoryTime(open->session.startedAtUtc())),
            open->lap ? std::function<void()>([this] { selectFeedLap(std::nullopt); }) : std::function<void()>()});
        if (open->lap)
            trail.append({SessionLapSummaryLocalizations::localizedLabel(*open->lap, l10n), {}});
    } else if (m_section == CommunitySection::activity) {
        DesktopWorkspaceAction refresh {QStringLiteral("community-refresh-activity"), l10n.refresh(), QStringLiteral("refresh"), {}};
        // While the feed loads, the action is published without a handler. The feed listener set
        // up in buildEntry() publishes again when that changes.
        if (m_feed && !m_feed->isLoading() && !m_feed->isLoadingMore())
            refresh.onPressed = [this] { startDetached(m_feed->refresh()); };
        actions.append(refresh);
    }
    m_trail->publish(trail, actions);
}

void CommunityPage::selectSection(CommunitySection section)
{
    // Choosing activity while it is already shown returns to the feed. Coming from another section
    // keeps the open session, so the member resumes there.
    if (section == CommunitySection::activity && m_section == CommunitySection::activity)
        m_openFeedSession.reset();
    m_section = section;
    // Has to precede showSection(), which builds panes for visited sections only.
    m_visited.insert(section);
    showSection();
}

void CommunityPage::openFeedSession(const OpenSharedSession &open)
{
    m_openFeedSession = open;
    showSection();
}

void CommunityPage::selectFeedLap(const std::optional<SessionLapSummary> &lap)
{
    // A lap can't be held without its session, so a choice that arrives after the session was
    // closed is dropped.
    if (!m_openFeedSession)
        return;
    m_openFeedSession = m_openFeedSession->withLap(lap);
    showSection();
}

void CommunityPage::closeFeedSession()
{
    m_openFeedSession.reset();
    showSection();
}

// Undoes one level at a time: from a lap to its session, from the session to the feed, and from
// there to the leaderboards.
void CommunityPage::goBack()
{
    if (m_section == CommunitySection::activity && m_openFeedSession && m_openFeedSession->lap)
        selectFeedLap(std::nullopt);
    else if (m_section == CommunitySection::activity && m_openFeedSession)
        closeFeedSession();
    else
        selectSection(CommunitySection::leaderboards);
}

void CommunityPage::setShownInShell(bool shown)
{
    // Only a change from hidden to shown goes on. The calls true, false, true act on the third
    // alone: the first has no earlier value and the second hides the page.
    const std::optional<bool> last = std::exchange(m_lastShown, shown);
    if (!last || *last || !shown || !m_services.community)
        return;
    // Has to come before the refresh below, so that the leaderboards read the account settings
    // anew and not an earlier answer.
    m_services.community->invalidateUnits();
    if (m_leaderboards)
        startDetached(m_leaderboards->refreshSpeedUnit());
}

SharedSessionAccess &CommunityPage::sessionAccess()
{
    // Built at first use and kept, so the feed and people panes are set up from the same access.
    if (!m_access) {
        SharedSessionAccess access;
        access.dataShareRepository = m_services.community->repositories().dataShareRepository.get();
        access.units = m_services.community->units();
        access.layoutStore = m_services.layoutStore;
        m_access = access;
    }
    return *m_access;
}

LeaderboardViewModel &CommunityPage::leaderboards()
{
    if (!m_leaderboards) {
        const CommunityRepositories &repos = m_services.community->repositories();
        m_leaderboards = std::make_unique<LeaderboardViewModel>(*repos.friendsRepository, *repos.leaderboardRepository, myUid(),
            *m_services.community->units(), *m_services.catalog, m_services.loadCatalog);
        // Loading starts once, together with the model; later calls just return it.
        startDetached(m_leaderboards->initialize());
    }
    return *m_leaderboards;
}

FriendsViewModel &CommunityPage::friends()
{
    if (!m_friends) {
        const CommunityRepositories &repos = m_services.community->repositories();
        m_friends = std::make_unique<FriendsViewModel>(*repos.friendsRepository, *repos.dataShareRepository, myUid(), *repos.profileRepository);
        // One listener serves both needs: it passes the current friends on to the models that show
        // their data, and closes an open session whose owner is no longer a friend.
        m_friendsListening = m_friends->addListener([this] {
            followFriendships();
            // A list that is loading or has failed says nothing about the friendship, so it must
            // not close the session.
            if (m_openFeedSession && !m_friends->isLoading() && !m_friends->friendsLoadFailed()
                && m_friends->relationshipWith(m_openFeedSession->ownerUid) != FriendRelationship::friends)
                closeFeedSession();
        });
    }
    return *m_friends;
}

// A removed friend's grant may stay in force, but the backend refuses their data from then on:
// what is shown of them goes as soon as the friendship does.
void CommunityPage::followFriendships()
{
    // An unfinished or failed list would look like having no friends, and passing it on would
    // clear what is shown of all of them.
    if (!m_friends || m_friends->isLoading() || m_friends->friendsLoadFailed())
        return;
    QSet<QString> uids;
    for (const Friend &f : m_friends->acceptedFriends())
        uids.insert(f.otherUid());
    // Only models that already exist are told; shared() and feed() call this themselves for a
    // model they have just built.
    if (m_shared)
        m_shared->followFriends(uids);
    if (m_feed)
        m_feed->followFriends(uids);
}

SharedViewModel &CommunityPage::shared()
{
    if (!m_shared) {
        const CommunityRepositories &repos = m_services.community->repositories();
        m_shared = std::make_unique<SharedViewModel>(*repos.dataShareRepository, *repos.profileRepository);
        startDetached(m_shared->load());
        // Makes sure the friends model and its listener exist. That model may already be loaded
        // with no change left to report, so the call after it hands over the present friends
        // directly.
        friends();
        followFriendships();
    }
    return *m_shared;
}

FeedViewModel &CommunityPage::feed()
{
    if (!m_feed) {
        const CommunityRepositories &repos = m_services.community->repositories();
        m_feed = std::make_unique<FeedViewModel>(*repos.activityFeedRepository, *repos.dataShareRepository, *repos.friendsRepository);
        friends();
        // Works only because m_feed is already assigned; followFriendships() skips a model that
        // isn't there.
        followFriendships();
    }
    return *m_feed;
}

QCoro::Task<> CommunityPage::signOut()
{
    AppLog::of(QStringLiteral("desktop.community")).info(QStringLiteral("Abandoning community setup by signing out."));
    AuthRepository *auth = m_services.community->repositories().authRepository;
    // Nothing after this wait uses the page, so the page may be gone by the time it ends.
    co_await auth->signOut();
}

} // namespace quintrel
