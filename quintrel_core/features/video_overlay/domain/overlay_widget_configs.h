/*
 * Holds the per-kind settings of overlay elements as plain value types whose member initialisers
 * are the defaults. Changes are made by copying: copyWith takes either the new value of one field
 * or a Changes set in which unset fields keep the old value. Where isDefault is present it tests
 * for the same values as the initialisers, so the two must change together. The hash functions
 * must stay in step with the equality operators, since equal configs have to hash alike.
 */
#pragma once

#include "quintrel_core/features/video_overlay/domain/overlay_layout_enums.h"

#include <QtCore/QHashFunctions>

#include <optional>

namespace quintrel {

struct LapTimeLogOverlayConfig {
    static constexpr int kMaxVisibleLapCount = 5;

    // The range is not checked here, so copyWith carries over whatever count is stored. copyWith
    // also fills the struct by position, so the count must stay the first member.
    int visibleLapCount = kMaxVisibleLapCount; // 1..5
    bool showTitle = true;

    // A new title flag; the count is carried over.
    LapTimeLogOverlayConfig copyWith(bool newShowTitle) const { return {visibleLapCount, newShowTitle}; }
    bool isDefault() const { return visibleLapCount == kMaxVisibleLapCount && showTitle; }
    bool operator==(const LapTimeLogOverlayConfig &) const = default;
};

struct RevLightsOverlayConfig {
    RevLightsLedShape shape = RevLightsLedShape::rectangle;

    RevLightsOverlayConfig copyWith(RevLightsLedShape newShape) const { return {newShape}; }
    bool isDefault() const { return shape == RevLightsLedShape::rectangle; }
    bool operator==(const RevLightsOverlayConfig &) const = default;
};

struct HeartRateOverlayConfig {
    HeartRateOverlayMode mode = HeartRateOverlayMode::full;

    HeartRateOverlayConfig copyWith(HeartRateOverlayMode newMode) const { return {newMode}; }
    bool isDefault() const { return mode == HeartRateOverlayMode::full; }
    bool operator==(const HeartRateOverlayConfig &) const = default;
};

struct InputTelemetryOverlayConfig {
    bool showGear = true;

    InputTelemetryOverlayConfig copyWith(bool newShowGear) const { return {newShowGear}; }
    bool operator==(const InputTelemetryOverlayConfig &) const = default;
};

// Sector status always compares against the session's best sectors.
struct SectorStatusOverlayConfig {
    SectorOverlayBenchmark benchmark = SectorOverlayBenchmark::sessionBest;

    // A single benchmark exists, so two configs cannot differ. A second enumerator would need a
    // real comparison here and in the element's own equality, which leaves this config out.
    bool operator==(const SectorStatusOverlayConfig &) const { return true; }
};

struct TrackDateOverlayConfig {
    TrackDateOverlayStyle style = TrackDateOverlayStyle::card;
    bool showLayoutName = true;
    bool showCar = false;
    bool showDate = true;
    bool showDayOfWeek = true;
    OverlayTrackTimeMode timeMode = OverlayTrackTimeMode::startTime;
    OverlayTextAlignment alignment = OverlayTextAlignment::left;

    // An optional bool has three states: unset keeps the old flag, while an engaged false switches
    // it off. An empty Changes therefore yields an equal copy.
    struct Changes {
        std::optional<TrackDateOverlayStyle> style;
        std::optional<bool> showLayoutName;
        std::optional<bool> showCar;
        std::optional<bool> showDate;
        std::optional<bool> showDayOfWeek;
        std::optional<OverlayTrackTimeMode> timeMode;
        std::optional<OverlayTextAlignment> alignment;
    };
    TrackDateOverlayConfig copyWith(const Changes &changes) const;
    bool operator==(const TrackDateOverlayConfig &) const = default;
};

struct IntroTitleOverlayConfig {
    static constexpr int kDefaultDurationSeconds = 5;
    static constexpr int kMinDurationSeconds = 1;
    static constexpr int kMaxDurationSeconds = 15;

    bool showLayoutName = true;
    bool showCar = false;
    bool showDate = true;
    bool showDayOfWeek = true;
    OverlayTrackTimeMode timeMode = OverlayTrackTimeMode::startTime;
    int durationSeconds = kDefaultDurationSeconds; // 1..15, enforced by the reader only

    // With only durationSeconds set to 8, copyWith gives 8 seconds and keeps the other five
    // fields.
    struct Changes {
        std::optional<bool> showLayoutName;
        std::optional<bool> showCar;
        std::optional<bool> showDate;
        std::optional<bool> showDayOfWeek;
        std::optional<OverlayTrackTimeMode> timeMode;
        std::optional<int> durationSeconds;
    };
    IntroTitleOverlayConfig copyWith(const Changes &changes) const;
    bool operator==(const IntroTitleOverlayConfig &) const = default;
};

// SectorStatusOverlayConfig has no hash here: its values are all equal, so it could add nothing to
// one.
size_t qHash(const LapTimeLogOverlayConfig &config, size_t seed = 0) noexcept;
size_t qHash(const RevLightsOverlayConfig &config, size_t seed = 0) noexcept;
size_t qHash(const HeartRateOverlayConfig &config, size_t seed = 0) noexcept;
size_t qHash(const InputTelemetryOverlayConfig &config, size_t seed = 0) noexcept;
size_t qHash(const TrackDateOverlayConfig &config, size_t seed = 0) noexcept;
size_t qHash(const IntroTitleOverlayConfig &config, size_t seed = 0) noexcept;

} // namespace quintrel
