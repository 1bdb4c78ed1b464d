/*
 * Turns row counts, screen size, text scale and overlap times into the numbers and index sets that
 * the picker applies. The functions hold no state: each result follows from the arguments, so the
 * dialog can call them again after a resize or a tick. The geometry is worked out in order, first
 * the layout kind, then the dialog width, then the pane sizes, because each step reads the one
 * before. Candidates are named by their index in the match list, so a set of indexes is valid only
 * with the list it was made from.
 */
#include "apps/desktop/features/media_import/presentation/desktop_match_picker_layout.h"

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

constexpr double kRowHeight = 84;
constexpr double kPaneChrome = 44;

// Guesses a pane's height before any widget exists: three rows at scale 1 give 3 * 84 + 44 = 296,
// and at scale 1.5 they give 444.
int estimate(int rows, double scale) { return int(std::lround((rows * kRowHeight + kPaneChrome) * scale)); }

} // namespace

QString desktopPickerLayoutName(DesktopPickerLayout layout)
{
    switch (layout) {
    case DesktopPickerLayout::single:
        return QStringLiteral("single");
    case DesktopPickerLayout::sideBySide:
        return QStringLiteral("sideBySide");
    case DesktopPickerLayout::stacked:
        return QStringLiteral("stacked");
    }
    return QStringLiteral("single");
}

DesktopPickerGeometry desktopPickerGeometry(const DesktopPickerLayoutInput &input)
{
    const double s = std::max(1.0, input.textScale);
    const int available = std::max(0, input.screen.width() - 80);
    // Six tenths of the screen's height, 648 on a screen 1080 high, but not under 200 on a very
    // low one.
    const int cap = std::max(200, int(std::floor(0.6 * input.screen.height())));
    DesktopPickerGeometry g;
    g.heightCap = cap;
    // Two panes go side by side only with enough width for the text: at scale 1 the screen must be
    // at least 840 wide (760 plus the 80 kept free), at scale 1.5 at least 1220.
    if (!input.hasVideo || !input.hasAudio)
        g.layout = DesktopPickerLayout::single;
    else
        g.layout = available >= 760 * s ? DesktopPickerLayout::sideBySide : DesktopPickerLayout::stacked;
    g.dialogWidth = g.layout == DesktopPickerLayout::sideBySide ? std::min(available, 960)
                                                                 : std::min(available, int(std::lround(560 * s)));
    const int video = input.hasVideo ? estimate(input.videoRows, s) : 0;
    const int audio = input.hasAudio ? estimate(input.audioRows, s) : 0;
    switch (g.layout) {
    case DesktopPickerLayout::sideBySide:
        // The cap is applied last, so it wins over the minimum of 240: a screen 350 high gives
        // panes of 210.
        g.panesHeight = std::min(cap, std::max(240, std::max(video, audio)));
        g.videoPaneHeight = g.audioPaneHeight = g.panesHeight;
        // The division rounds down, so the audio pane takes the remainder to keep the sum exact:
        // 800 splits into 444 and 356.
        g.videoPaneWidth = g.dialogWidth * 5 / 9;
        g.audioPaneWidth = g.dialogWidth - g.videoPaneWidth;
        break;
    case DesktopPickerLayout::stacked:
        g.panesHeight = std::min(cap, std::max(320, video + audio));
        // Audio takes its estimate but at most 45 percent, and video gets the rest. Four video
        // rows (380) and three audio rows (296) under a cap of 648 give audio 291 and video 357.
        g.audioPaneHeight = std::min(audio, int(std::floor(0.45 * g.panesHeight)));
        g.videoPaneHeight = g.panesHeight - g.audioPaneHeight;
        g.videoPaneWidth = g.audioPaneWidth = g.dialogWidth;
        break;
    case DesktopPickerLayout::single:
        g.panesHeight = std::min(cap, input.hasVideo ? video : audio);
        g.videoPaneHeight = input.hasVideo ? g.panesHeight : 0;
        g.audioPaneHeight = input.hasVideo ? 0 : g.panesHeight;
        g.videoPaneWidth = g.audioPaneWidth = g.dialogWidth;
        break;
    }
    g.switchBesideButtons = input.offersLocationChoice && g.dialogWidth >= 720;
    return g;
}

