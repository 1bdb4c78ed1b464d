#include "apps/desktop/app/automation_steps.h"

#include "apps/desktop/app/automation_report.h"
#include "quintrel_core/platform/atomic_write.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/timer_service.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QWidget>

namespace quintrel {

namespace {

constexpr qint64 kPollMs = 50;
constexpr qint64 kDefaultTimeoutMs = 30'000;
// Widgets just shown are laid out and painted on later turns of the loop.
constexpr qint64 kSettleBeforeReportMs = 300;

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

void clickWithMouse(QWidget &widget)
{
    const QPointF local = QRectF(widget.rect()).center();
    const QPointF global = widget.mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &release);
}

// One attempt at a waiting step: true once it is done.
bool tryStep(const Json &step, QWidget &window, const QString &folder)
{
    if (const Json *name = jsonField(step, "click")) {
        QWidget *widget = visibleNamed(window, textOf(*name));
        if (!widget || !widget->isEnabled())
            return false;
        clickWithMouse(*widget);
        return true;
    }
    if (const Json *name = jsonField(step, "waitVisible"))
        return visibleNamed(window, textOf(*name)) != nullptr;
    if (const Json *name = jsonField(step, "waitFor")) {
        QWidget *widget = visibleNamed(window, textOf(*name));
        const Json *property = jsonField(step, "property");
        if (!widget || !property)
            return widget != nullptr;
        const Json *equals = jsonField(step, "equals");
        return propertyText(widget->property(textOf(*property).toUtf8().constData()))
            == (equals ? textOf(*equals) : QString());
    }
    if (const Json *file = jsonField(step, "copiedLine")) {
        const QString text = QGuiApplication::clipboard() ? QGuiApplication::clipboard()->text() : QString();
        if (text.isEmpty())
            return false;
        writeFileAtomically(QDir(folder).filePath(textOf(*file)), text.section(u'\n', 0, 0).toUtf8());
        return true;
    }
    return false;
}

} // namespace

QCoro::Task<> runAutomationSteps(QString folder, QPointer<QWidget> window, TimerService &timers)
{
    QFile file(QDir(folder).filePath(QStringLiteral("steps.json")));
    if (folder.isEmpty() || !file.open(QIODevice::ReadOnly))
        co_return;
    const std::optional<Json> parsed = tryParseJson(file.readAll());
    const Json steps = parsed && parsed->is_array() ? *parsed : Json::array();
    auto &log = AppLog::of("desktop.automation");
    int done = 0;
    Json failed;
    for (const Json &step : steps) {
        if (!window)
            co_return;
        bool ok = true;
        if (const Json *ms = jsonField(step, "wait"); ms && ms->is_number_integer()) {
            co_await timers.delay(ms->get<qint64>());
        } else if (const Json *report = jsonField(step, "report")) {
            co_await timers.delay(kSettleBeforeReportMs);
            if (window)
                writeAutomationReport(folder, *window, textOf(*report));
        } else {
            const Json *limit = jsonField(step, "timeoutMs");
            const qint64 timeoutMs = limit && limit->is_number_integer() ? limit->get<qint64>() : kDefaultTimeoutMs;
            ok = false;
            for (qint64 waited = 0; waited <= timeoutMs && window; waited += kPollMs) {
                ok = tryStep(step, *window, folder);
                if (ok)
                    break;
                co_await timers.delay(kPollMs);
            }
        }
        if (!ok) {
            failed = step;
            log.warning(QStringLiteral("Automation step did not complete."), Json {{"step", done}});
            break;
        }
        ++done;
    }
    writeFileAtomically(QDir(folder).filePath(QStringLiteral("steps-done.json")),
        QByteArray::fromStdString(Json {{"done", done}, {"failed", failed}}.dump()));
}

} // namespace quintrel
