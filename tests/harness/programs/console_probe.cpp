// A small program on the system layer for the terminal tests: it draws a known
// picture through the console operations, then reads keys, so the tests can
// compare what a terminal shows with what the console holds.
//
//   console_probe draw      draws, writes the console to "screen.dump", then obeys
//                           keys: q quits, c crashes, a and m end abnormally,
//                           x changes one cell, b rings the bell, h holds the
//                           ending signals and r releases them
//   console_probe threaded  the same, with the keys read on a second thread
//   console_probe keys      shows the code of every key it reads
#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "system/system.h"

namespace {

void DrawPicture()
{
    SetTextMode(3);
    ClearScreen();
    SetCursorType(0);
    FlushScreen();

    // Every byte in every attribute, control bytes included, placed as cells.
    std::vector<unsigned char> cells;
    for (int value = 0; value < 256; ++value) {
        cells.push_back(static_cast<unsigned char>(value));
        cells.push_back(static_cast<unsigned char>(value));
    }
    RestoreRect(9, 2, 72, 5, cells.data());
    FlushScreen();

    // Text in colours, with blinking and the game's line breaks.
    GotoXY(3, 8);
    SetTextColor(14);
    SetTextBackground(1);
    WriteString("Yellow on blue\r\n");
    SetTextColor(12 + 128);
    WriteString("  blinking light red");
    SetTextAttr(0x2F);
    GotoXY(40, 9);
    WriteFormatted("%6d|%-4s|%c", 4711, "ab", 0xDB);
    FlushScreen();

    // A frame moved over itself, and a few cells changed in place.
    SetTextAttr(0x1E);
    for (int row = 12; row <= 16; ++row) {
        GotoXY(5, row);
        WriteString("\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB");
    }
    FlushScreen();
    MoveRect(5, 12, 14, 16, 8, 13);
    GotoXY(6, 12);
    SetTextAttr(0x4F);
    WriteString("moved");
    FlushScreen();

    // A wrap at the right edge and a scroll at the bottom.
    SetTextAttr(0x07);
    GotoXY(76, 23);
    WriteString("wrap-around");
    GotoXY(1, 25);
    SetTextAttr(0x30);
    WriteString("bottom line\r\nafter the scroll");
    SetTextAttr(0x8D);
    GotoXY(70, 20);
    WriteString("end");
    SetCursorType(2);
    GotoXY(40, 21);
    FlushScreen();
}

// The console as bytes: 4000 of cells (character, attribute), then cursor column,
// row and kind. Written under another name and renamed, so a reader never sees half.
void DumpScreen()
{
    std::vector<unsigned char> bytes(ScreenWidth * ScreenHeight * 2);
    SaveRect(1, 1, ScreenWidth, ScreenHeight, bytes.data());
    TextInfo info;
    GetTextInfo(&info);
    bytes.push_back(info.cursorX);
    bytes.push_back(info.cursorY);
    FILE* file = std::fopen("screen.dump.new", "wb");
    if (file == nullptr)
        std::exit(4);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    std::rename("screen.dump.new", "screen.dump");
}

[[noreturn]] void Crash()
{
    // A page nothing may touch: a real fault, which no sanitizer reports first.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
    std::abort();
}

// Obeys one key; false when it is the last.
bool Obey(int key)
{
    switch (key) {
    case 'q':
        return false;
    case 'c':
        Crash();
    case 'a':
        AbnormalTermination();
    case 'm':
        NotEnoughMemory();
    case 'x':
        GotoXY(10, 10);
        SetTextAttr(0x1C);
        WriteChar('X');
        return true;
    case 'b':
        RingBell();
        return true;
    case 'h':
        HoldEndingSignals();
        return true;
    case 'r':
        ReleaseEndingSignals();
        return true;
    default:
        return true;
    }
}

std::atomic<int> ThreadKey{0};

void ReadOneKey(void*)
{
    ThreadKey = GetKey();
}

}  // namespace

int main(int argumentCount, char** arguments)
{
    const std::string mode = argumentCount > 1 ? arguments[1] : "";
    OpenTerminal();
    if (mode == "keys") {
        ClearScreen();
        WriteString("keys:");
        for (;;) {
            const int column = WhereX();
            const int row = WhereY();
            const int key = GetKey();
            GotoXY(column, row);
            WriteFormatted(" %d", key);
        }
    }
    DrawPicture();
    DumpScreen();
    if (mode == "threaded") {
        for (;;) {
            const ThreadId reader = StartThread(ReadOneKey, 8192, nullptr);
            WaitThread(&reader);
            if (!Obey(ThreadKey))
                return 0;
        }
    }
    while (Obey(GetKey())) {
    }
    return 0;
}
