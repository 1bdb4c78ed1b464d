#pragma once

#include "apps/desktop/features/community/presentation/community_widgets.h"
#include "apps/desktop/shell/desktop_workspace_controller.h"

#include "quintrel_core/features/community/domain/friends_repository.h"
#include "quintrel_core/features/community/presentation/friends_view_model.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtGui/QIcon>
#include <QtWidgets/QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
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
    // A request row, its buttons and the spinner shown in their place while the answer is out.
    struct RequestRow {
        QWidget *row = nullptr;
        QWidget *buttons = nullptr;
        QWidget *spinner = nullptr;
        QString label;
    };
    struct FriendRow {
        QWidget *target = nullptr;
        QPushButton *button = nullptr;
        QString label;
        std::optional<QString> handle;
    };
    // The selected friend's detail and the parts of it that follow the model.
    struct Detail {
        QWidget *widget = nullptr;
        QString uid, label;
        std::optional<QString> handle;
        QToolButton *remove = nullptr;
        QIcon removeIcon;
        QWidget *removing = nullptr;
        QCheckBox *share = nullptr;
        QWidget *sharePending = nullptr;
    };

    void buildFrame();
    void update();
    void updateRequests();
    void updateFriends(const std::optional<Friend> &selected);
    void updateDetail(const std::optional<Friend> &selected);
    void placeDetail();
    void applyWidth();
    void forgetRows();
    void announceFailure();
    void publishTrail();
    RequestRow requestRow(const Friend &f, bool incoming, QWidget *parent);
    FriendRow friendRow(const Friend &f, QWidget *parent);
    Detail friendDetail(const Friend &f, QWidget *parent);

    Inputs m_inputs;
    CommunityScreenContext m_context;
    CommunityWording m_wording;
    std::optional<QString> m_selectedUid;
    std::optional<FriendsMutationFailure> m_announced;
    bool m_wide = true;
    bool m_showsTrail = false;
    QList<DesktopBreadcrumbSegment> m_trail;
    QWidget *m_spinner = nullptr;
    QWidget *m_friendsError = nullptr;
    QWidget *m_sharesError = nullptr;
    QWidget *m_left = nullptr;
    QWidget *m_divider = nullptr;
    QWidget *m_detailHolder = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_requests = nullptr;
    QVBoxLayout *m_requestRows = nullptr;
    QVBoxLayout *m_friendRows = nullptr;
    QLabel *m_empty = nullptr;
    QPushButton *m_add = nullptr;
    std::map<QString, RequestRow> m_requestRowsByKey;
    std::map<QString, FriendRow> m_friendRowsByUid;
    Detail m_detail;
    std::unique_ptr<DesktopWorkspaceTrail> m_publisher;
    Subscription m_listening;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
