#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>

namespace quintrel {

// Present while an update is announced. Nothing is downloaded or run: the screens send the
// user to the release page.
struct DesktopUpdateOffer {
    QString version;
    QString displayVersion;
    QUrl infoLink; // may be empty

    bool operator==(const DesktopUpdateOffer &) const = default;
};

} // namespace quintrel
