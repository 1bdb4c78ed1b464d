#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QtGlobal>

namespace quintrel {

// Sees a stream's bytes while they are still being decoded into one buffer, to start work on
// them before the stream is whole. Called on the decoding thread only. Nothing it learns counts
// until the decoder hands the finished, checked bytes over: a stream that fails its check is
// dropped with the watcher.
class TelemetryBytesWatcher {
public:
    virtual ~TelemetryBytesWatcher() = default;
    // [data, data + length) are final. data may differ from the last call's, with the bytes
    // below the last length unchanged.
    virtual void grew(const char *data, qsizetype length) = 0;
    // The buffer moves or ends: stop reading it before this returns. What was read stays true.
    virtual void moving() = 0;
    // What was written so far is not the stream: forget it all.
    virtual void discarded() = 0;
    // All bytes are written and agree with their container while their checksum is still being
    // checked, so that work on them whole can start; as above, none of it counts until the same
    // bytes are handed over checked. bytes shares the decoder's buffer and stays as it is.
    virtual void writtenUnchecked(const QByteArray &bytes) { Q_UNUSED(bytes) }
};

} // namespace quintrel
