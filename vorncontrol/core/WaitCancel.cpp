/*
 * Keeps one stop flag per thread; a nested scope restores the outer flag when it ends.
 */
#include "vorncontrol/core/WaitCancel.h"

namespace {
thread_local const std::atomic<bool>* t_stop = nullptr;
}

WaitCancel::WaitCancel(const std::atomic<bool>& stop) : m_previous(t_stop) { t_stop = &stop; }

WaitCancel::~WaitCancel() { t_stop = m_previous; }

bool WaitCancel::Requested() { return t_stop != nullptr && t_stop->load(); }
