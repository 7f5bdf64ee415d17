// SPDX-License-Identifier: MIT
#pragma once

namespace velquist {

class AppCommands;
class AppDatabase;
class MCPProcessManager;
class PayloadReads;
class ReplayService;

// What the program hands the views of a main window besides AppState. Every
// reference outlives the windows.
struct ViewServices
{
    AppCommands &commands;
    MCPProcessManager &mcp;
    PayloadReads &payloads;
    ReplayService &replays;
    // The database the payload list's view model and commands read and write
    // on their own workers.
    AppDatabase &payloadDatabase;
};

} // namespace velquist
