// The one-line text entry field and the small text operations its callers use on
// the answer.
#include <cstdlib>
#include <cstring>

#include "screens/screens.h"
#include "shell/keys.h"
#include "sound/sound.h"
#include "system/panels.h"
#include "system/system.h"

// Reads one line of text from the keyboard into a malloc buffer that the caller must free. The
// first key decides: Enter accepts the default as it stands, while another key clears the field
// and becomes the first input of the editing loop. Enter then returns the text trimmed, and Escape
// returns an empty string.
char* EditField(int column, int row, const char* defaultText, int width)
{
    const std::size_t defaultBytes = std::strlen(defaultText) + 1;  // with the terminating zero
    const int defaultLength = static_cast<int>(defaultBytes - 1);
    // The default may be longer than the field and is still returned whole, so the larger length
    // sets the size: "(unknown)" with width 16 needs 17 bytes.
    const int longest = defaultLength > width ? defaultLength : width;
    char* text = static_cast<char*>(std::malloc(static_cast<std::size_t>(longest) + 1));
    if (text == nullptr)
        NotEnoughMemory();

    GotoXY(column, row);
    WriteString(defaultText);
    GotoXY(column, row);
    SetCursorType(CursorBlock);

    // The first key: the game's input thread delivers it if it is still reading;
    // otherwise keys typed before the field appeared are dropped and one is read.
    int key = TakeKey(FlushKeysFirst);
    if (key == EnterKey) {
        SetCursorType(CursorHidden);
        std::memcpy(text, defaultText, defaultBytes);
        return text;
    }

    int length = 0;
    text[0] = '\0';
    GotoXY(column, row);
    WriteRepeated(' ', width);

    for (;;) {
        // Taken before the key changes length, so it is the column just after the text.
        int cursor = column + length;
        switch (key) {
        case BackspaceKey:
            if (length > 0) {
                text[--length] = '\0';
                GotoXY(cursor - 1, row);
                WriteChar(' ');
            }
            break;
        case EnterKey:
            SetCursorType(CursorHidden);
            // Both trims work in place, so this is still the pointer from malloc.
            return TrimLeading(TrimTrailing(text));
        case EscapeKey:
            GotoXY(column, row);
            WriteRepeated(' ', length);
            if (MusicEnabled.load() && !TuneRunning.load())
                RingBell();
            text[0] = '\0';
            SetCursorType(CursorHidden);
            return text;
        default:
            // Only printable ASCII is kept, and a full field ignores further characters.
            if (key >= 32 && key <= 126 && length < width) {
                text[length++] = static_cast<char>(key);
                text[length] = '\0';
                GotoXY(cursor, row);
                WriteChar(static_cast<char>(key));
            }
            break;
        }
        GotoXY(column + length, row);
        key = ReadKey(WaitForKey);
    }
}

char* TrimLeading(char* text)
{
    std::size_t blanks = 0;
    while (text[blanks] == ' ')
        ++blanks;
    // The ranges overlap, hence memmove; the extra byte carries the terminating zero.
    if (blanks > 0)
        std::memmove(text, text + blanks, std::strlen(text + blanks) + 1);
    return text;
}

char* TrimTrailing(char* text)
{
    // Text of blanks alone shrinks to the empty string.
    std::size_t end = std::strlen(text);
    while (end > 0 && text[end - 1] == ' ')
        --end;
    text[end] = '\0';
    return text;
}

char* UpperInPlace(char* text)
{
    // The cast keeps bytes above 127 from reaching ToUpper as negative values.
    for (char* c = text; *c != '\0'; ++c)
        *c = static_cast<char>(ToUpper(static_cast<unsigned char>(*c)));
    return text;
}

char* UpperCopy(const char* text)
{
    std::size_t length = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr)
        NotEnoughMemory();
    std::memcpy(copy, text, length + 1);
    return UpperInPlace(copy);
}
