#pragma once

#include "quintrel_l10n/l10n/held_catalogue.h"
#include "quintrel_core/features/account/data/desktop_link_approver.h"

#include <QCoro/QCoroTask>

#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quintrel {

class AppLocalizations;

// The owner's approval of another install on this computer: a field for the code that install
// shows and an Approve button. Nothing waiting is ever listed; only a typed code is approved.
class DesktopLinkApprovalSection final : public QWidget {
    Q_OBJECT
public:
    using Approve = std::function<QCoro::Task<DesktopLinkApproval>(QString code)>;

    DesktopLinkApprovalSection(const AppLocalizations &l10n, Approve approve, QWidget *parent = nullptr);
    // The texts of another language; the last answer stays shown in it.
    void retranslate(const AppLocalizations &l10n);

private:
    QCoro::Task<> approveTyped();
    void refreshButton();

    HeldCatalogue m_l10n;
    Approve m_approve;
    QLineEdit *m_code;
    QPushButton *m_button;
    QLabel *m_status;
    QLabel *m_intro = nullptr;
    std::optional<DesktopLinkApproval> m_result;
    bool m_busy = false;
};

} // namespace quintrel
