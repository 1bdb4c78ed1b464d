#pragma once

// Small pieces the lap analysis page's files share: its logger, muted text, plain labels and
// columns, and the way it starts a write it does not wait for.

#include "apps/desktop/theme/desktop_theme.h"

#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/shared_future.h"

#include <QCoro/QCoroTask>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

namespace quintrel {

inline AppLogger &lapPageLog() { return AppLog::of(QStringLiteral("desktop.lap_analysis")); }

inline QColor lapPageMuted() { return DesktopColors::of(DesktopColors::onSurfaceVariant); }

inline QLabel *lapPagePlainLabel(const QString &text, QWidget *parent, const QFont &font, const QColor &color)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

inline void clearLapPageLayout(QWidget *host)
{
    if (QLayout *layout = host->layout()) {
        while (QLayoutItem *item = layout->takeAt(0)) {
            if (QWidget *w = item->widget())
                w->deleteLater();
            delete item;
        }
    }
}

inline void runLapPageTask(QCoro::Task<> task) { SharedFuture<>::fromTask(std::move(task)); }

inline QWidget *lapPageColumn(QWidget *parent, int spacing = 0)
{
    auto *w = new QWidget(parent);
    auto *layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return w;
}

} // namespace quintrel
