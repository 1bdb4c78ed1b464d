#pragma once

#include "quintrel_core/features/session_import/domain/import_channel_target.h"

#include <QtCore/QString>

#include <variant>

namespace quintrel {

// The target's own recognised data as a source.
struct ImportCanonicalChannelRef {
    ImportChannelTarget target = ImportChannelTarget::rpm;

    bool operator==(const ImportCanonicalChannelRef &) const = default;
};

// An extra channel as a source, by the slug of its name.
struct ImportExtraChannelRef {
    QString id;

    bool operator==(const ImportExtraChannelRef &) const = default;
};

using ImportChannelSourceRef = std::variant<ImportCanonicalChannelRef, ImportExtraChannelRef>;

inline const ImportExtraChannelRef *asExtraRef(const ImportChannelSourceRef &source)
{
    return std::get_if<ImportExtraChannelRef>(&source);
}
inline const ImportCanonicalChannelRef *asCanonicalRef(const ImportChannelSourceRef &source)
{
    return std::get_if<ImportCanonicalChannelRef>(&source);
}
// "field:" and the target's id, or "extra:" and the slug; for logs.
QString importChannelSourceDebugId(const ImportChannelSourceRef &source);

} // namespace quintrel
