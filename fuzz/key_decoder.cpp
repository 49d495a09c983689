// The key decoder on any byte stream, arriving in any pieces. The input is a list of
// pieces, each with a flag saying whether the escape timeout passes after it.
//
// Every call must keep to the decoder's contract (takes 0..count bytes, at least
// one when the input is complete, never reads past the buffer, gives a key the
// reader can hand out), and the keys must not depend on how the bytes were split:
// pieces that arrive before the timeout decode exactly as if they had come at once.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "system/terminal/keyboard.h"

namespace {

void Fail(const char* what, int count, int taken, int key)
{
    std::fprintf(stderr, "key decoder: %s (count %d, taken %d, key %d)\n", what, count, taken, key);
    std::abort();
}

// One call on a buffer of exactly count bytes, so that a read past it is caught.
int DecodeChecked(const std::vector<unsigned char>& pending, bool complete, int* key)
{
    const int count = static_cast<int>(pending.size());
    std::unique_ptr<unsigned char[]> exact(new unsigned char[pending.size() + (pending.empty() ? 1 : 0)]);
    if (!pending.empty())
        std::memcpy(exact.get(), pending.data(), pending.size());
    *key = NoKey;
    const int taken = DecodeKey(exact.get(), count, complete, key);
    if (taken < 0 || taken > count)
        Fail("takes more bytes than it was given", count, taken, *key);
    if (complete && count > 0 && taken == 0)
        Fail("waits for more bytes after the timeout", count, taken, *key);
    if (taken > 0) {
        // 0 would read as the prefix of an extended key; scan codes are one byte.
        const bool character = *key >= 1 && *key <= 255;
        const bool extended = *key > ExtendedKey && *key <= ExtendedKey + 255;
        if (*key != NoKey && !character && !extended)
            Fail("gives a key code the reader cannot hand out", count, taken, *key);
        if (pending[0] >= 0x20 && pending[0] < 0x7F && (taken != 1 || *key != pending[0]))
            Fail("does not take a printable character as itself", count, taken, *key);
    }
    return taken;
}

// Decodes what has arrived, as the reader does: keys while they are complete; with
// the timeout passed, everything that is left.
void Decode(std::vector<unsigned char>& pending, bool timedOut, std::vector<int>& keys)
{
    for (;;) {
        int key = NoKey;
        const int taken = DecodeChecked(pending, timedOut, &key);
        if (taken == 0)
            return;
        pending.erase(pending.begin(), pending.begin() + taken);
        if (key != NoKey)
            keys.push_back(key);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    std::vector<unsigned char> piecewise;  // the bytes as they arrive, piece by piece
    std::vector<unsigned char> together;   // the same bytes, each run up to a timeout at once
    std::vector<int> piecewiseKeys;
    std::vector<int> togetherKeys;
    while (input.remaining_bytes() > 0) {
        const std::size_t length = input.ConsumeIntegralInRange<std::size_t>(1, 24);
        const bool timedOut = input.ConsumeBool();
        const std::vector<unsigned char> piece = input.ConsumeBytes<unsigned char>(length);
        piecewise.insert(piecewise.end(), piece.begin(), piece.end());
        Decode(piecewise, false, piecewiseKeys);
        together.insert(together.end(), piece.begin(), piece.end());
        if (timedOut) {
            Decode(piecewise, true, piecewiseKeys);
            Decode(together, false, togetherKeys);
            Decode(together, true, togetherKeys);
        }
    }
    Decode(piecewise, true, piecewiseKeys);
    Decode(together, false, togetherKeys);
    Decode(together, true, togetherKeys);
    if (!piecewise.empty() || !together.empty())
        Fail("leaves bytes undecoded at the end of the input", static_cast<int>(piecewise.size()), 0, 0);
    if (piecewiseKeys != togetherKeys)
        Fail("gives other keys when the same bytes arrive in other pieces",
             static_cast<int>(piecewiseKeys.size()), static_cast<int>(togetherKeys.size()), 0);
    return 0;
}
