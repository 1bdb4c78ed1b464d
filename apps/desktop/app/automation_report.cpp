#include "apps/desktop/app/automation_report.h"

#include "quintrel_core/platform/atomic_write.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

namespace quintrel {

QString automationReportFolder() { return qEnvironmentVariable("QUINTREL_AUTOMATION_DIR"); }

void writeAutomationReport(const QString &folder, QWidget &window, const QString &name)
{
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return;
    const qint64 shownAtMs = QDateTime::currentMSecsSinceEpoch();
    Json names = Json::array();
    Json geometry = Json::object();
    Json texts = Json::object();
    for (const QWidget *widget : window.findChildren<QWidget *>()) {
        if (!widget->objectName().isEmpty() && widget->isVisible()) {
            names.push_back(widget->objectName());
            const std::string key = widget->objectName().toStdString();
            if (!geometry.contains(key)) {
                const QPoint at = widget->mapTo(&window, QPoint(0, 0));
                geometry[key] = Json::array({at.x(), at.y(), widget->width(), widget->height()});
                if (const auto *label = qobject_cast<const QLabel *>(widget))
                    texts[key] = label->text();
                else if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
                    texts[key] = button->text();
            }
        }
    }
    const QRect frame = window.frameGeometry();
    Json report {{"shownAtUtcMs", shownAtMs}, {"objectNames", names}, {"geometry", geometry}, {"texts", texts},
        {"window",
            {{"title", window.windowTitle()}, {"x", frame.x()}, {"y", frame.y()}, {"width", window.width()},
                {"height", window.height()}, {"minimumWidth", window.minimumWidth()},
                {"minimumHeight", window.minimumHeight()}}}};
    QScreen *screen = window.screen();
    const QPixmap shot = screen ? screen->grabWindow(window.winId()) : window.grab();
    shot.save(QDir(folder).filePath(name + QStringLiteral(".png")));
    // The report last: its presence says the picture is there too.
    writeFileAtomically(
        QDir(folder).filePath(name + QStringLiteral(".json")), QByteArray::fromStdString(report.dump()));
}

} // namespace quintrel
