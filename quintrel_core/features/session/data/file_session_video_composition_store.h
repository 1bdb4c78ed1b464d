#pragma once

#include "quintrel_core/features/session/domain/session_video_composition.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QByteArray>

namespace quintrel {

// video_composition.json, schema 3. Keys in written order: schemaVersion, layoutId,
// layoutOverride, backgroundClipGroupId, slots (always), offClips, clipOrder, slotBoxes.
inline constexpr int kSessionVideoCompositionSchemaVersion = 3;

Json sessionVideoCompositionToJson(const SessionVideoComposition &composition);
// Tolerant: a missing key or one of another type counts as absent, unusable rows are skipped,
// and the legacy `backgroundPinIsAutomatic` is honoured. Anything that is not an object gives
// the empty composition.
SessionVideoComposition sessionVideoCompositionFromJson(const Json &value);
// The file text (two-space indentation), and its reading: text that is not JSON gives the
// empty composition.
QByteArray encodeSessionVideoCompositionFile(const SessionVideoComposition &composition);
SessionVideoComposition decodeSessionVideoCompositionFile(const QByteArray &utf8);

} // namespace quintrel
