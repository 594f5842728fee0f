#pragma once

#include <string>

namespace platform {

// The run-time lookup of a system function by name, as the dynamic linker
// answers it for the process's default namespace. Its table holds the
// stand-in functions that older systems lack: "CGDisplayCreateImage",
// "CGDisplayCreateImageForRect" and "CGBitmapContextCreateWithData".
// Null for any other name and for one a test made missing. Any thread.
void* FindSystemSymbol(const char* name);

// Test hooks. The system lacks the named function, or has it again.
void SetSystemSymbolMissing(const std::string& name, bool missing);
// Every function of the table is there.
void ResetSystemSymbols();

}  // namespace platform
