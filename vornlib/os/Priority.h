#pragma once
// Process priority classes and thread priorities, mapped onto nice values
// only. Best effort: raising a priority needs a privilege that users often
// lack, and the system must run the same without it. Never a real-time class:
// a spinning real-time thread can starve a 2-core machine.

namespace os {

enum class PriorityClass { Idle, Normal, AboveNormal, High };

enum class ThreadPriority { Idle, Lowest, BelowNormal, Normal, AboveNormal, Highest, TimeCritical };

enum class PriorityOutcome {
  Applied,
  Refused,   // not permitted (EACCES/EPERM); logged once per process
  Failed,
};
const char* toString(PriorityOutcome o);

int niceValueOf(PriorityClass c);
int niceValueOf(ThreadPriority p);

// Applies to every thread the process has now; threads started later inherit
// the value of the thread that starts them.
PriorityOutcome setProcessPriority(PriorityClass c);
// Applies to the calling thread only.
PriorityOutcome setThreadPriority(ThreadPriority p);
int niceOfCallingThread();

}  // namespace os
