/*
 * Finds PCI cards by reading a folder tree laid out like sysfs, and opens those that carry a
 * marker file. BridgePci_DeviceFind scans the root into a cached listing and picks the index-th
 * match from it; BridgePci_DeviceOpen works from the key's address alone and does not consult the
 * listing. The root and the listing are shared by the whole module under one mutex. An enumeration
 * should start at index 0, which refreshes the listing.
 */
#include "vornus/engine/framework/BridgePci.h"

#include "vornlib/base/VornLog.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultRoot = "/sys/bus/pci/devices";
constexpr const char* kFixtureMarker = "synaptra-card";

// The result of one scan, failures included, so that later indices report the same status without
// scanning again. The root is kept to tell when the listing belongs to another folder.
struct Listing {
  bool taken = false;
  std::string root;
  BridgePciStatus status = kBridgePciApiSuccess;
  std::vector<BridgePciKey> devices;
};

// The lock guards both the root and the listing.
struct State {
  std::mutex lock;
  std::string root = kDefaultRoot;
  Listing listing;
};

State& state() {
  // Built on first use, which the language makes thread-safe, so callers need no set-up step.
  static State s;
  return s;
}

bool isHex(std::string_view s) {
  // The cast matters: isxdigit is undefined for negative char values.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::optional<unsigned> parseHex(std::string_view s, unsigned max) {
  unsigned v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  // The whole text must be consumed, so "1g" fails although from_chars reads its 1. Values too
  // large for unsigned fail through ec.
  if (ec != std::errc() || end != s.data() + s.size() || v > max) return std::nullopt;
  return v;
}

// "DDDD:BB:SS.F", as the kernel names PCI device folders.
bool parseAddress(const std::string& name, BridgePciKey& key, std::string& why) {
  const auto colon1 = name.find(':');
  // If the first colon is missing, npos is passed on as it is; npos + 1 would be 0 and restart the
  // search at the beginning.
  const auto colon2 = name.find(':', colon1 == std::string::npos ? colon1 : colon1 + 1);
  const auto dot = name.find('.', colon2 == std::string::npos ? colon2 : colon2 + 1);
  if (colon1 == std::string::npos || colon2 == std::string::npos || dot == std::string::npos) {
    why = "not a PCI address";
    return false;
  }
  const std::string_view n(name);
  const auto domain = n.substr(0, colon1), bus = n.substr(colon1 + 1, colon2 - colon1 - 1),
             slot = n.substr(colon2 + 1, dot - colon2 - 1), function = n.substr(dot + 1);
  // Checks the form alone, so that the two reasons stay distinct: "10000:03:00.0" passes here and
  // is then refused as out of range, while "0000:3:00.0" fails here.
  if (domain.size() < 4 || bus.size() != 2 || slot.size() != 2 || function.size() != 1 ||
      !isHex(domain) || !isHex(bus) || !isHex(slot) || !isHex(function)) {
    why = "not a PCI address";
    return false;
  }
  // The key holds the domain in one byte, hence 0xFF. PCI gives a slot 5 bits and a function 3,
  // hence 0x1F and 7.
  const auto d = parseHex(domain, 0xFF), b = parseHex(bus, 0xFF), s = parseHex(slot, 0x1F),
             f = parseHex(function, 7);
  if (!d || !b || !s || !f) {
    why = "PCI address out of range";
    return false;
  }
  key.SetDomain(std::uint8_t(*d));
  key.SetBus(std::uint8_t(*b));
  key.SetSlot(std::uint8_t(*s));
  key.SetFunction(std::uint8_t(*f));
  return true;
}

// A sysfs id file: "0x10b5\n".
std::optional<unsigned> readIdFile(const fs::path& file, unsigned max) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string text;
  if (!std::getline(in, text)) return std::nullopt;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  // At least one digit must follow the prefix, which is cut off because from_chars does not accept
  // "0x".
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
  return parseHex(std::string_view(text).substr(2), max);
}

bool readIds(const fs::path& folder, BridgePciKey& key, std::string& why) {
  struct Field {
    const char* file;
    unsigned max;
    void (BridgePciKey::*set16)(std::uint16_t);
  };
  static constexpr Field kFields[] = {
      {"vendor", 0xFFFF, &BridgePciKey::SetVendorId},
      {"device", 0xFFFF, &BridgePciKey::SetDeviceId},
      {"subsystem_vendor", 0xFFFF, &BridgePciKey::SetSubVendorId},
      {"subsystem_device", 0xFFFF, &BridgePciKey::SetSubDeviceId},
  };
  for (const Field& f : kFields) {
    const auto v = readIdFile(folder / f.file, f.max);
    if (!v) {
      why = std::string("unreadable or malformed \"") + f.file + "\"";
      return false;
    }
    (key.*f.set16)(std::uint16_t(*v));
  }
  // Read outside the table because its setter takes 8 bits and its limit is 0xFF.
  const auto revision = readIdFile(folder / "revision", 0xFF);
  if (!revision) {
    why = "unreadable or malformed \"revision\"";
    return false;
  }
  key.SetRevision(std::uint8_t(*revision));
  return true;
}

