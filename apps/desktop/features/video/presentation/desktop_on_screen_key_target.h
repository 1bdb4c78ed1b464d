#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>

class QWidget;

namespace quintrel {

// A view that takes keys of the whole window only while the user sees it: it is shown, lies in a
// part of the window that is drawn (not a hidden tab, a covered page or a zero-sized box), and
// no modal dialog stands over the window it was placed in. The window is noted whenever the
// view's surroundings change: when it is first shown, shown again or given another parent.
class DesktopOnScreenKeyTarget : public QObject {
    Q_OBJECT
public:
    explicit DesktopOnScreenKeyTarget(QWidget *view);
    ~DesktopOnScreenKeyTarget() override;

    bool isOnScreen() const;
    QWidget *view() const { return m_view; }

protected:
    // Called after the on-screen facts were noted anew.
    virtual void surroundingsChanged() { }
    // Events of the view and of whatever else a target watches; the base takes none.
    virtual bool filterEvent(QObject *watched, QEvent *event);
    // Notes the facts again, as a change of the surroundings does.
    void noteSurroundings();

private:
    bool eventFilter(QObject *watched, QEvent *event) final;

    QPointer<QWidget> m_view;
    // The window the view was last placed in.
    QPointer<QWidget> m_route;
};

} // namespace quintrel
