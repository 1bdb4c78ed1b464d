#pragma once

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

class QWidget;

namespace quintrel {

// Keeps the keyboard's place in every window of the program:
// - a dialog opens on the control it chose itself, else on its first field, else on its default
//   button, else on its first control that does more than close it;
// - closing a dialog gives the focus back to what the user acted on to open it;
// - a focused control that goes (hidden, disabled, deleted, made again by a page) leaves the
//   focus where it stood: on the control made again in its place (the one of the same object
//   name), else near it, never nowhere or back at the window's first control.
// It also tells whether the keyboard is in use: the last input was a key, not the pointer.
class FocusKeeper final : public QObject {
    Q_OBJECT
public:
    // Set true on a control that only closes its dialog (a back arrow, a Cancel beside choices):
    // no dialog opens on it.
    static constexpr const char *kDismissesProperty = "desktopDismisses";
    // Set true on a window's page area: a dialog that opened over no control of the window (only
    // a holder of the whole window had its focus, or nothing) gives the focus back to the area's
    // first control that does more than lead back.
    static constexpr const char *kLandingProperty = "desktopFocusLanding";

    // The application's one keeper, made on the first call; it lives as long as the application.
    static FocusKeeper &install();
    static bool keyboardInUse();
    // Why the focus last moved (Tab, Backtab, a click...); Qt::OtherFocusReason before any move.
    static Qt::FocusReason lastFocusReason();
    // Where a dialog that chose nothing opens: its first field, else its default button, else its
    // first control in Tab order that does more than close it; none without any.
    static QWidget *openingFocusOf(QWidget *dialog);
    // The first control in Tab order below the widget that takes the keyboard; none without one.
    static QWidget *firstFocusableIn(QWidget *area);
    // Where the keyboard lands in a window that has no place for it: the first control of its
    // shown landing area that does more than lead back; none without one.
    static QWidget *landingIn(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Where the focus stood: the control, its object name and its ancestors up to its window,
    // nearest first.
    struct Place {
        QPointer<QWidget> control;
        QString name;
        QList<QPointer<QWidget>> ancestors;
        // No control of its own: the window, or a holder of its content that was given the focus.
        bool holder = false;
        QWidget *window() const;
    };
    struct Opened {
        Place opener;
        QPointer<QWidget> chosen;
    };

    FocusKeeper();
    static Place placeOf(QWidget *control);
    // The control itself while it is shown and takes the focus, else the shown one of the same
    // name in its window; none without either.
    static QWidget *sameAs(const Place &place);
    // The place's nearest ancestor still shown that holds a control taking the focus; none when
    // only the window is left.
    static QWidget *nearestShownAncestor(const Place &place);
    Place goneFrom(const Place &focused) const;
    void dialogShown(QWidget *dialog);
    void openDialogOn(QWidget *dialog);
    // After the control at the place went, or a dialog opened from it closed.
    void settleSoon(const Place &place, bool fromDialog);
    void settle(const Place &place, bool fromDialog);
    void placeFocus(QWidget *on, bool activate);
    static void giveKeyboardBack(QWidget *window);
    void shownOrEnabled(QWidget *w);

    bool m_keyboard = false;
    Place m_focused;
    Qt::FocusReason m_focusReason = Qt::OtherFocusReason;
    QMetaObject::Connection m_focusedGone;
    // The control the last key or press went to: what opens a dialog.
    Place m_acted;
    // The last input was a press on that control, which may not have taken the focus.
    bool m_actedByPress = false;
    QHash<QWidget *, Opened> m_dialogs;
    // A control that went while the focus stood on it, until one of its name shows again or the
    // user acts; the focus waits near it meanwhile.
    Place m_awaited;
    QPointer<QWidget> m_waitingOn;
    bool m_awaiting = false;
};

} // namespace quintrel
