#pragma once

#include "apps/desktop/runner/host/host_exit_protocol.h"
#include "apps/desktop/runner/host/host_window_gone_filter.h"

#include <QtGui/QIcon>
#include <QtWidgets/QWidget>

#include <functional>

class QVBoxLayout;

namespace quintrel {

class TimerService;

// The main window of the host program: titled "Quintrel", placed at (10, 10) with
// 1440 x 900 scaled and fitted to the screen's available area, never smaller than 900 x 600
// scaled. Closing it runs the exit protocol with the application; so does its destruction by
// another client of the display, without the question. A close for a quit that goes through
// ends the application's event loop.
class HostWindow final : public QWidget {
    Q_OBJECT
public:
    explicit HostWindow(TimerService &timers);
    ~HostWindow() override;

    void setContent(QWidget *content);
    // The application's window icon, made when the first content goes in, before the window
    // shows: made earlier it would be sent on to every widget of that content. Its images are
    // decoded on a worker meanwhile.
    void setApplicationIconSource(std::function<QIcon()> icon) { m_iconSource = std::move(icon); }
    QWidget *content() const { return m_content; }
    HostExitProtocol &exitProtocol() { return m_exit; }
    // Restores a minimised window and brings it to the front.
    void raiseToFront();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void placeOnScreen();

    HostExitProtocol m_exit;
    HostWindowGoneFilter m_gone;
    QVBoxLayout *m_layout;
    QWidget *m_content = nullptr;
    std::function<QIcon()> m_iconSource;
    bool m_placed = false;
    // A close for a quit went through: the program is ending.
    bool m_ending = false;
};

} // namespace quintrel
