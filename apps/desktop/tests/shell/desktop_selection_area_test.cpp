#include "apps/desktop/shell/desktop_selection_area.h"

#include "apps/desktop/tests/support/selection_drags.h"
#include "apps/desktop/widgets/desktop_select_or_open.h"
#include "quintrel_core/tests/support/logging_test_scope.h"

#include <QtGui/QClipboard>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <array>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// A row that acts on the release of a click, as several rows of the program do.
class ReleaseRow final : public QWidget {
public:
    explicit ReleaseRow(QWidget *parent) : QWidget(parent)
    {
        auto *column = new QVBoxLayout(this);
        label = new QLabel(QStringLiteral("Open the session"), this);
        column->addWidget(label);
    }
    QLabel *label;
    int clicks = 0;

protected:
    void mouseReleaseEvent(QMouseEvent *) override { ++clicks; }
};

void mouse(QWidget *target, QEvent::Type type, QPoint at, Qt::MouseButtons held)
{
    const QPointF global = target->mapToGlobal(QPointF(at));
    QMouseEvent event(type, QPointF(at), global, global, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
        held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

void drag(QLabel *label)
{
    const int y = label->height() / 2;
    mouse(label, QEvent::MouseButtonPress, {1, y}, Qt::LeftButton);
    mouse(label, QEvent::MouseMove, {label->width() / 2, y}, Qt::LeftButton);
    mouse(label, QEvent::MouseMove, {label->width() - 1, y}, Qt::LeftButton);
    mouse(label, QEvent::MouseButtonRelease, {label->width() - 1, y}, Qt::NoButton);
}

void click(QLabel *label)
{
    const QPoint at(2, label->height() / 2);
    mouse(label, QEvent::MouseButtonPress, at, Qt::LeftButton);
    mouse(label, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

TEST(DesktopSelectionArea, ADragOverFreeTextSelectsItWhileClicksStillReachWhatActsOnThem)
{
    QWidget area;
    auto *column = new QVBoxLayout(&area);
    auto *text = new QLabel(QStringLiteral("Lap 7 was the fastest of the day"), &area);
    auto *row = new ReleaseRow(&area);
    auto *quiet = new QWidget(&area);
    quiet->setProperty(DesktopSelectionArea::kOptOutProperty, true);
    auto *kept = new QLabel(QStringLiteral("Not for selecting"), quiet);
    (new QVBoxLayout(quiet))->addWidget(kept);
    column->addWidget(text);
    column->addWidget(row);
    column->addWidget(quiet);
    testing::EnglishLocalization localization;
    DesktopSelectionArea::install(&area, localization);
    area.resize(400, 200);
    area.show();
    QCoreApplication::processEvents();

    click(text);
    EXPECT_FALSE(text->hasSelectedText());
    drag(text);
    EXPECT_TRUE(text->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    EXPECT_TRUE(text->hasSelectedText());

    // A click on the row's text is still the row's.
    click(row->label);
    EXPECT_EQ(row->clicks, 1);
    EXPECT_FALSE(row->label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));

    drag(kept);
    EXPECT_FALSE(kept->hasSelectedText());
    EXPECT_FALSE(kept->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
}

// The press lands on `from`, which then gets every move and the release, as the pointer's grab
// gives them; `over` and `at` say where the pointer is.
void mouseFrom(QLabel *from, QEvent::Type type, QLabel *over, QPoint at, Qt::MouseButtons held)
{
    const QPointF global = over->mapToGlobal(QPointF(at));
    QMouseEvent event(type, from->mapFromGlobal(global), global, global,
        type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(from, &event);
}

struct AcrossCase {
    Qt::LayoutDirection direction;
    const char *name;
    // The texts in reading order: the first, the opted-out caption, the second, the third, the line beneath.
    const char *texts[5];
};

class DesktopSelectionAreaAcross : public ::testing::TestWithParam<AcrossCase> {};

// A line of three texts, a caption that opts out among them, and a line beneath: a drag from
// the first text into the last selects across them in reading order, whichever way it runs.
TEST_P(DesktopSelectionAreaAcross, ADragFromOneTextIntoAnotherSelectsEveryTextBetweenAndCopiesThemJoined)
{
    QWidget area;
    area.setLayoutDirection(GetParam().direction);
    auto *column = new QVBoxLayout(&area);
    auto *line = new QHBoxLayout;
    const auto &texts = GetParam().texts;
    auto *first = new QLabel(QString::fromUtf8(texts[0]), &area);
    auto *quiet = new QLabel(QString::fromUtf8(texts[1]), &area);
    quiet->setProperty(DesktopSelectionArea::kOptOutProperty, true);
    auto *second = new QLabel(QString::fromUtf8(texts[2]), &area);
    auto *third = new QLabel(QString::fromUtf8(texts[3]), &area);
    for (QLabel *label : {first, quiet, second, third})
        line->addWidget(label);
    line->addStretch(1);
    column->addLayout(line);
    auto *below = new QLabel(QString::fromUtf8(texts[4]), &area);
    column->addWidget(below);
    column->addStretch(1);
    testing::EnglishLocalization localization;
    DesktopSelectionArea::install(&area, localization);
    area.resize(600, 200);
    area.show();
    QCoreApplication::processEvents();
    const bool rightToLeft = GetParam().direction == Qt::RightToLeft;
    ASSERT_EQ(first->x() > third->x(), rightToLeft);

    // From the first text's start to the middle of the third.
    const int y = first->height() / 2;
    const QPoint start(rightToLeft ? first->width() - 1 : 1, y);
    mouseFrom(first, QEvent::MouseButtonPress, first, start, Qt::LeftButton);
    mouseFrom(first, QEvent::MouseMove, first, {first->width() / 2, y}, Qt::LeftButton);
    mouseFrom(first, QEvent::MouseMove, second, {second->width() / 2, y}, Qt::LeftButton);
    mouseFrom(first, QEvent::MouseMove, third, {third->width() / 2, y}, Qt::LeftButton);
    mouseFrom(first, QEvent::MouseButtonRelease, third, {third->width() / 2, y}, Qt::NoButton);
    EXPECT_EQ(first->selectedText(), first->text());
    EXPECT_FALSE(quiet->hasSelectedText());
    EXPECT_EQ(second->selectedText(), second->text());
    const QString part = third->selectedText();
    EXPECT_FALSE(part.isEmpty());
    EXPECT_TRUE(third->text().startsWith(part) && part != third->text()) << part.toStdString();
    EXPECT_FALSE(below->hasSelectedText());

    QGuiApplication::clipboard()->clear();
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("c"));
    QApplication::sendEvent(first, &copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), first->text() + u'\n' + second->text() + u'\n' + part);

    // Back over the second text, the third lets go; on down into the line beneath, all of
    // the line is taken and the text beneath up to the pointer.
    mouseFrom(first, QEvent::MouseButtonPress, first, start, Qt::LeftButton);
    mouseFrom(first, QEvent::MouseMove, second, {second->width() / 2, y}, Qt::LeftButton);
    EXPECT_FALSE(third->hasSelectedText());
    // The text beneath is as wide as the area; the pointer stops in the middle of its words.
    const int advance = below->fontMetrics().horizontalAdvance(below->text());
    const QPoint inWords(rightToLeft ? below->contentsRect().right() - advance / 2 : advance / 2, below->height() / 2);
    mouseFrom(first, QEvent::MouseMove, below, inWords, Qt::LeftButton);
    mouseFrom(first, QEvent::MouseButtonRelease, below, inWords, Qt::NoButton);
    EXPECT_EQ(third->selectedText(), third->text());
    EXPECT_TRUE(below->hasSelectedText());
    EXPECT_NE(below->selectedText(), below->text());

    // A plain click starts afresh and gives the texts back their clicks.
    click(second);
    for (QLabel *label : {first, second, third, below}) {
        EXPECT_FALSE(label->hasSelectedText()) << label->text().toStdString();
        EXPECT_FALSE(label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse)) << label->text().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Directions, DesktopSelectionAreaAcross,
    ::testing::Values(AcrossCase {Qt::LeftToRight, "LeftToRight",
                          {"Lap seven", "Switch", "fastest of", "the whole day", "Sector times follow"}},
        AcrossCase {Qt::RightToLeft, "RightToLeft",
            {"اللفة السابعة", "مفتاح", "الأسرع في", "اليوم كله", "أزمنة القطاعات تتبع"}}),
    [](const ::testing::TestParamInfo<AcrossCase> &info) { return std::string(info.param.name); });

// Latin text keeps its own direction in a right-to-left area, plain or rich (the log's entries in
// Arabic): a drag into it ends at the character under the pointer, not at its mirror.
TEST(DesktopSelectionArea, ADragIntoLeftToRightTextInARightToLeftAreaEndsAtThePointer)
{
    const QString plain = QStringLiteral("Sector times follow the lap");
    for (const bool richText : {true, false}) {
        SCOPED_TRACE(richText ? "rich" : "plain");
        QWidget area;
        area.setLayoutDirection(Qt::RightToLeft);
        auto *column = new QVBoxLayout(&area);
        auto *first = new QLabel(QStringLiteral("Lap seven"), &area);
        auto *latin = new QLabel(richText ? QStringLiteral("<span>%1</span>").arg(plain) : plain, &area);
        latin->setTextFormat(richText ? Qt::RichText : Qt::PlainText);
        column->addWidget(first);
        column->addWidget(latin);
        column->addStretch(1);
        testing::EnglishLocalization localization;
        DesktopSelectionArea::install(&area, localization);
        area.resize(600, 200);
        area.show();
        QCoreApplication::processEvents();

        const int advance = latin->fontMetrics().horizontalAdvance(plain);
        // Qt draws the left-to-right text from the label's left edge once it can be selected.
        const QPoint inWords(latin->contentsRect().left() + advance / 2, latin->height() / 2);
        const int y = first->height() / 2;
        mouseFrom(first, QEvent::MouseButtonPress, first, {1, y}, Qt::LeftButton);
        mouseFrom(first, QEvent::MouseMove, first, {first->width() / 2, y}, Qt::LeftButton);
        mouseFrom(first, QEvent::MouseMove, latin, inWords, Qt::LeftButton);
        mouseFrom(first, QEvent::MouseButtonRelease, latin, inWords, Qt::NoButton);
        const QString part = latin->selectedText();
        ASSERT_FALSE(part.isEmpty());
        EXPECT_TRUE(plain.startsWith(part) && part != plain) << part.toStdString();
        const int expected = latin->fontMetrics().horizontalAdvance(part);
        EXPECT_NEAR(expected, advance / 2, latin->fontMetrics().maxWidth()) << part.toStdString();
    }
}

// The diagnostic log keeps an area of its own inside the window's: the outer one leaves its
// texts to it.
TEST(DesktopSelectionArea, AnAreaInsideAnotherKeepsItsTextsToItself)
{
    QWidget outer;
    auto *column = new QVBoxLayout(&outer);
    auto *title = new QLabel(QStringLiteral("Diagnostic log"), &outer);
    auto *inner = new QWidget(&outer);
    auto *entries = new QVBoxLayout(inner);
    auto *entry = new QLabel(QStringLiteral("Lap 7 imported"), inner);
    auto *next = new QLabel(QStringLiteral("Lap 8 imported"), inner);
    entries->addWidget(entry);
    entries->addWidget(next);
    column->addWidget(title);
    column->addWidget(inner);
    testing::EnglishLocalization localization;
    DesktopSelectionArea::install(&outer, localization);
    std::vector<QString> copied;
    DesktopSelectionArea::install(inner, localization, [&](const QString &text) { copied.push_back(text); });
    outer.resize(400, 200);
    outer.show();
    QCoreApplication::processEvents();

    // From the title down into the entries: the outer area stops at its own texts.
    const int y = title->height() / 2;
    mouseFrom(title, QEvent::MouseButtonPress, title, {1, y}, Qt::LeftButton);
    mouseFrom(title, QEvent::MouseMove, title, {title->width() / 2, y}, Qt::LeftButton);
    mouseFrom(title, QEvent::MouseMove, next, {next->width() / 2, next->height() / 2}, Qt::LeftButton);
    mouseFrom(title, QEvent::MouseButtonRelease, next, {next->width() / 2, next->height() / 2}, Qt::NoButton);
    EXPECT_TRUE(title->hasSelectedText());
    EXPECT_FALSE(entry->hasSelectedText());
    EXPECT_FALSE(next->hasSelectedText());

    // Within the inner area a drag spans its entries, and Ctrl+C goes through its own copy.
    const int middle = entry->height() / 2;
    mouseFrom(entry, QEvent::MouseButtonPress, entry, {1, middle}, Qt::LeftButton);
    mouseFrom(entry, QEvent::MouseMove, entry, {entry->width() / 2, middle}, Qt::LeftButton);
    mouseFrom(entry, QEvent::MouseMove, next, {1, next->height() / 2}, Qt::LeftButton);
    mouseFrom(entry, QEvent::MouseMove, next, {next->width() - 1, next->height() / 2}, Qt::LeftButton);
    mouseFrom(entry, QEvent::MouseButtonRelease, next, {next->width() - 1, next->height() / 2}, Qt::NoButton);
    EXPECT_FALSE(title->hasSelectedText());
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("c"));
    QApplication::sendEvent(entry, &copy);
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied[0], QStringLiteral("Lap 7 imported\nLap 8 imported"));
}

// Three texts one under another.
struct ThreeLines {
    testing::EnglishLocalization localization;
    QWidget area;
    std::array<QPointer<QLabel>, 3> lines;

    ThreeLines()
    {
        auto *column = new QVBoxLayout(&area);
        std::size_t i = 0;
        for (const char *text : {"Lap seven was quick", "Sector two was slow", "Lap eight was quicker"}) {
            auto *label = new QLabel(QLatin1String(text), &area);
            column->addWidget(label);
            lines[i++] = label;
        }
        column->addStretch(1);
        DesktopSelectionArea::install(&area, localization);
        area.resize(400, 300);
        area.show();
        QCoreApplication::processEvents();
    }
    bool anySelected() const
    {
        return std::any_of(lines.begin(), lines.end(), [](const QPointer<QLabel> &l) { return l && l->hasSelectedText(); });
    }
    // Ctrl+C on every text left; gives what the clipboard then holds.
    QString copyFromEach() const
    {
        QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
        for (const QPointer<QLabel> &line : lines) {
            if (!line)
                continue;
            QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("c"));
            QApplication::sendEvent(line, &copy);
        }
        return QGuiApplication::clipboard()->text();
    }
};

QStringList droppedEdges(testing::LoggingTestScope &logging)
{
    QStringList edges;
    for (const DiagnosticLogEntry &entry : logging.entries())
        if (entry.scope == u"desktop.selection" && entry.fields
            && entry.message == u"Dropped the text selection: the text holding its edge was removed.")
            edges << QString::fromStdString(entry.fields->value("edge", std::string()));
    return edges;
}

struct DropCase {
    const char *name;
    bool across; // from the first text into the third, else within the second
    std::vector<std::size_t> removed;
    QStringList edges;
};

void PrintTo(const DropCase &c, std::ostream *out) { *out << c.name; }

class DesktopSelectionAreaDrop : public ::testing::TestWithParam<DropCase> {};

// A list deletes the rows that scroll out of view, a page rebuilds: what was selected with them
// goes as a whole, and Ctrl+C then copies nothing.
TEST_P(DesktopSelectionAreaDrop, RemovingTheTextHoldingAnEdgeClearsTheWholeSelection)
{
    testing::LoggingTestScope logging;
    ThreeLines t;
    if (GetParam().across)
        testing::dragFromInto(t.lines[0], t.lines[2]);
    else
        testing::dragAcross(t.lines[1]);
    ASSERT_TRUE(t.lines[1]->hasSelectedText());

    for (std::size_t index : GetParam().removed) {
        delete t.lines[index].data();
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(t.anySelected());
    EXPECT_EQ(t.copyFromEach(), QStringLiteral("kept"));
    EXPECT_EQ(droppedEdges(logging), GetParam().edges);
}

INSTANTIATE_TEST_SUITE_P(Edges, DesktopSelectionAreaDrop,
    ::testing::Values(DropCase {"EndThenStart", true, {2, 0}, {QStringLiteral("end")}},
        DropCase {"Start", true, {0}, {QStringLiteral("start")}},
        DropCase {"Both", false, {1}, {QStringLiteral("both")}}),
    [](const ::testing::TestParamInfo<DropCase> &info) { return std::string(info.param.name); });

TEST(DesktopSelectionArea, ADragGoingOnAfterItsStartWasRemovedSelectsAfreshFromThePointer)
{
    ThreeLines t;
    QLabel *first = t.lines[0];
    QLabel *second = t.lines[1];
    QLabel *third = t.lines[2];
    const int y = first->height() / 2;
    mouseFrom(first, QEvent::MouseButtonPress, first, {1, y}, Qt::LeftButton);
    mouseFrom(first, QEvent::MouseMove, first, {first->width() / 2, y}, Qt::LeftButton);
    mouseFrom(first, QEvent::MouseMove, second, {second->width() / 2, y}, Qt::LeftButton);
    ASSERT_TRUE(second->hasSelectedText());

    // The pointer's grab goes with the text; the moves reach whatever is under the pointer.
    delete first;
    QCoreApplication::processEvents();
    EXPECT_FALSE(t.anySelected());
    const int advance = second->fontMetrics().horizontalAdvance(second->text());
    mouse(second, QEvent::MouseMove, {advance / 2, y}, Qt::LeftButton);
    mouse(third, QEvent::MouseMove, {third->width() / 2, y}, Qt::LeftButton);
    mouse(third, QEvent::MouseButtonRelease, {third->width() / 2, y}, Qt::NoButton);
    ASSERT_TRUE(second->hasSelectedText());
    EXPECT_GT(second->selectionStart(), 0);
    EXPECT_TRUE(second->text().endsWith(second->selectedText()));
    const QString part = third->selectedText();
    EXPECT_FALSE(part.isEmpty());
    EXPECT_TRUE(third->text().startsWith(part));
    EXPECT_EQ(t.copyFromEach(), second->selectedText() + QLatin1Char('\n') + part);
}

// Rows that act on a click keep their text out of a drag that crosses them.
TEST(DesktopSelectionArea, ADragAcrossARowThatSelectsOrOpensLeavesTheRowsTextAlone)
{
    testing::EnglishLocalization localization;
    QWidget area;
    auto *column = new QVBoxLayout(&area);
    auto *above = new QLabel(QStringLiteral("Track days"), &area);
    auto *row = new QWidget(&area);
    auto *name = new QLabel(QStringLiteral("Import of lap 7"), row);
    (new QVBoxLayout(row))->addWidget(name);
    new DesktopSelectOrOpen(row, {[] {}, [] {}, {}});
    auto *below = new QLabel(QStringLiteral("Sector times follow"), &area);
    for (QWidget *w : std::initializer_list<QWidget *> {above, row, below})
        column->addWidget(w);
    column->addStretch(1);
    DesktopSelectionArea::install(&area, localization);
    area.resize(400, 300);
    area.show();
    QCoreApplication::processEvents();

    testing::dragFromInto(above, below);
    EXPECT_EQ(above->selectedText(), above->text());
    EXPECT_FALSE(name->hasSelectedText());
    EXPECT_TRUE(below->hasSelectedText());
    // Nor does a drag on the row itself start one.
    testing::dragAcross(name);
    EXPECT_FALSE(name->hasSelectedText());
}

QMenu *openMenuOn(QLabel *label, QWidget &area)
{
    const QPoint at(2, label->height() / 2);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, label->mapToGlobal(at));
    QApplication::sendEvent(label, &event);
    return area.findChild<QMenu *>(QStringLiteral("desktop-selection-menu"));
}

QAction *menuAction(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// A secondary click on selected text offers the selection's own Copy and Select all.
TEST(DesktopSelectionArea, ASecondaryClickOnSelectedTextOffersCopyAndSelectAll)
{
    ThreeLines t;
    EXPECT_EQ(openMenuOn(t.lines[1], t.area), nullptr);
    testing::dragFromInto(t.lines[0], t.lines[1]);
    const QString across = t.lines[0]->selectedText() + QLatin1Char('\n') + t.lines[1]->selectedText();

    QMenu *menu = openMenuOn(t.lines[1], t.area);
    ASSERT_NE(menu, nullptr);
    QStringList texts;
    for (QAction *action : menu->actions())
        texts << action->text();
    EXPECT_EQ(texts, QStringList({QStringLiteral("Copy"), QStringLiteral("Select all")}));
    QGuiApplication::clipboard()->clear();
    menuAction(menu, QStringLiteral("Copy"))->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), across);
    menu->close();
    QCoreApplication::processEvents();

    menu = openMenuOn(t.lines[0], t.area);
    ASSERT_NE(menu, nullptr);
    menuAction(menu, QStringLiteral("Select all"))->trigger();
    for (const QPointer<QLabel> &line : t.lines)
        EXPECT_EQ(line->selectedText(), line->text());
    EXPECT_EQ(t.copyFromEach(), QStringLiteral("Lap seven was quick\nSector two was slow\nLap eight was quicker"));
}

} // namespace
} // namespace quintrel
