#include "apps/desktop/app/automation_steps.h"

#include "apps/desktop/app/automation_report.h"
#include "quintrel_core/platform/atomic_write.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/timer_service.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

namespace quintrel {

namespace {

constexpr qint64 kPollMs = 50;
constexpr qint64 kDefaultTimeoutMs = 30'000;

QWidget *visibleNamed(QWidget &window, const QString &name)
{
    for (QWidget *widget : window.findChildren<QWidget *>(name)) {
        if (widget->isVisible())
            return widget;
    }
    return nullptr;
}

QString textOf(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

QString propertyText(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return value.toString();
}

} // namespace

QCoro::Task<> runAutomationSteps(QString folder, QPointer<QWidget> window, TimerService &timers)
{
    QFile file(QDir(folder).filePath(QStringLiteral("steps.json")));
    if (folder.isEmpty() || !file.open(QIODevice::ReadOnly))
        co_return;
    Json steps;
    try {
        steps = parseJson(file.readAll());
    } catch (...) {
        steps = Json();
    }
    auto &log = AppLog::of("desktop.automation");
    int done = 0;
    Json failed;
    for (const Json &step : steps.is_array() ? steps : Json::array()) {
        if (!window)
            co_return;
        const qint64 timeoutMs = step.value("timeoutMs", kDefaultTimeoutMs);
        bool ok = true;
        if (step.contains("click") || step.contains("waitFor")) {
            const bool click = step.contains("click");
            const QString name = textOf(click ? step["click"] : step["waitFor"]);
            const QByteArray property = step.contains("property") ? textOf(step["property"]).toUtf8() : QByteArray();
            const QString wanted = step.contains("equals") ? textOf(step["equals"]) : QString();
            ok = false;
            for (qint64 waited = 0; waited <= timeoutMs && window; waited += kPollMs) {
                QWidget *widget = visibleNamed(*window, name);
                if (click) {
                    auto *button = qobject_cast<QAbstractButton *>(widget);
                    if (button && button->isEnabled()) {
                        button->click();
                        ok = true;
                    }
                } else if (widget && (property.isEmpty() || propertyText(widget->property(property)) == wanted)) {
                    ok = true;
                }
                if (ok)
                    break;
                co_await timers.delay(kPollMs);
            }
        } else if (step.contains("wait")) {
            co_await timers.delay(step["wait"].get<qint64>());
        } else if (step.contains("report") && window) {
            writeAutomationReport(folder, *window, textOf(step["report"]));
        }
        if (!ok) {
            failed = step;
            log.warning(QStringLiteral("Automation step did not complete."), Json{{"step", done}});
            break;
        }
        ++done;
    }
    writeFileAtomically(QDir(folder).filePath(QStringLiteral("steps-done.json")),
                        QByteArray::fromStdString(Json{{"done", done}, {"failed", failed}}.dump()));
}

} // namespace quintrel
