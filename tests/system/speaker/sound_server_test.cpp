// The speaker as a desktop player hears it: through a private sound server that
// the test starts itself, PulseAudio and then PipeWire, spoken to directly, with a
// null sink whose monitor parec records. What the game sounded is then measured in
// the recording, sample by sample. The clicks (also with the audio thread held up
// now and then, and handed over just as the stream corks), the notes and the
// drill sweep are measured through every server; the title tune through
// PulseAudio and PipeWire as in a virtual machine; the suspended sink, the length
// of every tune and the quiet of a corked stream through PulseAudio (see
// ThroughPulseAudio).
//
// The servers are the private ones of support/sound_server.h. Each case runs in a
// child process, because the audio thread lives as long as its process and the
// first tone of a process opens its connection.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "rules/rules.h"
#include "sound/sound.h"
#include "sound_analysis.h"
#include "special/special.h"
#include "support/sound_server.h"
#include "support/waits.h"
#include "system/system.h"

namespace {

constexpr int Rate = 48000;
constexpr std::size_t BytesPerSecond = Rate * 2;
// Silence that separates two sounds in a recording.
constexpr std::size_t SoundGap = Rate / 1000;

std::size_t FileSize(const std::string& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::size_t>(size);
}

// The number the server gave its newest client: clients are numbered in the
// order they connect, and the listing's own connection is the newest.
int NewestClient(const SoundServer& server)
{
    const std::string command = "pactl -s unix:" + server.socket + " list short clients";
    FILE* listing = popen(command.c_str(), "r");
    int newest = -1;
    for (int number = 0; listing && std::fscanf(listing, "%d%*[^\n]", &number) == 1;)
        newest = std::max(newest, number);
    if (listing)
        pclose(listing);
    return newest;
}

// The server of the suite that runs, the recorder of its sink, and why they do
// not run. A test program runs one suite after the other, so one is enough.
struct ServerUnderTest {
    SoundServer server;
    std::string unavailable;
    std::string recording;
    pid_t recorder = 0;
};
ServerUnderTest Tested;

// Runs body() in a child process whose ALSA default device is the server, and
// meanwhile() in this one; returns what the sink played from the child's start
// on. The child lives on for a moment after body(), as the game does, so its
// last tone plays out; ALSA must have said nothing on its standard error.
std::vector<std::int16_t> Record(
    const std::function<void()>& body, const std::function<void()>& meanwhile = [] {})
{
    const std::size_t mark = FileSize(Tested.recording) & ~std::size_t{1};
    const std::string errors = Tested.server.directory + "/errors.txt";
    const pid_t child = fork();
    if (child == 0) {
        setenv("HOME", Tested.server.clientHome.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", Tested.server.directory.c_str(), 1);
        unsetenv("PULSE_SERVER");
        if (!std::freopen(errors.c_str(), "w", stderr))
            std::_Exit(2);
        body();
        SleepMs(500);
        std::exit(0);
    }
    meanwhile();
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadText(errors), "");
    // Whatever the server took from the child reaches the recorder within its latency.
    const std::size_t end = FileSize(Tested.recording);
    EXPECT_TRUE(Eventually([&] { return FileSize(Tested.recording) >= end + BytesPerSecond / 2; }));
    std::ifstream file(Tested.recording, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(mark));
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                               static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    }
    return samples;
}

void Pactl(const std::string& arguments)
{
    ASSERT_TRUE(Tested.server.Pactl(arguments)) << arguments;
}

// Starts the server and the recorder of its sink's monitor.
void StartTested(SoundServer (*start)())
{
    Tested.server = start();
    if (!Tested.server.unavailable.empty()) {
        Tested.unavailable = Tested.server.unavailable;
        return;
    }
    Tested.recording = Tested.server.directory + "/recording.raw";
    Tested.recorder =
        Launch({"parec", "-s", "unix:" + Tested.server.socket, "-d", "speaker.monitor", "--format=s16le",
                "--rate=48000", "--channels=1", "--raw", "--latency-msec=10", Tested.recording},
               Tested.server.Environment(), Tested.server.directory + "/recorder.log");
    // A second of recording and a first stream of silence let the sink settle
    // on the recorder's short latency before anything is measured.
    if (!Eventually([] { return FileSize(Tested.recording) >= BytesPerSecond; })) {
        Tested.unavailable = "parec records nothing: " + ReadText(Tested.server.directory + "/recorder.log");
        return;
    }
    Record([] { Beep(Rate, 1000); });
}

