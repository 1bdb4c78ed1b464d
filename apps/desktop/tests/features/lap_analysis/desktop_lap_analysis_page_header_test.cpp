#include "apps/desktop/tests/features/lap_analysis/desktop_lap_analysis_page_fixture.h"

#include "apps/desktop/features/lap_analysis/presentation/lap_header_bar.h"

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
        auto *row = find<LapHeaderBar>(QStringLiteral("lap-analysis-header"));
        ASSERT_TRUE(subtitle && back && row);
        // the workbench's insets of 24 either side, and what the row's controls need
        p.resize(row->sizeHint().width() + 48, 900);
        settle();
        EXPECT_GE(subtitle->width(), subtitle->sizeHint().width()) << subtitle->text().toStdString();
        const QRect backOnPage(back->mapTo(&p, QPoint()), back->size());
        EXPECT_EQ(std::min(backOnPage.left(), p.width() - 1 - backOnPage.right()), 24);
        // one row: the transport beside the subtitle
        QWidget *play = find(QStringLiteral("lap-analysis-play-pause"));
        ASSERT_NE(play, nullptr);
        EXPECT_LT(std::abs(play->mapTo(&p, play->rect().center()).y() - subtitle->mapTo(&p, subtitle->rect().center()).y()), 3);
    }
}

// Where the row cannot hold the lap's time and track beside the transport (a small screen at a
// large scale: about 610 wide), the transport moves under the title and the subtitle takes the
// page's width; only where even that is too narrow does it end in an ellipsis. The bench starts
// under the taller header, and right to left everything is mirrored.
TEST_F(PageTest, TheTransportMovesUnderTheTitleWhereTheRowCannotHoldTheTrack)
{
    session.trackName = QStringLiteral("South Sask Kart Club");
    for (const char16_t *language : {u"en", u"fr", u"ar"}) {
        const bool rtl = QString::fromUtf16(language) == QLatin1String("ar");
        QApplication::setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
        localization.setLocale(AppLocale::fromString(language));
        auto &p = open();
        auto *subtitle = find<QLabel>(QStringLiteral("lap-analysis-subtitle"));
        auto *row = find<LapHeaderBar>(QStringLiteral("lap-analysis-header"));
        QWidget *title = find(QStringLiteral("lap-analysis-title"));
        QWidget *position = find(QStringLiteral("lap-analysis-position"));
        QWidget *play = find(QStringLiteral("lap-analysis-play-pause"));
        ASSERT_TRUE(subtitle && row && title && position && play);
        const auto onPage = [&](QWidget *w) { return QRect(w->mapTo(&p, QPoint()), w->size()); };
        const struct {
            int width;
            bool whole;
        } widths[] = {{row->sizeHint().width() + 47, true}, {610, true}, {260, false}};
        for (const auto &c : widths) {
            SCOPED_TRACE(QString::fromUtf16(language).toStdString() + " " + std::to_string(c.width));
            p.resize(c.width, 700);
            settle();
            EXPECT_EQ(subtitle->width() >= subtitle->sizeHint().width(), c.whole) << subtitle->width();
            EXPECT_GT(onPage(play).top(), onPage(subtitle).bottom());
            // under the title, not under the back arrow
            if (c.whole) {
                EXPECT_EQ(rtl ? onPage(position).right() : onPage(position).left(), rtl ? onPage(title).right() : onPage(title).left());
            }
            EXPECT_GE(onPage(row).bottom(), onPage(play).bottom());
            QWidget *below = find(QStringLiteral("lap-analysis-stack-list"));
            if (!below || !below->isVisible())
                below = find(QStringLiteral("lap-analysis-bench"));
            ASSERT_NE(below, nullptr);
            EXPECT_GT(onPage(below).top(), onPage(row).bottom());
        }
        // Wide again: one row, the transport beside the subtitle.
        p.resize(row->sizeHint().width() + 48, 700);
        settle();
        EXPECT_LT(std::abs(onPage(play).center().y() - onPage(title).center().y()), 3);
    }
    QApplication::setLayoutDirection(Qt::LeftToRight);
}
