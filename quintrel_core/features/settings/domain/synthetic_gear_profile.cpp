#include "quintrel_core/features/settings/domain/synthetic_gear_profile.h"

#include "quintrel_core/platform/number_text.h"

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

template <typename T>
const T *find(const SyntheticGearProfile::GearMap<T> &map, int gear)
{
    for (const auto &[g, v] : map) {
        if (g == gear)
            return &v;
    }
    return nullptr;
}

template <typename T>
void put(SyntheticGearProfile::GearMap<T> &map, int gear, T value)
{
    for (auto &[g, v] : map) {
        if (g == gear) {
            v = value;
            return;
        }
    }
    map.emplace_back(gear, value);
}

template <typename T>
bool sameEntries(SyntheticGearProfile::GearMap<T> a, SyntheticGearProfile::GearMap<T> b)
{
    if (a.size() != b.size())
        return false;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

std::optional<double> positiveReal(const Json &value)
{
    const auto d = jsonReal(value);
    if (!d || !(*d > 0))
        return std::nullopt;
    return d;
}

std::optional<qint64> positiveCount(const Json &value)
{
    const auto d = positiveReal(value);
    if (!d || *d > 9.2e18)
        return std::nullopt;
    return roundHalfAwayFromZero(*d);
}

std::optional<qint64> parseIntegerText(const std::string &text)
{
    bool ok = false;
    const qint64 v = QString::fromStdString(text).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

} // namespace

std::optional<qint64> readJsonIndex(const Json &value)
{
    if (value.is_number_integer() || value.is_number_unsigned())
        return jsonInt(value);
    if (value.is_number_float())
        return jsonInt(value);
    if (value.is_string())
        return parseIntegerText(value.get<std::string>());
    if (value.is_boolean() || value.is_null())
        return parseIntegerText(value.dump());
    return std::nullopt;
}

SyntheticGearProfile::SyntheticGearProfile(GearMap<double> rpmPerKph, GearMap<qint64> sampleCounts,
                                           GearMap<qint64> sessionCounts)
    : rpmPerKph_(std::move(rpmPerKph)), sampleCounts_(std::move(sampleCounts)), sessionCounts_(std::move(sessionCounts))
{
}

std::optional<double> SyntheticGearProfile::rpmPerKphFor(int gear) const
{
    if (const auto *v = find(rpmPerKph_, gear))
        return *v;
    return std::nullopt;
}

qint64 SyntheticGearProfile::sampleCountFor(int gear) const
{
    const auto *v = find(sampleCounts_, gear);
    return v ? *v : 0;
}

qint64 SyntheticGearProfile::sessionCountFor(int gear) const
{
    const auto *v = find(sessionCounts_, gear);
    return v ? *v : 0;
}

bool SyntheticGearProfile::isCompleteFor(int forwardGearCount) const
{
    return learnedGearCount() >= std::clamp(forwardGearCount, 1, 10);
}

SyntheticGearProfile SyntheticGearProfile::normalized(int forwardGearCount) const
{
    GearMap<double> ratios;
    GearMap<qint64> samples;
    GearMap<qint64> sessions;
    for (const auto &[gear, ratio] : rpmPerKph_) {
        if (gear < 1 || gear > forwardGearCount || !std::isfinite(ratio) || !(ratio > 0))
            continue;
        ratios.emplace_back(gear, ratio);
        if (const auto *s = find(sampleCounts_, gear); s && *s > 0)
            samples.emplace_back(gear, *s);
        if (const auto *n = find(sessionCounts_, gear); n && *n > 0)
            sessions.emplace_back(gear, *n);
    }
    return SyntheticGearProfile(std::move(ratios), std::move(samples), std::move(sessions));
}

Json SyntheticGearProfile::toJson() const
{
    Json j = Json::object();
    j["schemaVersion"] = 2;
    auto &ratios = j["rpmPerKphByGear"] = Json::object();
    for (const auto &[g, v] : rpmPerKph_)
        ratios[std::to_string(g)] = v;
    auto &samples = j["sampleCountsByGear"] = Json::object();
    for (const auto &[g, v] : sampleCounts_)
        samples[std::to_string(g)] = v;
    auto &sessions = j["sessionCountsByGear"] = Json::object();
    for (const auto &[g, v] : sessionCounts_)
        sessions[std::to_string(g)] = v;
    return j;
}

SyntheticGearProfile SyntheticGearProfile::fromJson(const Json &value, int forwardGearCount)
{
    if (!value.is_object() || jsonInt(value, "schemaVersion") != 2)
        return {};
    GearMap<double> ratios;
    GearMap<qint64> samples;
    GearMap<qint64> sessions;
    const auto inRange = [&](std::optional<qint64> g) { return g && *g >= 1 && *g <= forwardGearCount; };
    if (const Json *gears = jsonField(value, "gears"); gears && gears->is_array()) {
        for (const Json &e : *gears) {
            if (!e.is_object())
                continue;
            const Json *g = jsonField(e, "g");
            const auto gear = g ? readJsonIndex(*g) : std::nullopt;
            if (!inRange(gear))
                continue;
            const int n = static_cast<int>(*gear);
            if (const Json *r = jsonField(e, "r"); r && positiveReal(*r))
                put(ratios, n, *positiveReal(*r));
            if (const Json *s = jsonField(e, "s"); s && positiveCount(*s))
                put(samples, n, *positiveCount(*s));
            if (const Json *c = jsonField(e, "n"); c && positiveCount(*c))
                put(sessions, n, *positiveCount(*c));
        }
    } else {
        const auto readMap = [&](std::string_view key, auto &out, auto reader) {
            const Json *map = jsonField(value, key);
            if (!map || !map->is_object())
                return;
            for (auto it = map->begin(); it != map->end(); ++it) {
                const auto gear = parseIntegerText(it.key());
                if (!inRange(gear))
                    continue;
                if (const auto v = reader(it.value()))
                    put(out, static_cast<int>(*gear), *v);
            }
        };
        readMap("rpmPerKphByGear", ratios, positiveReal);
        readMap("sampleCountsByGear", samples, positiveCount);
        readMap("sessionCountsByGear", sessions, positiveCount);
    }
    return SyntheticGearProfile(std::move(ratios), std::move(samples), std::move(sessions)).normalized(forwardGearCount);
}

bool SyntheticGearProfile::operator==(const SyntheticGearProfile &other) const
{
    return sameEntries(rpmPerKph_, other.rpmPerKph_) && sameEntries(sampleCounts_, other.sampleCounts_)
        && sameEntries(sessionCounts_, other.sessionCounts_);
}

} // namespace quintrel