void StopTested()
{
    Stop(Tested.recorder);
    StopSoundServer(Tested.server);
    Tested = ServerUnderTest{};
}

// The servers every case runs against: the game reaches each through ALSA's
// PulseAudio plugin, as a desktop player's game does. PipeWire runs as on a
// desktop, and as in a virtual machine, where its cycle is never shorter than
// 1024 frames (21 ms).
struct PulseAudio {
    static constexpr const char* Name = "PulseAudio";
    static SoundServer Start() { return StartPulseAudio(); }
};
struct PipeWire {
    static constexpr const char* Name = "PipeWire";
    static SoundServer Start() { return StartPipeWire(); }
};
struct PipeWireInAVirtualMachine {
    static constexpr const char* Name = "PipeWireInAVirtualMachine";
    static SoundServer Start() { return StartPipeWire(1024); }
};

template <typename Server> class ThroughServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
#if defined(__SANITIZE_THREAD__)
        return;
#endif
#if defined(__SANITIZE_ADDRESS__)
        if (std::is_same_v<Server, PipeWire>)
            return;
#endif
        StartTested(Server::Start);
    }

    static void TearDownTestSuite()
    {
        StopTested();
    }

    void SetUp() override
    {
#if defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "ThreadSanitizer slows the audio thread below what a sound server's stream needs in "
                        "real time; these cases run on the normal and the AddressSanitizer builds";
#endif
#if defined(__SANITIZE_ADDRESS__)
        if (std::is_same_v<Server, PipeWire>)
            GTEST_SKIP()
                << "AddressSanitizer slows the audio thread below what PipeWire's 256-frame cycle needs "
                   "in real time (two notes once failed to join); these cases run on the normal build";
#endif
        if (!Tested.unavailable.empty())
            GTEST_SKIP() << Tested.unavailable;
    }
};

struct ServerNames {
    template <typename Server> static std::string GetName(int) { return Server::Name; }
};

using Servers = ::testing::Types<PulseAudio, PipeWire, PipeWireInAVirtualMachine>;
TYPED_TEST_SUITE(ThroughServer, Servers, ServerNames);

// The cases that run against PulseAudio alone, or PipeWire in a virtual machine
// besides. PipeWire wakes a suspended sink again at once while a stream plays
// into it, so its suspend would not stall the game's stream; and it leaves the
// parec recording of the sink's monitor broken (filling with silence faster than
// the clock, taking nothing played later). And through PipeWire with its desktop
// cycle (256 frames) the recording of the title tune loses one such cycle from
// the middle of some note in about half the runs on this machine, whoever
// writes the stream: the game, or ALSA's PulseAudio plugin writing it plainly,
// without seeks (XBRIKKO_AUDIO=alsa), alike.
using ThroughPulseAudio = ThroughServer<PulseAudio>;
using ThroughPipeWireInAVirtualMachine = ThroughServer<PipeWireInAVirtualMachine>;

// A click is 2 ms of 300 Hz: 96 samples, the first 80 of them above zero.
bool WholeClick(const Sound& sound)
{
    if (sound.samples.size() != 96)
        return false;
    for (std::size_t i = 0; i < sound.samples.size(); ++i) {
        if ((sound.samples[i] > 0) != (i < 80))
            return false;
    }
    return true;
}

// The lengths and places (in milliseconds) of the sounds, for a failure's message.
std::string Described(const std::vector<Sound>& sounds)
{
    std::string lengths;
    for (const Sound& sound : sounds)
        lengths += " " + std::to_string(sound.samples.size()) + "@" + std::to_string(sound.first / 48);
    return "samples in each sound:" + lengths;
}

void ExpectFortyWholeClicks(const std::vector<Sound>& sounds)
{
    EXPECT_EQ(sounds.size(), 40u) << Described(sounds);
    EXPECT_EQ(std::count_if(sounds.begin(), sounds.end(), WholeClick), 40) << Described(sounds);
}

// Forty key clicks: clicks close together find the stream running; after a
// longer gap it has corked and starts again.
void PlayFortyClicks()
{
    for (int i = 0; i < 40; ++i) {
        PlayTone(300, 0.05);
        SleepMs(i % 2 ? 300 : 30);
    }
}

TYPED_TEST(ThroughServer, FortyKeyClicksArriveWhole)
{
    ExpectFortyWholeClicks(Sounds(Record(PlayFortyClicks), SoundGap));
}

