// The acquisition server: a single instance per namespace that opens a
// settings file, defines its topology, loads its plug-ins and runs the
// control cycle on request from other processes, until SIGINT or SIGTERM.
//
//   SynaptraServer [--no-autoload] [--vornnet-serve | --vornnet-connect HOST]
//                  [file.vrs | file.vrc | file.kv2]
//
// --vornnet-serve serves the server's pools over VornNet; --vornnet-connect
// joins the pools of the server at HOST. The port is the option
// m_uiVornNetPort of the settings file. (The main window sets the mode.)
//
// Without a window it runs headless: prompts take their default answers,
// every log line goes to standard output, and so does a statistics line once
// a second while data flows into "Main".

#include "vornus/engine/ServerMain.h"

int main(int argc, char** argv) { return RunHeadlessServer(argc, argv); }
