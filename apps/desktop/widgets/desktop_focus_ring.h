#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

namespace quintrel {

// The ring that shows where the keyboard is: drawn round the control that took the focus by Tab,
// Backtab or a shortcut, above it and outside its box, in the primary colour, so icon and text
// buttons that draw no focus of their own show it too. A focus the pointer gave shows none, nor
// one the program moved while the pointer was in use, until a key is pressed on the control.
// One per application: it follows the focus of every window.
class DesktopFocusRing final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 2;

    explicit DesktopFocusRing(QObject *owner);
    ~DesktopFocusRing() override;

    // A control that keeps the keyboard for one part of itself (a list's chosen row) names that
    // part: while the control has the focus the ring stands round the part and follows it; none
    // gives the ring back to the whole control.
    static void ringPartOf(QWidget *control, QWidget *part);

    // The control the ring is round, when it shows.
    QWidget *targetForTesting() const { return isVisible() ? m_target.data() : nullptr; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void follow(QWidget *now, Qt::FocusReason reason);
    void place();
    // What the ring stands round: the target, or the part of it the target named.
    QWidget *ringed() const;
    // The ring's box in the ringed widget's own coordinates.
    QRect ringBox() const;

    QPointer<QWidget> m_target;
    QPointer<QWidget> m_ringed; // as last placed
};

} // namespace quintrel
