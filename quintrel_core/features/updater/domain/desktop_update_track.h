#pragma once

#include <QtCore/QString>

#include <optional>

namespace quintrel {

enum class DesktopUpdateTrack { stable, beta };
enum class UpdateTrackChange { applied, appliedAfterRestart, refused };
enum class UpdaterDisabledReason { unsupportedPlatform, noFeedConfigured };

QString nameOf(DesktopUpdateTrack track);
QString nameOf(UpdateTrackChange change);
QString nameOf(UpdaterDisabledReason reason);
std::optional<DesktopUpdateTrack> desktopUpdateTrackFromName(const QString &name);

// The platform the feeds are published for.
inline constexpr const char *kDesktopUpdatePlatform = "linux";

// "appcast-linux.xml", "appcast-linux-beta.xml"; none for a platform without feeds.
std::optional<QString> desktopAppcastFileName(DesktopUpdateTrack track);
// The feed base (trimmed, one trailing "/" dropped), "/" and the track's file; none for a
// blank base.
std::optional<QString> desktopUpdateFeedUrl(const QString &feedBase, DesktopUpdateTrack track);

} // namespace quintrel
