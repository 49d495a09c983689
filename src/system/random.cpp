// The game's random generator and character helper. Every draw is made on the
// main thread, so the state is a plain global.
#include <cstdint>

#include "system/system.h"

namespace {

std::uint32_t GeneratorState = 1;

std::uint32_t NextState()
{
    GeneratorState = GeneratorState * 22695477u + 1u;
    return GeneratorState;
}

}  // namespace

int RandomBelow(int n)
{
    if (n == 0)
        return 0;
    const int value = static_cast<int>(NextState() & 0x7FFFFFFFu);
    return value % n;
}

double RandomUnit()
{
    return static_cast<double>((NextState() >> 16) & 0x7FFFu) / 32767.0;
}

std::uint32_t RandomState()
{
    return GeneratorState;
}

void SetRandomState(std::uint32_t state)
{
    GeneratorState = state;
}

int ToUpper(int value)
{
    if (value == -1)
        return -1;
    const int byte = value & 0xFF;
    return byte >= 'a' && byte <= 'z' ? byte - 'a' + 'A' : byte;
}
