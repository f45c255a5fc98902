/*
 * Builds a temporary tree with one folder per card and one small text file per attribute, and
 * points the bridge layer at it from construction to destruction.
 */
#include "support/PciFixture.h"

#include "vornus/engine/framework/BridgePci.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace testsupport {

namespace {
// The digits don't count the prefix: hex(0x0B, 2) gives "0x0b" and a newline.
std::string hex(unsigned v, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*x\n", digits, v);
  return text;
}
}  // namespace

PciTree::PciTree() : m_root(m_temp.path() + "/devices") {
  std::filesystem::create_directories(m_root);
  BridgePci_SetDeviceRoot(m_root.c_str());
}

// Once the delegated constructor is done, the destructor runs even if add() throws, so the default
// root still comes back.
PciTree::PciTree(const std::vector<PciCard>& cards) : PciTree() {
  for (const PciCard& card : cards) add(card);
}

PciTree::~PciTree() { BridgePci_SetDeviceRoot(nullptr); }

void PciTree::write(const std::string& address, const std::string& file, const std::string& text) {
  std::filesystem::create_directories(folder(address));
  std::ofstream out(folder(address) + "/" + file);
  out << text;
  EXPECT_TRUE(out.good()) << "cannot write " << folder(address) << "/" << file;
}

void PciTree::add(const PciCard& card) {
  write(card.address, "vendor", hex(card.vendorId, 4));
  write(card.address, "device", hex(0x9056, 4));
  write(card.address, "subsystem_vendor", hex(card.subVendorId, 4));
  write(card.address, "subsystem_device", hex(card.subDeviceId, 4));
  write(card.address, "revision", hex(card.revision, 2));
  // The marker is an empty file; its presence alone carries the meaning.
  if (card.fixtureCard) write(card.address, "synaptra-card", "");
}

}  // namespace testsupport
