/*
 * Builds one text from a gate, a destination, its place and an overlay. The setters drop a value
 * equal to the stored one and otherwise store it. publishLabel then compares the whole text with
 * the last one sent, so a change that leaves it the same stays silent.
 */
#include "apps/desktop/shell/desktop_current_route.h"

namespace quintrel {

void DesktopCurrentRoute::showGate(const std::optional<QString> &gate)
{
    if (gate == m_gate)
        return;
    m_gate = gate;
    publishLabel();
}

void DesktopCurrentRoute::showDestination(const QString &destination)
{
    if (m_destination == destination)
        return;
    m_destination = destination;
    publishLabel();
}

void DesktopCurrentRoute::showPlace(const QString &destination, const QString &place)
{
    const auto it = m_places.constFind(destination);
    if (it != m_places.constEnd() && *it == place)
        return;
    m_places.insert(destination, place);
    // Only the active destination's place can change the label.
    if (m_destination == destination && !m_gate)
        publishLabel();
}

void DesktopCurrentRoute::showOverlay(const std::optional<QString> &overlay)
{
    if (overlay == m_overlay)
        return;
    m_overlay = overlay;
    publishLabel();
}

void DesktopCurrentRoute::forgetShell()
{
    m_destination.reset();
    m_places.clear();
    publishLabel();
}

std::optional<QString> DesktopCurrentRoute::label() const
{
    QString base;
    if (m_gate) {
        // A gate hides the destination and place, which stay stored for when it clears.
        base = *m_gate;
    } else if (m_destination) {
        base = *m_destination;
        const auto it = m_places.constFind(*m_destination);
        if (it != m_places.constEnd())
            base += QLatin1Char('/') + *it;
    } else {
        return std::nullopt;
    }
    // Destination "layouts", place "a" and overlay "Dialog" give "layouts/a > Dialog"; an overlay
    // alone gives no label.
    if (m_overlay)
        base += QStringLiteral(" > ") + *m_overlay;
    return base;
}

void DesktopCurrentRoute::publishLabel()
{
    const std::optional<QString> current = label();
    if (!current || current == m_lastPublished)
        return;
    // Stored before the callback runs, so a nested call compares against the new text.
    m_lastPublished = current;
    if (m_publish)
        m_publish(*current);
}

} // namespace quintrel
