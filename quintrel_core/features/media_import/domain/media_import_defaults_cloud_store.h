#pragma once

#include "quintrel_core/features/media_import/domain/media_import_defaults.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <functional>
#include <optional>

namespace quintrel {

// The account's defaults and the stamp of its document, µs since the epoch (UTC).
struct CloudMediaImportDefaultsSnapshot {
    MediaImportDefaults defaults;
    qint64 updatedAtUs = 0;

    bool operator==(const CloudMediaImportDefaultsSnapshot &) const = default;
};

// The account document users/{uid}/settings/mediaImport.
class MediaImportDefaultsCloudStore {
public:
    // From the current snapshot (none: no usable document) to the one to write (none: write
    // nothing). It may run more than once and must have no side effects.
    using Transform = std::function<std::optional<CloudMediaImportDefaultsSnapshot>(
        const std::optional<CloudMediaImportDefaultsSnapshot> &)>;

    virtual ~MediaImportDefaultsCloudStore() = default;

    virtual QCoro::Task<std::optional<CloudMediaImportDefaultsSnapshot>> load(QString uid) = 0;
    // Rewrites the document in one transaction; answers what was written, or the current
    // snapshot when the transform wrote nothing.
    virtual QCoro::Task<std::optional<CloudMediaImportDefaultsSnapshot>> update(QString uid, Transform transform) = 0;
};

} // namespace quintrel
