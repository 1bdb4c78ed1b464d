/*
 * Turns sync methods, modes and reasons into their stored names, and decides which methods a clip
 * is offered or a run skips. The name functions index tables by enum value, and
 * videoAutoSyncMethodNamed searches the same method table, so both directions agree. Skip sets
 * build on each other: the clip version starts from the single-method version and adds to it.
 */
#include "quintrel_core/features/video_sync/domain/video_auto_sync_breakdown.h"

#include "quintrel_core/features/session_video/domain/camera_source_id.h"

#include <QtCore/QStringList>

namespace quintrel {

namespace {

// Indexed by the numeric value of VideoAutoSyncMethod, so entries must follow the enum's order and
// grow with it. Changing a text makes names stored earlier unreadable to videoAutoSyncMethodNamed.
constexpr std::array<const char16_t *, 8> kAutoSyncMethodNames = {
    u"chirp",
    u"goproGps",
    u"rpm",
    u"captureWindow",
    u"recordingClock",
    u"loudness",
    u"soundMatch",
    u"phoneClock",
};

// The same indexing by VideoAutoSyncUnavailableReason: noAnchor has value 4 and reads the fifth
// entry.
constexpr std::array<const char16_t *, 12> kAutoSyncReasonNames = {
    u"noSlates",
    u"noEngineRevs",
    u"noEmbeddedGps",
    u"noSessionGps",
    u"noAnchor",
    u"unsupported",
    u"noTimecode",
    u"timecodeOutsideSession",
    u"noSpeedOrRevs",
    u"shortRecording",
    u"noSyncedClip",
    u"phoneClipPlacedAtFirstFrame",
};

} // namespace

QString videoAutoSyncMethodName(VideoAutoSyncMethod method)
{
    return QString::fromUtf16(kAutoSyncMethodNames[static_cast<size_t>(method)]);
}

std::optional<VideoAutoSyncMethod> videoAutoSyncMethodNamed(QStringView name)
{
    // The comparison is exact and case-sensitive, so "GoproGps" finds nothing.
    for (VideoAutoSyncMethod method : kAllVideoAutoSyncMethods) {
        if (name == QStringView(kAutoSyncMethodNames[static_cast<size_t>(method)]))
            return method;
    }
    return std::nullopt;
}

QString videoAutoSyncModeName(VideoAutoSyncMode mode)
{
    return mode == VideoAutoSyncMode::automatic ? QStringLiteral("automatic") : QStringLiteral("onDemand");
}

QString videoAutoSyncUnavailableReasonName(VideoAutoSyncUnavailableReason reason)
{
    return QString::fromUtf16(kAutoSyncReasonNames[static_cast<size_t>(reason)]);
}

QString videoAutoSyncMethodNames(const VideoAutoSyncMethodSet &methods)
{
    QStringList names;
    // The set iterates by enum value, whatever the insertion order: rpm added before chirp still
    // gives "chirp,rpm". An empty set gives an empty string.
    for (VideoAutoSyncMethod method : methods)
        names << videoAutoSyncMethodName(method);
    return names.join(QLatin1Char(','));
}

std::optional<VideoAutoSyncMethodOutcome> VideoAutoSyncBreakdown::outcomeOf(VideoAutoSyncMethod method) const
{
    // Searched from the back, so a later outcome of the same method wins over an earlier one.
    for (auto it = outcomes.rbegin(); it != outcomes.rend(); ++it) {
        if (it->method == method)
            return *it;
    }
    return std::nullopt;
}

std::vector<VideoAutoSyncMethod> videoAutoSyncMethodsForClip(const QString &sourceId)
{
    if (CameraSourceIds::isPhone(sourceId)) {
        std::vector<VideoAutoSyncMethod> methods;
        for (VideoAutoSyncMethod method :
            {VideoAutoSyncMethod::chirp, VideoAutoSyncMethod::rpm, VideoAutoSyncMethod::phoneClock}) {
            // Drops phoneClock, which leaves chirp and rpm.
            if (isRunnableAutoSyncMethod(method))
                methods.push_back(method);
        }
        return methods;
    }
    return {VideoAutoSyncMethod::chirp, VideoAutoSyncMethod::goproGps, VideoAutoSyncMethod::rpm,
        VideoAutoSyncMethod::captureWindow};
}

bool isRunnableAutoSyncMethod(VideoAutoSyncMethod method) { return method != VideoAutoSyncMethod::phoneClock; }

VideoAutoSyncMethodSet videoAutoSyncMethodsSkippedFor(std::optional<VideoAutoSyncMethod> method)
{
    if (!method)
        return {};
    VideoAutoSyncMethodSet skipped(kAllVideoAutoSyncMethods.begin(), kAllVideoAutoSyncMethods.end());
    // Asking for rpm leaves the seven other methods in the set.
    skipped.erase(*method);
    return skipped;
}

VideoAutoSyncMethodSet videoAutoSyncMethodsSkippedForClip(std::optional<VideoAutoSyncMethod> method, bool phoneClip)
{
    VideoAutoSyncMethodSet skipped = videoAutoSyncMethodsSkippedFor(method);
    // Added even when one of them is the method asked for: goproGps on a phone clip skips all
    // eight methods, so nothing is left to run.
    if (phoneClip) {
        skipped.insert(VideoAutoSyncMethod::goproGps);
        skipped.insert(VideoAutoSyncMethod::captureWindow);
    }
    return skipped;
}

} // namespace quintrel
