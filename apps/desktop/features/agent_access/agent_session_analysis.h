#pragma once

#include "quintrel_core/platform/json.h"

#include <QtCore/QString>

namespace quintrel {

struct SessionRecordingSummary;

// The local day the session was driven, "YYYY-MM-DD": at its recorded UTC offset when it has
// one, else in this computer's time zone.
QString agentSessionDay(const SessionRecordingSummary &summary);

// One session as list_sessions shows it. No positions: only names, times and counts.
Json agentSessionListEntry(const SessionRecordingSummary &summary);

} // namespace quintrel