// The audio thread's id in process `pid`, or 0 while it does not run.
pid_t AudioThread(pid_t pid)
{
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        if (ReadText(task.path() / "comm") == "audio\n")
            return std::stoi(task.path().filename().string());
    }
    return 0;
}

// Holds this process's audio thread up for 30 ms every 700 ms, as a machine busy
// with other work would: a signal whose handler sleeps goes to that thread alone.
// Counts the holds in `held`.
class AudioThreadHolder {
public:
    explicit AudioThreadHolder(std::atomic<int>& held)
    {
        Held = &held;
        struct sigaction action {};
        action.sa_handler = [](int) {
            timespec rest{0, 30'000'000};
            while (nanosleep(&rest, &rest) != 0) {
            }
            ++*Held;
        };
        action.sa_flags = SA_RESTART;
        sigaction(SIGRTMIN + 1, &action, nullptr);
        holder = std::thread([this] {
            while (!stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(700));
                if (const pid_t audio = AudioThread(getpid()))
                    syscall(SYS_tgkill, getpid(), audio, SIGRTMIN + 1);
            }
        });
    }
    ~AudioThreadHolder()
    {
        stop = true;
        holder.join();
    }
    AudioThreadHolder(const AudioThreadHolder&) = delete;
    AudioThreadHolder& operator=(const AudioThreadHolder&) = delete;

private:
    static inline std::atomic<int>* Held = nullptr;
    std::atomic<bool> stop{false};
    std::thread holder;
};

TYPED_TEST(ThroughServer, FortyKeyClicksArriveWholeWhileTheAudioThreadIsHeldUp)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer slows the audio thread, which its holds then push beyond what a "
                    "sound server's stream needs in real time (through PipeWire at 256 frames one click of "
                    "forty was lost); this case runs on the normal build";
#endif
    const std::string holds = Tested.server.directory + "/holds";
    const std::vector<Sound> sounds = Sounds(Record([&] {
                                                 std::atomic<int> held{0};
                                                 {
                                                     AudioThreadHolder holder(held);
                                                     PlayFortyClicks();
                                                 }
                                                 std::ofstream(holds) << held;
                                             }),
                                             SoundGap);
    // The clicks last 6.6 s: nine holds at most.
    EXPECT_GE(std::stoi(ReadText(holds)), 5);
    ExpectFortyWholeClicks(sounds);
}

// After the linger that follows a tone the stream corks. Clicks handed over
// just before, as and just after that happens, stepping across the moment, are
// heard whole. Through PipeWire, at either cycle, about one run in ten recorded
// one such click 8 samples short, whether the click after the uncork was
// written right at the read pointer or a cycle and 2 ms beyond it.
TEST_F(ThroughPulseAudio, ClicksHandedOverAsTheStreamCorksArriveWhole)
{
    ExpectFortyWholeClicks(Sounds(Record([] {
                                      for (int i = 0; i < 40; ++i) {
                                          PlayTone(300, 0.05);
                                          std::this_thread::sleep_for(std::chrono::milliseconds(170 + 2 * i));
                                      }
                                  }),
                                  SoundGap));
}

// The first notes of a run open the device; they may start late, but whole.
TYPED_TEST(ThroughServer, TheFirstTwoNotesJoinAndKeepTheirLengths)
{
    const std::vector<Sound> sounds = Sounds(Record([] {
                                                 Beep(440, 100);
                                                 Beep(880, 100);
                                             }),
                                             SoundGap);
    ASSERT_EQ(sounds.size(), 1u) << "the notes did not join";
    const std::vector<Segment> notes = Segments(sounds[0].samples, Rate);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_NEAR(notes[0].hertz, 440, 440 * 0.01);
    EXPECT_NEAR(notes[0].milliseconds, 100, 1);
    EXPECT_NEAR(notes[1].hertz, 880, 880 * 0.01);
    EXPECT_NEAR(notes[1].milliseconds, 100, 1);
}

