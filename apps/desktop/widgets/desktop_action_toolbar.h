#pragma once

#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidget>

#include <functional>

class QScrollArea;

namespace quintrel {

// A slim in-page strip of action buttons that scrolls sideways when they do not fit.
class DesktopActionToolbar final : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of the items.
    DesktopActionToolbar(const QList<QWidget *> &items, const QString &contentKey, QWidget *parent = nullptr);
    QScrollArea *scrollArea() const { return m_scroll; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QScrollArea *m_scroll;
};

// Filled or text button with icon and label; destructive ones in the error colour. The
// pointer shows the clicking hand only while it is enabled.
class DesktopActionToolbarButton final : public QToolButton {
    Q_OBJECT
public:
    DesktopActionToolbarButton(const QString &label, const QString &icon, std::function<void()> onPressed,
        const QString &buttonKey, bool filled = false, bool destructive = false, QWidget *parent = nullptr);

protected:
    bool event(QEvent *event) override;
};

// A divider between groups of buttons: a 1-pixel line in a 9 x 18 box.
class DesktopActionToolbarSpacer final : public QWidget {
    Q_OBJECT
public:
    explicit DesktopActionToolbarSpacer(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A section heading: an optional divider and 16 of space, then the title (16, bold, 0.2 spaced).
class DesktopSectionHeader final : public QWidget {
    Q_OBJECT
public:
    DesktopSectionHeader(const QString &title, bool divider, QMargins padding = {}, QWidget *parent = nullptr);
};

} // namespace quintrel
