#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace quintrel {

enum class LinkedFootageUnavailableReason { volumeMissing, permissionDenied, fileMissing };

QString linkedFootageUnavailableReasonName(LinkedFootageUnavailableReason reason);

// Why linked footage cannot be played; a missing drive may carry its label.
struct LinkedFootageUnavailability {
    LinkedFootageUnavailableReason reason = LinkedFootageUnavailableReason::fileMissing;
    std::optional<QString> volumeLabel;

    // The one reason to show for several clips: permission denied before file missing before
    // a missing drive, whose label is kept only when every clip names the same one.
    static std::optional<LinkedFootageUnavailability> leading(const QList<LinkedFootageUnavailability> &unavailabilities);

    bool operator==(const LinkedFootageUnavailability &) const = default;
};

} // namespace quintrel
