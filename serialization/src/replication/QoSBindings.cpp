#include "replication/QoSBindings.h"

#include <map>
#include <mutex>

#include "replication/Serial.h"

namespace sl {

namespace {

const std::map<int, std::string>& StateNames()
{
    static const std::map<int, std::string> names = {
        {0, "CLOSED"}, {1, "LISTENING"}, {2, "ACCEPTING"}, {3, "CONNECTING"}, {4, "CONNECTED"}, {5, "CLOSING"},
    };
    return names;
}

const std::map<int, std::string>& BehaviourTraitNames()
{
    static const std::map<int, std::string> names = {
        {0, "IS_UNINITIALIZED"}, {1, "IS_UNKNOWN"}, {2, "IS_SYSTEM"}, {4, "IS_INTERFACE"},
        {8, "IS_SERVER"},        {16, "IS_PROXY"},  {32, "IS_CLIENT"},
    };
    return names;
}

std::ostream& PrintName(std::ostream& os, const std::map<int, std::string>& names, const char* type, int value)
{
    const auto name = names.find(value);
    if (name != names.end()) {
        return os << name->second;
    }
    return os << "unknown " << type << " id (" << value << ")";
}

}  // namespace

std::ostream& operator<<(std::ostream& os, State state)
{
    return PrintName(os, StateNames(), "State", state);
}

std::ostream& operator<<(std::ostream& os, BehaviourTraitsConstants traits)
{
    return PrintName(os, BehaviourTraitNames(), "BehaviourTraitsConstants", traits);
}

void FillPriorityMatrix(int32_t (&matrix)[kPriorityLevels][kPriorityLevels])
{
    for (int level = 0; level < kPriorityLevels; ++level) {
        const int32_t group = kQoSBindings[level].mGroup;
        for (int column = 0; column < kPriorityLevels; ++column) {
            const int step = column > level ? 1 : -1;
            int steps = column > level ? column - level : level - column;
            int result = level;
            for (int next = level + step; steps > 0 && next >= 0 && next < kPriorityLevels; next += step) {
                if (kQoSBindings[next].mGroup == group) {
                    result = next;
                    --steps;
                }
            }
            matrix[level][column] = result;
        }
    }
}

// The shift tables are the serial objects' statics; they live here with
// the bindings they are made of.

const QoSBinding* Serial::GetQoSBindings()
{
    return kQoSBindings;
}

void Serial::InitPriorityMatrix()
{
    static std::once_flag once;
    std::call_once(once, [] {
        FillPriorityMatrix(priorityMatrix);
        shiftPriorityLevelMatrixInitialized.store(true, std::memory_order_release);
    });
}

PriorityLevel Serial::ShiftPriorityLevel(PriorityLevel level, int shift)
{
    if (level < 0 || level >= kPriorityLevels) {
        return level;
    }
    const int64_t column = int64_t{level} + shift;
    const int clamped = column < 0 ? 0 : column >= kPriorityLevels ? kPriorityLevels - 1 : static_cast<int>(column);
    return PriorityLevel{priorityMatrix[level][clamped]};
}

}  // namespace sl
