#pragma once

#include <QtCore/QtGlobal>

#include <utility>
#include <vector>

namespace quintrel {

class GpsSampleTable;

struct TrackOutlinePoint {
    double latitude = 0;
    double longitude = 0;
    bool operator==(const TrackOutlinePoint &) const = default;
};

// A clean, smooth outline of the fixes of a time window.
struct TrackOutlineBuilder {
    double simplifyToleranceMetres = 1.5;
    int smoothingRounds = 3;
    int minPoints = 12;
    double minExtentMetres = 30.0;

    // Closed (the first point repeated at the end); empty without enough fixes or extent.
    std::vector<TrackOutlinePoint> build(const GpsSampleTable &gps, qint64 windowStartMs, qint64 windowEndMs) const;
    std::vector<TrackOutlinePoint> buildOpenRouteTrace(const GpsSampleTable &gps, qint64 endMs) const;

private:
    std::vector<TrackOutlinePoint> outline(const GpsSampleTable &gps, qint64 startMs, qint64 endMs, bool closed) const;
};

struct TrackOutlineViewportFit;

// The rotation that lays an outline's principal axis horizontally, and its extent.
struct TrackOutlineBestFit {
    double longitudeScale = 1;
    double meanX = 0;
    double meanY = 0;
    double cosRotation = 1;
    double sinRotation = 0;
    double minX = 0;
    double minY = 0;
    double width = 0;
    double height = 0;

    // Throws std::invalid_argument below two points.
    static TrackOutlineBestFit fromOutline(const std::vector<TrackOutlinePoint> &outline);
    TrackOutlineViewportFit fitViewport(double viewportWidth, double viewportHeight, double padding) const;
    bool operator==(const TrackOutlineBestFit &) const = default;
};

struct TrackOutlineViewportFit {
    TrackOutlineBestFit fit;
    double scale = 1;
    double offsetX = 0;
    double offsetY = 0;

    std::pair<double, double> project(double latitude, double longitude) const;
    bool operator==(const TrackOutlineViewportFit &) const = default;
};

} // namespace quintrel
