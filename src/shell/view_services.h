// SPDX-License-Identifier: MIT
#pragma once

namespace velquist {

class AppCommands;
class AppDatabase;
class HTTPForwarder;
class MCPProcessManager;
class PayloadReads;

// What the program hands the views of a main window besides AppState. Every
// reference outlives the windows.
struct ViewServices
{
    AppCommands &commands;
    MCPProcessManager &mcp;
    PayloadReads &payloads;
    // The payload list's, detail pane's and replay sheet's own reads, writes
    // and replays.
    AppDatabase &payloadDatabase;
    HTTPForwarder &forwarder;
};

} // namespace velquist
