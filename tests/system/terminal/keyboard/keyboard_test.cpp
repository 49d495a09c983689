// Keys: the bytes of several terminals decoded into PC key codes, sequences split
// over reads, Esc on its own and before other keys, unknown sequences, random
// input; then GetKey, ReadKey and FlushKeys reading a pipe.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "sound/sound.h"
#include "system/terminal/keyboard.h"

namespace {

// GetKey's view: a character, or 0 and the scan code of an extended key.
void AppendAsGetKey(std::vector<int>& codes, int key)
{
    // The decoder can use up bytes without making a key, as for an unknown sequence. Nothing is
    // appended then, so such a case is expected to give an empty list.
    if (key == NoKey)
        return;
    // An extended key is ExtendedKey plus its scan code, so Up, ExtendedKey + 72, is appended as
    // 0, 72.
    if (key >= ExtendedKey) {
        codes.push_back(0);
        codes.push_back(key - ExtendedKey);
    } else {
        codes.push_back(key);
    }
}

// Decodes input that arrives in pieces of the given sizes (the rest in one piece),
// waiting for more whenever the decoder asks to, and declaring the input complete
// (the escape timeout) only when nothing more will come.
std::vector<int> Decode(const std::string& input, const std::vector<std::size_t>& pieces = {})
{
    std::vector<int> codes;
    std::string arrived;
    std::size_t sent = 0;
    std::size_t piece = 0;
    for (;;) {
        // Worked out before decoding, because its negation is the decoder's "input is complete"
        // argument: a lone Esc may be taken as a key only once no piece is left to deliver.
        const bool more = sent < input.size();
        if (!arrived.empty()) {
            int key = NoKey;
            const auto* bytes = reinterpret_cast<const unsigned char*>(arrived.data());
            // The result is the number of bytes used up; 0 means the decoder wants more input
            // before it decides.
            const int taken = DecodeKey(bytes, static_cast<int>(arrived.size()), !more, &key);
            if (taken > 0) {
                AppendAsGetKey(codes, key);
                // Only the decoded bytes go, and the rest is tried again before another piece is
                // delivered. Keys that arrive together therefore come out one by one and in order.
                arrived.erase(0, static_cast<std::size_t>(taken));
                continue;
            }
        }
        // Reached when the buffer is empty or the decoder took nothing. With no input left the
        // loop must end here, or a decoder that refused the last bytes would keep it running for
        // ever.
        if (!more)
            return codes;
        // Once the listed sizes are used up, the whole remainder follows. With sizes {1}, "\x1b[A"
        // arrives as "\x1b" and then "[A".
        const std::size_t size = piece < pieces.size() ? pieces[piece++] : input.size() - sent;
        arrived += input.substr(sent, size);
        sent += size;
    }
}

// One input and the codes it must give, in GetKey's view. The terminal text only labels a failure,
// and empty codes mean the bytes must vanish without a key.
struct KeyCase {
    const char* terminal;
    std::string bytes;
    std::vector<int> codes;
};

// Used whole and in pieces by the tests below. In the xterm forms the modifier parameter is 1 plus
// a bit mask of Shift 1, Alt 2, Ctrl 4 and Meta 8: "1;5" is Ctrl, and "1;4" is Shift+Alt, which
// gives the same code as Alt alone. Some literals are split because a hex escape takes in every
// hex digit after it: "\x1ba" would be one escape, not Esc and "a". An input with a NUL needs its
// length given, or the string would end there.
const std::vector<KeyCase> KeyCases = {
    // Cursor keys
    {"xterm", "\x1b[A", {0, 72}},
    {"xterm application mode", "\x1bOB", {0, 80}},
    {"xterm with Shift", "\x1b[1;2A", {0, 72}},
    {"xterm with Ctrl", "\x1b[1;5C", {0, 116}},
    {"xterm with Ctrl, application mode", "\x1bO1;5D", {0, 115}},
    {"xterm with Shift+Alt", "\x1b[1;4D", {0, 155}},
    {"xterm with Shift+Ctrl", "\x1b[1;6B", {0, 145}},
    {"xterm with Meta", "\x1b[1;9A", {0, 152}},
    {"xterm with Ctrl+Alt: the PC has no such key", "\x1b[1;7A", {}},
    {"kitty with an event type", "\x1b[1;5:1C", {0, 116}},
    {"old xterm modifier in SS3", "\x1bO5A", {0, 141}},
    {"rxvt shifted", "\x1b[b", {0, 80}},
    {"rxvt with Ctrl", "\x1bOd", {0, 115}},
    {"rxvt with Alt", "\x1b\x1b[A", {0, 152}},
    // Home, End and the editing block
    {"xterm Home", "\x1b[H", {0, 71}},
    {"VTE End", "\x1bOF", {0, 79}},
    {"Linux console, tmux, screen Home", "\x1b[1~", {0, 71}},
    {"Linux console, tmux, screen End", "\x1b[4~", {0, 79}},
    {"rxvt Home", "\x1b[7~", {0, 71}},
    {"rxvt End", "\x1b[8~", {0, 79}},
    {"Insert", "\x1b[2~", {0, 82}},
    {"Delete", "\x1b[3~", {0, 83}},
    {"Delete with Ctrl", "\x1b[3;5~", {0, 147}},
    {"Delete with Alt", "\x1b[3;3~", {0, 163}},
    {"Home with Ctrl", "\x1b[1;5H", {0, 119}},
    {"End with Alt", "\x1b[1;3F", {0, 159}},
    {"Page Up with Ctrl", "\x1b[5;5~", {0, 132}},
    {"Page Down with Alt", "\x1b[6;3~", {0, 161}},
    {"Insert with Ctrl", "\x1b[2;5~", {0, 146}},
    {"rxvt Delete with Shift", "\x1b[3$", {0, 83}},
    {"rxvt Delete with Ctrl", "\x1b[3^", {0, 147}},
    {"rxvt Home with Ctrl+Shift", "\x1b[7@", {0, 119}},
    {"Page Up", "\x1b[5~", {0, 73}},
    {"Page Down", "\x1b[6~", {0, 81}},
    // Function keys
    {"xterm F1", "\x1bOP", {0, 59}},
    {"VTE F3", "\x1bOR", {0, 61}},
    {"xterm F3 with Shift", "\x1b[1;2R", {0, 86}},
    {"xterm F1 with Shift", "\x1b[1;2P", {0, 84}},
    {"xterm F1 with Ctrl", "\x1b[1;5P", {0, 94}},
    {"xterm F1 with Alt", "\x1b[1;3P", {0, 104}},
    {"VTE F4 with Ctrl", "\x1bO1;5S", {0, 97}},
    {"old xterm F2 with Shift", "\x1bO2Q", {0, 85}},
    {"rxvt F1 with Ctrl", "\x1b[11^", {0, 94}},
    {"F5 with Shift", "\x1b[15;2~", {0, 88}},
    {"F12 with Alt", "\x1b[24;3~", {0, 140}},
    {"F11 with Ctrl", "\x1b[23;5~", {0, 137}},
    {"rxvt F1", "\x1b[11~", {0, 59}},
    {"rxvt F4", "\x1b[14~", {0, 62}},
    {"Linux console F1", "\x1b[[A", {0, 59}},
    {"Linux console F5", "\x1b[[E", {0, 63}},
    {"F5", "\x1b[15~", {0, 63}},
    {"F6", "\x1b[17~", {0, 64}},
    {"F9", "\x1b[20~", {0, 67}},
    {"F10", "\x1b[21~", {0, 68}},
    {"F10 with Ctrl", "\x1b[21;5~", {0, 103}},
    {"F10 with Alt", "\x1b[21;3~", {0, 113}},
    {"Shift+Tab with Ctrl: the PC has no such key", "\x1b[1;5Z", {}},
    {"F11", "\x1b[23~", {0, 133}},
    {"F12", "\x1b[24~", {0, 134}},
    {"Shift+Tab", "\x1b[Z", {0, 15}},
    // The keypad in application mode
    {"keypad 8", "\x1bOx", {'8'}},
    {"keypad 5", "\x1bOu", {'5'}},
    {"keypad Enter", "\x1bOM", {13}},
    // Plain bytes
    {"letters keep their case", "aZ", {'a', 'Z'}},
    {"Backspace as DEL", "\x7f", {8}},
    {"Backspace as BS", "\x08", {8}},
    {"Enter as CR", "\r", {13}},
    {"Enter as LF", "\n", {13}},
    {"Ctrl+A and Ctrl+F", "\x01\x06", {1, 6}},
    {"NUL makes no key", std::string("\0x", 2), {'x'}},
    {"UTF-8 with a PC look-alike", "\xc3\xa9\xc3\x84", {0x82, 0x8E}},
    {"UTF-8 box drawing", "\xe2\x95\x94", {0xC9}},
    {"UTF-8 without a look-alike is dropped", "\xe2\x82\xac!", {'!'}},
    {"a stray UTF-8 continuation is dropped", "\x80q", {'q'}},
    // Esc
    {"lone Esc", "\x1b", {27}},
    {"Esc Esc", "\x1b\x1b", {27, 27}},
    {"Esc before an arrow: Alt+Down", "\x1b\x1b[B\x1b", {0, 160, 27}},
    // Alt: ESC and the key at once
    {"Alt+Q and Alt+P", "\x1bq\x1bP", {0, 16, 0, 25}},
    {"Alt+A and Alt+L",
     "\x1b"
     "a\x1bL",
     {0, 30, 0, 38}},
    {"Alt+Z and Alt+M", "\x1bz\x1bm", {0, 44, 0, 50}},
    {"Alt+x", "\x1bx", {0, 45}},
    {"Alt+1 and Alt+0",
     "\x1b"
     "1\x1b"
     "0",
     {0, 120, 0, 129}},
    {"Alt+Shift+1", "\x1b!", {0, 120}},
    {"Alt+- and Alt+=", "\x1b-\x1b=", {0, 130, 0, 131}},
    {"Alt+; Alt+' Alt+`", "\x1b;\x1b'\x1b`", {0, 39, 0, 40, 0, 41}},
    {"Alt+\\ Alt+, Alt+. Alt+/", "\x1b\\\x1b,\x1b.\x1b/", {0, 43, 0, 51, 0, 52, 0, 53}},
    {"Alt+] and Alt+{", "\x1b]\x1b{", {0, 27, 0, 26}},
    {"Alt+[ alone", "\x1b[", {0, 26}},
    {"Alt+O alone", "\x1bO", {0, 24}},
    {"Alt+[ before a control byte", "\x1b[\x01", {0, 26, 1}},
    {"Alt+Space is a space", "\x1b ", {' '}},
    {"Alt+Backspace", "\x1b\x7f\x1b\x08", {0, 14, 0, 14}},
    {"Alt+Enter and Alt+Tab", "\x1b\r\x1b\t", {0, 28, 0, 165}},
    {"Ctrl+Alt+letter: the PC has no such key", "\x1b\x01k", {'k'}},
    {"Alt with a character the PC lacks", "\x1b\xc3\xa9k", {'k'}},
    // Unknown sequences are swallowed whole
    {"bracketed paste marker", "\x1b[200~a", {'a'}},
    {"device report", "\x1b[?1;2cb", {'b'}},
    // Mouse reports, whole, as no key
    {"X10 mouse report", "\x1b[M !!a", {'a'}},
    {"X10 mouse report beyond column 95",
     "\x1b[M#\xa0\xe9"
     "b",
     {'b'}},
    {"UTF-8 mouse report beyond column 95", "\x1b[M \xc2\x80!c", {'c'}},
    {"urxvt mouse report", "\x1b[32;100;5Md", {'d'}},
    {"SGR mouse report", "\x1b[<0;12;7Mc", {'c'}},
    {"SGR mouse release", "\x1b[<0;12;7mx", {'x'}},
    {"CSI u key", "\x1b[97;5ud", {'d'}},
    {"focus in", "\x1b[Ie", {'e'}},
    {"unknown SS3", "\x1bOzf", {'f'}},
    {"unknown function key", "\x1b[99~g", {'g'}},
    {"keypad 5 without Num Lock, as on the PC", "\x1b[E\x1bOE\x1b[Gi", {'i'}},
    {"with an intermediate byte", "\x1b[1 qh", {'h'}},
    {"cut off at the end", "\x1b[1;5", {}},
    {"broken off by Esc", "\x1b[12\x1b[A", {0, 72}},
    {"several keys at once", "\x1b[A\x1bOPq\x1b[3~", {0, 72, 0, 59, 'q', 0, 83}},
};

TEST(KeyDecoding, SequencesOfSeveralTerminals)
{
    for (const KeyCase& c : KeyCases)
        EXPECT_EQ(Decode(c.bytes), c.codes) << c.terminal;
}

TEST(KeyDecoding, SequencesSplitOverSeveralReadsDecodeTheSame)
{
    for (const KeyCase& c : KeyCases) {
        // One size of 1 for each byte. For "\x1b[A" the decoder sees "\x1b", then "\x1b[", and
        // must wait both times, though each would be a key of its own (Esc, Alt+[) if the input
        // ended there.
        EXPECT_EQ(Decode(c.bytes, std::vector<std::size_t>(c.bytes.size(), 1)), c.codes)
            << c.terminal << ", a byte at a time";
        // Tries every inner split point, so both parts hold at least one byte; an input of one
        // byte has none and is skipped.
        for (std::size_t first = 1; first < c.bytes.size(); ++first)
            EXPECT_EQ(Decode(c.bytes, {first}), c.codes) << c.terminal << ", split after " << first;
    }
}

TEST(KeyDecoding, IncompleteSequencesWaitUntilTheTimeout)
{
    // Each of these could still grow into a longer sequence or character. None holds a NUL, so
    // strlen gives the full length.
    const char* prefixes[] = {"\x1b",     "\x1b[",     "\x1bO",        "\x1b[1;5",     "\x1b[[",
                              "\x1b\x1b", "\x1b\x1b[", "\x1b\x1bO1;3", "\x1b\xe2\x95", "\xe2\x95"};
    for (const char* prefix : prefixes) {
        int key = NoKey;
        const auto* bytes = reinterpret_cast<const unsigned char*>(prefix);
        // The same bytes are decoded twice with only the completeness flag changed: 0 taken while
        // more may come, something taken once it cannot. The message starts at prefix + 1 to keep
        // the first byte, mostly Esc, off the terminal.
        EXPECT_EQ(DecodeKey(bytes, static_cast<int>(std::strlen(prefix)), false, &key), 0) << prefix + 1;
        EXPECT_GT(DecodeKey(bytes, static_cast<int>(std::strlen(prefix)), true, &key), 0) << prefix + 1;
    }
}

TEST(KeyDecoding, RandomBytesAlwaysMakeProgress)
{
    // The fixed seed gives the same bytes on every run, so a reported round number can be
    // reproduced.
    std::mt19937 random(12345);
    // Bytes that start, continue or end escape sequences and UTF-8 characters. Half of all bytes
    // are drawn from here, which makes Esc turn up about once in 28 bytes instead of once in 256,
    // so sequences form often.
    const unsigned char alphabet[] = {0x1b, '[', 'O', ';',  '1',  '5',  '~', 'A',
                                      'P',  '$', '?', 0xc3, 0xa9, 0xe2, 0x80};
    for (int round = 0; round < 20000; ++round) {
        unsigned char bytes[24];
        const int count = 1 + static_cast<int>(random() % sizeof bytes);
        for (int index = 0; index < count; ++index)
            bytes[index] =
                random() % 2 ? alphabet[random() % sizeof alphabet] : static_cast<unsigned char>(random());
        int offset = 0;
        // Decodes the buffer to its end as complete input, moving on by what was taken each time.
        while (offset < count) {
            int key = NoKey;
            const int taken = DecodeKey(bytes + offset, count - offset, true, &key);
            // Must be an ASSERT: with 0 bytes taken the offset would stand still and the loop
            // would never end.
            ASSERT_GT(taken, 0) << "round " << round;
            // Taking more than was offered would mean the decoder counted bytes beyond the end of
            // the input.
            ASSERT_LE(taken, count - offset);
            // A key is a character from 1 to 255 or an extended key with a scan code from 1 to
            // 255. A plain 0 is excluded because GetKey uses 0 to announce an extended key.
            ASSERT_TRUE(key == NoKey || (key >= 1 && key <= 255) ||
                        (key > ExtendedKey && key < ExtendedKey + 256));
            offset += taken;
        }
    }
}

TEST(KeyDecoding, UnknownSequencesNeverLeakCharacters)
{
    // Any CSI or SS3 sequence gives an extended key, a keypad character or nothing,
    // and takes every byte up to its final one.
    std::mt19937 random(777);
    for (int round = 0; round < 20000; ++round) {
        std::string sequence = random() % 2 ? "\x1b[" : "\x1bO";
        const int parameters = static_cast<int>(random() % 6);
        // Parameter bytes run from 0x30 to 0x3F, "0" to "?", which takes in the digits, ";" and
        // the private markers.
        for (int index = 0; index < parameters; ++index)
            sequence += static_cast<char>(0x30 + random() % 16);
        // Final bytes run from 0x40 to 0x7E, "@" to "~"; the remainder of 63 stops short of DEL,
        // 0x7F.
        sequence += static_cast<char>(0x40 + random() % 63);
        int key = NoKey;
        const int taken = DecodeKey(reinterpret_cast<const unsigned char*>(sequence.data()),
                                    static_cast<int>(sequence.size()), true, &key);
        // Bytes left over would be decoded next as typed characters, so the whole sequence must go
        // even when it makes no key.
        ASSERT_EQ(taken, static_cast<int>(sequence.size())) << sequence.substr(1);
        // Plain characters are allowed after SS3 only, where the application keypad sends them:
        // "\x1bOx" is "8". From a CSI sequence the same result would be a leak.
        const bool keypad = sequence[1] == 'O' && key != NoKey && key < ExtendedKey;
        ASSERT_TRUE(key == NoKey || key > ExtendedKey || keypad) << sequence.substr(1) << " gave " << key;
    }
}

// Keys from a pipe, through the real reader.
class KeyReading : public testing::Test {
protected:
    void SetUp() override
    {
        // A failure here skips the test body, but TearDown still runs, so the members need usable
        // starting values.
        ASSERT_EQ(pipe(ends), 0);
        UseKeyboardInput(ends[0]);
        // MusicEnabled is a global that also decides whether ReadKey clicks. Tests start muted,
        // and those about clicks switch it on themselves.
        savedMusic = MusicEnabled;
        MusicEnabled = 0;
        UseVirtualTime(1);
    }
    void TearDown() override
    {
        UseVirtualTime(0);
        MusicEnabled = savedMusic;
        // The reader goes back to standard input before the pipe is closed, so it is not left
        // holding a closed descriptor whose number may be reused.
        UseKeyboardInput(STDIN_FILENO);
        close(ends[0]);
        close(ends[1]);
    }
    void Press(const std::string& bytes)
    {
        // The test writes and reads in one thread, so the bytes must fit in the pipe's buffer or
        // the write would block. A failed ASSERT leaves only this helper, not the calling test.
        ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // With -1 the closes in TearDown merely fail if the pipe was never made.
    int ends[2] = {-1, -1};
    int savedMusic = 1;
};

TEST_F(KeyReading, GetKeyGivesExtendedKeysInTwoSteps)
{
    EXPECT_EQ(KeyWaiting(), 0);
    Press("\x1b[A");
    EXPECT_EQ(GetKey(), 0);
    EXPECT_EQ(KeyWaiting(), 0) << "the held-back scan code is no keystroke";
    EXPECT_EQ(GetKey(), 72);
    Press("a");
    EXPECT_EQ(KeyWaiting(), 1);
    EXPECT_EQ(KeyWaiting(), 1) << "looking does not take the key";
    EXPECT_EQ(GetKey(), 'a');
    Press("\x1b");
    EXPECT_EQ(GetKey(), 27) << "a lone Esc comes once the timeout has passed";
    // GetKey must pass over the unknown sequence by itself: its next result is already the 0 that
    // announces Ctrl+Home.
    Press("\x1b[99~\x1b[1;5H");
    EXPECT_EQ(GetKey(), 0);
    EXPECT_EQ(GetKey(), 119) << "Ctrl+Home";
    EXPECT_EQ(KeyWaiting(), 0);
}

TEST_F(KeyReading, ReadKeyTranslatesArrowsF3AndF10)
{
    // ReadKey gives one number per key. Keys without a name of their own come back as the bare
    // scan code, so Home is 71, the same number as "G".
    struct Case {
        const char* key;
        std::string bytes;
        int code;
    };
    const Case cases[] = {
        {"Up", "\x1b[A", KeyUp},       {"Up, application mode", "\x1bOA", KeyUp},
        {"Left", "\x1b[D", KeyLeft},   {"Down", "\x1b[B", KeyDown},
        {"Right", "\x1b[C", KeyRight}, {"F10", "\x1b[21~", KeyF10},
        {"F3", "\x1bOR", KeyF3},       {"a", "a", 97},
        {"keypad 8", "8", 56},         {"Home", "\x1b[H", 71},
        {"Delete", "\x1b[3~", 83},     {"F1", "\x1bOP", 59},
        {"F12", "\x1b[24~", 134},      {"Enter", "\r", 13},
        {"Ctrl+A", "\x01", 1},         {"Esc", "\x1b", 27},
    };
    for (const Case& c : cases) {
        Press(c.bytes);
        EXPECT_EQ(ReadKey(1), c.code) << c.key;
    }
    // Shows that the cases left nothing behind, and that with argument 0 an empty pipe gives 0
    // instead of a wait.
    EXPECT_EQ(ReadKey(0), 0);
    EXPECT_TRUE(TakeServiceCalls().empty()) << "silent while muted";
}

TEST_F(KeyReading, EveryKeyReadClicksUnlessMutedOrATuneRuns)
{
    MusicEnabled = 1;
    EXPECT_EQ(ReadKey(0), 0);
    EXPECT_TRUE(TakeServiceCalls().empty()) << "no key, no click";
    // Two keys but three codes, since Page Down is 0 and 81. Two clicks are expected below, so the
    // click belongs to the key and not to the code.
    Press("x\x1b[6~");
    EXPECT_EQ(ReadKey(1), 'x');
    EXPECT_EQ(ReadKey(0), 81);
    // Taking the calls also empties the record, which lets the last check of this test see only
    // what came after.
    const std::vector<ServiceCall> clicks = TakeServiceCalls();
    ASSERT_EQ(clicks.size(), 2u);
    for (const ServiceCall& click : clicks) {
        EXPECT_EQ(click.frequency, 300);
        EXPECT_EQ(click.milliseconds, 2);
    }
    TuneRunning = 1;
    Press("y");
    EXPECT_EQ(ReadKey(1), 'y');
    // The flag is global and set by hand here, so it is cleared before the test ends, or later
    // tests would find a tune running.
    TuneRunning = 0;
    EXPECT_TRUE(TakeServiceCalls().empty()) << "silent while a background tune plays";
}

TEST_F(KeyReading, FlushKeysReadsEveryWaitingKeySilently)
{
    // Sound is on so that silence has to come from FlushKeys itself; the flag must be on again
    // afterwards.
    MusicEnabled = 1;
    Press("a\x1b[Cb");
    FlushKeys();
    EXPECT_EQ(KeyWaiting(), 0);
    EXPECT_EQ(MusicEnabled, 1);
    EXPECT_TRUE(TakeServiceCalls().empty());
    Press("z");
    EXPECT_EQ(ReadKey(1), 'z') << "the arrow was consumed whole, both of its codes";
}

TEST_F(KeyReading, ASequenceLongerThanTheBufferIsDroppedWhole)
{
    // Parameters for 1,000 bytes, ending in "m" (the sound key), as one write and
    // as several with the keys in between.
    std::string parameters;
    // Grows by two to 996 characters. With "\x1b[", "m" and "q" the first write is exactly 1,000
    // bytes.
    while (parameters.size() < 995)
        parameters += "1;";
    Press("\x1b[" + parameters + "mq");
    // If only the buffered part were dropped, the remaining parameters or the "m" would be read
    // here as typed keys.
    EXPECT_EQ(ReadKey(1), 'q');
    EXPECT_EQ(KeyWaiting(), 0);
    Press("\x1b[" + parameters.substr(0, 600));
    Press(parameters.substr(600) + "m");
    Press("z");
    EXPECT_EQ(ReadKey(1), 'z');
    EXPECT_EQ(KeyWaiting(), 0);
}

TEST(KeyReadingDeathTest, TheEndOfInputEndsTheProgramAsAHangUpDoes)
{
    // The statement runs in a child process, so the changed input and the signal do not touch the
    // other tests. The child makes the pipe itself and closes the only write end, so GetKey meets
    // the end of input instead of waiting. Both _Exit calls are normal exits and fail the check,
    // whether the pipe could not be made or GetKey returned.
    EXPECT_EXIT(
        {
            int ends[2];
            if (pipe(ends) != 0)
                std::_Exit(1);
            UseKeyboardInput(ends[0]);
            close(ends[1]);
            GetKey();
            std::_Exit(0);
        },
        testing::KilledBySignal(SIGHUP), "");
}

}  // namespace
