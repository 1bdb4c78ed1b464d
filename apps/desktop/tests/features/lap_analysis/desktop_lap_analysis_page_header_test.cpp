#include "apps/desktop/tests/features/lap_analysis/desktop_lap_analysis_page_fixture.h"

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
