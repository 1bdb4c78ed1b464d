#pragma once

// What one automatic sync run did: one outcome per method it tried, in the order they ran,
// and the offset it applies. Methods, modes, confidences and reasons are stored and compared
// by their member names; a method's name is also the sync source a clip stores once its offset
// is applied.

#include <QtCore/QString>
#include <QtCore/QStringView>

#include <array>
#include <optional>
#include <set>
#include <vector>

namespace quintrel {

// Declared order is the order of every list of methods: keep it.
enum class VideoAutoSyncMethod {
    chirp,
    goproGps,
    rpm,
    captureWindow,
    recordingClock,
    loudness,
    soundMatch,
    phoneClock
};
enum class VideoAutoSyncMode { automatic, onDemand };
enum class VideoAutoSyncConfidence { none, medium, high };
enum class VideoAutoSyncUnavailableReason {
    noSlates,
    noEngineRevs,
    noEmbeddedGps,
    noSessionGps,
    noAnchor,
    unsupported,
    noTimecode,
    timecodeOutsideSession,
    noSpeedOrRevs,
    shortRecording,
    noSyncedClip,
    phoneClipPlacedAtFirstFrame,
};

using VideoAutoSyncMethodSet = std::set<VideoAutoSyncMethod>;

inline constexpr std::array<VideoAutoSyncMethod, 8> kAllVideoAutoSyncMethods = {
    VideoAutoSyncMethod::chirp,
    VideoAutoSyncMethod::goproGps,
    VideoAutoSyncMethod::rpm,
    VideoAutoSyncMethod::captureWindow,
    VideoAutoSyncMethod::recordingClock,
    VideoAutoSyncMethod::loudness,
    VideoAutoSyncMethod::soundMatch,
    VideoAutoSyncMethod::phoneClock,
};

QString videoAutoSyncMethodName(VideoAutoSyncMethod method); // "goproGps"
std::optional<VideoAutoSyncMethod> videoAutoSyncMethodNamed(QStringView name);
QString videoAutoSyncModeName(VideoAutoSyncMode mode);
QString videoAutoSyncUnavailableReasonName(VideoAutoSyncUnavailableReason reason);
// Member names joined by ",", in declared order.
QString videoAutoSyncMethodNames(const VideoAutoSyncMethodSet &methods);

// What one method did in one run.
struct VideoAutoSyncMethodOutcome {
    VideoAutoSyncMethod method = VideoAutoSyncMethod::chirp;
    bool ran = false; // the detector was invoked (also when it then failed)
    std::optional<VideoAutoSyncUnavailableReason> unavailableReason; // only when not ran for a missing precondition
    bool found = false;
    bool applied = false;
    // Session start minus clip start on the wall clock; only when found.
    std::optional<qint64> offsetMs;
    VideoAutoSyncConfidence confidence = VideoAutoSyncConfidence::none;

    // A method whose detector threw: ran, nothing found.
    static VideoAutoSyncMethodOutcome failed(VideoAutoSyncMethod method) { return {method, true}; }
    static VideoAutoSyncMethodOutcome unavailable(
        VideoAutoSyncMethod method, std::optional<VideoAutoSyncUnavailableReason> reason)
    {
        return {method, false, reason};
    }

    bool operator==(const VideoAutoSyncMethodOutcome &) const = default;
};

struct VideoAutoSyncAppliedResult {
    qint64 offsetMs = 0;
    QString source; // the applying method's name: "chirp", "goproGps", "rpm", "captureWindow"

    bool operator==(const VideoAutoSyncAppliedResult &) const = default;
};

struct VideoAutoSyncBreakdown {
    std::vector<VideoAutoSyncMethodOutcome> outcomes; // in the order the methods produced them
    std::optional<VideoAutoSyncAppliedResult> appliedResult;

    // The last outcome of the method, if it produced one.
    std::optional<VideoAutoSyncMethodOutcome> outcomeOf(VideoAutoSyncMethod method) const;

    bool operator==(const VideoAutoSyncBreakdown &) const = default;
};

// The methods offered for a clip of that source: chirp and rpm for the phone's cameras,
// chirp, goproGps, rpm and captureWindow for every other camera.
std::vector<VideoAutoSyncMethod> videoAutoSyncMethodsForClip(const QString &sourceId);
bool isRunnableAutoSyncMethod(VideoAutoSyncMethod method);
// Every method but the one asked for (run one method alone); none for no method.
VideoAutoSyncMethodSet videoAutoSyncMethodsSkippedFor(std::optional<VideoAutoSyncMethod> method);
// As above, plus goproGps and captureWindow for a phone clip.
VideoAutoSyncMethodSet videoAutoSyncMethodsSkippedForClip(std::optional<VideoAutoSyncMethod> method, bool phoneClip);

} // namespace quintrel
