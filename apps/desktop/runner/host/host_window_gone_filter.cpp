#include "apps/desktop/runner/host/host_window_gone_filter.h"

#include <QtCore/QByteArray>

#include <cstring>

namespace quintrel {

namespace {

// The X protocol's DestroyNotify event as the xcb platform hands it over: its code in the
// first byte (the top bit marks a sent event), the destroyed window in bytes 8 to 11.
constexpr unsigned char kDestroyNotify = 17;
constexpr int kDestroyedWindowOffset = 8;

} // namespace

HostWindowGoneFilter::HostWindowGoneFilter(std::function<quintptr()> windowId, std::function<void()> onGone)
    : m_windowId(std::move(windowId))
    , m_onGone(std::move(onGone))
{
}

bool HostWindowGoneFilter::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (m_gone || !message || eventType != QByteArrayLiteral("xcb_generic_event_t"))
        return false;
    const auto *bytes = static_cast<const unsigned char *>(message);
    if ((bytes[0] & 0x7f) != kDestroyNotify)
        return false;
    quint32 destroyed = 0;
    std::memcpy(&destroyed, bytes + kDestroyedWindowOffset, sizeof destroyed);
    const quintptr window = m_windowId();
    if (window == 0 || destroyed != window)
        return false;
    m_gone = true;
    m_onGone();
    // The toolkit still hears of it, as before.
    return false;
}

} // namespace quintrel
