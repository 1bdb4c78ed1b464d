#pragma once

#include "quintrel_core/features/session/domain/telemetry_bytes_watcher.h"

#include <QtCore/QByteArray>

namespace quintrel {

// A watcher also told when a stream's bytes are all written and agree with their container, while
// their checksum is still being checked, so that it can start on them whole. As with everything
// a watcher learns, nothing of it counts until the decoder hands the same bytes over checked;
// discarded() after it means they were not the stream.
class UncheckedTelemetryBytesWatcher : public TelemetryBytesWatcher {
public:
    // bytes shares the decoder's buffer and stays as it is whatever the decoder does next.
    virtual void writtenUnchecked(const QByteArray &bytes) = 0;
};

} // namespace quintrel
