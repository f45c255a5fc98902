#include "vorncontrol/displays/MultiVornLabels.h"

std::string MultiVornVoltageText(double, int) { return {}; }
std::string MultiVornHzText(int) { return {}; }
std::string MultiVornSecondsText(double, int) { return {}; }
std::vector<MultiVornText> MultiVornRowLabels(const MultiVornRow&, const MultiVornSettings&, bool) { return {}; }
std::vector<MultiVornText> MultiVornUnitLabels(const MultiVornRow&, const MultiVornSettings&, bool) { return {}; }
MultiVornAxis MultiVornAxisLabels(const MultiVornRect&, double) { return {}; }
std::string MultiVornStatusText(int, int, int, bool) { return {}; }
MultiVornRect MultiVornStatusFill(int, int) { return {}; }
MultiVornText MultiVornStatusLabel(const MultiVornRect&, const std::string&) { return {}; }
MultiVornText MultiVornEmptyHintLabel(const MultiVornRect&) { return {}; }