// A drill five rows above the floor sweeps eleven 16 ms tones per row, while the
// title tune plays in the background. The game has not sounded before: the
// tune's first note opens the connection, and the sweep follows at once.
TYPED_TEST(ThroughServer, TheFirstDrillSweepKeepsItsTimeWhileATunePlays)
{
    constexpr int Rows = 5;
    const std::string timing = Tested.server.directory + "/drill-ms";
    Record([&] {
        MusicEnabled = 1;
        PlayTune("mbl8cc#dd#dc#ccc#dd#dc#ccc#dd#dc#cp4cp4c");
        ClearWell();
        CurrentPiece = PieceRecord{Drill, 5, 22 - Rows, "XX", 12, 0};
        const auto start = std::chrono::steady_clock::now();
        DrillColumn();
        const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
        std::ofstream(timing) << spent.count();
    });
    const double milliseconds = std::stod(ReadText(timing));
    EXPECT_NEAR(milliseconds, Rows * 11 * 16, Rows * 11 * 16 * 0.1);
}

TEST_F(ThroughPulseAudio, TonesAfterASuspendedSinkAreHeard)
{
    const std::vector<std::int16_t> samples = Record(
        [] {
            Beep(440, 3000);
            for (int i = 0; i < 30; ++i) {
                Beep(660, 50);
                SleepMs(150);
            }
        },
        [] {
            // The server stops taking samples for 2.5 s in the middle of the long note.
            const std::size_t mark = FileSize(Tested.recording);
            ASSERT_TRUE(Eventually([&] { return FileSize(Tested.recording) > mark + BytesPerSecond / 5; }));
            Pactl("suspend-sink speaker 1");
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            Pactl("suspend-sink speaker 0");
        });
    int heard = 0;
    for (const Sound& sound : Sounds(samples, SoundGap)) {
        const std::vector<Segment> segments = Segments(sound.samples, Rate);
        heard += segments.size() == 1 && std::abs(segments[0].hertz - 660) < 660 * 0.01 &&
                 sound.samples.size() == Rate / 20;
    }
    EXPECT_GE(heard, 10);
}

// With XBRIKKO_AUDIO=alsa the game plays through ALSA's default device, here
// ALSA's PulseAudio plugin, even though the server answers it directly.
TEST_F(ThroughPulseAudio, AlsaAskedForIsUsed)
{
    bool throughAlsa = false;
    const std::vector<Sound> sounds =
        Sounds(Record(
                   [] {
                       setenv("XBRIKKO_AUDIO", "alsa", 1);
                       Beep(440, 300);
                       Beep(880, 300);
                   },
                   [&] {
                       throughAlsa = Eventually([] {
                           return Tested.server.PactlOutput("list clients").find("ALSA plug-in") !=
                                  std::string::npos;
                       });
                   }),
               SoundGap);
    EXPECT_TRUE(throughAlsa);
    ASSERT_EQ(sounds.size(), 1u);
    const std::vector<Segment> notes = Segments(sounds[0].samples, Rate);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_NEAR(notes[0].milliseconds, 300, 1);
    EXPECT_NEAR(notes[1].milliseconds, 300, 1);
}

// The title tune is the first sound of a game. Its notes are separated by
// pauses, where the stream runs on with silence; a server that ran dry there
// must get the stream going again.
void ExpectTheTitleTuneNoteByNote()
{
    const std::vector<std::int16_t> samples = Record([] {
        PlayTune("mbl8cc#dd#dc#ccc#dd#dc#ccc#dd#dc#cp4cp4c");
        while (TuneRunning)
            SleepMs(10);
    });
    // Every note is 234 ms of its square wave; the pauses are silence. Without the
    // silence the recording is the notes one after another: the same stretches of
    // steady frequency as the notes make, each as long within a millisecond.
    const int c = 1046, cSharp = 1108, d = 1174, dSharp = 1244;
    const int notes[] = {c,      cSharp, d, dSharp, d, cSharp, c, c,      cSharp, d, dSharp, d,
                         cSharp, c,      c, cSharp, d, dSharp, d, cSharp, c,      c, c};
    std::vector<std::int16_t> expected;
    for (int hertz : notes) {
        for (int sign : SquareSigns(hertz, 234, Rate))
            expected.push_back(static_cast<std::int16_t>(sign));
    }
    std::vector<std::int16_t> heard;
    std::copy_if(samples.begin(), samples.end(), std::back_inserter(heard),
                 [](std::int16_t sample) { return sample != 0; });
    EXPECT_NEAR(static_cast<double>(heard.size()), static_cast<double>(expected.size()), Rate / 1000.0);
    const std::vector<Segment> want = Segments(expected, Rate);
    const std::vector<Segment> got = Segments(heard, Rate);
    std::string found;
    for (const Segment& segment : got)
        found += " " + std::to_string(static_cast<int>(segment.hertz)) + "Hz/" +
                 std::to_string(segment.milliseconds) + "ms";
    ASSERT_EQ(got.size(), want.size()) << "segments heard:" << found;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].hertz, want[i].hertz, want[i].hertz * 0.01) << i;
        EXPECT_NEAR(got[i].milliseconds, want[i].milliseconds, 1) << i;
    }
}

