#pragma once

#include "quintrel_core/platform/json.h"

#include <QtCore/QString>

#include <functional>
#include <optional>
#include <vector>

namespace quintrel {

struct TrackPoint {
    double latitude = 0;
    double longitude = 0;
    bool operator==(const TrackPoint &) const = default;
};

// One curated corner; entry and exit exist only for corners with an official turn number.
struct TrackNamedCorner {
    QString name;
    std::optional<QString> turn;
    std::optional<TrackPoint> entry;
    std::optional<TrackPoint> exit;
    QString direction; // "left" or "right"
    double latitude = 0;
    double longitude = 0;

    static std::vector<TrackNamedCorner> listFromJson(const Json &value);

    bool operator==(const TrackNamedCorner &) const = default;
};

struct TrackNamedStraight {
    QString name;
    double latitude = 0;
    double longitude = 0;

    static std::vector<TrackNamedStraight> listFromJson(const Json &value);

    bool operator==(const TrackNamedStraight &) const = default;
};

// True for "1", "12", "4a": digits and at most one trailing lower-case letter.
bool isOfficialTurnNumber(const QString &text);

// The number of a generic English corner name ("Turn 7", any case and spacing); none for a
// proper name, which is shown as the data gives it.
std::optional<int> genericTurnNameNumber(const QString &name);
// A corner's name with each generic part of a combined name ("Turn 6 / Turn 11", parts joined by
// " / ") written through turnWord, proper names kept: the name, and whether every part was generic.
struct TurnedCornerName {
    QString text;
    bool allGeneric = false;
};
TurnedCornerName turnedCornerName(const QString &name, const std::function<QString(int)> &turnWord);

// The corners that carry a turn number, renamed "T<turn>", without turn, entry or exit.
std::vector<TrackNamedCorner> officialTurnCorners(const std::vector<TrackNamedCorner> &corners);

} // namespace quintrel