std::optional<BridgePciKey> readDevice(const fs::path& folder) {
  // Success overwrites all nine fields; the bytes outside them stay 0xFF.
  BridgePciKey key = BridgePciKey::Any();
  std::string why;
  // The && stops at the first failure, so why holds that reason for the log.
  if (parseAddress(folder.filename().string(), key, why) && readIds(folder, key, why)) return key;
  VORN_LOG(0, "PCI device folder %s skipped: %s", folder.c_str(), why.c_str());
  return std::nullopt;
}

Listing takeListing(const std::string& root) {
  Listing l;
  l.taken = true;
  l.root = root;
  std::error_code ec;
  // A missing root counts as an empty listing, not a failure, so DeviceFind reports the end of the
  // enumeration.
  if (fs::status(root, ec).type() == fs::file_type::not_found) return l;
  std::vector<fs::path> folders;
  // The error_code forms avoid exceptions. An error ends the loop with ec set, and the folders
  // gathered so far are then dropped.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    folders.push_back(it->path());
  if (ec) {
    VORN_LOG(0, "Cannot list the PCI devices in %s: %s", root.c_str(), ec.message().c_str());
    l.status = kBridgePciApiFailed;
    return l;
  }
  // The kernel's order of folder entries is not stable; names are.
  std::sort(folders.begin(), folders.end());
  for (const fs::path& folder : folders)
    if (auto key = readDevice(folder)) l.devices.push_back(*key);
  return l;
}

bool fieldMatches(unsigned wanted, unsigned any, unsigned actual) {
  return wanted == any || wanted == actual;
}

// A key from Any() with just the vendor set to 0x10B5 matches all devices of that vendor.
bool keyMatches(const BridgePciKey& want, const BridgePciKey& dev) {
  using namespace bridgepci_key;
  return fieldMatches(want.Domain(), kAny8, dev.Domain()) && fieldMatches(want.Bus(), kAny8, dev.Bus()) &&
         fieldMatches(want.Slot(), kAny8, dev.Slot()) && fieldMatches(want.Function(), kAny8, dev.Function()) &&
         fieldMatches(want.VendorId(), kAny16, dev.VendorId()) &&
         fieldMatches(want.DeviceId(), kAny16, dev.DeviceId()) &&
         fieldMatches(want.SubVendorId(), kAny16, dev.SubVendorId()) &&
         fieldMatches(want.SubDeviceId(), kAny16, dev.SubDeviceId()) &&
         fieldMatches(want.Revision(), kAny8, dev.Revision());
}

// Rebuilds the folder name that parseAddress reads: bus 3 with the other parts 0 gives
// "0000:03:00.0". Even with all fields 0xFF the name takes 13 characters and a NUL, within the 16.
std::string folderOf(const std::string& root, const BridgePciKey& key) {
  char name[16];
  std::snprintf(name, sizeof name, "%04x:%02x:%02x.%x", key.Domain(), key.Bus(), key.Slot(), key.Function());
  return (fs::path(root) / name).string();
}

}  // namespace

BridgePciKey BridgePciKey::Any() {
  BridgePciKey key;
  // Filling with 0xFF yields both kAny8 and kAny16, whatever the byte order.
  std::memset(key.bytes, 0xFF, sizeof key.bytes);
  return key;
}

// A match overwrites the caller's key with the device's own. Restore the search key before asking
// for the next index, or the search will look for that one device. Without a match the key is
// unchanged.
BridgePciStatus BridgePci_DeviceFind(BridgePciKey* key, std::uint16_t index) {
  if (!key) return kBridgePciNullParam;
  State& s = state();
  std::lock_guard lock(s.lock);
  if (index == 0 || !s.listing.taken || s.listing.root != s.root) s.listing = takeListing(s.root);
  if (s.listing.status != kBridgePciApiSuccess) return s.listing.status;
  int seen = 0;
  for (const BridgePciKey& dev : s.listing.devices) {
    if (!keyMatches(*key, dev)) continue;
    // Counts matches, not devices: if the second and third of three devices match, index 1 gives
    // the third.
    if (seen++ == index) {
      *key = dev;
      return kBridgePciApiSuccess;
    }
  }
  return kBridgePciInvalidDeviceInfo;
}

BridgePciStatus BridgePci_DeviceOpen(const BridgePciKey* key, BridgePciDevice* device) {
  if (!key || !device) return kBridgePciNullParam;
  std::string root;
  {
    // The root is copied under the lock, so the file check below runs without holding it.
    std::lock_guard lock(state().lock);
    root = state().root;
  }
  const std::string folder = folderOf(root, *key);
  std::error_code ec;
  if (!fs::is_regular_file(fs::path(folder) / kFixtureMarker, ec)) return kBridgePciNoDriver;
  // Written on success alone. The key is copied as given; its ids are not compared with the
  // folder's.
  device->key = *key;
  device->path = folder;
  return kBridgePciApiSuccess;
}

void BridgePci_SetDeviceRoot(const char* path) {
  State& s = state();
  std::lock_guard lock(s.lock);
  s.root = path && *path ? path : kDefaultRoot;
  // Dropping the listing forces a new scan even if the next call has a non-zero index or the path
  // is the same as before.
  s.listing = Listing{};
}
