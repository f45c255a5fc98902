#pragma once
// Fixture trees of PCI device folders, laid out the way sysfs lists them, and
// the bridge layer pointed at one for the length of a test.

#include "support/TestEnv.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct PciCard {
  std::string address;  // folder name, "DDDD:BB:SS.F"
  std::uint16_t subDeviceId = 0x1001;
  std::uint16_t vendorId = 0x10B5;
  std::uint16_t subVendorId = 0x1030;
  std::uint8_t revision = 0x0B;
  bool fixtureCard = true;  // holds the marker that lets it open
};

// A temporary device root that the bridge layer lists while this lives; the
// default root comes back at the end.
class PciTree {
 public:
  PciTree();
  explicit PciTree(const std::vector<PciCard>& cards);
  ~PciTree();
  PciTree(const PciTree&) = delete;
  PciTree& operator=(const PciTree&) = delete;

  void add(const PciCard& card);
  // Writes text into one file of a device folder (creating the folder).
  void write(const std::string& address, const std::string& file, const std::string& text);
  const std::string& root() const { return m_root; }
  std::string folder(const std::string& address) const { return m_root + "/" + address; }

 private:
  TempFolder m_temp;
  std::string m_root;
};

}  // namespace testsupport
