#pragma once
// The headless server's run, from its command line to its orderly end: the
// server program is this, and test programs that drive the same engine from
// another side run it too.
//
//   [--no-autoload] [--vornnet-serve | --vornnet-connect HOST] [file.vrs | file.vrc | file.kv2]
//
// Without a window prompts take their default answers, every log line goes
// to standard output, and so does a statistics line once a second while
// data flows into "Main". SIGINT or SIGTERM ends the run in order.

#include <functional>

class CVornusApp;
class HeadlessHost;

// Runs on the main thread once the server is up (its file opened,
// "VornusIsRunning" held), before the event loop starts. What it installs
// may run on that loop until the loop ends; QObjects it makes belong to the
// host, which outlives the loop.
using ServerUpHook = std::function<void(CVornusApp&, HeadlessHost&)>;

// The program's exit code: 0 after an orderly end, also when another server
// runs in the namespace; 1 when the file named cannot be opened or the
// server cannot start.
int RunHeadlessServer(int argc, char** argv, const ServerUpHook& onUp = {});
