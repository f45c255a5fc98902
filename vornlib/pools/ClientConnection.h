#pragma once
// The client program's handle API over ClientCxn: plain values in and out, a
// handle being the connection's address, checked against the process-wide
// registry before every use. Opening makes sure the server runs first and
// starts it when needed. The registry is changed only from the client's main
// thread; connections still listed at exit are deleted.

#include "vornlib/packets/Vdp.h"

#include <chrono>
#include <cstddef>
#include <string>

using ClientCxnHandle = void*;

// Null when the server neither runs nor can be started; with a null name the
// value 1 (the server runs, nothing is opened); else the new connection's
// handle, null when the pool cannot be opened.
ClientCxnHandle OpenClientConnection(const char* poolName, bool readOnly, bool startAtNewest);
// The same, starting the server program given, with the pause given between
// the checks whether it runs.
ClientCxnHandle OpenClientConnection(const char* poolName, bool readOnly, bool startAtNewest,
                                     const std::string& serverPath, std::chrono::milliseconds pause);
// -1 for a handle not handed out; else 0.
int CloseClientConnection(ClientCxnHandle handle);
// ClientCxn::GetNexVDPs; 0 for a handle not handed out.
int ClientGetNextVDPs(ClientCxnHandle handle, void* buffer, int maxCount, std::size_t maxBytes);
// ClientCxn::Rewind; 0 for a handle not handed out.
int ClientRewind(ClientCxnHandle handle, int n);
// ClientCxn::Write; 0 for a handle not handed out.
int ClientWriteVDPs(ClientCxnHandle handle, const VDPHeader* vdps, int count);
