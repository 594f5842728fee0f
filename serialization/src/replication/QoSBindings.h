#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace sl {

// The priority level of a package, 0 to 8; the quality-of-service layer
// schedules each level by its binding below.
enum PriorityLevel : int32_t {};
inline constexpr int kPriorityLevels = 9;

// How the quality-of-service layer treats one level: levels of one group
// shift among each other; the share (at most 128) weighs the level's part
// of the send budget; the flag is the scheduler's per-level switch.
struct QoSBinding {
    int32_t mGroup;
    int32_t mShare;
    bool mFlag;
};

// The bindings of levels 0 to 8, in level order.
inline constexpr QoSBinding kQoSBindings[kPriorityLevels] = {
    {0, 13, true}, {1, 13, true}, {2, 13, true}, {2, 128, true}, {2, 26, true},
    {1, 64, true}, {1, 64, true}, {3, 64, true}, {3, 128, true},
};

// Fills matrix[level][column] with the level reached from `level` by a shift
// of column - level steps within the level's group, stopping at the group's
// first or last level.
void FillPriorityMatrix(int32_t (&matrix)[kPriorityLevels][kPriorityLevels]);

// The states of a connection end.
enum State : int32_t {
    CLOSED = 0,
    LISTENING = 1,
    ACCEPTING = 2,
    CONNECTING = 3,
    CONNECTED = 4,
    CLOSING = 5,
};

// The role bits of a reflected class.
enum BehaviourTraitsConstants : int32_t {
    IS_UNINITIALIZED = 0,
    IS_UNKNOWN = 1,
    IS_SYSTEM = 2,
    IS_INTERFACE = 4,
    IS_SERVER = 8,
    IS_PROXY = 16,
    IS_CLIENT = 32,
};

// The name of a value, or "unknown State id (<value>)" and
// "unknown BehaviourTraitsConstants id (<value>)" for values without one.
std::ostream& operator<<(std::ostream& os, State state);
std::ostream& operator<<(std::ostream& os, BehaviourTraitsConstants traits);

// The affixes by which class names show their role and method names their
// kind.
inline constexpr char cInterfaceAppendix[] = "RMI";
inline constexpr char cServerAppendix[] = "Server";
inline constexpr char cProxyAppendix[] = "Proxy";
inline constexpr char cClientAppendix[] = "Client";
inline constexpr char cEventPrefix[] = "On";
inline constexpr char cEventAppendix[] = "Event";
inline constexpr char cRequestAppendix[] = "Request";
inline constexpr char cResponseAppendix[] = "Response";

}  // namespace sl
