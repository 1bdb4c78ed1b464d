#pragma once

// The match picker's rules that depend only on numbers: which candidates start ticked and
// folded, how the panes are laid out for a screen and a text scale, and where the coverage strip
// puts an instant. The dialog only applies them.

#include "quintrel_core/features/media_import/domain/audio_import_match.h"
#include "quintrel_core/features/media_import/domain/video_import_match.h"

#include <QtCore/QList>
#include <QtCore/QRectF>
#include <QtCore/QSet>
#include <QtCore/QSize>
#include <QtCore/QString>

#include <optional>

namespace quintrel {

enum class DesktopPickerLayout { single, sideBySide, stacked };
QString desktopPickerLayoutName(DesktopPickerLayout layout);

struct DesktopPickerGeometry {
    DesktopPickerLayout layout = DesktopPickerLayout::single;
    int dialogWidth = 0;
    int panesHeight = 0;
    int heightCap = 0; // the panes never grow past it; a single pane takes its content's height up to it
    int videoPaneHeight = 0; // stacked: the upper pane; side by side: both
    int audioPaneHeight = 0;
    int videoPaneWidth = 0; // side by side: 5 parts of 9
    int audioPaneWidth = 0;
    bool switchBesideButtons = false;
    bool operator==(const DesktopPickerGeometry &) const = default;
};

struct DesktopPickerLayoutInput {
    QSize screen;
    double textScale = 1; // a 14-point font's scaled size over 14, at least 1
    int videoRows = 0; // entries of the video list as built (rows, fold toggle, shown folded rows)
    int audioRows = 0; // the same for audio
    bool hasVideo = false;
    bool hasAudio = false;
    bool offersLocationChoice = false;
    bool operator==(const DesktopPickerLayoutInput &) const = default;
};

DesktopPickerGeometry desktopPickerGeometry(const DesktopPickerLayoutInput &input);

// Indexes from 1 on (the first candidate never) that overlap the session by no time; folded
// only when there are two or more of them.
QList<int> desktopUnlikelyIndexes(const QList<qint64> &overlapsMs);

// The video matches ticked at first: the given objects, else those of confidence 0.5 or more,
// then without footage shared with a better-ranked ticked one.
QSet<int> desktopInitialVideoChoice(
    const QList<VideoImportMatchPtr> &matches, const std::optional<QList<VideoImportMatchPtr>> &initial);
QSet<int> desktopInitialAudioChoice(
    const QList<AudioImportMatchPtr> &matches, const std::optional<QList<AudioImportMatchPtr>> &initial);
// Ticking a video row unticks every row that shares footage with it.
QSet<int> desktopTickVideo(const QList<VideoImportMatchPtr> &matches, QSet<int> chosen, int index, bool on);

// The coverage strip: the session as a band in a window padded on each side by the session's
// length (at least ten minutes), and the clip as a bar.
struct DesktopCoverageStrip {
    qint64 windowStartMs = 0;
    qint64 windowLengthMs = 1;
    double sessionX0 = 0;
    double sessionX1 = 0;
    std::optional<QRectF> clip; // none when the clip lies wholly outside the window
    bool operator==(const DesktopCoverageStrip &) const = default;
};
double desktopCoverageX(qint64 instantMs, qint64 windowStartMs, qint64 windowLengthMs, double width);
DesktopCoverageStrip desktopCoverageStrip(
    qint64 sessionStartMs, qint64 sessionDurationMs, qint64 clipStartMs, qint64 clipEndMs, double width, double height);

} // namespace quintrel
