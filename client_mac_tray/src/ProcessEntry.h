#pragma once

// The process's start: the argument count and vector kept for the frame,
// and the raise of the open-file limit. Main thread.
extern "C" {
void SaveArgcArgv(int argc, char** argv);
void PutArgcArgv(int* argc, char*** argv);
// Raises the current limit of open files towards the hard limit, at most to
// 2000, and never lowers it; the log says what it found and tries (once it
// runs). 0 when the new limit was set.
int FixFileLimit();
}
