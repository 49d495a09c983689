// The keyboard of a test program: a pipe opened on first use, whose read end the
// game's key reader takes; tests type keys into the write end.
#pragma once

#include <unistd.h>

#include <cstdlib>

#include "system/system.h"

inline int KeyboardWriteEnd()
{
    static int writeEnd = [] {
        int fds[2];
        if (pipe(fds) != 0)
            std::abort();
        UseKeyboardInput(fds[0]);
        return fds[1];
    }();
    return writeEnd;
}