TEST_F(ThroughPulseAudio, TitleTuneArrivesNoteByNote)
{
    ExpectTheTitleTuneNoteByNote();
}

TEST_F(ThroughPipeWireInAVirtualMachine, TitleTuneArrivesNoteByNote)
{
    ExpectTheTitleTuneNoteByNote();
}

// Every tune of the game lasts, as heard, what its notes and pauses add up to,
// from its first note's start to its last note's end, within a millisecond a note.
TEST_F(ThroughPulseAudio, EveryTuneLastsAsLongAsItsNotes)
{
    const char* const tunes[] = {"mbl8cc#dd#dc#ccc#dd#dc#ccc#dd#dc#cp4cp4c",
                                 "mbl7cp15cp25l6ccp15l7ep15ddp15ccp15bp25c",
                                 "mbl10cdegp15eg",
                                 "mbl64gefbdca",
                                 "mbl64o1abcdaccfo3cddf",
                                 "mfl64o1gcdco3",
                                 "mbl64o5cdffo3",
                                 "mbl64ffdc"};
    const std::string expected = Tested.server.directory + "/tune-expected";
    for (const char* tune : tunes) {
        SCOPED_TRACE(tune);
        const std::vector<std::int16_t> samples = Record([&] {
            MusicEnabled = 1;
            // What the tune's notes and pauses add up to, as the game plays them
            // (in this process: a thread the music started is joined by the next).
            UseVirtualTime(1);
            PlayTune(tune);
            if (!Eventually([] { return TuneRunning == 0; }))
                std::_Exit(3);
            const std::vector<ServiceCall> calls = TakeServiceCalls();
            UseVirtualTime(0);
            const auto sounding = [](const ServiceCall& call) { return call.frequency > 0; };
            const auto first = std::find_if(calls.begin(), calls.end(), sounding);
            const auto last = std::find_if(calls.rbegin(), calls.rend(), sounding).base();
            int milliseconds = 0;
            std::string played;
            for (auto call = first; call < last; ++call) {
                milliseconds += call->milliseconds;
                played +=
                    " " + std::to_string(call->frequency) + "Hz/" + std::to_string(call->milliseconds) + "ms";
            }
            std::ofstream(expected) << milliseconds << " " << std::count_if(first, last, sounding) << played;

            PlayTune(tune);
            while (TuneRunning)
                SleepMs(10);
        });
        std::istringstream played(ReadText(expected));
        int milliseconds = 0;
        int notes = 0;
        played >> milliseconds >> notes;
        ASSERT_GT(notes, 0);
        const auto heard = [](std::int16_t sample) { return sample != 0; };
        const auto start = std::find_if(samples.begin(), samples.end(), heard);
        ASSERT_NE(start, samples.end());
        const auto end = std::find_if(samples.rbegin(), samples.rend(), heard).base();
        EXPECT_NEAR(static_cast<double>(end - start) * 1000 / Rate, milliseconds, notes)
            << "played:" << played.rdbuf() << "\nheard, " << Described(Sounds(samples, SoundGap));
    }
}

// While nothing sounds, once the stream has corked after the linger, nothing
// wakes the audio thread until the connection is closed.
TEST_F(ThroughPulseAudio, NothingWakesTheAudioThreadWhileTheStreamIsCorked)
{
    const std::string thread = Tested.server.directory + "/audio-thread";
    const std::string done = Tested.server.directory + "/corked-done";
    long woken = -1;
    Record(
        [&] {
            Beep(300, 2);
            std::ofstream(thread + ".tmp")
                << "/proc/" << getpid() << "/task/" << AudioThread(getpid()) << "/status";
            std::filesystem::rename(thread + ".tmp", thread);
            while (!std::filesystem::exists(done))
                SleepMs(10);
        },
        [&] {
            const auto switches = [&] {
                const std::string status = ReadText(ReadText(thread));
                long count = 0;
                for (const char* field : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
                    const std::size_t at = status.find(field);
                    if (at != std::string::npos)
                        count += std::stol(status.substr(at + std::strlen(field)));
                }
                return count;
            };
            const bool corked = Eventually([&] {
                return std::filesystem::exists(thread) &&
                       Tested.server.PactlOutput("list sink-inputs").find("Corked: yes") != std::string::npos;
            });
            // What the cork itself brings (the server's answer) is over once the
            // thread has not woken for a tenth of a second.
            long last = -1;
            auto lastChanged = std::chrono::steady_clock::now();
            const bool settled =
                corked && Eventually([&] {
                    const long now = switches();
                    if (now != last) {
                        last = now;
                        lastChanged = std::chrono::steady_clock::now();
                    }
                    return std::chrono::steady_clock::now() - lastChanged >= std::chrono::milliseconds(100);
                });
            if (settled) {
                const long before = switches();
                // The connection closes 2 s after the cork; a second of it is watched.
                std::this_thread::sleep_for(std::chrono::seconds(1));
                woken = switches() - before;
            }
            std::ofstream(done).put('\n');
        });
    EXPECT_EQ(woken, 0);
}

