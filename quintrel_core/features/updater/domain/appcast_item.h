#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <optional>

namespace quintrel {

// One release of an update feed.
struct AppcastItem {
    QString version; // compared with the running version
    QString displayVersion; // shown to users; the version when the feed has none
    QUrl infoLink; // the release page; empty when the feed gives no https link

    bool operator==(const AppcastItem &) const = default;
};

// Dotted numbers, then an optional suffix that marks a pre-release ("1.2.0-beta.1" comes
// before "1.2.0"). Negative, zero or positive like a comparison; none when either is not a
// version.
std::optional<int> compareAppVersions(const QString &a, const QString &b);

} // namespace quintrel
