#pragma once

#include <ace/Process.h>

#include <climits>
#include <cstdint>
#include <list>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "Delegate.h"
#include "ErrorID.h"
#include "SmartPtr.h"

namespace hx::threading {

// One process of the machine, a snapshot. Ordered by process id.
class ProcessInfo : public smart_ptr::Obj {
public:
    static constexpr size_t kNameSize = 260;

    bool operator<(const ProcessInfo& other) const { return mProcessId < other.mProcessId; }

    int64_t mProcessId = 0;
    char mFileName[kNameSize] = {};  // the short command name
    char mAppName[kNameSize] = {};   // the program's name
    std::string mTitle;
    int32_t mTopLevelWindowCount = 1;
};

std::ostream& operator<<(std::ostream& os, const ProcessInfo& info);
std::ostream& operator<<(std::ostream& os, const std::set<ProcessInfo>& processes);

// An entry of a process's module list; none are listed on this platform.
struct ModuleInfo {
    std::string mName;
    std::string mPath;
};

// The short command name of a process (at most 15 characters, as the kernel
// keeps it). sl_GeneralException, logged, when the process cannot be read;
// command is then left as it was.
ErrorID GetProcessCommand(int pid, std::string& command);
// Every process (filter -1) or the one with the filter's id, one entry per
// id. True also when none matched.
bool GetProcessList(std::set<ProcessInfo>& processes, int64_t filter);
bool GetModuleList(std::list<ModuleInfo>& modules, int64_t processId);

// Starts the program at the absolute path file with the given argument
// vector (the first is what the program sees as its own name). With wait,
// true when it ran and ended with status 0; without, true when it started.
// Failures are logged.
bool ExecuteProcess(const std::string& file, bool wait, const std::vector<std::string>& arguments);

// Process options with the program and its arguments.
class ProcessOptions : public ACE_Process_Options {
public:
    // A null program means this program, null arguments its own arguments.
    // The remaining parameters have no effect here. 0 on success; -1,
    // logged, for a program that is no absolute path or a command line that
    // the options would cut.
    int Configure(const char* program, const char* arguments, int, unsigned, unsigned, const char*);

    const std::string& GetProgram() const { return mProgram; }
    const std::string& GetArguments() const { return mArguments; }

private:
    std::string mProgram;
    std::string mArguments;
};

// A process started through the abstraction, or an existing one by id; an
// id that no process can have gives none.
class Process : public ACE_Process, public delegate::comfort::CallBack {
public:
    // Cut to a pid_t, or passed on as 0 or below, an id would name another
    // process or a whole process group to signal and wait for.
    explicit Process(int64_t processId = -1)
    {
        child_id_ = processId > 0 && processId <= INT_MAX ? static_cast<pid_t>(processId) : ACE_INVALID_PID;
    }

    // The process's end, as ACE_Process::wait gives it. Without a process
    // -1 with ECHILD: the system would take that for any child and reap
    // one that another part of the program waits for.
    pid_t wait(ACE_exitcode* status = nullptr, int options = 0);
    pid_t wait(const ACE_Time_Value& timeout, ACE_exitcode* status = nullptr);

    // The new process's id, or -1, logged, also when the program could not
    // be run (the child is then reaped).
    int64_t ExecuteProcess(ProcessOptions& options);
    ErrorID ExecuteAsService(ProcessOptions& options);

protected:
    // In the child before the exec: the program gets the standard
    // descriptors only, as with ExecuteProcess above. Started by
    // ExecuteProcess, the child runs the program itself, so that a failed
    // exec reaches the parent.
    void child(pid_t parent) override;

private:
    // Set by ExecuteProcess while it spawns, for the child: the options it
    // starts and the close-on-exec pipe end that takes the exec's failure.
    ACE_Process_Options* mStarting = nullptr;
    int mExecStatus = -1;
};

}  // namespace hx::threading
