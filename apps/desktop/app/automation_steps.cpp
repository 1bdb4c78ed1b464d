#include "apps/desktop/app/automation_steps.h"

#include "apps/desktop/app/automation_report.h"
#include "apps/desktop/features/video/desktop_video_view.h"
#include "quintrel_core/platform/atomic_write.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/timer_service.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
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
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <optional>
#include <utility>

namespace quintrel {

namespace {

constexpr qint64 kPollMs = 50;
constexpr qint64 kDefaultTimeoutMs = 30'000;
// Widgets just shown are laid out and painted on later turns of the loop.
constexpr qint64 kSettleBeforeReportMs = 300;
// How long a report waits for a screen that keeps rebuilding.
constexpr int kMostUnsettledPolls = 40;
// Looks in a row a screen may spend rebuilding before one is taken as it is.
constexpr int kMostUnsettledLooks = 4;

// A rebuild's new widgets show on a later turn of the loop (a layout shows what it is given
// from the queue): a look in between misses them, or finds absent one about to appear. A look is
// settled when no widget waits to show or to be placed that was not already waiting at the look
// before (one waiting that long never shows). Delivering the queue here instead would run a modal
// dialog's loop under the steps.
class ScreenSettling {
public:
    bool settled()
    {
        QSet<const QWidget *> waiting;
        for (const QWidget *widget : QApplication::allWidgets()) {
            if (widget->isWindow())
                continue;
            const QWidget *parent = widget->parentWidget();
            if (!parent || !parent->isVisible())
                continue;
            // Hidden until its layout shows it, or shown but not yet given room by its layout
            // (a row added on a loaded machine a moment before the look).
            const bool toShow = widget->isHidden() && !widget->testAttribute(Qt::WA_WState_ExplicitShowHide);
            const bool toPlace = widget->isVisible() && widget->size().isEmpty() && !parent->size().isEmpty();
            if (toShow || toPlace)
                waiting.insert(widget);
        }
        const bool settled = m_waiting.contains(waiting) || m_unsettled >= kMostUnsettledLooks;
        m_unsettled = settled ? 0 : m_unsettled + 1;
        m_waiting = std::move(waiting);
        return settled;
    }

private:
    QSet<const QWidget *> m_waiting;
    int m_unsettled = 0;
};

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

// Dialogs and menus are windows of their own: every widget of the program is looked at. A name
// ending in "*" matches every name that begins with the rest ("*" alone, any name); with pattern
// the name is an anchored regular expression. A "where" filter ({"property": ..., "equals": ...})
// picks one of several widgets of a name.
QWidget *visibleNamed(const QString &name, bool pattern = false, const Json *where = nullptr)
{
    const QRegularExpression expression(
        pattern ? QRegularExpression::anchoredPattern(name) : QString(), QRegularExpression::UseUnicodePropertiesOption);
    const bool prefix = !pattern && name.endsWith(u'*');
    const QString stem = prefix ? name.chopped(1) : name;
    const Json *property = where ? jsonField(*where, "property") : nullptr;
    const Json *equals = where ? jsonField(*where, "equals") : nullptr;
    for (QWidget *widget : QApplication::allWidgets()) {
        const QString objectName = widget->objectName();
        const bool named = pattern ? expression.match(objectName).hasMatch()
                                   : (prefix ? objectName.startsWith(stem) : objectName == name);
        if (!named || !widget->isVisible())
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

// A point of the widget given as fractions of its size; none without a pair of numbers.
std::optional<QPointF> pointIn(const QWidget &widget, const Json *fractions)
{
    if (!fractions || !fractions->is_array() || fractions->size() != 2 || !(*fractions)[0].is_number() || !(*fractions)[1].is_number())
        return std::nullopt;
    return QPointF((*fractions)[0].get<double>() * widget.width(), (*fractions)[1].get<double>() * widget.height());
}

// Where the pointer lands over that point: the deepest widget there that takes the mouse, as the
// window system would deliver it (widgets transparent to the mouse are passed through).
// As a user would, scrolls each area that holds the widget until the point is in view; the
// pointer then lands on whatever the window shows there.
void scrollIntoView(QWidget &widget, QPointF local)
{
    for (QWidget *parent = widget.parentWidget(); parent; parent = parent->parentWidget()) {
        auto *area = qobject_cast<QScrollArea *>(parent);
        if (!area || !area->widget() || !area->widget()->isAncestorOf(&widget))
            continue;
        const QPoint inContents = widget.mapTo(area->widget(), local.toPoint());
        area->ensureVisible(inContents.x(), inContents.y());
    }
}

std::pair<QWidget *, QPointF> pointerTarget(QWidget &widget, QPointF local)
{
    scrollIntoView(widget, local);
    QWidget *window = widget.window();
    const QPoint inWindow = widget.mapTo(window, local.toPoint());
    QWidget *under = window->childAt(inWindow);
    if (!under)
        under = window;
    return {under, QPointF(under->mapFrom(window, inWindow))};
}

void sendMouse(QWidget &widget, QEvent::Type type, QPointF local, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    const auto [target, at] = pointerTarget(widget, local);
    QMouseEvent event(type, at, target->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

Qt::KeyboardModifiers modifiersOf(const Json *text)
{
    Qt::KeyboardModifiers modifiers;
    if (!text || !text->is_string())
        return modifiers;
    for (const QString &part : QString::fromStdString(text->get<std::string>()).split(u'+', Qt::SkipEmptyParts)) {
        if (part == QLatin1String("Ctrl"))
            modifiers |= Qt::ControlModifier;
        else if (part == QLatin1String("Shift"))
            modifiers |= Qt::ShiftModifier;
        else if (part == QLatin1String("Alt"))
            modifiers |= Qt::AltModifier;
        else if (part == QLatin1String("Meta"))
            modifiers |= Qt::MetaModifier;
    }
    return modifiers;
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
    const Json *patternField = jsonField(step, "pattern");
    const bool pattern = patternField && patternField->is_boolean() && patternField->get<bool>();
    const Json *where = jsonField(step, "where");
    const auto find = [pattern, where](const QString &name) { return visibleNamed(name, pattern, where); };
    // A drag onto another widget; a drag between two points of one widget follows below.
    if (const Json *name = jsonField(step, "drag"); name && jsonField(step, "onto")) {
        QWidget *from = find(textOf(*name));
        QWidget *to = visibleNamed(textOf(*jsonField(step, "onto")), false, jsonField(step, "ontoWhere"));
        if (!from || !to || from == to)
            return false;
        drag(*from, *to);
        return true;
    }
    if (const Json *name = jsonField(step, "click")) {
        QWidget *widget = find(textOf(*name));
        if (!widget || !widget->isEnabled())
            return false;
        if (const auto at = pointIn(*widget, jsonField(step, "at"))) {
            sendMouse(*widget, QEvent::MouseButtonPress, *at, Qt::LeftButton, Qt::LeftButton);
            sendMouse(*widget, QEvent::MouseButtonRelease, *at, Qt::LeftButton, Qt::NoButton);
            return true;
        }
        if (jsonBool(step, "posted") == true) {
            // From the event loop, so that a dialog the click opens runs its own loop while the
            // steps go on inside it.
            QTimer::singleShot(0, widget, [target = QPointer<QWidget>(widget)] {
                if (target)
                    click(*target);
            });
            return true;
        }
        click(*widget);
        return true;
    }
    if (const Json *name = jsonField(step, "drag")) {
        QWidget *widget = visibleNamed(textOf(*name));
        const auto from = widget ? pointIn(*widget, jsonField(step, "from")) : std::nullopt;
        const auto to = widget ? pointIn(*widget, jsonField(step, "to")) : std::nullopt;
        if (!widget || !widget->isEnabled() || !from || !to)
            return false;
        // Events go to the widget under the press, as a grabbed pointer's do.
        const auto [target, start] = pointerTarget(*widget, *from);
        const QPointF shift = *to - *from;
        constexpr int kMoves = 8;
        const auto send = [&, target = target, start = start](QEvent::Type type, double part, Qt::MouseButton button, Qt::MouseButtons buttons) {
            const QPointF at = start + shift * part;
            QMouseEvent event(type, at, target->mapToGlobal(at), button, buttons, Qt::NoModifier);
            QApplication::sendEvent(target, &event);
        };
        send(QEvent::MouseButtonPress, 0, Qt::LeftButton, Qt::LeftButton);
        for (int i = 1; i <= kMoves; ++i)
            send(QEvent::MouseMove, double(i) / kMoves, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, 1, Qt::LeftButton, Qt::NoButton);
        return true;
    }
    if (const Json *name = jsonField(step, "wheel")) {
        QWidget *widget = visibleNamed(textOf(*name));
        const auto at = widget ? pointIn(*widget, jsonField(step, "at")) : std::nullopt;
        const Json *delta = jsonField(step, "delta");
        if (!widget || !at || !delta || !delta->is_number_integer())
            return false;
        const auto [target, local] = pointerTarget(*widget, *at);
        QWheelEvent event(local, target->mapToGlobal(local), QPoint(), QPoint(0, delta->get<int>()), Qt::NoButton,
                          modifiersOf(jsonField(step, "modifiers")), Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
        return true;
    }
    if (const Json *name = jsonField(step, "contextMenu")) {
        auto *view = qobject_cast<QAbstractItemView *>(find(textOf(*name)));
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
    if (const Json *name = jsonField(step, "waitVisible")) {
        const Json *absent = jsonField(step, "absent");
        const bool gone = absent && absent->is_boolean() && absent->get<bool>();
        return (find(textOf(*name)) != nullptr) != gone;
    }
    if (const Json *name = jsonField(step, "waitFor")) {
        QWidget *widget = find(textOf(*name));
        if (const Json *enabled = jsonField(step, "enabled"); widget && enabled && enabled->is_boolean())
            return widget->isEnabled() == enabled->get<bool>();
        const Json *property = jsonField(step, "property");
        if (!widget || !property)
            return widget != nullptr;
        const QString text = propertyText(widget->property(textOf(*property).toUtf8().constData()));
        if (const Json *matches = jsonField(step, "matches"))
            return QRegularExpression(textOf(*matches)).match(text).hasMatch();
        const Json *equals = jsonField(step, "equals");
        return text == (equals ? textOf(*equals) : QString());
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

QCoro::Task<> runAutomationSteps(QString folder, QPointer<QWidget> window, TimerService &timers, QString stepsFile)
{
    QFile file(QDir(folder).filePath(stepsFile));
    if (folder.isEmpty() || !file.open(QIODevice::ReadOnly))
        co_return;
    const std::optional<Json> parsed = tryParseJson(file.readAll());
    const Json steps = parsed && parsed->is_array() ? *parsed : Json::array();
    auto &log = AppLog::of("desktop.automation");
    int done = 0;
    Json failed;
    ScreenSettling screen;
    for (const Json &step : steps) {
        if (!window)
            co_return;
        bool ok = true;
        if (const Json *ms = jsonField(step, "wait"); ms && ms->is_number_integer()) {
            co_await timers.delay(ms->get<qint64>());
        } else if (const Json *keys = jsonField(step, "key"); keys || jsonField(step, "type") || jsonField(step, "typeFile")) {
            co_await timers.delay(kPollMs);
            // Text that another program hands over while this one runs, such as a code it shows.
            QString typed = jsonField(step, "type") ? textOf(*jsonField(step, "type")) : QString();
            bool handedOver = true;
            if (const Json *source = jsonField(step, "typeFile"); source && !keys) {
                const Json *limit = jsonField(step, "timeoutMs");
                const qint64 timeoutMs = limit && limit->is_number_integer() ? limit->get<qint64>() : kDefaultTimeoutMs;
                QFile handed(QDir(folder).filePath(textOf(*source)));
                for (qint64 waited = 0; window && !handed.exists() && waited < timeoutMs; waited += kPollMs)
                    co_await timers.delay(kPollMs);
                handedOver = handed.open(QIODevice::ReadOnly);
                typed = handedOver ? QString::fromUtf8(handed.readLine()).trimmed() : QString();
            }
            QPointer<QWidget> target;
            if (const Json *name = jsonField(step, keys ? "to" : "into")) {
                // The target may be shown again by a rebuild: wait for it as other steps do.
                const Json *limit = jsonField(step, "timeoutMs");
                const qint64 timeoutMs = limit && limit->is_number_integer() ? limit->get<qint64>() : kDefaultTimeoutMs;
                for (qint64 waited = 0; window; waited += kPollMs) {
                    target = screen.settled() ? visibleNamed(textOf(*name)) : nullptr;
                    ok = target && target->isEnabled();
                    if (ok || waited >= timeoutMs)
                        break;
                    co_await timers.delay(kPollMs);
                }
            }
            ok = ok && handedOver;
            if (ok && keys) {
                const QKeySequence sequence(textOf(*keys));
                const Json *times = jsonField(step, "times");
                const int count = times && times->is_number_integer() ? times->get<int>() : 1;
                for (int i = 0; i < count && !sequence.isEmpty(); ++i) {
                    sendKey(target, sequence[0]);
                    co_await timers.delay(kPollMs);
                }
            } else if (ok) {
                for (const QChar c : typed)
                    sendKey(target, QKeyCombination(Qt::Key_unknown), QString(c));
            }
        } else if (const Json *handed = jsonField(step, "waitFile")) {
            // Until another program's part of a run is done, as the file it is given tells.
            const Json *limit = jsonField(step, "timeoutMs");
            const qint64 timeoutMs = limit && limit->is_number_integer() ? limit->get<qint64>() : kDefaultTimeoutMs;
            const QString path = QDir(folder).filePath(textOf(*handed));
            for (qint64 waited = 0; window && !QFile::exists(path) && waited < timeoutMs; waited += kPollMs)
                co_await timers.delay(kPollMs);
            ok = QFile::exists(path);
        } else if (const Json *name = jsonField(step, "waitPictures")) {
            // At least `count` shown video views of that name, each with a picture drawn since
            // this step began: the player's own frame, not a guess at how long one takes.
            const Json *limit = jsonField(step, "timeoutMs");
            const qint64 timeoutMs = limit && limit->is_number_integer() ? limit->get<qint64>() : kDefaultTimeoutMs;
            const Json *wanted = jsonField(step, "count");
            const qsizetype count = wanted && wanted->is_number_integer() ? wanted->get<qsizetype>() : 1;
            const auto views = [&] {
                QList<DesktopVideoView *> found;
                for (QWidget *widget : QApplication::allWidgets()) {
                    auto *view = dynamic_cast<DesktopVideoView *>(widget);
                    if (view && view->isVisible() && view->objectName() == textOf(*name))
                        found.append(view);
                }
                return found;
            };
            QHash<const DesktopVideoView *, quint64> before;
            for (const DesktopVideoView *view : views())
                before.insert(view, view->picturesShown());
            ok = false;
            for (qint64 waited = 0; waited <= timeoutMs && window; waited += kPollMs) {
                const QList<DesktopVideoView *> shown = views();
                ok = shown.size() >= count;
                for (const DesktopVideoView *view : shown)
                    ok = ok && view->picturesShown() > before.value(view, 0);
                if (ok)
                    break;
                co_await timers.delay(kPollMs);
            }
        } else if (const Json *size = jsonField(step, "resize"); size && size->is_array() && size->size() == 2) {
            // The window's size as a user would drag it; the layout settles before the next step.
            window->resize((*size)[0].get<int>(), (*size)[1].get<int>());
            co_await timers.delay(kSettleBeforeReportMs);
        } else if (const Json *report = jsonField(step, "report")) {
            co_await timers.delay(kSettleBeforeReportMs);
            // Settled twice running: what showed at the last look has been painted since.
            bool before = false;
            for (int poll = 0; window && poll < kMostUnsettledPolls; ++poll) {
                const bool now = screen.settled();
                if (now && before)
                    break;
                before = now;
                co_await timers.delay(kPollMs);
            }
            // A dialog is a window of its own: its report tells what fits in it alone.
            QWidget *reported = window;
            if (const Json *named = jsonField(step, "window")) {
                QWidget *shown = visibleNamed(textOf(*named));
                reported = shown && shown->isWindow() ? shown : nullptr;
                ok = reported != nullptr;
            }
            if (reported)
                writeAutomationReport(folder, *reported, textOf(*report));
        } else {
            const Json *limit = jsonField(step, "timeoutMs");
            const qint64 timeoutMs = limit && limit->is_number_integer() ? limit->get<qint64>() : kDefaultTimeoutMs;
            ok = false;
            for (qint64 waited = 0; waited <= timeoutMs && window; waited += kPollMs) {
                ok = screen.settled() && tryStep(step, folder);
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
    writeFileAtomically(QDir(folder).filePath(QFileInfo(stepsFile).completeBaseName() + QStringLiteral("-done.json")),
        QByteArray::fromStdString(Json {{"done", done}, {"failed", failed}}.dump()));
}

} // namespace quintrel
