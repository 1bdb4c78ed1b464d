#include "apps/desktop/app/automation_steps.h"

#include "apps/desktop/app/automation_report.h"
#include "quintrel_core/platform/atomic_write.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/timer_service.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeySequence>
#include <QtGui/QMouseEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

namespace quintrel {

namespace {

constexpr qint64 kPollMs = 50;
constexpr qint64 kDefaultTimeoutMs = 30'000;
// Widgets just shown are laid out and painted on later turns of the loop.
constexpr qint64 kSettleBeforeReportMs = 300;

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

// Dialogs and menus are windows of their own: every widget of the program is looked at. A
// "where" filter ({"property": ..., "equals": ...}) picks one of several widgets of a name; the
// name "*" then takes any widget that carries the property.
QWidget *visibleNamed(const QString &name, const Json *where = nullptr)
{
    const Json *property = where ? jsonField(*where, "property") : nullptr;
    const Json *equals = where ? jsonField(*where, "equals") : nullptr;
    for (QWidget *widget : QApplication::allWidgets()) {
        if ((name != u'*' && widget->objectName() != name) || !widget->isVisible())
            continue;
        if (property) {
            const QVariant value = widget->property(textOf(*property).toUtf8().constData());
            if (!value.isValid() || (equals && propertyText(value) != textOf(*equals)))
                continue;
        }
        return widget;
    }
    return nullptr;
}

// A left-button drag from one widget's centre to another's. The move that starts a drag runs
// the drag's own loop until the release, so the later move and the release are sent from timers.
void drag(QWidget &from, QWidget &to)
{
    const QPointF start = QRectF(from.rect()).center();
    const QPointF startGlobal = from.mapToGlobal(start);
    const QPointF endGlobal = to.mapToGlobal(QRectF(to.rect()).center());
    QPointer<QWidget> target = &to;
    const auto sendToTarget = [target, endGlobal](QEvent::Type type, Qt::MouseButtons buttons) {
        if (!target)
            return;
        QWidget *window = target->window();
        const QPointF local = window->mapFromGlobal(endGlobal);
        QMouseEvent event(type, local, endGlobal, Qt::LeftButton, buttons, Qt::NoModifier);
        if (QWindow *handle = window->windowHandle())
            QApplication::sendEvent(handle, &event);
    };
    QTimer::singleShot(150, qApp, [sendToTarget] { sendToTarget(QEvent::MouseMove, Qt::LeftButton); });
    QTimer::singleShot(300, qApp, [sendToTarget] { sendToTarget(QEvent::MouseMove, Qt::LeftButton); });
    QTimer::singleShot(450, qApp, [sendToTarget] { sendToTarget(QEvent::MouseButtonRelease, Qt::NoButton); });
    QMouseEvent press(QEvent::MouseButtonPress, start, startGlobal, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&from, &press);
    const QPointF step = start + QPointF(QApplication::startDragDistance() + 8, 0);
    QMouseEvent move(QEvent::MouseMove, step, from.mapToGlobal(step), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&from, &move);
}

void click(QWidget &widget)
{
    if (auto *button = qobject_cast<QAbstractButton *>(&widget)) {
        button->click();
        return;
    }
    const QPointF local = QRectF(widget.rect()).center();
    const QPointF global = widget.mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &release);
}

// Keys go to the named widget, else to the focused one: without a window manager the window
// may not have the focus.
void sendKey(QWidget *target, QKeyCombination combination, const QString &text = {})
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

// One attempt at a waiting step: true once it is done.
bool tryStep(const Json &step, const QString &folder)
{
    const Json *where = jsonField(step, "where");
    if (const Json *name = jsonField(step, "drag")) {
        QWidget *from = visibleNamed(textOf(*name), where);
        const Json *onto = jsonField(step, "onto");
        QWidget *to = onto ? visibleNamed(textOf(*onto), jsonField(step, "ontoWhere")) : nullptr;
        if (!from || !to || from == to)
            return false;
        drag(*from, *to);
        return true;
    }
    if (const Json *name = jsonField(step, "click")) {
        QWidget *widget = visibleNamed(textOf(*name), where);
        if (!widget || !widget->isEnabled())
            return false;
        click(*widget);
        return true;
    }
    if (const Json *name = jsonField(step, "contextMenu")) {
        auto *view = qobject_cast<QAbstractItemView *>(visibleNamed(textOf(*name)));
        const Json *row = jsonField(step, "row");
        const int index = row && row->is_number_integer() ? row->get<int>() : 0;
        if (!view || !view->model() || index >= view->model()->rowCount())
            return false;
        const QPoint at = view->visualRect(view->model()->index(index, 0)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view->viewport(), &event);
        return true;
    }
    if (const Json *name = jsonField(step, "trigger")) {
        for (QWidget *widget : QApplication::allWidgets()) {
            auto *menu = qobject_cast<QMenu *>(widget);
            if (!menu || !menu->isVisible())
                continue;
            for (QAction *action : menu->actions()) {
                if (action->objectName() == textOf(*name) && action->isEnabled()) {
                    menu->close();
                    action->trigger();
                    return true;
                }
            }
        }
        return false;
    }
    if (const Json *name = jsonField(step, "waitVisible"))
        return visibleNamed(textOf(*name), where) != nullptr;
    if (const Json *name = jsonField(step, "waitFor")) {
        QWidget *widget = visibleNamed(textOf(*name), where);
        if (const Json *enabled = jsonField(step, "enabled"); widget && enabled && enabled->is_boolean())
            return widget->isEnabled() == enabled->get<bool>();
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
        } else if (const Json *keys = jsonField(step, "key"); keys || jsonField(step, "type")) {
            co_await timers.delay(kPollMs);
            QPointer<QWidget> target;
            if (const Json *name = jsonField(step, keys ? "to" : "into")) {
                target = visibleNamed(textOf(*name));
                ok = target && target->isEnabled();
            }
            if (ok && keys) {
                const QKeySequence sequence(textOf(*keys));
                const Json *times = jsonField(step, "times");
                const int count = times && times->is_number_integer() ? times->get<int>() : 1;
                for (int i = 0; i < count && !sequence.isEmpty(); ++i) {
                    sendKey(target, sequence[0]);
                    co_await timers.delay(kPollMs);
                }
            } else if (ok) {
                for (const QChar c : textOf(*jsonField(step, "type")))
                    sendKey(target, QKeyCombination(Qt::Key_unknown), QString(c));
            }
        } else if (const Json *report = jsonField(step, "report")) {
            co_await timers.delay(kSettleBeforeReportMs);
            if (window)
                writeAutomationReport(folder, *window, textOf(*report));
        } else {
            const Json *limit = jsonField(step, "timeoutMs");
            const qint64 timeoutMs = limit && limit->is_number_integer() ? limit->get<qint64>() : kDefaultTimeoutMs;
            ok = false;
            for (qint64 waited = 0; waited <= timeoutMs && window; waited += kPollMs) {
                ok = tryStep(step, folder);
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
