// The renderer: works out each frame as bytes from the screen to show, the screen
// last shown and what the terminal is known to hold. Only cells that changed are
// sent, no colour or cursor code that is already in effect, and the cursor takes
// the shortest of the ways it has to a cell.
#include "system/terminal/renderer.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

constexpr int AnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // PC colour number to ANSI

// A frame being made: its bytes so far and the terminal as they leave it. A painter
// with no bytes only counts them, which is how a way of painting is tried before its
// bytes are made.
struct Painter {
    std::string* bytes;  // null while only counting
    std::size_t size;    // the frame's length so far
    TerminalState terminal;
};

void Put(Painter& painter, const char* text, std::size_t length)
{
    painter.size += length;
    if (painter.bytes != nullptr)
        painter.bytes->append(text, length);
}

void Put(Painter& painter, const char* text)
{
    Put(painter, text, std::strlen(text));
}

void Put(Painter& painter, char byte)
{
    ++painter.size;
    if (painter.bytes != nullptr)
        *painter.bytes += byte;
}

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

// How many digits a count or position (never negative) takes in decimal.
int Digits(int value)
{
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

// Writes a count or position of a control sequence, in decimal, from at on; gives
// back where it ends. A sequence is written whole on the stack, then put at once.
char* WriteNumber(char* at, int value)
{
    char* const end = at + Digits(value);
    char* digit = end;
    do {
        *--digit = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    return end;
}

// Space for the longest control sequence: two numbers of ten digits and four bytes.
constexpr std::size_t SequenceRoom = 32;

// A control sequence: ESC [, the number (none for -1), the final byte.
int SequenceLength(int number)
{
    return number >= 0 ? 3 + Digits(number) : 3;
}

void PutSequence(Painter& painter, int number, char final)
{
    char sequence[SequenceRoom] = {'\x1b', '['};
    char* end = number >= 0 ? WriteNumber(sequence + 2, number) : sequence + 2;
    *end++ = final;
    Put(painter, sequence, static_cast<std::size_t>(end - sequence));
}

// A cursor step of count cells in the direction of final (A up, B down, C right,
// D left): the control sequence, its count left out for one cell, or, where they
// are no longer than it, backspaces for steps left, indexes (ESC D) for steps down
// and reverse indexes (ESC M) for steps up. Indexes keep the column whatever the
// line feed mode; the cursor never steps down from the bottom row nor up from the
// top one, so nothing scrolls.
int SingleStepLength(char final)
{
    return final == 'D' ? 1 : final == 'B' || final == 'A' ? 2 : 0;
}

// One step of a run of single steps.
char* PutSingleStep(char* end, char final)
{
    switch (final) {
    case 'A':
        *end++ = '\x1b';
        *end++ = 'M';
        break;
    case 'B':
        *end++ = '\x1b';
        *end++ = 'D';
        break;
    default:
        *end++ = '\b';
    }
    return end;
}

bool StepsOneByOne(int count, char final)
{
    const int single = SingleStepLength(final);
    return single > 0 && count * single <= SequenceLength(count > 1 ? count : -1);
}

int StepLength(int count, char final)
{
    return StepsOneByOne(count, final) ? count * SingleStepLength(final)
                                       : SequenceLength(count > 1 ? count : -1);
}

void PutStep(Painter& painter, int count, char final)
{
    if (!StepsOneByOne(count, final)) {
        PutSequence(painter, count > 1 ? count : -1, final);
        return;
    }
    // Never longer than a control sequence, so they fit in the space of one.
    char steps[SequenceRoom];
    char* end = steps;
    for (int step = 0; step < count; ++step)
        end = PutSingleStep(end, final);
    Put(painter, steps, static_cast<std::size_t>(end - steps));
}

// The ways to a column on the cursor's row, in the order they are preferred on a tie.
enum class RowWay : std::uint8_t {
    Stay,      // the cursor is in the column
    Relative,  // a step from where the cursor stands
    FromEdge,  // a carriage return, then a step right
    Address,   // the column's address: ESC [ column G
};

struct RowMove {
    RowWay way;
    int length;
};

// The shortest way to column (0-based) on the cursor's row.
RowMove AlongRow(const TerminalState& terminal, int column)
{
    if (column == terminal.cursorColumn)
        return {RowWay::Stay, 0};
    RowMove best{RowWay::Relative, 0};
    if (terminal.cursorColumn >= 0)
        best.length = column > terminal.cursorColumn ? StepLength(column - terminal.cursorColumn, 'C')
                                                     : StepLength(terminal.cursorColumn - column, 'D');
    const int fromEdge = column > 0 ? 1 + StepLength(column, 'C') : 1;
    if (terminal.cursorColumn < 0 || fromEdge < best.length)
        best = {RowWay::FromEdge, fromEdge};
    const int address = SequenceLength(column + 1);
    if (address < best.length)
        best = {RowWay::Address, address};
    return best;
}

void PutAlongRow(Painter& painter, RowWay way, int column)
{
    const int from = painter.terminal.cursorColumn;
    switch (way) {
    case RowWay::Stay:
        break;
    case RowWay::Relative:
        if (column > from)
            PutStep(painter, column - from, 'C');
        else
            PutStep(painter, from - column, 'D');
        break;
    case RowWay::FromEdge:
        Put(painter, '\r');
        if (column > 0)
            PutStep(painter, column, 'C');
        break;
    case RowWay::Address:
        PutSequence(painter, column + 1, 'G');
        break;
    }
}

// Moves the terminal's cursor to a terminal position (0-based) unless it is there:
// by the full address (ESC [ row ; column H, from anywhere), or by steps up or down
// and then along the row where that is shorter.
void MoveTo(Painter& painter, int row, int column)
{
    TerminalState& terminal = painter.terminal;
    if (row == terminal.cursorRow && column == terminal.cursorColumn)
        return;
    const int addressLength = 4 + Digits(row + 1) + Digits(column + 1);
    if (terminal.cursorRow >= 0) {
        const int rows = std::abs(row - terminal.cursorRow);
        const char upOrDown = row > terminal.cursorRow ? 'B' : 'A';
        const RowMove along = AlongRow(terminal, column);
        if ((rows == 0 ? 0 : StepLength(rows, upOrDown)) + along.length < addressLength) {
            if (rows > 0)
                PutStep(painter, rows, upOrDown);
            PutAlongRow(painter, along.way, column);
            terminal.cursorRow = row;
            terminal.cursorColumn = column;
            return;
        }
    }
    char address[SequenceRoom] = {'\x1b', '['};
    char* end = WriteNumber(address + 2, row + 1);
    *end++ = ';';
    end = WriteNumber(end, column + 1);
    *end++ = 'H';
    Put(painter, address, static_cast<std::size_t>(end - address));
    terminal.cursorRow = row;
    terminal.cursorColumn = column;
}

// The console's cells sit at the view's origin.
void MoveToCell(Painter& painter, int row, int column)
{
    MoveTo(painter, painter.terminal.top + row, painter.terminal.left + column);
}

// Writes a parameter of a control sequence whose parameters start at first: after a
// semicolon unless it is the first.
char* WriteParameter(char* at, const char* first, int value)
{
    if (at != first)
        *at++ = ';';
    return WriteNumber(at, value);
}

// Sets the terminal's colours to a PC attribute, sending only what changes.
void SetColours(Painter& painter, int attribute)
{
    TerminalState& terminal = painter.terminal;
    if (attribute == terminal.attribute)
        return;
    const int foreground = attribute & 0x0F;
    const int background = (attribute >> 4) & 0x07;
    const bool blink = (attribute & 0x80) != 0;
    const bool known = terminal.attribute >= 0;
    const int oldForeground = known ? terminal.attribute & 0x0F : -1;
    const int oldBackground = known ? (terminal.attribute >> 4) & 0x07 : -1;
    const bool oldBlink = known && (terminal.attribute & 0x80) != 0;
    char sequence[SequenceRoom] = {'\x1b', '['};
    const char* const first = sequence + 2;
    char* end = sequence + 2;
    if (!known)
        end = WriteParameter(end, first, 0);
    if (foreground != oldForeground) {
        if (terminal.linuxConsole) {
            const bool bright = foreground >= 8;
            if (!known ? bright : bright != (oldForeground >= 8))
                end = WriteParameter(end, first, bright ? 1 : 22);
            if ((foreground & 7) != (oldForeground & 7) || !known)
                end = WriteParameter(end, first, 30 + AnsiColour[foreground & 7]);
        } else {
            end = WriteParameter(end, first, (foreground >= 8 ? 90 : 30) + AnsiColour[foreground & 7]);
        }
    }
    if (background != oldBackground)
        end = WriteParameter(end, first, 40 + AnsiColour[background]);
    if (blink != oldBlink)
        end = WriteParameter(end, first, blink ? 5 : 25);
    *end++ = 'm';
    Put(painter, sequence, static_cast<std::size_t>(end - sequence));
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

// Puts a character's look-alike, switching between ASCII and line drawing
// (ESC ( 0 and ESC ( B) where the terminal's character set is ASCII.
void PutCharacter(Painter& painter, std::uint8_t character)
{
    TerminalState& terminal = painter.terminal;
    if (terminal.characters == CharacterSet::Unicode) {
        const char32_t shown = Cp437ToUnicode(character);
        painter.size += static_cast<std::size_t>(Utf8Length(shown));
        if (painter.bytes != nullptr)
            AppendUtf8(*painter.bytes, shown);
        return;
    }
    const bool lineDrawing = IsBoxLine(character);
    if (lineDrawing != terminal.lineDrawing) {
        Put(painter, lineDrawing ? "\x1b(0" : "\x1b(B", 3);
        terminal.lineDrawing = lineDrawing;
    }
    Put(painter, Cp437ToAscii(character));
}

void PaintCell(Painter& painter, int row, int column, ScreenCell cell)
{
    MoveToCell(painter, row, column);
    SetColours(painter, PaintAttribute(painter.terminal, cell));
    PutCharacter(painter, cell.character);
    // Autowrap is off, so the last column holds the cursor; after the others it
    // stands one further on.
    if (++painter.terminal.cursorColumn >= painter.terminal.columns)
        painter.terminal.cursorColumn = -1;
}

// Clears the terminal in its default colours, so any margin around the console is
// blank, and starts from ASCII.
void ClearTerminal(Painter& painter)
{
    Put(painter, "\x1b[0m\x1b[2J");
    if (painter.terminal.characters == CharacterSet::Ascii)
        Put(painter, "\x1b(B");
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
// are and that is shorter than stepping over them. The gap is measured before any
// of it is written: in the character set in effect, every cell takes one byte in
// ASCII and its UTF-8 length in Unicode.
void RewriteGap(Painter& painter, const Picture& view, int row, int column)
{
    const TerminalState& terminal = painter.terminal;
    const int left = terminal.left;
    if (terminal.cursorRow != terminal.top + row || terminal.cursorColumn < left ||
        terminal.cursorColumn >= left + column || terminal.attribute < 0)
        return;
    const int stepLength = AlongRow(terminal, left + column).length;
    const int first = terminal.cursorColumn - left;
    int gapLength = 0;
    for (int between = first; between < column; ++between) {
        const ScreenCell cell = view.cells[row][between];
        if (!LookAlike(cell, {cell.character, static_cast<std::uint8_t>(terminal.attribute)}) ||
            NeedsLineDrawing(terminal, cell.character) != terminal.lineDrawing)
            return;
        gapLength +=
            terminal.characters == CharacterSet::Unicode ? Utf8Length(Cp437ToUnicode(cell.character)) : 1;
        if (gapLength >= stepLength)
            return;
    }
    for (int between = first; between < column; ++between)
        PutCharacter(painter, view.cells[row][between].character);
    painter.terminal.cursorColumn = left + column;
}

// A set of the console's cells, by index in screen order (row * width + column), as
// one bit each: small enough to copy and to keep on the stack.
constexpr int ScreenCells = ScreenHeight * ScreenWidth;
struct CellSet {
    std::uint64_t words[(ScreenCells + 63) / 64];
};

void Add(CellSet& set, int index)
{
    set.words[index / 64] |= std::uint64_t{1} << (index % 64);
}

void Remove(CellSet& set, int index)
{
    set.words[index / 64] &= ~(std::uint64_t{1} << (index % 64));
}

// The first index in the set from index from on; ScreenCells when there is none.
int NextIn(const CellSet& set, int from)
{
    int word = from / 64;
    if (word >= static_cast<int>(std::size(set.words)))
        return ScreenCells;
    std::uint64_t bits = set.words[word] & (~std::uint64_t{0} << (from % 64));
    while (bits == 0) {
        if (++word == static_cast<int>(std::size(set.words)))
            return ScreenCells;
        bits = set.words[word];
    }
    return word * 64 + std::countr_zero(bits);
}

// Compared four cells at a time, as one 64-bit word: most of a written row is as
// it was.
constexpr int CellsPerWord = sizeof(std::uint64_t) / sizeof(ScreenCell);
static_assert(ScreenWidth % CellsPerWord == 0, "a row is whole words");

// The cells that changed since the last frame. Only the rows in changedRows (bit
// row) are looked at: the others are known to be the same in both.
CellSet FindChanges(const Picture& view, const Picture& shown, std::uint32_t changedRows)
{
    CellSet changes{};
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
                    Add(changes, row * ScreenWidth + column);
            }
        }
    }
    return changes;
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
void PaintInScreenOrder(Painter& painter, const Picture& view, const CellSet& changes)
{
    for (int index = NextIn(changes, 0); index < ScreenCells; index = NextIn(changes, index + 1))
        PaintChanged(painter, view, index);
}

// Paints the changed cells colour by colour (each colour's cells in screen order,
// the colours in the order of their first cells), which changes colours once per
// colour at the price of more cursor moves.
void PaintColourByColour(Painter& painter, const Picture& view, const CellSet& changes)
{
    CellSet unpainted = changes;
    for (int first = NextIn(unpainted, 0); first < ScreenCells; first = NextIn(unpainted, first + 1)) {
        const int colours = ColoursNeeded(CellAt(view, first));
        for (int index = first; index < ScreenCells; index = NextIn(unpainted, index + 1)) {
            if (ColoursNeeded(CellAt(view, index)) == colours) {
                PaintChanged(painter, view, index);
                Remove(unpainted, index);
            }
        }
    }
}

// Whether colour by colour paints the cells in screen order anyway, as each colour's
// cells come one after another in screen order: both orders then make the same
// bytes. So it is for most steps of a falling piece.
bool InColourRuns(const Picture& view, const CellSet& changes)
{
    std::uint64_t passed[0x200 / 64] = {};  // the colours needed before the current one
    int current = -1;
    for (int index = NextIn(changes, 0); index < ScreenCells; index = NextIn(changes, index + 1)) {
        const int colours = ColoursNeeded(CellAt(view, index));
        if (colours == current)
            continue;
        if ((passed[colours / 64] >> (colours % 64) & 1) != 0)
            return false;
        if (current >= 0)
            passed[current / 64] |= std::uint64_t{1} << (current % 64);
        current = colours;
    }
    return true;
}

// Paints what changed, in whichever order of the two sends fewer bytes (colour by
// colour on a tie). Where the orders differ, both are first only counted; then the
// bytes of the one chosen are made.
void PaintChanges(Painter& painter, const Picture& view, const Picture& shown, std::uint32_t changedRows)
{
    const CellSet changes = FindChanges(view, shown, changedRows);
    if (!InColourRuns(view, changes)) {
        Painter inScreenOrder{nullptr, 0, painter.terminal};
        PaintInScreenOrder(inScreenOrder, view, changes);
        Painter colourByColour{nullptr, 0, painter.terminal};
        PaintColourByColour(colourByColour, view, changes);
        if (colourByColour.size <= inScreenOrder.size) {
            PaintColourByColour(painter, view, changes);
            return;
        }
    }
    PaintInScreenOrder(painter, view, changes);
}

void PaintCursor(Painter& painter, const Picture& view)
{
    TerminalState& terminal = painter.terminal;
    if (view.cursorKind != terminal.cursorKind) {
        switch (view.cursorKind) {
        case 0:
            Put(painter, "\x1b[?25l");
            break;
        case 1:
            Put(painter, terminal.linuxConsole ? "\x1b[?6c\x1b[?25h" : "\x1b[1 q\x1b[?25h");
            break;
        default:
            Put(painter, terminal.linuxConsole ? "\x1b[?2c\x1b[?25h" : "\x1b[3 q\x1b[?25h");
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
    Put(painter, "\x1b[?25l");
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
        Put(painter, lines[line], static_cast<std::size_t>(length));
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

// The frame on a terminal that shows one row fewer than the console: the views of
// both screens are folded first. Kept out of RenderFrame, so that their space on the
// stack is taken only on such a terminal.
[[gnu::noinline]] void PaintFolded(Painter& painter, const ScreenState& screen, const ScreenState& shown)
{
    const ScreenView view = ViewOf(screen, painter.terminal.viewRows);
    if (painter.terminal.content != TerminalContent::Screen)
        PaintScreen(painter, PictureOf(view), PictureOf(view), AllRows);
    else
        PaintScreen(painter, PictureOf(view), PictureOf(ViewOf(shown, painter.terminal.viewRows)), AllRows);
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
                 sizeof view.cells[0] * static_cast<std::size_t>(ScreenHeight - 1 - leftOut));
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

TerminalState RenderFrame(const ScreenState& screen, const ScreenState& shown, const TerminalState& terminal,
                          std::uint32_t changedRows, std::string* bytes)
{
    bytes->clear();
    Painter painter{bytes, 0, terminal};
    if (TooSmall(terminal)) {
        if (terminal.content != TerminalContent::Message)
            PaintTooSmall(painter);
        painter.terminal.content = TerminalContent::Message;
        return painter.terminal;
    }
    if (terminal.viewRows >= ScreenHeight)
        // Every row shown as it is: the frame works on the screens themselves.
        PaintScreen(painter, PictureOf(screen), PictureOf(shown), changedRows);
    else
        PaintFolded(painter, screen, shown);
    painter.terminal.content = TerminalContent::Screen;
    return painter.terminal;
}
