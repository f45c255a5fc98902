#pragma once
// The process clock: seconds of the high-resolution counter, for every timing
// decision (data tick, request time-outs, collection times, statistics).

// Reads the counter frequency into the module's record; true when non-zero.
// Called once at start-up, before other threads run.
bool InitHighResTimer();

// Counter value divided by the frequency. The zero point is arbitrary; only
// differences are meaningful. Callable from any thread.
double GetSeconds();