// A game's first sound meets the server as it starts, with no other stream on
// its sink. The title tune then plays through the one connection its first note
// opens: a stream that stalled would be given up and the device opened again,
// losing notes each time.
TEST(FreshSoundServer, TheTitleTunePlaysThroughOneConnection)
{
    SoundServer server = StartRealTimePulseAudio();
    if (!server.unavailable.empty())
        GTEST_SKIP() << server.unavailable;
    const int before = NewestClient(server);
    const pid_t child = fork();
    if (child == 0) {
        setenv("HOME", server.clientHome.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", server.directory.c_str(), 1);
        unsetenv("PULSE_SERVER");
        PlayTune("mbl8cc#dd#dc#ccc#dd#dc#ccc#dd#dc#cp4cp4c");
        while (TuneRunning)
            SleepMs(10);
        std::exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The clients since: the game's one connection, and the count's own.
    EXPECT_EQ(NewestClient(server) - before, 2);
    StopSoundServer(server);
}

}  // namespace

namespace {

// A sound server that dies in the middle of a tune and is started again: the
// game goes on with silent tones meanwhile, says nothing, and the notes after
// the restart are heard.
TEST(RestartedSoundServer, TheTuneIsHeardAgainAfterTheServerComesBack)
{
    SoundServer server = StartRealTimePulseAudio();
    if (!server.unavailable.empty())
        GTEST_SKIP() << server.unavailable;
    const std::string errors = server.directory + "/errors.txt";
    const std::string done = server.directory + "/done";
    const int before = NewestClient(server);
    const pid_t child = fork();
    if (child == 0) {
        setenv("XDG_RUNTIME_DIR", server.directory.c_str(), 1);
        setenv("HOME", server.clientHome.c_str(), 1);
        unsetenv("PULSE_SERVER");
        if (!std::freopen(errors.c_str(), "w", stderr))
            std::_Exit(2);
        // Notes until the test has heard enough, or 60 s at most.
        for (int i = 0; i < 300 && !std::filesystem::exists(done); ++i) {
            Beep(440, 100);
            Beep(660, 100);
        }
        std::exit(0);
    }
    // The game plays through the first server, which then dies.
    EXPECT_TRUE(Eventually([&] { return NewestClient(server) - before >= 2; }));
    RestartPulseAudio(server);
    ASSERT_EQ(server.unavailable, "");
    const std::string recording = server.directory + "/after-restart.raw";
    pid_t recorder =
        Launch({"parec", "-s", "unix:" + server.socket, "-d", "speaker.monitor", "--format=s16le",
                "--rate=48000", "--channels=1", "--raw", "--latency-msec=10", recording},
               server.Environment(), server.directory + "/recorder.log");
    // Two seconds of the game's notes through the new server.
    const auto heard = [&] {
        std::ifstream file(recording, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
        std::vector<std::int16_t> samples(bytes.size() / 2);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                                   static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
        }
        return static_cast<int>(
            std::count_if(samples.begin(), samples.end(), [](std::int16_t s) { return s; }));
    };
    EXPECT_TRUE(Eventually([&] { return heard() >= Rate * 2; })) << heard() << " samples heard";
    std::ofstream(done).put('\n');
    int status = 0;
    EXPECT_TRUE(Eventually([&] { return waitpid(child, &status, WNOHANG) == child; }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadText(errors), "");
    Stop(recorder);
    StopSoundServer(server);
}

}  // namespace
