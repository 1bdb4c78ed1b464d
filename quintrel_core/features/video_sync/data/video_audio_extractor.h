#pragma once

// The one way the detectors read clip audio: mono windows at a requested rate. A request
// carries the clip audio scopes of the sync run it belongs to (see clip_audio_reuse.h), so a
// reusing extractor can serve it from audio already decoded in that run; other extractors
// ignore them.

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

using SharedAudioSamples = std::shared_ptr<const std::vector<float>>;

struct VideoAudioWindow {
    SharedAudioSamples samples; // mono, at sampleRate; never null in a window handed out
    int sampleRate = 0;
    qint64 startMs = 0; // where the first sample lies in the file's own time

    bool isEmpty() const { return !samples || samples->empty(); }
    qsizetype size() const { return samples ? qsizetype(samples->size()) : 0; }
};

struct VideoAudioRequest {
    QString path;
    qint64 startMs = 0;
    qint64 durationMs = 0;
    int sampleRate = 0;
};

class ClipAudioScope;

// The clip audio scopes open in one asynchronous context, by exact clip path. An immutable
// value: opening a scope makes a new set for the body that runs inside it, and nothing
// outside that body sees it. Empty by default.
class ClipAudioScopes {
public:
    ClipAudioScopes() = default;

    std::shared_ptr<ClipAudioScope> scopeFor(const QString &path) const;
    bool isEmpty() const { return !m_scopes || m_scopes->empty(); }

private:
    friend class ClipAudioReuse;
    using Map = std::map<QString, std::shared_ptr<ClipAudioScope>>;
    explicit ClipAudioScopes(std::shared_ptr<const Map> scopes) : m_scopes(std::move(scopes)) {}

    std::shared_ptr<const Map> m_scopes;
};

class VideoAudioExtractor {
public:
    virtual ~VideoAudioExtractor() = default;

    // Mono samples at exactly the requested rate, starting at the window's startMs (a negative
    // start is clamped to 0); shorter when the audio ends first; none when there is no audio
    // to give (non-positive duration or rate, no audio stream, a failed decode, an abandoned run).
    virtual QCoro::Task<std::optional<VideoAudioWindow>> extract(VideoAudioRequest request,
                                                                 ClipAudioScopes scopes) const = 0;
};

// The part of a clip path after its last "/": the only way clips are named in logs.
QString clipLogName(const QString &path);

} // namespace quintrel
