#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <optional>

namespace quintrel {

// A timestamped DJI clip name: DJI_, date and time, a sequence number and a letter or digit.
struct DjiClipName {
    QDateTime wallClock; // local time of this computer, with the calendar fields of the name

    bool operator==(const DjiClipName &) const = default;

    // Nothing for other names, impossible dates and local times skipped by a clock change.
    static std::optional<DjiClipName> tryParse(const QString &fileName);
};

} // namespace quintrel
