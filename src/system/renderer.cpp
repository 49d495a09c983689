// The renderer: works out each frame as bytes from the screen to show, the screen
// last shown and what the terminal is known to hold. Only cells that changed are
// sent, no colour or cursor code that is already in effect, and the cursor takes
// the shortest of the ways it has to a cell.
#include "system/renderer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

constexpr int AnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // PC colour number to ANSI

// A frame being made: its bytes so far and the terminal as they leave it.
struct Painter {
    std::string bytes;
    TerminalState terminal;
};

// The cells a frame shows, row after row, and the cursor: the console's own where the
// terminal shows all its rows, a folded view's where it shows one row fewer.
struct Picture {
    const ScreenCell (*cells)[ScreenWidth];
    int rows;
    int cursorX;  // 1-based, as the console's
    int cursorY;
    int cursorKind;
};

Picture PictureOf(const ScreenState& screen)
{
    return {screen.cells, ScreenHeight, screen.cursorX, screen.cursorY, screen.cursorKind};
}

Picture PictureOf(const ScreenView& view)
{
    return {view.cells, view.rows, view.cursorX, view.cursorY, view.cursorKind};
}

// A count or position of a control sequence (never negative), in decimal.
void AppendNumber(std::string& bytes, int value)
{
    char digits[12];
    char* first = digits + sizeof digits;
    do {
        *--first = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    bytes.append(first, static_cast<std::size_t>(digits + sizeof digits - first));
}

// A control sequence: ESC [, the number (none for -1), the final byte.
std::string Sequence(int number, char final)
{
    std::string bytes = "\x1b[";
    if (number >= 0)
        AppendNumber(bytes, number);
    bytes += final;
    return bytes;
}

// The first of the shortest candidates: the earlier ones are preferred on a tie.
const std::string& Shortest(std::initializer_list<const std::string*> candidates)
{
    const std::string* best = *candidates.begin();
    for (const std::string* candidate : candidates)
        if (candidate->size() < best->size())
            best = candidate;
    return *best;
}

// A cursor step of count cells in the direction of final (A up, B down, C right,
// D left).
std::string Step(int count, char final)
{
    // The control sequence, its count left out for one cell.
    const std::string escape = Sequence(count > 1 ? count : -1, final);
    // Backspaces for short steps left; indexes (ESC D) for short steps down, which
    // keep the column whatever the line feed mode (the cursor never steps down from
    // the bottom row, so nothing scrolls).
    const char* single = final == 'D'   ? "\b"
                         : final == 'B' ? "\x1b"
                                          "D"
                                        : nullptr;
    if (single == nullptr || count * std::strlen(single) > escape.size())
        return escape;
    std::string singles;
    for (int step = 0; step < count; ++step)
        singles += single;
    return singles;
}

// The way to column (0-based) on the cursor's row.
std::string AlongRow(const TerminalState& terminal, int column)
{
    if (column == terminal.cursorColumn)
        return "";
    // The column's address: ESC [ column G.
    const std::string address = Sequence(column + 1, 'G');
    // A carriage return, then a step right.
    const std::string fromEdge = column > 0 ? '\r' + Step(column, 'C') : "\r";
    if (terminal.cursorColumn < 0)
        return Shortest({&fromEdge, &address});
    // A step from where the cursor stands.
    const std::string relative = column > terminal.cursorColumn ? Step(column - terminal.cursorColumn, 'C')
                                                                : Step(terminal.cursorColumn - column, 'D');
    return Shortest({&relative, &fromEdge, &address});
}

// Moves the terminal's cursor to a terminal position (0-based) unless it is there.
void MoveTo(Painter& painter, int row, int column)
{
    TerminalState& terminal = painter.terminal;
    if (row == terminal.cursorRow && column == terminal.cursorColumn)
        return;
    // The full address: ESC [ row ; column H, from anywhere.
    std::string address = Sequence(row + 1, ';');
    AppendNumber(address, column + 1);
    address += 'H';
    if (terminal.cursorRow >= 0) {
        // Steps up or down, then along the row.
        const int rows = std::abs(row - terminal.cursorRow);
        const std::string relative =
            (rows == 0 ? "" : Step(rows, row > terminal.cursorRow ? 'B' : 'A')) + AlongRow(terminal, column);
        painter.bytes += Shortest({&address, &relative});
    } else {
        painter.bytes += address;
    }
    terminal.cursorRow = row;
    terminal.cursorColumn = column;
}

// The console's cells sit at the view's origin.
void MoveToCell(Painter& painter, int row, int column)
{
    MoveTo(painter, painter.terminal.top + row, painter.terminal.left + column);
}

void AppendParameter(std::string& bytes, bool* first, int value)
{
    if (!*first)
        bytes += ';';
    *first = false;
    AppendNumber(bytes, value);
}

// Sets the terminal's colours to a PC attribute, sending only what changes.
void SetColours(Painter& painter, int attribute)
{
    TerminalState& terminal = painter.terminal;
    if (attribute == terminal.attribute)
        return;
    std::string& bytes = painter.bytes;
    const int foreground = attribute & 0x0F;
    const int background = (attribute >> 4) & 0x07;
    const bool blink = (attribute & 0x80) != 0;
    const bool known = terminal.attribute >= 0;
    const int oldForeground = known ? terminal.attribute & 0x0F : -1;
    const int oldBackground = known ? (terminal.attribute >> 4) & 0x07 : -1;
    const bool oldBlink = known && (terminal.attribute & 0x80) != 0;
    bool first = true;
    bytes += "\x1b[";
    if (!known)
        AppendParameter(bytes, &first, 0);
    if (foreground != oldForeground) {
        if (terminal.linuxConsole) {
            const bool bright = foreground >= 8;
            if (!known ? bright : bright != (oldForeground >= 8))
                AppendParameter(bytes, &first, bright ? 1 : 22);
            if ((foreground & 7) != (oldForeground & 7) || !known)
                AppendParameter(bytes, &first, 30 + AnsiColour[foreground & 7]);
        } else {
            AppendParameter(bytes, &first, (foreground >= 8 ? 90 : 30) + AnsiColour[foreground & 7]);
        }
    }
    if (background != oldBackground)
        AppendParameter(bytes, &first, 40 + AnsiColour[background]);
    if (blink != oldBlink)
        AppendParameter(bytes, &first, blink ? 5 : 25);
    bytes += 'm';
    terminal.attribute = attribute;
}

// A blank shows no ink, so its foreground colour is not seen.
bool IsBlank(std::uint8_t character)
{
    const char32_t shown = Cp437ToUnicode(character);
    return shown == U' ' || shown == U'\u00A0';
}

// A cell that holds nothing: a blank on black that does not blink.
bool IsEmpty(ScreenCell cell)
{
    return IsBlank(cell.character) && (cell.attribute & 0xF0) == 0;
}

// Whether two cells look the same on the terminal: the same character in the same
// colours, where a blank's foreground counts for nothing.
bool LookAlike(ScreenCell a, ScreenCell b)
{
    const int seen = IsBlank(a.character) ? 0xF0 : 0xFF;
    return a.character == b.character && (a.attribute & seen) == (b.attribute & seen);
}

// The colours to paint a cell in: its own, but a blank keeps the foreground in
// effect, which spares a colour change that nothing would show.
int PaintAttribute(const TerminalState& terminal, ScreenCell cell)
{
    if (IsBlank(cell.character) && terminal.attribute >= 0)
        return (cell.attribute & 0xF0) | (terminal.attribute & 0x0F);
    return cell.attribute;
}

// Whether a character is drawn from the line-drawing set on this terminal.
bool NeedsLineDrawing(const TerminalState& terminal, std::uint8_t character)
{
    return terminal.characters == CharacterSet::Ascii && IsBoxLine(character);
}

// Appends a character's look-alike, switching between ASCII and line drawing
// (ESC ( 0 and ESC ( B) where the terminal's character set is ASCII.
void AppendCharacter(Painter& painter, std::uint8_t character)
{
    TerminalState& terminal = painter.terminal;
    if (terminal.characters == CharacterSet::Unicode) {
        AppendUtf8(painter.bytes, Cp437ToUnicode(character));
        return;
    }
    const bool lineDrawing = IsBoxLine(character);
    if (lineDrawing != terminal.lineDrawing) {
        painter.bytes += lineDrawing ? "\x1b(0" : "\x1b(B";
        terminal.lineDrawing = lineDrawing;
    }
    painter.bytes += Cp437ToAscii(character);
}

void PaintCell(Painter& painter, int row, int column, ScreenCell cell)
{
    MoveToCell(painter, row, column);
    SetColours(painter, PaintAttribute(painter.terminal, cell));
    AppendCharacter(painter, cell.character);
    // Autowrap is off, so the last column holds the cursor; after the others it
    // stands one further on.
    if (++painter.terminal.cursorColumn >= painter.terminal.columns)
        painter.terminal.cursorColumn = -1;
}

// Clears the terminal in its default colours, so any margin around the console is
// blank, and starts from ASCII.
void ClearTerminal(Painter& painter)
{
    painter.bytes += "\x1b[0m\x1b[2J";
    if (painter.terminal.characters == CharacterSet::Ascii)
        painter.bytes += "\x1b(B";
    painter.terminal.attribute = -1;
    painter.terminal.cursorRow = -1;
    painter.terminal.cursorColumn = -1;
    painter.terminal.lineDrawing = false;
}

void PaintAll(Painter& painter, const Picture& view)
{
    ClearTerminal(painter);
    for (int row = 0; row < view.rows; ++row)
        for (int column = 0; column < ScreenWidth; ++column)
            PaintCell(painter, row, column, view.cells[row][column]);
}

// Before a changed cell further along the cursor's row: writes the unchanged cells
// in between again, when the colours and characters in effect show them as they
// are and that is shorter than stepping over them.
void RewriteGap(Painter& painter, const Picture& view, int row, int column)
{
    const TerminalState& terminal = painter.terminal;
    const int left = terminal.left;
    if (terminal.cursorRow != terminal.top + row || terminal.cursorColumn < left ||
        terminal.cursorColumn >= left + column || terminal.attribute < 0)
        return;
    Painter gap{"", terminal};
    for (int between = terminal.cursorColumn - left; between < column; ++between) {
        const ScreenCell cell = view.cells[row][between];
        if (!LookAlike(cell, {cell.character, static_cast<std::uint8_t>(terminal.attribute)}) ||
            NeedsLineDrawing(terminal, cell.character) != terminal.lineDrawing)
            return;
        AppendCharacter(gap, cell.character);
    }
    if (gap.bytes.size() >= AlongRow(terminal, left + column).size())
        return;
    painter.bytes += gap.bytes;
    painter.terminal.cursorColumn = left + column;
}

// The cells that changed since the last frame, in screen order (row * width + column).
struct Changes {
    int cells[ScreenHeight * ScreenWidth];
    int count;
};

// Compared four cells at a time, as one 64-bit word: most of a written row is as
// it was.
constexpr int CellsPerWord = sizeof(std::uint64_t) / sizeof(ScreenCell);
static_assert(ScreenWidth % CellsPerWord == 0, "a row is whole words");

// Only the rows in changedRows (bit row) are looked at: the others are known to be
// the same in both.
void FindChanges(const Picture& view, const Picture& shown, std::uint32_t changedRows, Changes& changes)
{
    changes.count = 0;
    for (int row = 0; row < view.rows; ++row) {
        if ((changedRows & (1u << row)) == 0)
            continue;  // most rows of most frames
        for (int first = 0; first < ScreenWidth; first += CellsPerWord) {
            std::uint64_t now;
            std::uint64_t was;
            std::memcpy(&now, &view.cells[row][first], sizeof now);
            std::memcpy(&was, &shown.cells[row][first], sizeof was);
            if (now == was)
                continue;
            for (int column = first; column < first + CellsPerWord; ++column) {
                const ScreenCell cell = view.cells[row][column];
                const ScreenCell before = shown.cells[row][column];
                if ((cell.character != before.character || cell.attribute != before.attribute) &&
                    !LookAlike(cell, before))
                    changes.cells[changes.count++] = row * ScreenWidth + column;
            }
        }
    }
}

// What a changed cell needs of the colours: all of them, or for a blank its background
// and blinking.
int ColoursNeeded(ScreenCell cell)
{
    return IsBlank(cell.character) ? (cell.attribute & 0xF0) | 0x100 : cell.attribute;
}

ScreenCell CellAt(const Picture& view, int index)
{
    return view.cells[index / ScreenWidth][index % ScreenWidth];
}

void PaintChanged(Painter& painter, const Picture& view, int index)
{
    const int row = index / ScreenWidth;
    const int column = index % ScreenWidth;
    RewriteGap(painter, view, row, column);
    PaintCell(painter, row, column, view.cells[row][column]);
}

// Paints the changed cells in screen order.
void PaintInScreenOrder(Painter& painter, const Picture& view, const Changes& changes)
{
    for (int index = 0; index < changes.count; ++index)
        PaintChanged(painter, view, changes.cells[index]);
}

// Paints the changed cells colour by colour (each colour's cells in screen order),
// which changes colours once per colour at the price of more cursor moves.
void PaintColourByColour(Painter& painter, const Picture& view, const Changes& changes)
{
    bool painted[ScreenHeight * ScreenWidth];
    std::fill_n(painted, changes.count, false);
    for (int first = 0; first < changes.count; ++first) {
        if (painted[first])
            continue;
        const int colours = ColoursNeeded(CellAt(view, changes.cells[first]));
        for (int index = first; index < changes.count; ++index) {
            if (!painted[index] && ColoursNeeded(CellAt(view, changes.cells[index])) == colours) {
                PaintChanged(painter, view, changes.cells[index]);
                painted[index] = true;
            }
        }
    }
}

// Paints what changed, in whichever order of the two sends fewer bytes.
void PaintChanges(Painter& painter, const Picture& view, const Picture& shown, std::uint32_t changedRows)
{
    Changes changes;
    FindChanges(view, shown, changedRows, changes);
    if (changes.count < 2) {
        PaintInScreenOrder(painter, view, changes);
        return;
    }
    Painter inScreenOrder = painter;
    PaintInScreenOrder(inScreenOrder, view, changes);
    PaintColourByColour(painter, view, changes);
    if (painter.bytes.size() > inScreenOrder.bytes.size())
        painter = std::move(inScreenOrder);
}

void PaintCursor(Painter& painter, const Picture& view)
{
    TerminalState& terminal = painter.terminal;
    if (view.cursorKind != terminal.cursorKind) {
        switch (view.cursorKind) {
        case 0:
            painter.bytes += "\x1b[?25l";
            break;
        case 1:
            painter.bytes += terminal.linuxConsole ? "\x1b[?6c\x1b[?25h" : "\x1b[1 q\x1b[?25h";
            break;
        default:
            painter.bytes += terminal.linuxConsole ? "\x1b[?2c\x1b[?25h" : "\x1b[3 q\x1b[?25h";
        }
        terminal.cursorKind = view.cursorKind;
    }
    if (view.cursorKind != 0)
        MoveToCell(painter, view.cursorY - 1, view.cursorX - 1);
}

// In place of the game while the terminal is too small: how much larger it must be.
void PaintTooSmall(Painter& painter)
{
    TerminalState& terminal = painter.terminal;
    ClearTerminal(painter);
    painter.bytes += "\x1b[?25l";
    terminal.cursorKind = 0;
    char size[40];
    std::snprintf(size, sizeof size, "This one is %dx%d:", terminal.columns, terminal.rows);
    char missing[64];
    const int columnsMissing = std::max(0, ScreenWidth - terminal.columns);
    const int rowsMissing = std::max(0, FoldedScreenHeight - terminal.rows);
    if (columnsMissing > 0 && rowsMissing > 0)
        std::snprintf(missing, sizeof missing, "%d more column%s and %d more row%s,", columnsMissing,
                      columnsMissing == 1 ? "" : "s", rowsMissing, rowsMissing == 1 ? "" : "s");
    else if (columnsMissing > 0)
        std::snprintf(missing, sizeof missing, "%d more column%s,", columnsMissing,
                      columnsMissing == 1 ? "" : "s");
    else
        std::snprintf(missing, sizeof missing, "%d more row%s,", rowsMissing, rowsMissing == 1 ? "" : "s");
    const char* const lines[] = {"xbrikko needs a terminal", "of at least 80x24.", size, missing,
                                 "please make it larger."};
    const int lineCount = static_cast<int>(sizeof lines / sizeof lines[0]);
    const int top = terminal.rows > lineCount ? (terminal.rows - lineCount) / 2 : 0;
    for (int line = 0; line < lineCount && top + line < terminal.rows; ++line) {
        const int length = std::min(static_cast<int>(std::strlen(lines[line])), terminal.columns);
        MoveTo(painter, top + line, (terminal.columns - length) / 2);
        painter.bytes.append(lines[line], static_cast<std::size_t>(length));
        terminal.cursorColumn = -1;
    }
}

// The whole frame of a screen on a terminal that shows the console.
void PaintScreen(Painter& painter, const Picture& view, const Picture& shown, std::uint32_t changedRows)
{
    if (painter.terminal.content != TerminalContent::Screen)
        PaintAll(painter, view);
    else
        PaintChanges(painter, view, shown, changedRows);
    PaintCursor(painter, view);
}

// ---- The view ---------------------------------------------------------------------

// The longest head of the text top[start, end) that ends with a word and fits on
// blank cells of row from column at on; 0 when not even a word fits.
int FittingHead(const ScreenView& view, int row, int at, int start, int end)
{
    const ScreenCell* top = view.cells[0];
    int fitting = 0;
    for (int length = 1; length <= end - start && at + length <= ScreenWidth; ++length) {
        if (!IsEmpty(view.cells[row][at + length - 1]))
            break;
        if (start + length == end || IsEmpty(top[start + length]))
            fitting = length;
    }
    return fitting;
}

// The texts of the top row, moved into the blank cells of the rows below it: each
// text nearest its own column, as much of it as fits there; the words that do not
// fit go on to the next row down, again nearest the text's column.
void FoldTopRow(ScreenView& view)
{
    const ScreenCell* top = view.cells[0];
    int column = 0;
    while (column < ScreenWidth) {
        if (IsEmpty(top[column])) {
            ++column;
            continue;
        }
        // A text: cells that hold something, single blank cells between its words.
        int end = column;
        while (end < ScreenWidth &&
               (!IsEmpty(top[end]) || (end + 1 < ScreenWidth && !IsEmpty(top[end + 1]) && end > column)))
            ++end;
        const int anchor = column;  // where the text stood: its words stay near it
        int start = column;
        column = end;
        for (int row = 1; row < ScreenHeight && start < end; ++row) {
            int at = -1;
            int length = 0;
            for (int distance = 0; distance < ScreenWidth && length == 0; ++distance)
                for (const int place : {anchor - distance, anchor + distance})
                    if (length == 0 && place >= 0 && place < ScreenWidth) {
                        at = place;
                        length = FittingHead(view, row, place, start, end);
                    }
            if (length == 0)
                continue;
            std::memcpy(&view.cells[row][at], &top[start],
                        sizeof(ScreenCell) * static_cast<std::size_t>(length));
            start += length;
            while (start < end && IsEmpty(top[start]))
                ++start;
        }
    }
}

}  // namespace

