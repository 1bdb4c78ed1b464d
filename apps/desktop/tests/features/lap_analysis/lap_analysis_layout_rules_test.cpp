/*
 * Checks the layout rules at and just beside their thresholds, with zero and negative sizes as
 * edge cases.
 */
#include "apps/desktop/features/lap_analysis/presentation/lap_analysis_layout_rules.h"

#include <gtest/gtest.h>

using namespace quintrel;

TEST(LapAnalysisLayoutRules, TheMapsPlaceAndTheBarsLabelBandFollowTheBenchAndTheTextScale)
{
    const struct {
        double width, scale;
        bool beside;
    } places[] = {
        {639, 1, false}, {640, 1, true}, {0, 1, true}, // not measured yet: beside
        {959, 1.5, false}, {960, 1.5, true}, {640, 0, true},
    };
    for (const auto &c : places)
        EXPECT_EQ(lapMapBesideCharts(c.width, c.scale), c.beside) << c.width << " at " << c.scale;
    // Half the height, rounded down and kept between 0 and 200: 399 gives 199, 1000 gives 200.
    const struct {
        double height;
        int map;
    } heights[] = {{300, 150}, {399, 199}, {400, 200}, {1000, 200}, {0, 0}, {-10, 0}};
    for (const auto &c : heights)
        EXPECT_EQ(lapMapHeightAboveCharts(c.height), c.map) << c.height;
    // The band grows by 14 per unit of text scale, from 22 at 1 to 36 at 2; a scale of 0 counts as
    // 1.
    const struct {
        double scale, band;
    } bands[] = {{1, 22}, {1.5, 29}, {2, 36}, {0, 22}};
    for (const auto &c : bands)
        EXPECT_DOUBLE_EQ(lapRowsLabelBand(c.scale), c.band) << c.scale;
}
