// Which characters the terminal is sent, as the user's locale says: from the
// locale's name where it says, by asking the C library where it does not.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "system/terminal/locale.h"

namespace {

struct NameCase {
    const char* name;
    std::optional<CharacterSet> said;
};

TEST(Locale, TheNameSaysTheCharacterSet)
{
    const NameCase cases[] = {
        {"", CharacterSet::Ascii},
        {"C", CharacterSet::Ascii},
        {"POSIX", CharacterSet::Ascii},
        {"C.UTF-8", CharacterSet::Unicode},
        {"C.utf8", CharacterSet::Unicode},
        {"en_US.UTF-8", CharacterSet::Unicode},
        {"de_DE.utf8@euro", CharacterSet::Unicode},
        {"de_DE.ISO-8859-15@euro", CharacterSet::Ascii},
        {"ru_RU.KOI8-R", CharacterSet::Ascii},
        {"ja_JP.eucJP", CharacterSet::Ascii},
        {"de_DE", std::nullopt},
        {"de_DE@euro", std::nullopt},
        {"/tmp/x.UTF-8", std::nullopt},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(CharacterSetNamed(c.name), c.said) << '"' << c.name << '"';
}

struct EnvironmentCase {
    const char* all;
    const char* ctype;
    const char* lang;
    CharacterSet shown;
};

// The first of LC_ALL, LC_CTYPE and LANG that is set and not empty counts; a name
// that says no character set is asked of the C library (an unknown one is "C"), and
// the program's own locale stays "C".
TEST(Locale, TheUsersLocaleIsTheFirstSetOfThreeVariables)
{
    const char* variables[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    std::optional<std::string> saved[3];
    for (int index = 0; index < 3; ++index)
        if (const char* value = std::getenv(variables[index]))
            saved[index] = value;
    const EnvironmentCase cases[] = {
        {"C.UTF-8", "C", "C", CharacterSet::Unicode},
        {"", "C.UTF-8", "C", CharacterSet::Unicode},
        {nullptr, "C", "C.UTF-8", CharacterSet::Ascii},
        {nullptr, nullptr, "C.UTF-8", CharacterSet::Unicode},
        {nullptr, nullptr, nullptr, CharacterSet::Ascii},
        {"xx_XX", nullptr, nullptr, CharacterSet::Ascii},
    };
    for (const EnvironmentCase& c : cases) {
        const char* values[] = {c.all, c.ctype, c.lang};
        for (int index = 0; index < 3; ++index) {
            if (values[index] == nullptr)
                unsetenv(variables[index]);
            else
                setenv(variables[index], values[index], 1);
        }
        EXPECT_EQ(UserCharacterSet(), c.shown)
            << (c.all ? c.all : "-") << " " << (c.ctype ? c.ctype : "-") << " " << (c.lang ? c.lang : "-");
        EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    }
    for (int index = 0; index < 3; ++index) {
        if (saved[index])
            setenv(variables[index], saved[index]->c_str(), 1);
        else
            unsetenv(variables[index]);
    }
}

}  // namespace
