/*
 * Gives each reason a fixed text name and reduces the reasons of several clips to a single one.
 */
#include "quintrel_core/features/media_import/domain/linked_footage_unavailability.h"

#include <algorithm>

namespace quintrel {

QString linkedFootageUnavailableReasonName(LinkedFootageUnavailableReason reason)
{
    switch (reason) {
    case LinkedFootageUnavailableReason::volumeMissing:
        return QStringLiteral("volumeMissing");
    case LinkedFootageUnavailableReason::permissionDenied:
        return QStringLiteral("permissionDenied");
    case LinkedFootageUnavailableReason::fileMissing:
        return QStringLiteral("fileMissing");
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return QStringLiteral("fileMissing");
}

std::optional<LinkedFootageUnavailability>
LinkedFootageUnavailability::leading(const QList<LinkedFootageUnavailability> &unavailabilities)
{
    if (unavailabilities.isEmpty())
        return std::nullopt;
    const auto any = [&](LinkedFootageUnavailableReason reason) {
        return std::any_of(unavailabilities.begin(), unavailabilities.end(),
                           [&](const LinkedFootageUnavailability &u) { return u.reason == reason; });
    };
    // The reasons are tested by rank, so the order of the list does not matter: a missing drive
    // followed by a denied permission gives permissionDenied, without a label.
    if (any(LinkedFootageUnavailableReason::permissionDenied))
        return LinkedFootageUnavailability{LinkedFootageUnavailableReason::permissionDenied, std::nullopt};
    if (any(LinkedFootageUnavailableReason::fileMissing))
        return LinkedFootageUnavailability{LinkedFootageUnavailableReason::fileMissing, std::nullopt};
    // Only missing drives are left at this point, so labels can be compared across the whole list.
    // "A" and "A" keep "A"; "A" and "B", or "A" and no label, give none.
    const auto &label = unavailabilities.front().volumeLabel;
    const bool sameVolume = std::all_of(unavailabilities.begin(), unavailabilities.end(),
                                        [&](const LinkedFootageUnavailability &u) { return u.volumeLabel == label; });
    return LinkedFootageUnavailability{LinkedFootageUnavailableReason::volumeMissing,
                                       sameVolume ? label : std::nullopt};
}

} // namespace quintrel
