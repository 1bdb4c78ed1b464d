#pragma once

#include "quintrel_core/features/session_import/domain/parsed_import_session.h"

namespace quintrel {

// Gives a session a clean "heart_rate" series when the file obviously has one: range-filters a
// series a reader bound, or promotes the one extra channel that is recognisably heart rate.
// Returns the same session when nothing changes.
ParsedImportSessionPtr bindRecognisedHeartRate(const ParsedImportSessionPtr &session);
bool isRecognisedHeartRateChannel(const ParsedImportExtraChannel &channel);

} // namespace quintrel
