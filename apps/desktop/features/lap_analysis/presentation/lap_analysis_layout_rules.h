#pragma once

// The workbench's size rules that follow the bench and the text scale, as plain functions.

namespace quintrel {

// The map stands beside the charts on a bench of at least 640 at the text scale, and while the
// bench is not measured yet; narrower, it stands above them.
bool lapMapBesideCharts(double benchWidth, double textScale);
// Above the charts the map takes half the height the data panes have, at most 200.
int lapMapHeightAboveCharts(double dataHeight);
// The band the segment and rotation bars keep for their labels: body text's height at the text
// scale, plus 8.
double lapRowsLabelBand(double textScale);

} // namespace quintrel
