#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QFrame>

#include <functional>

class QLabel;
class QToolButton;
class QVariantAnimation;

namespace quintrel {

class DesktopElidedLabel;

// A clip row of the manage panel: tapping selects it while the panel is enabled. Its background
// fades from the look the group's row had to the one it has now. It keeps its widgets from one
// model to the next; the panel changes what changed on them.
class SessionVideoManageClipRow final : public QFrame {
public:
    static constexpr int kFadeMs = 200;

    explicit SessionVideoManageClipRow(QWidget *parent);

    void setLook(std::function<void()> select, bool enabled, bool selected, bool wasSelected);

    static QColor shade(bool selected);

    // The parts that change in place; the rest of the row is fixed by its shape.
    QLabel *title = nullptr;
    DesktopElidedLabel *caption = nullptr;
    QWidget *sync = nullptr;
    QWidget *origin = nullptr;
    QToolButton *audible = nullptr;
    QToolButton *picker = nullptr;
    QToolButton *sound = nullptr;
    QToolButton *rotate = nullptr;
    QToolButton *mirror = nullptr;
    QToolButton *copy = nullptr;
    QToolButton *remove = nullptr;
    QToolButton *more = nullptr;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void shadeWith(const QColor &colour);

    std::function<void()> m_select;
    bool m_enabled = false;
    QPointer<QVariantAnimation> m_fade;
};

} // namespace quintrel
