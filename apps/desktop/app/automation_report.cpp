/*
 * Measures which shown labels, buttons and grid column titles need more room than they have, and
 * writes a window's state as a JSON file beside a PNG. clippedTextsIn walks the visible widgets
 * below a root and passes labels and buttons to a measuring helper, which returns nothing when the
 * text fits or is not to be judged. writeAutomationReport first delivers queued layout and paint
 * work, then gathers names, boxes, texts, clipped texts and focus, takes the picture and writes
 * the JSON last. Nothing is kept between calls.
 */
#include "apps/desktop/app/automation_report.h"

#include "apps/desktop/widgets/desktop_data_grid.h"
#include "apps/desktop/widgets/desktop_elided_label.h"
#include "quintrel_core/platform/atomic_write.h"
#include "quintrel_core/platform/json.h"

#include <algorithm>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QtMath>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QFontMetrics>
#include <QtGui/QPixmap>
#include <QtGui/QTextDocument>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidget>

#include <optional>

namespace quintrel {

// Empty when the variable is unset, which writeAutomationReport takes as nothing to write.
QString automationReportFolder() { return qEnvironmentVariable("QUINTREL_AUTOMATION_DIR"); }

namespace {

// A pixel of rounding either way is no clipping.
constexpr int kFitSlack = 1;

std::optional<ClippedText> clippedLabel(const QLabel &label)
{
    const QString text = label.text();
    if (text.isEmpty() || qobject_cast<const DesktopElidedLabel *>(&label))
        return std::nullopt;
    QRect box = label.contentsRect();
    const int margin = label.margin();
    // The margin lies inside the contents rectangle: contents 100 wide with a margin of 4 leave 92
    // for text.
    box.adjust(margin, margin, -margin, -margin);
    // A negative indent, QLabel's default, means none was set, so only a positive one takes width
    // away.
    if (label.indent() > 0)
        box.adjust(label.indent(), 0, 0, 0);
    QSize needed;
    // Under AutoText, mightBeRichText picks the branch, because markup measured as plain text
    // would count its tags as letters.
    const bool rich = label.textFormat() == Qt::RichText
        || (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    if (rich) {
        QTextDocument document;
        document.setDefaultFont(label.font());
        // A QTextDocument has a margin of its own by default, which would inflate the needed size.
        document.setDocumentMargin(0);
        document.setHtml(text);
        document.setTextWidth(label.wordWrap() ? box.width() : -1);
        // With a wrap width set, the document's size is at least that wide, so idealWidth is what
        // shows a word too long to break.
        needed = QSize(qCeil(label.wordWrap() ? document.idealWidth() : document.size().width()),
            qCeil(document.size().height()));
    } else {
        const int flags = int(label.alignment()) | (label.wordWrap() ? Qt::TextWordWrap : 0);
        const QRect room(0, 0, label.wordWrap() ? box.width() : 1 << 20, 1 << 20);
        needed = label.fontMetrics().boundingRect(room, flags, text).size();
    }
    if (needed.width() <= box.width() + kFitSlack && needed.height() <= box.height() + kFitSlack)
        return std::nullopt;
    return ClippedText {label.objectName(), text, needed, box.size()};
}

std::optional<ClippedText> clippedButton(const QAbstractButton &button)
{
    QString text = button.text();
    if (text.isEmpty())
        return std::nullopt;
    // A button that paints itself draws its own layout; its text only names it.
    if (!qobject_cast<const QPushButton *>(&button) && !qobject_cast<const QToolButton *>(&button)
        && !qobject_cast<const QCheckBox *>(&button) && !qobject_cast<const QRadioButton *>(&button))
        return std::nullopt;
    // An icon-only tool button never draws its text, so there is nothing to clip.
    if (const auto *tool = qobject_cast<const QToolButton *>(&button); tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
        return std::nullopt;
    // Drops mnemonic marks but keeps one ampersand of an escaped pair: "Save && &Close" is
    // measured as "Save & Close".
    text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    const QFontMetrics metrics = button.fontMetrics();
    // A button draws each line of its text on a line of its own.
    const QStringList lines = text.split(u'\n');
    int content = 0;
    for (const QString &line : lines)
        content = std::max(content, metrics.horizontalAdvance(line));
    if (!button.icon().isNull())
        content += button.iconSize().width() + 4;
    // What the style draws around the contents of a push button or a tool button.
    const int frame = qobject_cast<const QPushButton *>(&button) || qobject_cast<const QToolButton *>(&button)
        ? 2 * button.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &button)
        : 0;
    // The first line takes the font's height and each further one the line spacing: with 16 and
    // 18, three lines need 16 + 2 * 18 = 52. The frame is added to the width only.
    const QSize needed(content + frame, metrics.height() + int(lines.size() - 1) * metrics.lineSpacing());
    if (needed.width() <= button.width() + kFitSlack && needed.height() <= button.height() + kFitSlack)
        return std::nullopt;
    return ClippedText {button.objectName(), button.text(), needed, button.size()};
}

} // namespace

// The root itself is not measured. findChildren follows ownership to any depth, so a visible
// dialog parented below the root is included too.
QList<ClippedText> clippedTextsIn(const QWidget &root)
{
    QList<ClippedText> clipped;
    for (const QWidget *widget : root.findChildren<QWidget *>()) {
        if (!widget->isVisible())
            continue;
        std::optional<ClippedText> found;
        if (const auto *label = qobject_cast<const QLabel *>(widget))
            found = clippedLabel(*label);
        else if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
            found = clippedButton(*button);
        else if (const auto *header = qobject_cast<const DesktopGridHeaderCell *>(widget);
                 header && header->wholeWidth() > header->width() + kFitSlack)
            // A table's column title, which the column would cut with an ellipsis.
            found = ClippedText {
                header->objectName(), header->label(), QSize(header->wholeWidth(), header->sizeHint().height()), header->size()};
        if (found)
            clipped.append(*found);
    }
    return clipped;
}

void writeAutomationReport(const QString &folder, QWidget &window, const QString &name)
{
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return;
    // Read before the queued work and the grab, so the time they take does not shift the stamp.
    const qint64 shownAtMs = QDateTime::currentMSecsSinceEpoch();
    // The report and its picture show what the program has already asked for: layouts and
    // repaints still queued (behind other work on a busy machine) land first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Comes after the layouts, since moving or resizing widgets can queue new repaints.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    Json names = Json::array();
    Json geometry = Json::object();
    // Every box of a name, in the order of the widgets: several widgets can share one name.
    Json geometries = Json::object();
    Json texts = Json::object();
    for (const QWidget *widget : window.findChildren<QWidget *>()) {
        if (!widget->objectName().isEmpty() && widget->isVisible()) {
            // One entry per widget, so a shared name is repeated here.
            names.push_back(widget->objectName());
            const std::string key = widget->objectName().toStdString();
            const QPoint at = widget->mapTo(&window, QPoint(0, 0));
            const Json box = Json::array({at.x(), at.y(), widget->width(), widget->height()});
            geometries[key].push_back(box);
            // Only the first widget of a name sets its geometry and text. Two visible widgets
            // named "row" at y 0 and 40 give geometry the box at 0 and geometries both.
            if (!geometry.contains(key)) {
                geometry[key] = box;
                if (const auto *label = qobject_cast<const QLabel *>(widget))
                    texts[key] = label->text();
                else if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
                    texts[key] = button->text();
                else if (!widget->accessibleName().isEmpty())
                    texts[key] = widget->accessibleName(); // an element a view draws itself, e.g. a grid cell
            }
        }
    }
    Json clipped = Json::array();
    // Unnamed widgets can appear here with an empty objectName, although the lists above skip
    // them.
    for (const ClippedText &text : clippedTextsIn(window))
        clipped.push_back({{"objectName", text.objectName}, {"text", text.text},
            {"needed", Json::array({text.needed.width(), text.needed.height()})},
            {"box", Json::array({text.box.width(), text.box.height()})}});
    // Where the keyboard is: the widget, its box and how much of it the window shows.
    Json focus = nullptr;
    // isAncestorOf holds only within one window, so focus in a separate dialog leaves this null.
    if (QWidget *focused = QApplication::focusWidget(); focused && (focused == &window || window.isAncestorOf(focused))) {
        const QPoint at = focused->mapTo(&window, QPoint(0, 0));
        // Parts cut off by a parent do not count: a field 30 high with 12 scrolled out of view
        // gives a shown height of 18.
        const QRect shown = focused->visibleRegion().boundingRect();
        focus = {{"objectName", focused->objectName()}, {"class", focused->metaObject()->className()},
            {"box", Json::array({at.x(), at.y(), focused->width(), focused->height()})},
            {"shown", Json::array({shown.width(), shown.height()})}};
    }
    // Its x and y are the outer corner, title bar included, while the width and height reported
    // with them are the window's contents alone.
    const QRect frame = window.frameGeometry();
    Json report {{"shownAtUtcMs", shownAtMs}, {"objectNames", names}, {"geometry", geometry}, {"geometries", geometries},
        {"texts", texts},
        {"clipped", clipped},
        {"focus", focus},
        {"window",
            {{"title", window.windowTitle()}, {"x", frame.x()}, {"y", frame.y()}, {"width", window.width()},
                {"height", window.height()}, {"minimumWidth", window.minimumWidth()},
                {"minimumHeight", window.minimumHeight()}, {"hasIcon", !window.windowIcon().isNull()}}}};
    QScreen *screen = window.screen();
    // A screen grab reads the pixels on display, so another window lying on top can appear in it.
    // Without a screen, the widget renders itself instead.
    const QPixmap shot = screen ? screen->grabWindow(window.winId()) : window.grab();
    shot.save(QDir(folder).filePath(name + QStringLiteral(".png")));
    // The report last: its presence says the picture is there too.
    writeFileAtomically(
        QDir(folder).filePath(name + QStringLiteral(".json")), QByteArray::fromStdString(report.dump()));
}

} // namespace quintrel
