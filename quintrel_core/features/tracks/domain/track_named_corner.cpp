/*
 * Reads curated corners and straights from JSON and rewrites corner names for display. The list
 * readers skip an element they cannot use and go on with the next, and a value that is not an
 * array gives an empty list. The turn number check decides which corners keep a turn, and with it
 * which ones get an entry, an exit and a "T" name.
 */
#include "quintrel_core/features/tracks/domain/track_named_corner.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

namespace quintrel {

namespace {

// A point needs both coordinates: with only "lat" or only "lng" present the result is none, never
// a half-filled point with a zero.
std::optional<TrackPoint> pointOf(const Json *value)
{
    if (!value || !value->is_object())
        return std::nullopt;
    const auto lat = jsonReal(*value, "lat");
    const auto lng = jsonReal(*value, "lng");
    if (!lat || !lng)
        return std::nullopt;
    return TrackPoint{*lat, *lng};
}

} // namespace

// Counts the leading ASCII digits, then allows one more character at most. For "12b" digits stops
// at 2, 2 + 1 equals the size and "b" is in range, so it passes; "12ab", "b" and an empty text
// fail.
bool isOfficialTurnNumber(const QString &text)
{
    qsizetype digits = 0;
    while (digits < text.size() && text[digits] >= u'0' && text[digits] <= u'9')
        ++digits;
    if (digits == 0)
        return false;
    if (digits == text.size())
        return true;
    return digits + 1 == text.size() && text[digits] >= u'a' && text[digits] <= u'z';
}

std::vector<TrackNamedCorner> TrackNamedCorner::listFromJson(const Json &value)
{
    std::vector<TrackNamedCorner> corners;
    if (!value.is_array())
        return corners;
    for (const Json &element : value) {
        if (!element.is_object())
            continue;
        // A malformed turn number is dropped on its own; the corner survives as an unnumbered one
        // if it has a name.
        std::optional<QString> turn = jsonString(element, "turn");
        if (turn && !isOfficialTurnNumber(*turn))
            turn.reset();
        // A numbered corner without a name takes one from its turn, so turn "4a" gives "T4a". This
        // must run after the turn check, or a malformed turn would end up in the name.
        std::optional<QString> name = jsonString(element, "name");
        if ((!name || name->isEmpty()) && turn)
            name = QStringLiteral("T") + *turn;
        if (!name || name->isEmpty())
            continue;
        const auto direction = jsonString(element, "direction");
        if (!direction || (*direction != u"left" && *direction != u"right"))
            continue;
        const auto center = pointOf(jsonField(element, "center"));
        if (!center)
            continue;
        TrackNamedCorner corner;
        corner.name = *name;
        corner.turn = turn;
        // A missing or broken entry or exit stays none and does not cost the corner its place in
        // the list.
        if (turn) {
            corner.entry = pointOf(jsonField(element, "entry"));
            corner.exit = pointOf(jsonField(element, "exit"));
        }
        corner.direction = *direction;
        corner.latitude = center->latitude;
        corner.longitude = center->longitude;
        corners.push_back(std::move(corner));
    }
    return corners;
}

std::vector<TrackNamedStraight> TrackNamedStraight::listFromJson(const Json &value)
{
    std::vector<TrackNamedStraight> straights;
    if (!value.is_array())
        return straights;
    for (const Json &element : value) {
        if (!element.is_object())
            continue;
        const auto name = jsonString(element, "name");
        const auto center = pointOf(jsonField(element, "center"));
        if (!name || name->isEmpty() || !center)
            continue;
        straights.push_back(TrackNamedStraight{*name, center->latitude, center->longitude});
    }
    return straights;
}

std::optional<int> genericTurnNameNumber(const QString &name)
{
    // The anchors make the whole name match, so "Turn 7 Hairpin" stays a proper name. Three digits
    // at most keep the conversion to int from overflowing.
    static const QRegularExpression generic(QStringLiteral("^\\s*turn\\s+(\\d{1,3})\\s*$"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = generic.match(name);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt();
}

TurnedCornerName turnedCornerName(const QString &name, const std::function<QString(int)> &turnWord)
{
    static const QString separator = QStringLiteral(" / ");
    // "Turn 6 / Esses" splits into two parts: the first goes through turnWord, the second stays
    // and clears allGeneric. An empty name is a single empty part, so it comes back empty and not
    // generic.
    QStringList parts = name.split(separator);
    bool allGeneric = true;
    for (QString &part : parts) {
        if (const std::optional<int> number = genericTurnNameNumber(part))
            part = turnWord(*number);
        else
            allGeneric = false;
    }
    return {parts.join(separator), allGeneric};
}

std::vector<TrackNamedCorner> officialTurnCorners(const std::vector<TrackNamedCorner> &corners)
{
    std::vector<TrackNamedCorner> result;
    for (const TrackNamedCorner &corner : corners) {
        if (!corner.turn)
            continue;
        // The curated name is left behind: a corner with turn "3" becomes "T3" whatever it was
        // called. As the results carry no turn, running this on its own output gives an empty
        // list.
        TrackNamedCorner official;
        official.name = QStringLiteral("T") + *corner.turn;
        official.direction = corner.direction;
        official.latitude = corner.latitude;
        official.longitude = corner.longitude;
        result.push_back(std::move(official));
    }
    return result;
}

} // namespace quintrel
