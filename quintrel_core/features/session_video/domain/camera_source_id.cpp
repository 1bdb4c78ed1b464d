/*
 * Converts camera sources between enum values and the wire names used for them as text. The switch
 * is the single mapping; parsing runs it over a table of values and compares the results, so both
 * directions agree. The list of known names is built from the same table.
 */
#include "quintrel_core/features/session_video/domain/camera_source_id.h"

#include <array>

namespace quintrel {

namespace {

// A new enum value needs an entry here as well as in the switch: without it the name could be
// written but not parsed, and would be absent from the known names. The order here is the order of
// that list.
constexpr std::array<CameraSourceId, 7> kCameraSourceIdValues = {
    CameraSourceId::gopro,
    CameraSourceId::bleSecondary,
    CameraSourceId::phoneRear,
    CameraSourceId::phoneFront,
    CameraSourceId::imported,
    CameraSourceId::dji,
    CameraSourceId::insta360,
};

} // namespace

QString cameraSourceWireName(CameraSourceId id)
{
    switch (id) {
    case CameraSourceId::gopro:
        return CameraSourceIds::gopro.toString();
    case CameraSourceId::bleSecondary:
        return CameraSourceIds::bleSecondary.toString();
    case CameraSourceId::phoneRear:
        return CameraSourceIds::phoneRear.toString();
    case CameraSourceId::phoneFront:
        return CameraSourceIds::phoneFront.toString();
    case CameraSourceId::imported:
        return CameraSourceIds::imported.toString();
    case CameraSourceId::dji:
        return CameraSourceIds::dji.toString();
    case CameraSourceId::insta360:
        return CameraSourceIds::insta360.toString();
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return CameraSourceIds::gopro.toString();
}


std::optional<CameraSourceId> cameraSourceIdFromWireName(QStringView name)
{
    for (CameraSourceId id : kCameraSourceIdValues) {
        if (name == cameraSourceWireName(id))
            return id;
    }
    return std::nullopt;
}

CameraSourceId resolveCameraSourceId(const std::optional<QString> &name)
{
    if (!name)
        return CameraSourceId::gopro;
    return cameraSourceIdFromWireName(*name).value_or(CameraSourceId::gopro);
}

namespace CameraSourceIds {

const QStringList &knownWireNames()
{
    // Built on the first call and kept for the program's life, so the returned reference stays
    // valid.
    static const QStringList names = [] {
        QStringList all;
        for (CameraSourceId id : kCameraSourceIdValues)
            all.append(cameraSourceWireName(id));
        return all;
    }();
    return names;
}

bool isKnown(QStringView name) { return cameraSourceIdFromWireName(name).has_value(); }

} // namespace CameraSourceIds

} // namespace quintrel
