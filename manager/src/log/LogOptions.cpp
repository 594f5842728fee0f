#include "FullLog.h"

namespace hx {

bool FullLog::init(commandLineInterface* options, char*, const char*)
{
    if (!options) {
        return false;
    }
    return Configure(LogSettings{});
}

}  // namespace hx
