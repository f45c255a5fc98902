/*
 * Gives each pane of the 3-D views its own options record.
 */
#include "vornui/gl/CVornOGLPane.h"

#include <memory>

CVornOGLPane::CVornOGLPane(int viewCommandId) : CVornPane(viewCommandId) {
  m_pOptions = std::make_unique<Options>();
}
