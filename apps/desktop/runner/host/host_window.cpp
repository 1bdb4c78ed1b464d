#include "apps/desktop/runner/host/host_window.h"

#include "apps/desktop/runner/host/host_window_placement.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QCloseEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>

#include <utility>

namespace quintrel {

HostWindow::HostWindow(TimerService &timers)
    : m_exit(timers, [this] { QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection); })
    , m_gone([this] { return isVisible() ? quintptr(internalWinId()) : quintptr(0); },
          [this] {
              AppLog::of("desktop.host").warning(QStringLiteral("The window was destroyed from outside; quitting without asking."));
              m_exit.onWindowGone();
          })
    , m_layout(new QVBoxLayout(this))
{
    QCoreApplication::instance()->installNativeEventFilter(&m_gone);
    setWindowTitle(QStringLiteral("Quintrel"));
    setObjectName(QStringLiteral("desktop-host-window"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    placeOnScreen();
}

HostWindow::~HostWindow() = default;

void HostWindow::placeOnScreen()
{
    QScreen *screen = QGuiApplication::screenAt(kHostWindowOrigin);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // Qt lays out in device-independent pixels; what is left to scale is a logical DPI above 96.
    const double scale = screen ? screen->logicalDotsPerInch() / 96.0 : 1.0;
    const auto placement
        = placeHostWindow(scale, screen ? std::optional<QRect>(screen->availableGeometry()) : std::nullopt);
    setMinimumSize(placement.minimumSize);
    resize(placement.frame.size());
    move(placement.frame.topLeft());
}

void HostWindow::setContent(QWidget *content)
{
    if (m_content == content)
        return;
    if (m_content) {
        m_layout->removeWidget(m_content);
        m_content->deleteLater();
    }
    if (m_iconSource)
        QApplication::setWindowIcon(std::exchange(m_iconSource, {})());
    m_content = content;
    if (content) {
        m_layout->addWidget(content);
        content->setFocus();
    }
    // Start-up that goes on after the quit does not bring the window back.
    if (!isVisible() && !m_ending)
        show();
}

void HostWindow::raiseToFront()
{
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

void HostWindow::closeEvent(QCloseEvent *event)
{
    if (!m_exit.onCloseRequest()) {
        event->ignore();
        return;
    }
    event->accept();
    // A quit the system asked for, or the user confirmed, ends the program once its window may
    // close: it does not wait on the window system taking this for the last window closed, which
    // it never does for a window that was not shown yet or was hidden already.
    if ((m_exit.systemPowerOff() || m_exit.exitConfirmed()) && !std::exchange(m_ending, true))
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

} // namespace quintrel
