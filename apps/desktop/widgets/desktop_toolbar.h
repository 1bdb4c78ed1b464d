#pragma once

#include <QtWidgets/QWidget>

#include <functional>

class QHBoxLayout;
class QToolButton;

namespace quintrel {

class DesktopWrapRow;

// The toolbar's minimum height: 38, growing by 30 per unit of text scale above 1.
double desktopToolbarMinimumHeight(double textScale);
// Actions move to a second row when there are two or more and the bar is narrow for the text.
bool desktopToolbarUsesTwoRows(int actionCount, double availableWidth, double textScale);

// A clickable breadcrumb level: click, Enter or Space runs its action.
class DesktopBreadcrumbLink final : public QWidget {
    Q_OBJECT
public:
    DesktopBreadcrumbLink(const QString &label, std::function<void()> action, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QString m_label;
    std::function<void()> m_action;
    bool m_hovered = false;
};

// The bar across the top of the main window: sidebar toggle, back button, breadcrumb and the
// page's actions. Its owner hands it fresh items whenever the workspace changes.
class DesktopToolbar final : public QWidget {
    Q_OBJECT
public:
    explicit DesktopToolbar(QWidget *parent = nullptr);

    // Takes ownership of every widget given.
    void setSidebarToggle(QWidget *toggle);
    void setBack(std::function<void()> onBack, const QString &tooltip);
    void setBreadcrumbItems(const QList<QWidget *> &items);
    void setActions(const QList<QWidget *> &actions);
    bool isTwoRows() const { return m_twoRows; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    void relayout();
    void orderTabStops();

    QWidget *m_toggle = nullptr;
    QWidget *m_separator = nullptr;
    QToolButton *m_back = nullptr;
    QWidget *m_breadcrumb = nullptr;
    QHBoxLayout *m_leadRow = nullptr;
    QHBoxLayout *m_crumbRow = nullptr;
    QHBoxLayout *m_actionsInline = nullptr;
    QWidget *m_secondRow = nullptr;
    DesktopWrapRow *m_actionsSecond = nullptr;
    QList<QWidget *> m_crumbItems;
    QList<QWidget *> m_actions;
    std::function<void()> m_onBack;
    bool m_twoRows = false;
};

} // namespace quintrel
