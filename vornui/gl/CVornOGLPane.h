#pragma once
// The pane level of the 3-D views: a pane whose record holds the pane
// base's toolbar fields and nothing more.

#include "vornui/frame/VornPane.h"

class CVornOGLPane : public CVornPane {
 public:
  class Options : public VornPaneOptions {};

  explicit CVornOGLPane(int viewCommandId);
};
