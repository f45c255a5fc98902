#include "DeviceClients/Divaro/filters/IirDesign.h"

#include <gtest/gtest.h>

namespace divaro {
namespace {

TEST(IirDesign, RefusesAnOddOrder) {
  IirSection s[6];
  EXPECT_EQ(DesignIirSections(s, 3, kButterworth, kLowpass, 100.0, 1000.0), kIirBadOrder);
}

}  // namespace
}  // namespace divaro
