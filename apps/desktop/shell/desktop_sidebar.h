#pragma once

#include "apps/desktop/shell/desktop_destination.h"

#include "quintrel_core/features/account/domain/auth_session.h"
#include "quintrel_core/platform/subscription.h"

#include <QtWidgets/QWidget>

#include <functional>
#include <map>
#include <optional>

class QMenu;
class QScrollArea;
class QToolButton;

namespace quintrel {

class AppLocalizations;
class DesktopUpdater;

// The account button's label: the trimmed display name, else the e-mail address. The name the
// embedded backend gives an account it knows no name for reads in the reader's language.
std::optional<QString> desktopAccountLabel(const std::optional<AuthSession> &account, const AppLocalizations &l10n);
// Up to two initials of the display name as the label reads it (whole grapheme clusters, upper
// case), else the e-mail's first character, else "?".
QString desktopAccountInitials(const std::optional<AuthSession> &account, const AppLocalizations &l10n);
// Labels wrap when the sidebar is expanded and the text is scaled beyond 1.3.
bool desktopSidebarLabelWraps(bool collapsed, double textScale);
// A wrapping single-word label in left-to-right text may break after every character.
QString desktopSidebarBreakableLabel(const QString &label, bool rightToLeft);
// The footer lies sideways when the sidebar is expanded and at least 220 wide.
bool desktopSidebarFooterSideways(bool collapsed, double width);

class DesktopSidebarItem final : public QWidget {
    Q_OBJECT
public:
    DesktopSidebarItem(QString icon, QString selectedIcon, QWidget *parent = nullptr);

    void setLabel(const QString &label);
    void setSelected(bool selected);
    void setCollapsed(bool collapsed);
    void setTrailing(const std::optional<QString> &text, bool alert);
    void setOnTap(std::function<void()> fn) { m_onTap = std::move(fn); }
    bool isSelected() const { return m_selected; }
    bool showsDot() const { return m_collapsed && m_trailing.has_value(); }
    const QString &label() const { return m_label; }
    // The outlined icon, or the filled one while selected.
    const QString &shownIcon() const { return m_selected ? m_selectedIcon : m_icon; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QRect itemIconRect() const;
    void placeDot();

    QWidget *m_dot; // shown while showsDot()
    QString m_icon;
    QString m_selectedIcon;
    QString m_label;
    std::optional<QString> m_trailing;
    bool m_alert = false;
    bool m_selected = false;
    bool m_collapsed = false;
    std::function<void()> m_onTap;
};

// What the footer acts on; every action is optional.
struct DesktopSidebarFooterActions {
    std::optional<AuthSession> account;
    DesktopUpdater *updater = nullptr;
    std::function<void()> checkForUpdates;
    std::function<void()> reportBug;
    std::function<void()> signOut;
};

// The bug-report, update and account buttons under the destinations.
class DesktopSidebarFooter final : public QWidget {
    Q_OBJECT
public:
    DesktopSidebarFooter(DesktopSidebarFooterActions actions, QWidget *parent = nullptr);
    ~DesktopSidebarFooter() override;

    void setCollapsed(bool collapsed);
    void retranslate(const AppLocalizations &l10n);
    // The name the member gave themselves (their community profile's); it names the account
    // button in place of the account's own name. None or blank gives the account's back.
    void setMemberName(const std::optional<QString> &name, const AppLocalizations &l10n);
    bool isSideways() const { return m_sideways; }
    // The account menu, built on each press (tests open it through the button).
    QMenu *accountMenu() const { return m_menu; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout();
    void openAccountMenu();
    void refreshUpdateButton();
    std::optional<AuthSession> shownAccount() const;

    DesktopSidebarFooterActions m_actions;
    std::optional<QString> m_memberName;
    QToolButton *m_bugReport = nullptr;
    QToolButton *m_update = nullptr;
    QToolButton *m_account = nullptr;
    QWidget *m_sidewaysBox = nullptr;
    QWidget *m_stackedBox = nullptr;
    QMenu *m_menu = nullptr;
    QString m_checkText;
    QString m_signOutText;
    bool m_collapsed = false;
    bool m_sideways = true;
    Subscription m_updaterSubscription;
};

// The navigation sidebar: wordmark, the five destinations in three sections, the footer.
class DesktopSidebar final : public QWidget {
    Q_OBJECT
public:
    DesktopSidebar(DesktopSidebarFooterActions footerActions, QWidget *parent = nullptr);

    void retranslate(const AppLocalizations &l10n);
    void setDestination(DesktopDestination destination);
    void setCollapsed(bool collapsed);
    void setOnSelect(std::function<void(DesktopDestination)> fn) { m_onSelect = std::move(fn); }
    // The tasks row shows active + attention as a number, as an alert when attention > 0.
    void setTaskCounts(int active, int attention);
    DesktopSidebarItem *item(DesktopDestination destination) const { return m_items.at(destination); }
    DesktopSidebarFooter *footer() const { return m_footer; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void revealSelected();

    std::map<DesktopDestination, DesktopSidebarItem *> m_items;
    QList<QWidget *> m_sections;
    QList<QString> m_sectionTitles;
    QWidget *m_header = nullptr;
    QWidget *m_wordmark = nullptr;
    QScrollArea *m_scroll = nullptr;
    DesktopSidebarFooter *m_footer = nullptr;
    std::function<void(DesktopDestination)> m_onSelect;
    DesktopDestination m_destination = DesktopDestination::sessions;
    bool m_collapsed = false;
    bool m_revealScheduled = false;
};

} // namespace quintrel
