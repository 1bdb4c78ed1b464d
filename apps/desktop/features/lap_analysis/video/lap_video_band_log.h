#pragma once

// The video band's logger and the form its log fields take, shared by the band state's files.

#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QString>

#include <string>

namespace quintrel {

inline const QString &lapVideoBandScope()
{
    static const QString scope = QStringLiteral("desktop.lap_analysis.video");
    return scope;
}

inline AppLogger &lapVideoBandLog() { return AppLog::of(lapVideoBandScope()); }

inline std::string lapVideoBandText(const QString &value) { return value.toStdString(); }

} // namespace quintrel