ScreenView ViewOf(const ScreenState& screen, int viewRows)
{
    ScreenView view;
    std::memcpy(view.cells, screen.cells, sizeof view.cells);
    view.rows = ScreenHeight;
    view.cursorX = screen.cursorX;
    view.cursorY = screen.cursorY;
    view.cursorKind = screen.cursorKind;
    if (viewRows >= ScreenHeight)
        return view;
    int leftOut = -1;
    for (int row = ScreenHeight - 1; row >= 0 && leftOut < 0; --row) {
        if (screen.cursorKind != 0 && row == screen.cursorY - 1)
            continue;
        if (std::all_of(screen.cells[row], screen.cells[row] + ScreenWidth, IsEmpty))
            leftOut = row;
    }
    if (leftOut < 0) {
        FoldTopRow(view);
        leftOut = 0;
    }
    std::memmove(view.cells[leftOut], view.cells[leftOut + 1],
                 sizeof view.cells[0] * (ScreenHeight - 1 - leftOut));
    view.rows = ScreenHeight - 1;
    if (view.cursorY - 1 > leftOut)
        --view.cursorY;
    return view;
}

char32_t ShownCharacter(std::uint8_t character, CharacterSet characters)
{
    if (characters == CharacterSet::Unicode)
        return Cp437ToUnicode(character);
    const char ascii = Cp437ToAscii(character);
    if (!IsBoxLine(character))
        return static_cast<char32_t>(ascii);
    switch (ascii) {
    case 'j':
        return U'┘';
    case 'k':
        return U'┐';
    case 'l':
        return U'┌';
    case 'm':
        return U'└';
    case 'n':
        return U'┼';
    case 'q':
        return U'─';
    case 't':
        return U'├';
    case 'u':
        return U'┤';
    case 'v':
        return U'┴';
    case 'w':
        return U'┬';
    default:
        return U'│';
    }
}

