#pragma once

#include "quintrel_core/features/media_import/domain/media_import_defaults.h"
#include "quintrel_core/platform/broadcast_stream.h"

#include <QCoro/QCoroTask>

namespace quintrel {

// The media-import defaults as the rest of the program sees them: answered at once,
// changes published, saves asynchronous.
class MediaImportDefaultsRepository {
public:
    virtual ~MediaImportDefaultsRepository() = default;

    virtual MediaImportDefaults current() = 0;
    // New values only; no initial value.
    virtual BroadcastStream<MediaImportDefaults> &watch() = 0;
    virtual QCoro::Task<void> save(MediaImportDefaults defaults) = 0;
};

} // namespace quintrel
