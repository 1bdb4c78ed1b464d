#pragma once

#include "apps/desktop/features/community/presentation/community_widgets.h"
#include "apps/desktop/shell/desktop_workspace_controller.h"

#include "quintrel_core/features/community/domain/friends_repository.h"
#include "quintrel_core/features/community/presentation/friends_view_model.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class QPushButton;
class QVBoxLayout;

namespace quintrel {

class DesktopWorkspaceTrail;

// The friend's shown name, handle line and avatar letter.
QString friendLabel(const Friend &f);
std::optional<QString> friendHandleLine(const Friend &f);
bool isFriendsPaneWide(double width, double textScale);

// Requests, friends and the selected friend's sharing switch, adding friends by handle and
// the member's friend code.
class FriendsPane final : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        FriendsViewModel *viewModel = nullptr; // required
        QString myUid;
        // The add-friend dialog's text (none when dismissed); a dialog when absent.
        std::function<std::optional<QString>(QWidget *)> askHandle;
        // The remove question; a dialog when absent.
        std::function<bool(QWidget *)> confirmRemove;
    };

    FriendsPane(Inputs inputs, CommunityScreenContext context, QWidget *parent = nullptr);
    ~FriendsPane() override;

    // Publishes the trail with the friend-code action while shown.
    void setTrail(bool showsTrail, QList<DesktopBreadcrumbSegment> trail);
    std::optional<Friend> selectedFriend() const;
    void selectFriend(const QString &uid);
    bool isWide() const { return m_wide; }
    QCoro::Task<> addFriend();
    QCoro::Task<> removeFriend(Friend f);
    void showFriendCode();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    void announceFailure();
    void publishTrail();
    QWidget *requestRow(const Friend &f, QWidget *parent);
    QWidget *outgoingRow(const Friend &f, QWidget *parent);
    QWidget *friendRow(const Friend &f, bool selected, QWidget *parent);
    QWidget *friendDetail(const Friend &f, QWidget *parent);

    Inputs m_inputs;
    CommunityScreenContext m_context;
    std::optional<QString> m_selectedUid;
    std::optional<FriendsMutationFailure> m_announced;
    bool m_wide = true;
    bool m_showsTrail = false;
    QList<DesktopBreadcrumbSegment> m_trail;
    QVBoxLayout *m_content = nullptr;
    QPushButton *m_add = nullptr;
    std::unique_ptr<DesktopWorkspaceTrail> m_publisher;
    Subscription m_listening;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