void SizeTerminal(TerminalState& terminal, int columns, int rows)
{
    terminal.columns = columns;
    terminal.rows = rows;
    terminal.viewRows = rows >= ScreenHeight ? ScreenHeight : FoldedScreenHeight;
    terminal.top = std::max(0, (rows - terminal.viewRows) / 2);
    terminal.left = std::max(0, (columns - ScreenWidth) / 2);
    terminal.content = TerminalContent::Unknown;
}

bool TooSmall(const TerminalState& terminal)
{
    return terminal.columns < ScreenWidth || terminal.rows < FoldedScreenHeight;
}

RenderedFrame RenderFrame(const ScreenState& screen, const ScreenState& shown, const TerminalState& terminal,
                          std::uint32_t changedRows)
{
    Painter painter{"", terminal};
    if (TooSmall(terminal)) {
        if (terminal.content != TerminalContent::Message)
            PaintTooSmall(painter);
        painter.terminal.content = TerminalContent::Message;
        return {std::move(painter.bytes), painter.terminal};
    }
    if (terminal.viewRows >= ScreenHeight) {
        // Every row shown as it is: the frame works on the screens themselves.
        PaintScreen(painter, PictureOf(screen), PictureOf(shown), changedRows);
    } else {
        const ScreenView view = ViewOf(screen, terminal.viewRows);
        if (terminal.content != TerminalContent::Screen)
            PaintScreen(painter, PictureOf(view), PictureOf(view), AllRows);
        else
            PaintScreen(painter, PictureOf(view), PictureOf(ViewOf(shown, terminal.viewRows)), AllRows);
    }
    painter.terminal.content = TerminalContent::Screen;
    return {std::move(painter.bytes), painter.terminal};
}
