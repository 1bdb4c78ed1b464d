#pragma once

#include <QtGui/QColor>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace quintrel {

class DesktopButtonSpinner;

// The icon button that leaves a page: back arrow, "desktop-page-back".
class DesktopPageBackButton final : public QToolButton {
    Q_OBJECT
public:
    DesktopPageBackButton(std::function<void()> onPressed, const QString &tooltip, QWidget *parent = nullptr);

protected:
    // The arrow points to where the reading came from, after a live language switch too.
    bool event(QEvent *event) override;

private:
    void showArrow();
};

// A page command: icon and label (or the icon alone with the label as tooltip when compact),
// disabled while busy or without an action. While busy a turning arc stands in for the icon.
class DesktopWorkbenchCommand final : public QToolButton {
    Q_OBJECT
public:
    DesktopWorkbenchCommand(const QString &label, const QString &icon, std::function<void()> onPressed, const QString &key,
        bool primary = false, bool busy = false, bool compact = false, QWidget *parent = nullptr);
    bool isBusy() const { return m_busy; }
    // In place, so that what the page parents to the command's press outlives the change.
    void setBusy(bool busy);
    // In place as well, for a command whose label follows the page's state.
    void setLabel(const QString &label, const QString &icon);
    // Its icon alone, the label as its tooltip; in place, for a bar that folds as it narrows.
    void setCompact(bool compact);

private:
    bool m_busy = false;
    bool m_hasAction = false;
    QString m_iconName;
    QColor m_iconColour;
    DesktopButtonSpinner *m_spinner = nullptr;
};

// The page header: back button, title (headline small, bold), monospaced subtitle and the
// commands at the far end, moving under the title when they do not fit beside it.
class DesktopWorkbenchHeader final : public QWidget {
    Q_OBJECT
public:
    DesktopWorkbenchHeader(const QString &title, const std::optional<QString> &subtitle, std::function<void()> onBack,
        const QString &backTooltip, const QList<QWidget *> &commands, QWidget *parent = nullptr);
    bool commandsBelowTitle() const { return m_below; }
    // In place, so that the commands and what they parent stay.
    void setTexts(const QString &title, const std::optional<QString> &subtitle);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int layoutFor(int width, bool apply) const;
    void addSubtitle(const QString &text);

    QWidget *m_back = nullptr;
    QWidget *m_titleBlock = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QList<QWidget *> m_commands;
    mutable bool m_below = false;
};

} // namespace quintrel
