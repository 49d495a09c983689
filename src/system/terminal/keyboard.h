// Private to the system layer: turning the bytes a terminal sends into the PC's key
// codes. The decoder is a pure function over a byte buffer, so it can be tried on
// any input without a terminal.
#pragma once

// How long a lone Esc waits for a byte that would make it the start of a key's
// sequence. Terminals send a whole sequence at once; a person cannot type Esc and
// the next key this fast.
constexpr int EscapeTimeoutMs = 25;

// A decoded key: a character code 1..255, ExtendedKey + the PC scan code for a key
// that has no character (arrows, function keys, ...), or NoKey for bytes that make
// no key (an unknown sequence, a character the PC does not have).
constexpr int NoKey = -1;
constexpr int ExtendedKey = 0x100;

// Decodes the first key in bytes[0..count). Returns how many bytes it takes and sets
// *key, or returns 0 when the bytes may be the start of a longer sequence and more
// are still to come. With complete set, no more are coming (the escape timeout has
// passed), so it always takes at least one byte of a non-empty buffer.
int DecodeKey(const unsigned char* bytes, int count, bool complete, int* key);
