/*
 * Declares the widgets of the People section. PeoplePane keeps a picker and a stack beside one
 * friends pane and one shared pane, and its Inputs carry the access value and place callback that
 * the SharedPane constructor also takes. SharedPane holds its selection as three optionals that
 * narrow from friend to session to lap, next to the list of sessions. Both take their view models
 * from outside and do not own them.
 */
#pragma once

#include "apps/desktop/features/community/presentation/community_widgets.h"
#include "apps/desktop/features/community/presentation/friends_pane.h"
#include "apps/desktop/shell/desktop_workspace_controller.h"

#include "quintrel_core/features/community/presentation/community_screen_types.h"
#include "quintrel_core/features/community/presentation/shared_view_model.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QStackedWidget;
class QVBoxLayout;

namespace quintrel {

class DesktopWorkspaceTrail;
class SharedSessionView;

// The friends who share with the member, one friend's sessions, and one of those opened
// read-only; from a single column up to three side by side.
class SharedPane final : public QWidget {
    Q_OBJECT
public:
    enum class Layout { narrow, wide, wideWithList };

    SharedPane(SharedViewModel &model, SharedSessionAccess access, std::function<void(const QString &)> onPlaceChanged,
        CommunityScreenContext context, QWidget *parent = nullptr);
    // Has to be defined where DesktopWorkspaceTrail is a complete type, because m_publisher is a
    // unique_ptr to a class that is only forward declared here.
    ~SharedPane() override;

    void setActive(bool active, std::optional<QList<DesktopBreadcrumbSegment>> trail);
    QCoro::Task<> openFriend(SharedFriend f);
    void showSession(const std::optional<SessionRecordingSummary> &session);
    void selectLap(const std::optional<SessionLapSummary> &lap);
    void backToSharers();
    QString place() const;
    Layout layoutFor(int width) const;
    SharedSessionView *sessionView() const { return m_sessionView; }
    const std::optional<std::vector<SessionRecordingSummary>> &sessions() const { return m_sessions; }
    const std::optional<SharedFriend> &selectedFriend() const { return m_friend; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QCoro::Task<> loadSessions();
    void onModelChanged();
    void rebuild();
    void report();
    QWidget *sharersList(bool highlight, QWidget *parent);
    QWidget *friendSessions(bool backButton, QWidget *parent);
    QWidget *sessionDetail(QWidget *parent);
    QWidget *message(const QString &text, const QString &button, std::function<void()> action, QWidget *parent);

    // Held by reference and not owned, so the model has to outlive the pane.
    SharedViewModel &m_model;
    SharedSessionAccess m_access;
    std::function<void(const QString &)> m_onPlaceChanged;
    CommunityScreenContext m_context;
    bool m_active = false;
    std::optional<QList<DesktopBreadcrumbSegment>> m_trail;
    std::optional<SharedFriend> m_friend;
    std::optional<SessionRecordingSummary> m_session;
    std::optional<SessionLapSummary> m_lap;
    // An unset optional and an empty vector are different states: the first means no list is held,
    // the second a list without sessions.
    std::optional<std::vector<SessionRecordingSummary>> m_sessions;
    bool m_sessionsFailed = false;
    qint64 m_loadCounter = 0;
    // The Layout values run from 0 to 2, so -1 equals none of them.
    int m_lastWidthLayout = -1;
    QVBoxLayout *m_content = nullptr;
    SharedSessionView *m_sessionView = nullptr;
    std::unique_ptr<DesktopWorkspaceTrail> m_publisher;
    Subscription m_listening;
    // Declared last and therefore destroyed first, so a weak_ptr taken from it has expired before
    // m_listening and the other members go, provided nothing else holds a strong copy.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The People section: the friends surface and the shared surface.
class PeoplePane final : public QWidget {
    Q_OBJECT
public:
    enum class Surface { friends, shared };

    // The two view models are plain pointers that default to null, so the caller has to set both
    // and keep them alive as long as the pane.
    struct Inputs {
        FriendsViewModel *friends = nullptr; // required
        SharedViewModel *shared = nullptr; // required
        QString myUid;
        std::function<void()> onRoot;
        std::function<void(const QString &)> onPlaceChanged;
        SharedSessionAccess access;
        FriendsPane::Inputs friendsPane; // dialogs for tests; viewModel and myUid are filled in
    };

    PeoplePane(Inputs inputs, CommunityScreenContext context, QWidget *parent = nullptr);
    ~PeoplePane() override;

    void setActive(bool active);
    void selectSurface(Surface surface);
    Surface surface() const { return m_surface; }
    FriendsPane *friendsPane() const { return m_friendsPane; }
    SharedPane *sharedPane() const { return m_sharedPane; }

private:
    void refresh();

    Inputs m_inputs;
    CommunityScreenContext m_context;
    CommunityWording m_wording;
    Surface m_surface = Surface::friends;
    bool m_active = false;
    CommunitySegments *m_picker = nullptr;
    QStackedWidget *m_stack = nullptr;
    FriendsPane *m_friendsPane = nullptr;
    SharedPane *m_sharedPane = nullptr;
};

} // namespace quintrel
