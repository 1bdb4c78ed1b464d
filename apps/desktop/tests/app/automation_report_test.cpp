/*
 * Places labels and buttons of fixed sizes in one window and compares the names the clipped-text
 * report gives with a fixed list. Most boxes come in pairs, one too small and one large enough for
 * the same kind of content. The others hold long texts that must stay out of the report for a
 * reason other than size.
 */
#include "apps/desktop/app/automation_report.h"
#include "apps/desktop/widgets/desktop_elided_label.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// A button that draws its own layout: its text only names it.
class SelfDrawnButton final : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;

protected:
    // Paints nothing, so the text set on it is never drawn and cannot be cut.
    void paintEvent(QPaintEvent *) override { }
};

QStringList clippedNames(const QWidget &root)
{
    QStringList names;
    for (const ClippedText &clipped : clippedTextsIn(root))
        names << clipped.objectName;
    return names;
}

TEST(AutomationReport, NamesEachShownLabelAndButtonTooSmallForItsText)
{
    QWidget root;
    root.resize(600, 400);
    const QString longText = QStringLiteral("Zeitgewinn und Zeitverlust gegenüber der Referenzrunde");
    const auto place = [&root](QWidget *widget, const char *name, QRect box) {
        widget->setParent(&root);
        widget->setObjectName(QString::fromLatin1(name));
        widget->setGeometry(box);
    };
    place(new QLabel(longText), "cut-label", QRect(0, 0, 60, 20));
    // The same text as in the 60 pixel box above; at 580 pixels it must not be reported.
    place(new QLabel(longText), "whole-label", QRect(0, 30, 580, 30));
    auto *wrapped = new QLabel(longText);
    wrapped->setWordWrap(true);
    // With word wrap the height decides: 14 pixels cannot hold the several lines that a width of
    // 120 forces, while 200 by 200 below can.
    place(wrapped, "wrapped-short", QRect(0, 70, 120, 14));
    auto *wrappedTall = new QLabel(longText);
    wrappedTall->setWordWrap(true);
    place(wrappedTall, "wrapped-tall", QRect(0, 90, 200, 200));
    // The width of 100 is enough for either word; the height of 12 is too low for two lines.
    place(new QLabel(QStringLiteral("two\nlines")), "two-lines-one-high", QRect(300, 0, 100, 12));
    place(new DesktopElidedLabel(longText), "elided-on-purpose", QRect(300, 100, 50, 20));
    place(new QPushButton(QStringLiteral("Schnellste Runden")), "cut-button", QRect(300, 200, 40, 30));
    place(new QPushButton(QStringLiteral("OK")), "whole-button", QRect(300, 240, 120, 30));
    // A button of several lines needs its widest line and the lines' height.
    place(new QPushButton(QStringLiteral("Optimal\nNo lap")), "lines-button", QRect(300, 280, 120, 60));
    // Same text and width as the button above; only the height drops, from 60 to 20.
    place(new QPushButton(QStringLiteral("Optimal\nNo lap")), "lines-button-low", QRect(420, 280, 120, 20));
    auto *selfDrawn = new SelfDrawnButton;
    selfDrawn->setText(longText);
    place(selfDrawn, "self-drawn-button", QRect(0, 340, 40, 20));
    auto *hidden = new QLabel(longText);
    place(hidden, "hidden-label", QRect(0, 300, 20, 20));
    root.show();
    // Its 20 pixel box is far too small, so it would be in the report if hidden widgets counted.
    hidden->hide();

    QStringList expected {"cut-label", "wrapped-short", "two-lines-one-high", "cut-button", "lines-button-low"};
    QStringList found = clippedNames(root);
    // Sorting both sides keeps the order in which the report visits widgets out of the check.
    expected.sort();
    found.sort();
    EXPECT_EQ(found, expected);
}

} // namespace
} // namespace quintrel
