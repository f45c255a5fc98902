/*
 * Supplies the harness with panes of known colour and content and with a frame that lays them out.
 * MakePane is the one place where panes are built: the default layout calls it directly, and
 * CreatePane passes a view command to it, so both ways give the same kind of pane. Each
 * HarnessPane carries an AllTypesOptions record, which is read and changed as text through Get and
 * Set and stored through DoPropExchange.
 */
#include "HarnessFrame.h"

#include "vornui/log/MessagesPane.h"
#include "vornui/tools/ToolsList.h"

#include <QMenu>
#include <QMenuBar>

#include <cstdlib>

namespace harness {

// The base class exchanges its own options first. The last argument of each call is the default,
// which stands in when the key is absent; the tests rely on m_iInt being 50 here.
void AllTypesOptions::DoPropExchange(SettingsExchange& px) {
  VornPaneOptions::DoPropExchange(px);
  px.ExchangeBool("m_bFlag", m_bFlag, false);
  px.ExchangeU8("m_byByte", m_byByte, 200);
  px.ExchangeI16("m_sShort", m_sShort, 4);
  px.ExchangeI32("m_iInt", m_iInt, 50);
  PX_UInt(px, "m_uUInt", m_uUInt, 1);
  px.ExchangeFloat("m_fFloat", m_fFloat, 0.25f);
  px.ExchangeDouble("m_dDouble", m_dDouble, -8.5);
  px.ExchangeString("m_strText", m_strText, "default");
}

// An unknown key leaves text untouched. The byte is promoted to int by to_string, so 255 prints as
// digits and not as a character.
bool AllTypesOptions::Get(const std::string& key, std::string& text) const {
  if (key == "m_bFlag") text = std::to_string(int(m_bFlag));
  else if (key == "m_byByte") text = std::to_string(m_byByte);
  else if (key == "m_sShort") text = std::to_string(m_sShort);
  else if (key == "m_iInt") text = std::to_string(m_iInt);
  else if (key == "m_uUInt") text = std::to_string(m_uUInt);
  else if (key == "m_fFloat") text = QString::number(double(m_fFloat)).toStdString();
  else if (key == "m_dDouble") text = QString::number(m_dDouble).toStdString();
  else if (key == "m_strText") text = m_strText;
  else return false;
  return true;
}

// Only the text "1" sets the flag; anything else clears it. Numbers are parsed as decimal, and
// text without a leading number gives 0.
bool AllTypesOptions::Set(const std::string& key, const std::string& text) {
  const char* c = text.c_str();
  if (key == "m_bFlag") m_bFlag = text == "1";
  else if (key == "m_byByte") m_byByte = std::uint8_t(std::strtoul(c, nullptr, 10));
  else if (key == "m_sShort") m_sShort = std::int16_t(std::strtol(c, nullptr, 10));
  else if (key == "m_iInt") m_iInt = std::int32_t(std::strtol(c, nullptr, 10));
  else if (key == "m_uUInt") m_uUInt = std::uint32_t(std::strtoul(c, nullptr, 10));
  else if (key == "m_fFloat") m_fFloat = std::strtof(c, nullptr);
  else if (key == "m_dDouble") m_dDouble = std::strtod(c, nullptr);
  else if (key == "m_strText") m_strText = text;
  else return false;
  return true;
}

HarnessPane::HarnessPane(int command, QColor colour, frame_test::Kind kind, const char* name)
    : TestPane(command, colour, kind, name), m_colour(colour) {
  // Record() casts the options to AllTypesOptions without a check, so this must stay an object of
  // that type.
  m_pOptions = std::make_unique<AllTypesOptions>();
}

// Each colour differs from the others, so a pixel on the screen tells which pane is showing there.
QColor ColourOf(int command) {
  switch (command) {
    case kPlain:
      return QColor(200, 0, 0);
    case kToolbar:
      return QColor(0, 160, 0);
    case kViewClass:
      return QColor(0, 0, 200);
    case kChecked:
      return QColor(200, 0, 200);
    default:
      return QColor();
  }
}

CVornPane* MakePane(int command) {
  using frame_test::Kind;
  switch (command) {
    case kPlain:
      return new HarnessPane(command, ColourOf(command), Kind::Plain, "Plain");
    case kToolbar:
      return new HarnessPane(command, ColourOf(command), Kind::WithToolbar, "Toolbar");
    case kViewClass:
      return new HarnessPane(command, ColourOf(command), Kind::WithViewClass, "ViewClass");
    case kChecked:
      return new HarnessPane(command, ColourOf(command), Kind::Plain, "Checked");
    case kMessages:
      return new CMessagesPane();
    default:
      return nullptr;
  }
}

// The order of the calls decides the ids that the tests expect. Messages is placed to the right of
// the ViewClass pane, not of the frame, which keeps it in the bottom area.
void HarnessFrame::CreateDefaultLayout(bool) {
  ++m_defaultLayouts;
  AddPane(MakePane(kPlain), kLeft);
  AddPane(MakePane(kToolbar), kRight);
  CVornDockingPane* bottom = AddPane(MakePane(kViewClass), kBottom);
  AddPane(MakePane(kMessages), kRight, bottom);
}

// The base class builds its menus first, so Tools is appended after them; if that fails, no menu
// is added.
bool HarnessFrame::LoadMenuBar() {
  if (!CVornMainFrame::LoadMenuBar()) return false;
  QMenu* tools = menuBar()->addMenu("&Tools");
  tools->addAction(Commands().Action(46004));
  Commands().WatchMenu(tools);
  return true;
}

void HarnessFrame::AddDefaultTools() { CToolsList::Instance().AddTool("Standin", "tool_standin", "%1"); }

}  // namespace harness
