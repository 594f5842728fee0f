#include <cstdio>
#include <cstdlib>

#include "ClientMain.h"

int main(int argc, char** argv)
{
    const int result = ClientMain(argc, argv);
    // The libraries' threads still run, as in a terminated application:
    // the process ends here, without the static destructors they could meet.
    std::fflush(nullptr);
    std::_Exit(result);
}
