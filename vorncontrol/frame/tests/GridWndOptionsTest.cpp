// The grid record without a window: what a new pane holds, what a load
// without keys gives, and that a store writes only what differs.

#include "vorncontrol/frame/CVornGridPane.h"
#include "vornui/core/SettingsDocument.h"
#include "vornui/core/SettingsExchange.h"

#include <gtest/gtest.h>

namespace {

struct Fields {
  std::uint32_t erase;
  bool labels, showsSnapshot, topScale;
  std::int32_t replot, cellsX;
  float magnification;
};

Fields Of(const CVornGridPane::Options& o) {
  return {o.m_uiEraseIntervalSecs, o.m_bLabelChans, o.m_bShowsSnapshot, o.m_bShowTopScale,
          o.m_iReplotEvery,        o.m_iDisplayedCellsX, o.m_fMagnificationForSrc};
}

TEST(GridWndOptions, ConstructorAndExchangeDefaultsDiffer) {
  CVornGridPane::Options fresh;
  const Fields made = Of(fresh);
  EXPECT_EQ(made.erase, 10u);
  EXPECT_TRUE(made.labels);
  EXPECT_TRUE(made.showsSnapshot);
  EXPECT_FALSE(made.topScale);
  EXPECT_EQ(made.replot, 10);
  EXPECT_EQ(made.cellsX, -1);
  EXPECT_TRUE(fresh.m_bShowThresh);
  EXPECT_TRUE(fresh.m_bRowMajor);

  // A load without the pane's section: every key takes its exchange default.
  CVornGridPane::Options loaded;
  loaded.m_bShowTopScaleDefault = true;  // as a display's record sets it
  SettingsExchange none(nullptr, true);
  loaded.DoPropExchange(none);
  const Fields got = Of(loaded);
  EXPECT_EQ(got.erase, 50u);
  EXPECT_FALSE(got.labels);
  EXPECT_TRUE(got.showsSnapshot) << "the record's own default field";
  EXPECT_TRUE(got.topScale) << "the record's own default field";
  EXPECT_EQ(got.replot, 1);
  EXPECT_EQ(got.magnification, 1.0f);
}

TEST(GridWndOptions, StoreAndLoadKeepEveryGridField) {
  CVornGridPane::Options out;
  out.m_uiEraseIntervalSecs = 4294967295u;
  out.m_iDisplayedCellsX_4 = 8;
  out.m_iDisplayedCellsY_2 = 3;
  out.m_bRowMajor = false;
  out.m_bZoomsWithChain2 = true;
  out.m_bControlChainMag2 = true;
  out.m_fMagnificationForSrc = 2.5f;
  out.m_iEraseMode = 1;
  out.m_iUpdateMode = 2;
  out.m_dFadeFullon = 0.25;
  out.m_bOneChanOnly = true;
  SettingsDocument doc;
  SettingsExchange store = SettingsExchange::ForStoring(doc, true);
  out.DoPropExchange(store);

  CVornGridPane::Options in;
  SettingsExchange load = SettingsExchange::ForLoading(doc);
  in.DoPropExchange(load);
  EXPECT_EQ(in.m_uiEraseIntervalSecs, 4294967295u);
  EXPECT_EQ(in.m_iDisplayedCellsX_4, 8);
  EXPECT_EQ(in.m_iDisplayedCellsY_2, 3);
  EXPECT_EQ(in.m_iDisplayedCellsX, -1);
  EXPECT_FALSE(in.m_bRowMajor);
  EXPECT_TRUE(in.m_bZoomsWithChain2);
  EXPECT_TRUE(in.m_bControlChainMag2);
  EXPECT_FLOAT_EQ(in.m_fMagnificationForSrc, 2.5f);
  EXPECT_EQ(in.m_iEraseMode, 1);
  EXPECT_EQ(in.m_iUpdateMode, 2);
  EXPECT_DOUBLE_EQ(in.m_dFadeFullon, 0.25);
  EXPECT_TRUE(in.m_bOneChanOnly);
  // A field at its exchange default is not written; one at the
  // constructor's value is when the two differ.
  EXPECT_TRUE(in.m_bShowThresh);
  EXPECT_TRUE(in.m_bLabelChans) << "the constructor's true differs from the default and is written";
}

}  // namespace
