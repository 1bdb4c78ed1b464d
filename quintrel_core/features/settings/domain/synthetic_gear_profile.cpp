/*
 * Keeps a ladder of rpm-per-km/h ratios by gear, with sample and session counts, and repairs gears
 * that seem stored in a wrong slot. Profiles act as values: learnGear, shiftedUp and normalized
 * return a profile and leave the object as it is. normalizedWith copies the valid entries into a
 * Ladder, removes gears whose ratios lie too close and shifts the numbering where a step is too
 * wide. Ratios are expected to fall as the gear rises, and counts must move together with their
 * gear.
 */
#include "quintrel_core/features/settings/domain/synthetic_gear_profile.h"

#include "quintrel_core/platform/number_text.h"

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

// The pointer leads into the vector and is void once the map gains or loses an entry.
template <typename T>
const T *find(const SyntheticGearProfile::GearMap<T> &map, int gear)
{
    for (const auto &[g, v] : map) {
        if (g == gear)
            return &v;
    }
    return nullptr;
}

// Replaces the value in place or appends it, so a gear stays unique in the map.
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

// Takes copies because sorting them makes the comparison blind to insertion order.
template <typename T>
bool sameEntries(SyntheticGearProfile::GearMap<T> a, SyntheticGearProfile::GearMap<T> b)
{
    if (a.size() != b.size())
        return false;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

constexpr double kMinimumSeparation = 0.08;

bool isMature(qint64 samples, qint64 sessions)
{
    // Both conditions must hold. learnGear no longer changes a mature gear, and repair keeps it
    // over an immature neighbour.
    return samples >= 1500 && sessions >= 3;
}

template <typename T>
void erase(SyntheticGearProfile::GearMap<T> &map, int gear)
{
    std::erase_if(map, [gear](const auto &entry) { return entry.first == gear; });
}

template <typename T>
void rename(SyntheticGearProfile::GearMap<T> &map, int from, int to)
{
    for (auto &entry : map) {
        if (entry.first == from) {
            entry.first = to;
            return;
        }
    }
}

template <typename T>
size_t unorderedHash(const SyntheticGearProfile::GearMap<T> &map)
{
    size_t sum = 0;
    for (const auto &[g, v] : map) {
        size_t h = std::hash<int>()(g);
        h ^= std::hash<T>()(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        // Adding the entry hashes is commutative, so maps that differ only in order hash alike, as
        // operator== requires.
        sum += h;
    }
    return sum;
}

// 1 - (rb / ra)^(1 / (b - a)): how much the ratio falls per gear step between a and b.
double perStepSeparation(int a, double ra, int b, double rb)
{
    if (b - a <= 0 || ra <= 0 || rb <= 0)
        return 0;
    // From gear 2 at 80 to gear 4 at 20 the result is 1 - 0.25^(1/2) = 0.5 per step.
    return 1 - std::pow(rb / ra, 1.0 / (b - a));
}

// The three maps of a profile while its rules rework them.
struct Ladder {
    // ratios decides which gears exist; a gear may lack an entry in samples or sessions, which
    // reads as zero.
    SyntheticGearProfile::GearMap<double> ratios;
    SyntheticGearProfile::GearMap<qint64> samples;
    SyntheticGearProfile::GearMap<qint64> sessions;

    // Call only for a gear in ratios, since the result of find is dereferenced directly.
    double ratio(int g) const { return *find(ratios, g); }
    bool has(int g) const { return find(ratios, g) != nullptr; }
    qint64 sampleCount(int g) const { const auto *v = find(samples, g); return v ? *v : 0; }
    bool mature(int g) const
    {
        const auto *n = find(sessions, g);
        return isMature(sampleCount(g), n ? *n : 0);
    }
    std::vector<int> gears() const
    {
        std::vector<int> out;
        out.reserve(ratios.size());
        for (const auto &entry : ratios)
            out.push_back(entry.first);
        std::sort(out.begin(), out.end());
        return out;
    }
    void remove(int g)
    {
        erase(ratios, g);
        erase(samples, g);
        erase(sessions, g);
    }
    // Re-stores the gear under another slot, as a newly stored gear.
    void move(int from, int to)
    {
        moveIn(ratios, from, to);
        moveIn(samples, from, to);
        moveIn(sessions, from, to);
    }
    template <typename T>
    static void moveIn(SyntheticGearProfile::GearMap<T> &map, int from, int to)
    {
        const auto *v = find(map, from);
        if (!v)
            return;
        // Copied first, as erase voids the pointer. The target slot must be free, or the map would
        // hold that gear twice.
        const T value = *v;
        erase(map, from);
        map.emplace_back(to, value);
    }

    // Asked of a ladder from which the gear at slot is already gone: may the gears above move down
    // one? A mature gear above forbids it, and with more than four forward gears the step left at
    // the joint may be 0.5 at most. With 100 in gear 2 and 40 in gear 4, closing slot 3 would make
    // one step of 0.6, so it stays open.
    bool canCloseSlot(int slot, int forwardGearCount) const
    {
        std::vector<int> above, below;
        for (int g : gears())
            (g > slot ? above : below).push_back(g);
        if (above.empty())
            return true;
        if (std::any_of(above.begin(), above.end(), [&](int g) { return mature(g); }))
            return false;
        if (below.empty() || forwardGearCount <= 4)
            return true;
        const int b = below.back();
        const int a = above.front();
        return perStepSeparation(b, ratio(b), a - 1, ratio(a)) <= 0.5;
    }

    // Removes at most one gear per pass and then starts again with a fresh list, since removal and
    // renumbering make the old one stale.
    void repair(int forwardGearCount)
    {
        for (;;) {
            const auto list = gears();
            bool removed = false;
            for (size_t i = 0; i + 1 < list.size(); ++i) {
                const int lower = list[i];
                const int upper = list[i + 1];
                // 50 and 47 are 0.06 apart and collide; a ratio that rises with the gear gives a
                // negative value and collides too.
                if ((ratio(lower) - ratio(upper)) / ratio(lower) >= kMinimumSeparation)
                    continue;
                // A mature gear outlasts an immature one. If both are mature, or neither is and
                // their sample counts are equal, the lower one goes.
                int drop;
                if (mature(upper))
                    drop = lower;
                else if (mature(lower))
                    drop = upper;
                else
                    drop = sampleCount(lower) > sampleCount(upper) ? upper : lower;
                Ladder others = *this;
                others.remove(drop);
                const bool close = others.canCloseSlot(drop, forwardGearCount);
                remove(drop);
                if (close) {
                    // Goes upwards from the freed slot, so that the target of a move is empty.
                    for (int g : gears()) {
                        if (g > drop)
                            move(g, g - 1);
                    }
                }
                removed = true;
                break;
            }
            if (!removed)
                return;
        }
    }

    // Treats a full ladder with too wide a last step as stored one slot too low. For six gears
    // with 40 in fifth and 24 in sixth the step is 0.4, above 0.35: sixth is dropped, the others
    // move up and slot 1 is left empty. A mature top gear stops this.
    void healShifted(int forwardGearCount)
    {
        if (forwardGearCount < 5)
            return;
        for (int g = 1; g <= forwardGearCount; ++g) {
            if (!has(g))
                return;
        }
        const int top = forwardGearCount;
        if (mature(top))
            return;
        if ((ratio(top - 1) - ratio(top)) / ratio(top - 1) > 0.35) {
            remove(top);
            // Goes downwards, because the slot above must be free before a gear moves into it.
            for (int g = top - 1; g >= 1; --g)
                move(g, g + 1);
        }
    }

    // Finds a single skipped slot and returns the gear above it, by its old number. With six
    // forward gears and 120, 80, 30 and 24 in gears 1 to 4, the step from 2 to 3 is 1 - 30 / 80 =
    // 0.625; if gear 3 is mature, 3 and 4 move to 4 and 5 and 3 is returned. A second wide step,
    // or one that ends at the highest learned gear, gives none.
    std::optional<int> healDropped(int forwardGearCount)
    {
        if (forwardGearCount <= 4 || ratios.size() < 3 || has(forwardGearCount))
            return std::nullopt;
        const auto list = gears();
        if (std::none_of(list.begin(), list.end(), [&](int g) { return mature(g); }))
            return std::nullopt;
        std::optional<int> gap;
        for (size_t i = 0; i + 1 < list.size(); ++i) {
            if (perStepSeparation(list[i], ratio(list[i]), list[i + 1], ratio(list[i + 1])) > 0.5) {
                if (gap)
                    return std::nullopt;
                gap = list[i + 1];
            }
        }
        if (!gap || *gap == list.back() || !mature(*gap))
            return std::nullopt;
        for (auto it = list.rbegin(); it != list.rend() && *it >= *gap; ++it)
            move(*it, *it + 1);
        return gap;
    }
};

std::optional<double> positiveReal(const Json &value)
{
    const auto d = jsonReal(value);
    if (!d || !(*d > 0))
        return std::nullopt;
    return d;
}

std::optional<qint64> positiveGearCount(const Json &value)
{
    const auto d = positiveReal(value);
    // The bound sits below the qint64 maximum, so rounding cannot leave the type.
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
    // Their text is true, false or null, which does not parse as a number, so the result is none.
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
    return normalizedWith(forwardGearCount, true);
}

SyntheticGearProfile SyntheticGearProfile::normalizedWith(int forwardGearCount, bool healDroppedGear) const
{
    Ladder ladder;
    // Counts are copied only beside a valid ratio, so a count without one is dropped here.
    for (const auto &[gear, ratio] : rpmPerKph_) {
        if (gear < 1 || gear > forwardGearCount || !std::isfinite(ratio) || !(ratio > 0))
            continue;
        ladder.ratios.emplace_back(gear, ratio);
        if (const auto *s = find(sampleCounts_, gear); s && *s > 0)
            ladder.samples.emplace_back(gear, *s);
        if (const auto *n = find(sessionCounts_, gear); n && *n > 0)
            ladder.sessions.emplace_back(gear, *n);
    }
    // repair goes first, as the healing steps expect ratios that fall from gear to gear. If
    // healShifted has moved the ladder up, the top slot is taken and healDropped does nothing.
    ladder.repair(forwardGearCount);
    ladder.healShifted(forwardGearCount);
    if (healDroppedGear)
        ladder.healDropped(forwardGearCount);
    return SyntheticGearProfile(std::move(ladder.ratios), std::move(ladder.samples), std::move(ladder.sessions));
}

bool SyntheticGearProfile::isMatureFor(int gear) const
{
    return isMature(sampleCountFor(gear), sessionCountFor(gear));
}

std::optional<int> SyntheticGearProfile::highestLearnedGear() const
{
    std::optional<int> highest;
    for (const auto &[g, r] : rpmPerKph_) {
        if (!highest || g > *highest)
            highest = g;
    }
    return highest;
}

SyntheticGearProfile SyntheticGearProfile::learnGear(int gear, double rpmPerKph, int forwardGearCount, bool firstInRun) const
{
    if (gear <= 0 || gear > forwardGearCount || !std::isfinite(rpmPerKph) || rpmPerKph <= 0 || isMatureFor(gear))
        return *this;
    const qint64 n = sampleCountFor(gear);
    double ratio = rpmPerKph;
    if (const auto r = rpmPerKphFor(gear)) {
        // The weight of a new reading falls from 0.12 with no samples to 0.065 at 40 and on
        // towards 0.01. With 60 stored, 40 samples and a reading of 62, the ratio becomes 60.13.
        const double w = 0.01 + 0.11 * std::pow(0.5, static_cast<double>(n) / 40.0);
        ratio = *r + (rpmPerKph - *r) * w;
    }
    auto ratios = rpmPerKph_;
    auto samples = sampleCounts_;
    auto sessions = sessionCounts_;
    put(ratios, gear, ratio);
    put(samples, gear, n + 1);
    if (firstInRun)
        put(sessions, gear, sessionCountFor(gear) + 1);
    // Leaves a dropped gear unhealed, so the caller can run healedDroppedGear itself and learn
    // which gears were renumbered.
    return SyntheticGearProfile(std::move(ratios), std::move(samples), std::move(sessions))
        .normalizedWith(forwardGearCount, false);
}

std::optional<SyntheticGearProfile::HealedDroppedGear> SyntheticGearProfile::healedDroppedGear(int forwardGearCount) const
{
    Ladder ladder{rpmPerKph_, sampleCounts_, sessionCounts_};
    const auto moved = ladder.healDropped(forwardGearCount);
    if (!moved)
        return std::nullopt;
    return HealedDroppedGear{*moved,
                             SyntheticGearProfile(std::move(ladder.ratios), std::move(ladder.samples), std::move(ladder.sessions))};
}

SyntheticGearProfile SyntheticGearProfile::shiftedUp(int forwardGearCount, qint64 firstGearSamples, double firstGearRpmPerKph) const
{
    const auto highest = highestLearnedGear();
    const auto first = rpmPerKphFor(1);
    // Without room at the top, without a first gear or with a ratio not above the stored first,
    // the profile comes back unchanged.
    if (!highest || *highest >= forwardGearCount || !first || !std::isfinite(firstGearRpmPerKph) || firstGearRpmPerKph <= *first)
        return *this;
    auto ratios = rpmPerKph_;
    auto samples = sampleCounts_;
    auto sessions = sessionCounts_;
    // The keys rise together, so they stay unique and slot 1 is free for the new gear.
    for (auto *map : {&samples, &sessions}) {
        for (auto &entry : *map)
            ++entry.first;
    }
    for (auto &entry : ratios)
        ++entry.first;
    put(ratios, 1, firstGearRpmPerKph);
    put(samples, 1, std::max<qint64>(firstGearSamples, 1));
    put(sessions, 1, qint64(1));
    return SyntheticGearProfile(std::move(ratios), std::move(samples), std::move(sessions)).normalized(forwardGearCount);
}

bool SyntheticGearProfile::isMovedUpFrom(const SyntheticGearProfile &previous, double firstGearRpmPerKph) const
{
    // Exact comparison works because shiftedUp carries ratios over without arithmetic; a missing
    // gear yields none, which equals no number.
    if (rpmPerKphFor(1) != firstGearRpmPerKph || learnedGearCount() != previous.learnedGearCount() + 1)
        return false;
    return std::all_of(previous.rpmPerKph_.begin(), previous.rpmPerKph_.end(),
                       [&](const auto &entry) { return rpmPerKphFor(entry.first + 1) == entry.second; });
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
    // Two layouts share version 2, and a gears array wins over the three maps keyed by gear
    // number.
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
            if (const Json *s = jsonField(e, "s"); s && positiveGearCount(*s))
                put(samples, n, *positiveGearCount(*s));
            if (const Json *c = jsonField(e, "n"); c && positiveGearCount(*c))
                put(sessions, n, *positiveGearCount(*c));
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
                // Keys such as "2" and "02" parse to the same gear; the later one replaces the
                // value.
                if (const auto v = reader(it.value()))
                    put(out, static_cast<int>(*gear), *v);
            }
        };
        readMap("rpmPerKphByGear", ratios, positiveReal);
        readMap("sampleCountsByGear", samples, positiveGearCount);
        readMap("sessionCountsByGear", sessions, positiveGearCount);
    }
    return SyntheticGearProfile(std::move(ratios), std::move(samples), std::move(sessions)).normalized(forwardGearCount);
}

bool SyntheticGearProfile::operator==(const SyntheticGearProfile &other) const
{
    return sameEntries(rpmPerKph_, other.rpmPerKph_) && sameEntries(sampleCounts_, other.sampleCounts_)
        && sameEntries(sessionCounts_, other.sessionCounts_);
}

size_t SyntheticGearProfile::hash() const
{
    size_t h = 17;
    // Multiplying between the maps makes it matter which map an entry is in.
    h = h * 31 + unorderedHash(rpmPerKph_);
    h = h * 31 + unorderedHash(sampleCounts_);
    h = h * 31 + unorderedHash(sessionCounts_);
    return h;
}

} // namespace quintrel
