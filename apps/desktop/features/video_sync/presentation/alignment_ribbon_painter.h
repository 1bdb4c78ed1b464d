#pragma once

#include "apps/desktop/features/video_sync/presentation/session_video_alignment_audio_envelope.h"

#include <QtCore/QSizeF>
#include <QtCore/QString>
#include <QtGui/QColor>

#include <optional>
#include <vector>

class QPainter;

namespace quintrel {

// The ribbon's strips, top to bottom.
enum class SessionVideoAlignmentBand { both, video, telemetry };

QString sessionVideoAlignmentBandName(SessionVideoAlignmentBand band); // "video"
QString sessionVideoAlignmentBandText(SessionVideoAlignmentBand band); // "SessionVideoAlignmentBand.video"

struct AlignmentRibbonLabels {
    QString ruler;
    QString media;
    QString telemetry;
    QString clipAudio;
    QString speed;
    QString revs;

    bool operator==(const AlignmentRibbonLabels &) const = default;
};

struct AlignmentRibbonColors {
    QColor revs;
    QColor trace;
    QColor bar;
    QColor slate {QColor::fromRgba(0xFFFFA000)};
    QColor active;
    QColor tick;
    QColor label;
    QColor stripFill;
    QColor stripBorder;

    bool operator==(const AlignmentRibbonColors &) const = default;
};

// Paints the alignment ribbon's three strips past a fixed centre line that stands for the
// cursor's session time: the ruler with lap marks, the media strip with the audio envelope
// and its engine pitch, and the telemetry strip with speed, revs and slate marks. Made anew
// for every paint from the ribbon's state.
struct AlignmentRibbonPainter {
    static constexpr double canvasHeight = 170;

    int cursorMs = 0;
    int offsetMs = 0;
    int sourceRebaseMs = 0;
    std::optional<SessionVideoAlignmentBand> highlightedBand;
    double zoom = 8.0; // ms per logical pixel
    SessionVideoAlignmentTrace speedPoints;
    double speedMax = 1;
    std::vector<int> slateTimesMs;
    std::vector<int> lapStartsMs;
    std::optional<int> autoOffsetMs;
    SessionVideoAlignmentAudioEnvelopePtr clipEnvelope;
    SessionVideoAlignmentAudioEnvelopePtr overviewEnvelope;
    SessionVideoAlignmentTrace revsPoints;
    double revsMax = 1;
    AlignmentRibbonLabels labels;
    QString labelFontFamily;
    double labelScale = 1.0;
    AlignmentRibbonColors colors;
    Qt::LayoutDirection direction = Qt::LeftToRight;

    void paint(QPainter &painter, QSizeF size) const;
    // Maxima, slates and lap starts are left out on purpose: they change with the traces.
    bool shouldRepaint(const AlignmentRibbonPainter &previous) const;

    // The ruler's tick spacing at a zoom: the first round step covering 56 px.
    static qint64 rulerStepMs(double zoom);
    // "1:30", "-0:10", "1:02:03".
    static QString rulerLabel(qint64 ms);
    // The trace's value at a time: none outside the points, linear between them.
    static std::optional<double> pointValueAt(const std::vector<SessionVideoAlignmentPoint> &points, qint64 timeMs);
    // Whether the clip envelope is detailed enough to draw at this zoom (at most two bins a pixel).
    static bool clipEnvelopeUsable(const SessionVideoAlignmentAudioEnvelope *envelope, double zoom);
    // The level (0..1) drawn in the media strip for a media position, or none.
    std::optional<double> mediaLevelAt(qint64 positionMs) const;

private:
    void paintStripBackground(QPainter &painter, double width, double top, double height,
                              SessionVideoAlignmentBand band) const;
    void paintBothStrip(QPainter &painter, double width) const;
    void paintVideoStrip(QPainter &painter, double width) const;
    void paintTelemetryStrip(QPainter &painter, double width) const;
    void paintTelemetryTrace(QPainter &painter, double width, const std::vector<SessionVideoAlignmentPoint> &points,
                             double maximum, const QColor &color, double stroke) const;
    void paintStripLabel(QPainter &painter, const QString &text, double width, double top) const;
    void paintLabelAtEnd(QPainter &painter, const QString &text, double width, double top, const QColor &color) const;
};

} // namespace quintrel
