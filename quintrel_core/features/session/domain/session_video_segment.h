#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace quintrel {

// One linked video clip of a session. Chapter files of one recording share a clip group.
struct SessionVideoSegment {
    QString cameraSourceId;
    QString clipGroupId;
    int chapterIndex = 0;
    std::optional<QString> sourceFileName;

    bool operator==(const SessionVideoSegment &) const = default;
};

namespace CameraSourceIds {
inline constexpr QStringView phoneRear = u"phoneRear";
inline constexpr QStringView phoneFront = u"phoneFront";

inline bool isPhone(QStringView id) { return id == phoneRear || id == phoneFront; }
} // namespace CameraSourceIds

// The clips ordered by where their clip group stands in the composition's clip order;
// groups not in it follow all others. An empty order or fewer than two clips leaves them as given.
QList<SessionVideoSegment> sessionVideoSegmentsInArrivalOrder(const QStringList &clipOrder,
                                                              const QList<SessionVideoSegment> &clips);

} // namespace quintrel
