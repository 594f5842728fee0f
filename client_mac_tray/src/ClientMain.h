#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "coregraphics/DemoScreen.h"

// The front end's own options, taken out of the command line before the
// frame sees it (docs/client-front.md).
struct FrontOptions {
    bool help = false;     // --help, the frame's -H: the usage, and no start
    bool version = false;  // --version, the frame's -V: the build, and no start
    bool headless = false;
    std::string script;       // --script FILE: commands from the file, not standard input
    std::string definitions;  // --definitions FILE: the deployment's server definitions
    bool create = false;      // --create: open a session as the client loop starts
    std::string join;         // --join ID: connect to the session ID as the client loop starts
    // --demo-screen[=pattern]: the stand-in's scene on a 1280 x 800 display
    std::optional<platform::DemoSceneKind> demoScreen;
    // --share-display DISPLAY: the X display whose screen, windows, pointer,
    // input and clipboard the stand-ins reach instead of the virtual display
    std::string shareDisplay;
    std::string inputSinkLog;  // --input-sink-log FILE: the injected input, one event a line
    std::string label = "client";  // --label NAME: the status strip's label
    int stripX = 0;                // --strip-at X,Y: the status strip's top-left corner
    int stripY = 0;
    std::string observe;           // --observe CHANNEL: the state tree for local front ends
    // The command line without them, argv[0] first.
    std::vector<char*> rest;

    // False, with the reason, for an option that lacks its value, an
    // unknown scene, a place that is no X,Y on a screen, a --join id that
    // cannot be one, --create with --join, --share-display with
    // --demo-screen, or an option neither the front nor the frame knows
    // (with the nearest known one as a hint). The --join id is kept without
    // the blanks and dashes that group it.
    static bool Take(int argc, char** argv, FrontOptions& out, std::string& error);
};

// What --help and --version print.
void PrintUsage(std::FILE* out);
void PrintVersion(std::FILE* out);

// The process: options, the lock of the user's home (a second client
// there ends with 1), the open-file limit, the interface file "MainMenu"
// and the application's run loop, then the client thread's end. 0 after a
// normal end; 1 when the process could not start (a bad option or
// definitions file, a shared display that cannot be opened, a missing or
// malformed interface file, a client application that did not come up); 3 when the headless front's commands
// failed; 0 at once after the usage or the build was asked for. Main thread.
int ClientMain(int argc, char** argv);

// Installs the deployment's server definitions from the file; false after
// one log line when it cannot be read or defines no server.
bool InstallServerDefinitions(const std::string& path);
