#include "apps/desktop/app/automation_report.h"

#include "quintrel_core/platform/atomic_write.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/timer_service.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QWidget>

namespace quintrel {

QString automationReportFolder() { return qEnvironmentVariable("QUINTREL_AUTOMATION_DIR"); }

void writeAutomationReport(const QString &folder, QWidget &window, const QString &name)
{
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return;
    const qint64 shownAtMs = QDateTime::currentMSecsSinceEpoch();
    Json names = Json::array();
    for (const QWidget *widget : window.findChildren<QWidget *>()) {
        if (!widget->objectName().isEmpty() && widget->isVisible())
            names.push_back(widget->objectName());
    }
    const QRect frame = window.frameGeometry();
    Json report {{"shownAtUtcMs", shownAtMs}, {"objectNames", names},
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

namespace {

QWidget *visibleWidget(QWidget *window, const QString &name)
{
    if (!window)
        return nullptr;
    for (QWidget *widget : window->findChildren<QWidget *>(name)) {
        if (widget->isVisible())
            return widget;
    }
    return nullptr;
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

} // namespace

QCoro::Task<> runAutomationSteps(QString folder, QPointer<QWidget> window, TimerService &timers)
{
    QFile file(QDir(folder).filePath(QStringLiteral("steps.json")));
    if (folder.isEmpty() || !file.open(QIODevice::ReadOnly))
        co_return;
    const std::optional<Json> steps = tryParseJson(file.readAll());
    if (!steps || !steps->is_array())
        co_return;
    constexpr int kPollMs = 100;
    constexpr int kPolls = 300;
    constexpr int kSettleMs = 300;
    for (const Json &step : *steps) {
        bool done = false;
        for (int poll = 0; poll < kPolls && !done && window; ++poll) {
            if (const Json *name = jsonField(step, "click")) {
                QWidget *widget = visibleWidget(window, QString::fromStdString(name->get<std::string>()));
                if (widget && widget->isEnabled()) {
                    clickWithMouse(*widget);
                    done = true;
                }
            } else if (const Json *shown = jsonField(step, "waitVisible")) {
                done = visibleWidget(window, QString::fromStdString(shown->get<std::string>())) != nullptr;
            } else if (const Json *report = jsonField(step, "report")) {
                // Widgets just shown are laid out and painted on later turns of the loop.
                co_await timers.delay(kSettleMs);
                if (window)
                    writeAutomationReport(folder, *window, QString::fromStdString(report->get<std::string>()));
                done = true;
            } else if (const Json *copied = jsonField(step, "copiedLine")) {
                const QString text = QGuiApplication::clipboard() ? QGuiApplication::clipboard()->text() : QString();
                if (!text.isEmpty()) {
                    writeFileAtomically(QDir(folder).filePath(QString::fromStdString(copied->get<std::string>())),
                        text.section(u'\n', 0, 0).toUtf8());
                    done = true;
                }
            }
            if (!done)
                co_await timers.delay(kPollMs);
        }
        if (!done) {
            writeFileAtomically(QDir(folder).filePath(QStringLiteral("steps-failed.txt")), QByteArray::fromStdString(step.dump()));
            co_return;
        }
    }
    writeFileAtomically(QDir(folder).filePath(QStringLiteral("steps-done")), QByteArray());
}

} // namespace quintrel
