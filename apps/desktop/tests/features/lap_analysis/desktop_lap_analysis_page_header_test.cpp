#include "apps/desktop/tests/features/lap_analysis/desktop_lap_analysis_page_fixture.h"

#include <QtWidgets/QMenu>

using namespace quintrel;
using namespace quintrel::testing;

TEST(LapAnalysisTransport, RateLabelsAndKeys)
{
    const struct {
        double rate;
        const char *label, *key;
    } rates[] = {{0.25, "0.25x", "0.25"}, {0.5, "0.5x", "0.5"}, {1.0, "1x", "1.0"}, {1.5, "1.5x", "1.5"}, {2.0, "2x", "2.0"}};
    for (const auto &r : rates) {
        EXPECT_EQ(DesktopLapAnalysisPage::rateLabel(r.rate), QString::fromLatin1(r.label));
        EXPECT_EQ(DesktopLapAnalysisPage::rateKey(r.rate), QString::fromLatin1(r.key));
    }
}

// The playback speeds stand 48 high in their menu, whatever height the style gives menu items.
TEST_F(PageTest, TheSpeedMenusItemsStandFortyEightHigh)
{
    open();
    auto *speed = find<QToolButton>(QStringLiteral("lap-analysis-speed"));
    ASSERT_NE(speed, nullptr);
    QMenu *menu = speed->menu();
    ASSERT_NE(menu, nullptr);
    menu->popup(speed->mapToGlobal(QPoint()));
    settle();
    ASSERT_EQ(menu->actions().size(), qsizetype(DesktopLapAnalysisPage::kPlaybackRates.size()));
    for (QAction *item : menu->actions())
        EXPECT_EQ(menu->actionGeometry(item).height(), 48) << item->text().toStdString();
    menu->hide();
}

// The header stands at the bench's inset, not inside a margin of its own as well: on a window
// just wide enough for the header's row, the lap's time and track read whole, in every language.
TEST_F(PageTest, TheHeaderGivesTheSubtitleTheRoomThePageHas)
{
    session.trackName = QStringLiteral("South Sask Kart Club · SouthSask reverse");
    for (const char16_t *language : {u"en", u"fr", u"de", u"ja", u"ar"}) {
        SCOPED_TRACE(QString::fromUtf16(language).toStdString());
        localization.setLocale(AppLocale::fromString(language));
        auto &p = open();
        auto *subtitle = find<QLabel>(QStringLiteral("lap-analysis-subtitle"));
        QWidget *back = find(QStringLiteral("desktop-page-back"));
        ASSERT_TRUE(subtitle && back);
        QWidget *row = subtitle->parentWidget();
        // the workbench's insets of 24 either side, and what the row's controls need
        const QMargins margins = row->layout()->contentsMargins();
        p.resize(row->sizeHint().width() - margins.left() - margins.right() + 48, 900);
        settle();
        EXPECT_GE(subtitle->width(), subtitle->sizeHint().width()) << subtitle->text().toStdString();
        const QRect backOnPage(back->mapTo(&p, QPoint()), back->size());
        EXPECT_EQ(std::min(backOnPage.left(), p.width() - 1 - backOnPage.right()), 24);
    }
}
