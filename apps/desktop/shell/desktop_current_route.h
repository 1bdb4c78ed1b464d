#pragma once

#include <QtCore/QMap>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace quintrel {

// One short text that says where the user is ("sessions/session.review > Dialog",
// "auth.signedOut"), handed to publish whenever it changes.
class DesktopCurrentRoute {
public:
    using Publish = std::function<void(const QString &)>;
    explicit DesktopCurrentRoute(Publish publish) : m_publish(std::move(publish)) {}

    void showGate(const std::optional<QString> &gate);
    void showDestination(const QString &destination);
    void showPlace(const QString &destination, const QString &place);
    void showOverlay(const std::optional<QString> &overlay);
    void forgetShell();
    std::optional<QString> label() const;

private:
    void publishLabel();

    Publish m_publish;
    QMap<QString, QString> m_places;
    std::optional<QString> m_gate;
    std::optional<QString> m_destination;
    std::optional<QString> m_overlay;
    std::optional<QString> m_lastPublished;
};

} // namespace quintrel
