#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

// Whether the desktop asks programs to keep motion down, so that animations take their short
// or still forms. Linux has no one setting for it: GNOME, and the desktops that keep its
// settings, say it with org.gnome.desktop.interface enable-animations (read here through the
// gsettings program where it is installed, on a worker); KDE Plasma with an
// AnimationDurationFactor of 0 in kdeglobals; Qt 6.4 gives no hint of its own.
// QUINTREL_REDUCED_MOTION (1 or 0) overrides them, for tests and for a desktop that says nothing.
// Read once at start-up; until GNOME's answer arrives it answers from the rest.
class DesktopReducedMotion final {
public:
    struct Sources {
        // QUINTREL_REDUCED_MOTION's value.
        std::optional<QString> override;
        // [KDE] AnimationDurationFactor of kdeglobals.
        std::optional<QString> kdeAnimationFactor;
        // enable-animations as gsettings prints it ("true", "false"); none where it cannot be read.
        std::function<QCoro::Task<std::optional<QString>>()> gnomeEnableAnimations;
    };

    // The environment, kdeglobals and gsettings of this desktop.
    static Sources desktopSources();
    // Each source's answer, none where it says nothing: "1", "true", "yes", "on" ask for less motion.
    static std::optional<bool> fromOverride(const QString &value);
    static std::optional<bool> fromGnomeEnableAnimations(const QString &printed);
    static std::optional<bool> fromKdeAnimationFactor(const QString &value);

    explicit DesktopReducedMotion(Sources sources);
    ~DesktopReducedMotion();
    DesktopReducedMotion(const DesktopReducedMotion &) = delete;
    DesktopReducedMotion &operator=(const DesktopReducedMotion &) = delete;

    // Asks GNOME when neither the override nor KDE answered.
    QCoro::Task<> read();
    bool reduced() const { return m_reduced; }

private:
    Sources m_sources;
    bool m_reduced = false;
    bool m_settled = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
