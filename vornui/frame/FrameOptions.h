#pragma once
// The frame's options: its GUI options record and its window placement.

#include "vornui/core/GuiOptions.h"

// The frame's window placement: the fields of a Windows placement record.
struct VornWindowPlacement {
  int length = 44;
  int flags = 0;
  int showCmd = 5;
  int minX = 0, minY = 0;
  int maxX = 0, maxY = 0;
  int left = 0, top = 0, right = 0, bottom = 0;
};
