#pragma once

#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QString>

namespace quintrel {

// The video page's model logs, and reports its non-fatal failures, under one scope from each of
// the files its work is spread over.
inline const QString kSessionVideoViewModelScope = QStringLiteral("desktop_session_video");

inline AppLogger &sessionVideoViewModelLog()
{
    return AppLog::of(kSessionVideoViewModelScope);
}

} // namespace quintrel
