/*
 * Declares the widget behind the community destination and the state it keeps between events. The
 * host fills a Services struct and passes it to the constructor; the page keeps it, owns a view
 * model for each community area, and records the chosen section, the visited sections and the
 * session open in the feed. Control comes in through the public calls that select, open, close or
 * go back. The accessors lend the models out while ownership stays with the page.
 */
#pragma once

#include "apps/desktop/features/community/presentation/community_profile_pane.h"
#include "apps/desktop/features/community/presentation/community_widgets.h"
#include "apps/desktop/features/community/presentation/friends_pane.h"
#include "apps/desktop/features/community/presentation/leaderboards_pane.h"

#include "quintrel_core/features/community/presentation/community_screen_types.h"
#include "quintrel_core/features/tracks/data/track_catalog_loader.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>

class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace quintrel {

class CommunityViewModel;
class DesktopCommunity;
class DesktopShellLayoutStore;
class DesktopWorkspaceTrail;
class FeedPane;
class FeedViewModel;
class FriendsViewModel;
class LeaderboardViewModel;
class PeoplePane;
class RuntimeTrackCatalog;
class SharedViewModel;

enum class CommunitySection { leaderboards, activity, people, profile };

QString nameOf(CommunitySection section);
// The side index shows from 900 logical pixels times the text scale.
bool isCommunityPageWide(double width, double textScale);

// The community destination: waits for the community services, binds the member's profile, then
// shows profile setup or the four sections, each built on its first visit and kept.
class CommunityPage final : public QWidget {
    Q_OBJECT
public:
    // Holds bare pointers: copying or destroying the struct leaves the services themselves alone,
    // so whoever fills it goes on owning them and must keep them alive while the page uses them.
    struct Services {
        DesktopCommunity *community = nullptr; // none in local mode
        CommunityScreenContext context; // localization required
        std::function<void(const QString &place)> onPlaceChanged;
        DesktopShellLayoutStore *layoutStore = nullptr;
        RuntimeTrackCatalog *catalog = nullptr; // the run's catalogue when absent
        TrackListLoader loadCatalog; // the shared loader when absent
        // Dialog stand-ins for tests; the panes' own dialogs when absent.
        std::function<bool(QWidget *, const QString &, const QString &)> confirmAbandonSetup;
        FriendsPane::Inputs friendsDialogs;
        LeaderboardsPane::TrackPicker trackPicker;
    };

    explicit CommunityPage(Services services, QWidget *parent = nullptr);
    ~CommunityPage() override;

    // The shell shows or hides the destination; coming back reloads the speed unit.
    void setShownInShell(bool shown);
    void selectSection(CommunitySection section);
    CommunitySection section() const { return m_section; }
    bool isVisited(CommunitySection section) const { return m_visited.contains(section); }
    // Refers to the page's own field, so the value changes under the caller when the field does;
    // copy it to keep it.
    const std::optional<OpenSharedSession> &openFeedSession() const { return m_openFeedSession; }
    void openFeedSession(const OpenSharedSession &open);
    void selectFeedLap(const std::optional<SessionLapSummary> &lap);
    void closeFeedSession();
    void goBack();
    bool isWide() const { return m_wide; }

    // This accessor and the four below return null while the matching unique_ptr is empty, which
    // is how each one starts.
    CommunityViewModel *communityViewModel() const { return m_community.get(); }
    LeaderboardViewModel *leaderboardViewModel() const { return m_leaderboards.get(); }
    FriendsViewModel *friendsViewModel() const { return m_friends.get(); }
    SharedViewModel *sharedViewModel() const { return m_shared.get(); }
    FeedViewModel *feedViewModel() const { return m_feed.get(); }
    QWidget *sectionWidgetForTesting(CommunitySection section) const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QCoro::Task<> prepareThenBind();
    void refresh();
    void buildSections();
    void applySectionLayout();
    void showSection();
    void publishTrail();
    QWidget *buildEntry(CommunitySection section);
    QString labelFor(CommunitySection section) const;
    QString iconFor(CommunitySection section) const;
    SharedSessionAccess &sessionAccess();
    QString myUid() const;
    // A reference cannot stand for a missing model, unlike the pointer from
    // leaderboardViewModel(), so the model has to exist by the time this returns. The same goes
    // for friends(), shared() and feed().
    LeaderboardViewModel &leaderboards();
    FriendsViewModel &friends();
    SharedViewModel &shared();
    FeedViewModel &feed();
    void followFriendships();
    QCoro::Task<> signOut();

    Services m_services;
    CommunityWording m_wording;
    // Members are destroyed in reverse order, so this model outlives the other four, and the
    // subscriptions further down are gone before any model is.
    std::unique_ptr<CommunityViewModel> m_community;
    std::unique_ptr<LeaderboardViewModel> m_leaderboards;
    std::unique_ptr<FriendsViewModel> m_friends;
    std::unique_ptr<SharedViewModel> m_shared;
    std::unique_ptr<FeedViewModel> m_feed;
    std::optional<SharedSessionAccess> m_access;
    std::unique_ptr<CommunityPhotoCache> m_photos;
    std::optional<OpenSharedSession> m_openFeedSession;
    CommunitySection m_section = CommunitySection::leaderboards;
    // Has to contain the starting value of m_section, or the section open at first would not count
    // as visited.
    std::set<CommunitySection> m_visited {CommunitySection::leaderboards};
    // Empty until a value is recorded, which keeps "not told yet" apart from a plain false.
    std::optional<bool> m_lastShown;
    bool m_wide = true;
    QStackedWidget *m_states = nullptr;
    QWidget *m_unavailable = nullptr;
    QWidget *m_progress = nullptr;
    QWidget *m_failed = nullptr;
    QWidget *m_setupHolder = nullptr;
    CommunityProfilePane *m_setup = nullptr;
    QWidget *m_sections = nullptr;
    QWidget *m_index = nullptr;
    QWidget *m_indexDivider = nullptr;
    QPushButton *m_menuButton = nullptr;
    // Turns null by itself when the menu is deleted.
    QPointer<QMenu> m_sectionMenu;
    QWidget *m_backSlot = nullptr;
    QStackedWidget *m_entries = nullptr;
    // Has as many slots as CommunitySection has values; a fifth section would need a fifth slot.
    QWidget *m_entryWidgets[4] = {nullptr, nullptr, nullptr, nullptr};
    QString m_profileHandle;
    std::vector<QPushButton *> m_tiles;
    std::unique_ptr<DesktopWorkspaceTrail> m_trail;
    Subscription m_communityListening;
    Subscription m_feedListening;
    Subscription m_friendsListening;
    // Shared so that a weak_ptr to it can outlive the page and show, by having expired, that the
    // page is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