QList<int> desktopUnlikelyIndexes(const QList<qint64> &overlapsMs)
{
    QList<int> unlikely;
    for (int i = 1; i < overlapsMs.size(); ++i) {
        if (overlapsMs[i] <= 0)
            unlikely.append(i);
    }
    // Overlaps of {0, 0, 5, -3} give indexes 1 and 3; {0, 0, 5} leaves only index 1, which is not
    // worth a fold, so the result is empty.
    return unlikely.size() >= 2 ? unlikely : QList<int> {};
}

QSet<int> desktopInitialVideoChoice(
    const QList<VideoImportMatchPtr> &matches, const std::optional<QList<VideoImportMatchPtr>> &initial)
{
    QList<int> picked;
    for (int i = 0; i < matches.size(); ++i) {
        // An initial list that is given but empty ticks nothing; the confidence rule applies only
        // when no list is given.
        const bool wanted = initial ? initial->contains(matches[i]) : matches[i]->confidence >= 0.5;
        if (wanted)
            picked.append(i);
    }
    QSet<int> chosen;
    QList<int> kept;
    // Goes in index order, so the earlier match wins. Only kept matches count: if 1 shares footage
    // with both 0 and 2, but 0 and 2 share none, the result is 0 and 2.
    for (int i : std::as_const(picked)) {
        const bool shares = std::any_of(kept.begin(), kept.end(), [&](int k) { return matches[i]->sharesFootageWith(*matches[k]); });
        if (shares)
            continue;
        kept.append(i);
        chosen.insert(i);
    }
    return chosen;
}

QSet<int> desktopInitialAudioChoice(
    const QList<AudioImportMatchPtr> &matches, const std::optional<QList<AudioImportMatchPtr>> &initial)
{
    QSet<int> chosen;
    for (int i = 0; i < matches.size(); ++i) {
        if (initial ? initial->contains(matches[i]) : matches[i]->coverage >= 0.5)
            chosen.insert(i);
    }
    return chosen;
}

QSet<int> desktopTickVideo(const QList<VideoImportMatchPtr> &matches, QSet<int> chosen, int index, bool on)
{
    if (!on) {
        chosen.remove(index);
        return chosen;
    }
    // Removing while iterating needs the iterator that erase returns. The row itself is skipped,
    // so ticking a ticked row leaves it ticked.
    for (auto it = chosen.begin(); it != chosen.end();) {
        if (*it != index && matches[*it]->sharesFootageWith(*matches[index]))
            it = chosen.erase(it);
        else
            ++it;
    }
    chosen.insert(index);
    return chosen;
}

double desktopCoverageX(qint64 instantMs, qint64 windowStartMs, qint64 windowLengthMs, double width)
{
    // A window length of zero or less counts as 1, which avoids a division by zero; instants
    // outside the window land on the nearer edge.
    const double x = double(instantMs - windowStartMs) / double(std::max<qint64>(1, windowLengthMs)) * width;
    return std::clamp(x, 0.0, width);
}

DesktopCoverageStrip desktopCoverageStrip(
    qint64 sessionStartMs, qint64 sessionDurationMs, qint64 clipStartMs, qint64 clipEndMs, double width, double height)
{
    const qint64 span = std::max<qint64>(1, sessionDurationMs);
    // A five-minute session is padded by ten minutes on each side, a window of 1,500,000 ms; at
    // width 240 its band runs from 96 to 144.
    const qint64 pad = std::max<qint64>(span, 600'000);
    DesktopCoverageStrip strip;
    strip.windowStartMs = sessionStartMs - pad;
    strip.windowLengthMs = span + 2 * pad;
    strip.sessionX0 = desktopCoverageX(sessionStartMs, strip.windowStartMs, strip.windowLengthMs, width);
    strip.sessionX1 = desktopCoverageX(sessionStartMs + span, strip.windowStartMs, strip.windowLengthMs, width);
    const qint64 windowEnd = strip.windowStartMs + strip.windowLengthMs;
    if (clipEndMs > strip.windowStartMs && clipStartMs < windowEnd) {
        const double x0 = desktopCoverageX(clipStartMs, strip.windowStartMs, strip.windowLengthMs, width);
        // Keeps a short clip visible: five seconds in a 25-minute window at width 240 would be 0.8
        // wide and is drawn 2 wide.
        const double x1 = std::max(desktopCoverageX(clipEndMs, strip.windowStartMs, strip.windowLengthMs, width), x0 + 2);
        strip.clip = QRectF(x0, 1, x1 - x0, std::max(0.0, height - 2));
    }
    return strip;
}

} // namespace quintrel
