#pragma once

#include "quintrel_core/features/video_overlay/domain/session_video_layout_library.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <functional>
#include <map>
#include <optional>

namespace quintrel {

// The library as the account's cloud document holds it.
struct CloudVideoLayoutLibrarySnapshot {
    SessionVideoLayoutLibrary library; // its updatedAt is the document's to the millisecond
    qint64 updatedAtUs = 0; // the document's stamp at full precision
    std::map<QString, qint64> tombstones; // preset id -> deletion time, µs since the epoch (UTC)

    bool operator==(const CloudVideoLayoutLibrarySnapshot &) const = default;
};

// The account document users/{uid}/videoLayouts/library.
class VideoLayoutCloudStore {
public:
    // From the current snapshot (none: no usable document) to the one to write (none: write
    // nothing). It may run more than once and must have no side effects.
    using Update = std::function<std::optional<CloudVideoLayoutLibrarySnapshot>(
        const std::optional<CloudVideoLayoutLibrarySnapshot> &)>;

    virtual ~VideoLayoutCloudStore() = default;

    // None when the account has no readable library document.
    virtual QCoro::Task<std::optional<CloudVideoLayoutLibrarySnapshot>> loadLibrary(QString uid) = 0;
    // Reads, updates and writes the document in one transaction; answers what was written,
    // or the current snapshot when the update wrote nothing.
    virtual QCoro::Task<std::optional<CloudVideoLayoutLibrarySnapshot>> updateLibrary(QString uid, Update update) = 0;
};

} // namespace quintrel
