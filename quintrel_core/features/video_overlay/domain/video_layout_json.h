#pragma once

#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_library.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>
#include <stdexcept>

namespace quintrel {

// A layout value the lenient reader cannot stand in for: a camera zoom or pan that is
// neither a number nor null, or an "updatedAt" beyond the range of a date.
class VideoLayoutJsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr qint64 kVideoLayoutDocumentSchemaVersion = 1;
inline constexpr qint64 kVideoLayoutLibrarySchemaVersion = 2;

// The JSON form of one layout: typed elements first, then the preserved raw entries.
// Values equal to their defaults are left out.
Json encodeVideoLayoutDocument(const SessionVideoLayoutDocument &document);
// None when the value is not a layout of schema 1 with an id and an element list. Wrong or
// out-of-range values fall back to defaults; unreadable element objects are kept raw.
// Throws VideoLayoutJsonError in the two cases above.
std::optional<SessionVideoLayoutDocument> decodeVideoLayoutDocument(const Json &value);

Json encodeVideoLayoutLibrary(const SessionVideoLayoutLibrary &library);

// A preset object the library reader kept raw instead of reading.
struct VideoLayoutPresetReadProblem {
    QString presetId; // empty when the entry has no text id
    QString reason;

    bool operator==(const VideoLayoutPresetReadProblem &) const = default;
};

// None unless the value is a library of schema 1 or 2 with a preset list. A preset that
// cannot be read, or fails to read, is kept raw in preservedPresetEntries and reported in
// problems: one bad preset neither fails the library nor gets lost by the next save.
// Repeated ids keep the first preset. Never throws.
std::optional<SessionVideoLayoutLibrary> decodeVideoLayoutLibrary(
    const Json &value, QList<VideoLayoutPresetReadProblem> *problems = nullptr);

// Milliseconds since the epoch, rounded down, as stored.
qint64 videoLayoutMillisFloor(qint64 us);

} // namespace quintrel
