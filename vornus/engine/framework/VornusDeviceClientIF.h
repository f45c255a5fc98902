#pragma once
// What the server offers every device client, built-in or plug-in. Plug-ins
// reach the server only through this table of virtual operations, so the
// order of the operations is part of the binary boundary and never changes.
// There is exactly one implementation per server process (the application
// object); clients never delete it.

#include <cstdint>
#include <vector>

class DataPool;
class VDPStateMachine;
class ChassisEnumerator;
struct BridgePciDevice;

class VornusDeviceClientIF {
 public:
  // Logged as given, never used as a format.
  virtual void LogMessage(const char* text) = 0;
  virtual void LogWarning(const char* text) = 0;
  // Shows the text, shuts the server down and ends the process; from a
  // client's own thread the shutdown runs on the server's main thread while
  // the caller waits, so a client is never torn down under its own feet.
  [[noreturn]] virtual void FatalError(const char* text) = 0;

  virtual DataPool* GetConfigDataPool() = 0;
  // Pool 0 stands for pool 1 ("Main"); null for an unknown id.
  virtual DataPool* GetDataPool(std::uint8_t poolId) = 0;
  virtual DataPool* GetInputDataPool(std::uint8_t sourceId) = 0;
  // Private pools of the source's outgoing connections first, then its
  // data-pool connections; empty when the source has none.
  virtual std::vector<DataPool*> GetOutputDataPools(std::uint8_t sourceId) = 0;
  virtual VDPStateMachine* GetStateMachine() = 0;
  virtual int GetServerState() = 0;

  // Ticks of the server's timestamp rate since data was started.
  virtual std::int64_t GetTimestamp() = 0;
  // Moves the software clock toward the hardware's; returns the correction
  // applied, in seconds.
  virtual double CorrectClockDrift(std::int64_t hardwareTimestamp) = 0;

  virtual std::uint32_t ClaimOwnerToken(std::uint32_t owner, std::uint16_t id) = 0;
  virtual std::uint32_t GetOwnerToken(std::uint16_t* id) = 0;
  // Keeps the operations after it in their places.
  virtual void ReservedOperation() {}
  virtual int GetHardwareFamily() = 0;
  virtual bool GetSuppressFirmwareWarnings(std::uint32_t unused) = 0;
  virtual void SetSuppressFirmwareWarnings(bool value, std::uint32_t unused) = 0;
  // Opened chassis cards of one type; 0 for card type 0 (enumerates only);
  // -1 when the chassis is missing or unusable.
  virtual int GetChassisBoards(std::uint32_t cardType, ChassisEnumerator** enumerator,
                               BridgePciDevice** handles, int capacity, std::uint8_t* slotBytes) = 0;

 protected:
  VornusDeviceClientIF() = default;
  ~VornusDeviceClientIF() = default;
};

// The hardware devices whose clients keep the time (510, 550, 551, 552).
inline bool IsHardwareTimingDevice(std::uint16_t id) { return id == 510 || id == 550 || id == 551 || id == 552; }

// Hardware families (GetHardwareFamily).
enum HardwareFamily : int {
  kHardwareNone = 0,
  kHardwareEmulo = 1,
  kHardwareQuellon = 2,
  kHardwareVoltara = 4,
  kHardwareKestraVoltara = 8,
};

// The timing module a client of the family binds, beside the server; none
// for every other family (without a family the server chooses by itself).
inline const char* TimingModuleOfFamily(int family) {
  switch (family) {
    case kHardwareQuellon: return "QuellonSDevC.so";
    case kHardwareVoltara: return "Voltara.so";
    case kHardwareKestraVoltara: return "KestraVoltara.so";
    default: return nullptr;
  }
}
