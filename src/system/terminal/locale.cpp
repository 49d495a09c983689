// The user's locale, asked only for the character set the terminal can show.
#include "system/terminal/locale.h"

#include <langinfo.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

std::optional<CharacterSet> CharacterSetNamed(const char* localeName)
{
    if (std::strcmp(localeName, "") == 0 || std::strcmp(localeName, "C") == 0 ||
        std::strcmp(localeName, "POSIX") == 0)
        return CharacterSet::Ascii;
    const char* dot = std::strchr(localeName, '.');
    if (dot == nullptr || std::strchr(localeName, '/') != nullptr)
        return std::nullopt;
    // "UTF-8", "utf8", "UTF8": the letters and digits alone, in lower case.
    std::string set;
    for (const char* at = dot + 1; *at != '\0' && *at != '@'; ++at)
        if (std::isalnum(static_cast<unsigned char>(*at)))
            set += static_cast<char>(std::tolower(static_cast<unsigned char>(*at)));
    return set == "utf8" ? CharacterSet::Unicode : CharacterSet::Ascii;
}

// The locale the C library would take for characters: the first of LC_ALL, LC_CTYPE
// and LANG that is set and not empty.
static const char* UserLocaleName()
{
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && value[0] != '\0')
            return value;
    }
    return "";
}

CharacterSet UserCharacterSet()
{
    if (const std::optional<CharacterSet> named = CharacterSetNamed(UserLocaleName()))
        return *named;
    const std::string gameLocale = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, "");
    const std::optional<CharacterSet> loaded =
        CharacterSetNamed((std::string(".") + nl_langinfo(CODESET)).c_str());
    std::setlocale(LC_CTYPE, gameLocale.c_str());
    return loaded.value_or(CharacterSet::Ascii);
}
