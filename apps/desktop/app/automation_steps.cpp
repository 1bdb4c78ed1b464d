#include "apps/desktop/app/automation_steps.h"

#include "apps/desktop/app/automation_report.h"
#include "quintrel_core/platform/atomic_write.h"
#include "quintrel_core/platform/json.h"

#include <QCoro/QCoroTimer>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QKeySequence>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <chrono>

namespace quintrel {

namespace {

using namespace std::chrono_literals;

QWidget *visibleWidget(const QString &name)
{
    for (QWidget *widget : QApplication::allWidgets()) {
        if (widget->objectName() == name && widget->isVisible())
            return widget;
    }
    return nullptr;
}

void clickOn(QWidget &widget)
{
    if (auto *button = qobject_cast<QAbstractButton *>(&widget)) {
        button->click();
        return;
    }
    const QPointF at = QRectF(widget.rect()).center();
    const QPointF global = widget.mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &release);
}

void sendKey(QWidget *target, const QKeyCombination &combination, const QString &text = {})
{
    if (!target)
        target = QApplication::focusWidget();
    if (!target)
        target = QApplication::activeWindow();
    if (!target)
        return;
    QKeyEvent press(QEvent::KeyPress, combination.key(), combination.keyboardModifiers(), text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, combination.key(), combination.keyboardModifiers(), text);
    QApplication::sendEvent(target, &release);
}

// Lets the loop run for a moment: posted work, timers and painting catch up.
QCoro::Task<void> settle(std::chrono::milliseconds duration = 150ms)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

QCoro::Task<QWidget *> waitFor(const QString &name, std::optional<bool> enabled)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 20'000) {
        if (QWidget *widget = visibleWidget(name); widget && (!enabled || widget->isEnabled() == *enabled))
            co_return widget;
        co_await settle(100ms);
    }
    co_return nullptr;
}

} // namespace

QCoro::Task<void> playAutomationSteps(QString folder, QWidget &window)
{
    QFile file(QDir(folder).filePath(QStringLiteral("steps.json")));
    if (!file.open(QIODevice::ReadOnly))
        co_return;
    Json steps;
    try {
        steps = parseJson(file.readAll());
    } catch (...) {
        co_return;
    }
    if (!steps.is_array())
        co_return;
    QPointer<QWidget> shown(&window);
    int index = 0;
    for (const Json &step : steps) {
        co_await settle();
        if (!shown)
            co_return;
        bool done = true;
        if (step.contains("click")) {
            const QString name = QString::fromStdString(step["click"].get<std::string>());
            QWidget *target = co_await waitFor(name, true);
            if (target)
                clickOn(*target);
            done = target != nullptr;
        } else if (step.contains("key") || step.contains("type")) {
            // Sent to the named widget, else to the focused one (windows may not be focused
            // without a window manager).
            QPointer<QWidget> target;
            const char *field = step.contains("key") ? "to" : "into";
            if (step.contains(field)) {
                target = co_await waitFor(QString::fromStdString(step[field].get<std::string>()), true);
                done = target != nullptr;
            }
            if (done && step.contains("key")) {
                const QKeySequence sequence(QString::fromStdString(step["key"].get<std::string>()));
                const int times = step.value("times", 1);
                for (int i = 0; i < times && !sequence.isEmpty(); ++i) {
                    sendKey(target, sequence[0]);
                    co_await settle(50ms);
                }
            } else if (done) {
                for (const QChar c : QString::fromStdString(step["type"].get<std::string>()))
                    sendKey(target, QKeyCombination(Qt::Key_unknown), QString(c));
            }
        } else if (step.contains("waitFor")) {
            std::optional<bool> enabled;
            if (step.contains("enabled"))
                enabled = step["enabled"].get<bool>();
            done = co_await waitFor(QString::fromStdString(step["waitFor"].get<std::string>()), enabled) != nullptr;
        } else if (step.contains("report")) {
            co_await settle(400ms);
            if (shown)
                writeAutomationReport(folder, *shown, QString::fromStdString(step["report"].get<std::string>()));
        }
        if (!done) {
            writeFileAtomically(QDir(folder).filePath(QStringLiteral("steps-failed.json")),
                QByteArray::fromStdString(Json {{"step", index}, {"what", step}}.dump()));
            co_return;
        }
        ++index;
    }
    writeFileAtomically(QDir(folder).filePath(QStringLiteral("steps-done.json")),
        QByteArray::fromStdString(Json {{"steps", index}}.dump()));
}

} // namespace quintrel
