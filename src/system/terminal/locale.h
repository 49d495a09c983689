// Private to the system layer: which characters the user's terminal can show, as the
// user's locale says.
#pragma once

#include <optional>

#include "system/terminal/renderer.h"

// The character set of the user's locale for characters: Unicode where it is UTF-8,
// otherwise Ascii, which every character set holds. The locale's name (LC_ALL,
// LC_CTYPE or LANG, the first one set) mostly says it; only a name that does not
// (such as "de_DE") is loaded to ask, because a loaded locale's tables stay mapped
// for the rest of the program. The game's own locale stays "C".
CharacterSet UserCharacterSet();

// The character set a locale's name says: Ascii for "C", "POSIX" and the empty name
// (which means "C"); for a name with a character set after its '.' (up to an
// '@'), Unicode when that set is UTF-8 (in any case, with or without the dash),
// else Ascii; nothing for a name that says none.
std::optional<CharacterSet> CharacterSetNamed(const char* localeName);
