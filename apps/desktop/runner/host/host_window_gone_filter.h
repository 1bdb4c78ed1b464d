#pragma once

#include <QtCore/QAbstractNativeEventFilter>

#include <functional>

namespace quintrel {

// Hears when another client of the X server destroys the host's window, which the toolkit
// itself takes for no close at all: the window is gone and nobody could answer a question in
// it any more. Calls onGone once. Installed on the application for its whole life.
class HostWindowGoneFilter final : public QAbstractNativeEventFilter {
public:
    // windowId gives the window's native id, 0 while it has none.
    HostWindowGoneFilter(std::function<quintptr()> windowId, std::function<void()> onGone);

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    std::function<quintptr()> m_windowId;
    std::function<void()> m_onGone;
    bool m_gone = false;
};

} // namespace quintrel
