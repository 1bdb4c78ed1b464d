#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QStringView>

#include <optional>

namespace quintrel {

// The camera a linked clip came from. The wire names equal the value names.
enum class CameraSourceId { gopro, bleSecondary, phoneRear, phoneFront, imported, dji, insta360 };

QString cameraSourceWireName(CameraSourceId id);
// Exact, case-sensitive match of a wire name.
std::optional<CameraSourceId> cameraSourceIdFromWireName(QStringView name);
// Missing and unknown names fall back to gopro.
CameraSourceId resolveCameraSourceId(const std::optional<QString> &name);

namespace CameraSourceIds {
inline constexpr QStringView gopro = u"gopro";
inline constexpr QStringView bleSecondary = u"bleSecondary";
inline constexpr QStringView phoneRear = u"phoneRear";
inline constexpr QStringView phoneFront = u"phoneFront";
inline constexpr QStringView imported = u"imported";
inline constexpr QStringView dji = u"dji";
inline constexpr QStringView insta360 = u"insta360";

// The seven wire names in declaration order.
const QStringList &knownWireNames();
bool isKnown(QStringView name);

inline bool isPhone(QStringView id) { return id == phoneRear || id == phoneFront; }
inline bool isPhone(const QString &id) { return isPhone(QStringView(id)); }
inline bool isPhone(const std::optional<QString> &id) { return id && isPhone(QStringView(*id)); }
} // namespace CameraSourceIds

} // namespace quintrel
