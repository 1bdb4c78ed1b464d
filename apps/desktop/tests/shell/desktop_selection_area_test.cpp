#include "apps/desktop/shell/desktop_selection_area.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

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
    DesktopSelectionArea::install(&area);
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

} // namespace
} // namespace quintrel
