#include "DeviceClients/Divaro/filters/DivaroFilterBank.h"

namespace divaro {

struct DivaroFilterBank::Chains {
  bool configured = false;
  int factor = 1;
};

DivaroFilterBank::DivaroFilterBank() : m_chains(new Chains) {}
DivaroFilterBank::~DivaroFilterBank() = default;

int DivaroFilterBank::Configure(int, int, int, int) {
  std::lock_guard lock(m_lock);
  m_chains->configured = true;
  return 0;
}

int DivaroFilterBank::SetChannelFilter(int, int, bool, int, int, double, bool, int, int, double, bool, int, int,
                                       bool) {
  std::lock_guard lock(m_lock);
  return m_chains->configured ? 0 : kNotConfigured;
}

int DivaroFilterBank::Process(int, int, const float*, int, float*, int*, int*) { return -1; }
int DivaroFilterBank::ProcessBlock(int, int, const float*, int, float*, int*, int*) { return -1; }

bool DivaroFilterBank::IsConfigured() const {
  std::lock_guard lock(m_lock);
  return m_chains->configured;
}

int DivaroFilterBank::DecimationFactor() const {
  std::lock_guard lock(m_lock);
  return m_chains->factor;
}

bool DivaroFilterBank::PowerLineEnabled(int) const { return false; }

}  // namespace divaro
