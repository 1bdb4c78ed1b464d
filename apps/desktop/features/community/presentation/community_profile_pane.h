#pragma once

#include "apps/desktop/features/community/presentation/community_widgets.h"

#include "quintrel_core/features/community/domain/community_records.h"
#include "quintrel_core/features/community/presentation/community_profile_view_model.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quintrel {

class CommunityProfileRepository;

// The profile form: setup (no profile yet: name, username with its live check, opt-ins) or
// edit (the two opt-ins only).
class CommunityProfilePane final : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        CommunityProfileRepository *repository = nullptr; // required
        std::optional<CommunityProfile> profile; // none: setup
        std::function<void(const CommunityProfile &)> onSaved;
        std::function<QCoro::Task<>()> onSignOut; // only the setup pane gets it
        // The sign-out question (title, body); a dialog when absent.
        std::function<bool(QWidget *, const QString &, const QString &)> confirm;
    };

    CommunityProfilePane(Inputs inputs, CommunityScreenContext context, QWidget *parent = nullptr);
    ~CommunityProfilePane() override;

    bool isEditing() const { return m_inputs.profile.has_value(); }
    bool canSave() const;
    CommunityProfileViewModel &viewModel() { return *m_model; }
    // The stored values the edit pane compares with; the page passes a newer profile here.
    void setProfile(const CommunityProfile &profile);

private:
    void refresh();
    QCoro::Task<> save();
    QCoro::Task<> abandonSetup();

    Inputs m_inputs;
    CommunityScreenContext m_context;
    std::unique_ptr<CommunityProfileViewModel> m_model;
    CommunityWording m_wording;
    Subscription m_listening;
    QLineEdit *m_displayName = nullptr;
    QLineEdit *m_username = nullptr;
    QLabel *m_displayNameNote = nullptr;
    QLabel *m_usernameNote = nullptr;
    QLabel *m_usernameStatus = nullptr;
    QWidget *m_usernameChecking = nullptr;
    QLabel *m_available = nullptr;
    QCheckBox *m_leaderboard = nullptr;
    QCheckBox *m_activity = nullptr;
    QPushButton *m_save = nullptr;
    QWidget *m_saving = nullptr;
    QPushButton *m_signOut = nullptr;
    bool m_touched = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
