// A private sound server with a null sink, started for one test program or bench
// run and stopped by its pids at the end, so that the game's sound can be played
// as a desktop player hears it on a machine without a sound card. Two servers can
// be started: PulseAudio, and PipeWire with WirePlumber and PipeWire's PulseAudio
// server, as a desktop runs them.
//
// Either runs without a system service and without the user's session: its
// sockets, configuration and runtime folders are in a temporary directory, its
// clients are anonymous, it never exits when idle, and it opens no sound card,
// camera or Bluetooth device. Both only warn when they run as root (as CI does),
// so they are started as they are. Both speak PulseAudio's protocol on the socket,
// which is where a desktop session keeps it (pulse/native in XDG_RUNTIME_DIR),
// so pactl and parec reach either. A program started with XDG_RUNTIME_DIR set to
// the directory finds the server there by itself, and with ClientHome as its HOME
// also, through the .asoundrc there, ALSA's default device leading through ALSA's
// PulseAudio plugin to the server's sink "speaker" (48000 Hz, mono).
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/waits.h"

inline bool OnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    for (std::size_t from = 0; from <= folders.size();) {
        const std::size_t to = std::min(folders.find(':', from), folders.size());
        if (access((folders.substr(from, to - from) + "/" + program).c_str(), X_OK) == 0)
            return true;
        from = to + 1;
    }
    return false;
}

// Starts a program with extra "NAME=value" environment settings, its output going to log.
inline pid_t Launch(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                    const std::string& log)
{
    const pid_t child = fork();
    if (child == 0) {
        for (const std::string& setting : environment)
            putenv(const_cast<char*>(setting.c_str()));
        if (!std::freopen(log.c_str(), "a", stdout) || !std::freopen(log.c_str(), "a", stderr))
            std::_Exit(126);
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        std::_Exit(127);
    }
    return child;
}

// Ends a program Launch started, and waits for it; pid becomes 0.
inline void Stop(pid_t& pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = 0;
}

inline std::string ReadText(const std::string& path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

struct SoundServer {
    std::string unavailable;  // why the server does not run; empty while it does
    std::string directory;    // the temporary directory everything lives in
    std::string socket;       // the server's unix socket for PulseAudio clients
    std::string clientHome;   // a HOME whose .asoundrc leads ALSA's default device to the server
    std::vector<pid_t> pids;  // the server's processes, in the order they started

    // The settings a client program (pactl, parec, the game) runs with.
    std::vector<std::string> Environment() const
    {
        return {"HOME=" + directory,
                "XDG_RUNTIME_DIR=" + directory,
                "XDG_CONFIG_HOME=" + directory + "/config",
                "PULSE_SERVER=unix:" + socket,
                "PIPEWIRE_RUNTIME_DIR=" + directory,
                "PIPEWIRE_REMOTE=pipewire-0"};
    }

    // Runs "pactl ARGUMENTS" against the server; true if it succeeded.
    bool Pactl(const std::string& arguments) const
    {
        return std::system(("pactl -s unix:" + socket + " " + arguments + " >/dev/null 2>&1").c_str()) == 0;
    }

    // What "pactl ARGUMENTS" prints on its standard output.
    std::string PactlOutput(const std::string& arguments) const
    {
        std::string output;
        if (FILE* pactl =
                popen(("pactl -s unix:" + socket + " " + arguments + " 2>/dev/null").c_str(), "r")) {
            char buffer[256];
            while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pactl))
                output.append(buffer, got);
            pclose(pactl);
        }
        return output;
    }

    // Starts one of the server's programs, its output going to NAME.log in the directory.
    void Launch(const std::string& name, const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment = {})
    {
        std::vector<std::string> settings = Environment();
        settings.insert(settings.end(), environment.begin(), environment.end());
        pids.push_back(::Launch(arguments, settings, directory + "/" + name + ".log"));
    }
};

// Stops the server's programs, the last started first, and removes its directory.
inline void StopSoundServer(SoundServer& server)
{
    for (auto pid = server.pids.rbegin(); pid != server.pids.rend(); ++pid)
        Stop(*pid);
    server.pids.clear();
    if (!server.directory.empty())
        std::filesystem::remove_all(server.directory);
    server.directory.clear();
}

// Makes the temporary directory and the client's .asoundrc, once the programs
// the server needs are found; on failure unavailable says why.
inline SoundServer PrepareSoundServer(const std::vector<std::string>& programs, const std::string& packages)
{
    SoundServer server;
    for (const std::string& program : programs) {
        if (!OnPath(program)) {
            server.unavailable =
                program + " is not installed (Debian: " + packages + "; scripts/setup.sh installs them)";
            return server;
        }
    }
    char directory[] = "/tmp/xbrikko-sound-XXXXXX";
    if (!mkdtemp(directory)) {
        server.unavailable = "no temporary directory";
        return server;
    }
    server.directory = directory;
    server.socket = server.directory + "/pulse/native";
    server.clientHome = server.directory + "/client";
    std::filesystem::create_directories(server.clientHome);
    std::filesystem::create_directories(server.directory + "/pulse");
    std::ofstream(server.clientHome + "/.asoundrc")
        << "pcm.!default { type pulse; server \"unix:" << server.socket << "\" }\n"
        << "ctl.!default { type pulse; server \"unix:" << server.socket << "\" }\n";
    return server;
}

// Waits until the server answers on its socket with the speaker as its default
// sink; if it never does, unavailable gives the logs of its programs.
inline void AwaitSoundServer(SoundServer& server, const std::string& title,
                             const std::vector<std::string>& logs)
{
    const auto ready = [&] {
        return std::filesystem::exists(server.socket) &&
               server.PactlOutput("get-default-sink") == "speaker\n";
    };
    if (Eventually(ready))
        return;
    server.unavailable = "the private " + title + " server did not start:";
    for (const std::string& log : logs)
        server.unavailable += "\n" + log + ": " + ReadText(server.directory + "/" + log + ".log");
}

// Starts PulseAudio in the server's directory, on its socket.
inline void LaunchPulseAudio(SoundServer& server)
{
    server.Launch("pulseaudio",
                  {"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
                   "--load=module-native-protocol-unix socket=" + server.socket + " auth-anonymous=1",
                   "--load=module-null-sink sink_name=speaker rate=48000 channels=1 format=s16le"});
    AwaitSoundServer(server, "PulseAudio", {"pulseaudio"});
}

inline SoundServer StartPulseAudio()
{
    SoundServer server = PrepareSoundServer({"pulseaudio", "pactl", "parec"},
                                            "pulseaudio, pulseaudio-utils, libasound2-plugins");
    if (server.unavailable.empty())
        LaunchPulseAudio(server);
    return server;
}

// PulseAudio for a case that plays the game's sound through it in real time;
// its `unavailable` says why the case cannot run.
inline SoundServer StartRealTimePulseAudio()
{
#if defined(__SANITIZE_THREAD__)
    SoundServer server;
    server.unavailable =
        "ThreadSanitizer slows the audio thread below what a sound server's stream needs in real time";
    return server;
#else
    return StartPulseAudio();
#endif
}

// Kills PulseAudio at once, as a crash would, and starts it again on the same socket.
inline void RestartPulseAudio(SoundServer& server)
{
    for (pid_t& pid : server.pids) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    server.pids.clear();
    std::filesystem::remove(server.socket);
    LaunchPulseAudio(server);
}

// PipeWire as a desktop runs it: the pipewire daemon holding the sink,
// WirePlumber linking each new stream to the default sink, and PipeWire's
// PulseAudio server taking the PulseAudio clients (what the program
// pipewire-pulse is: pipewire with a configuration that loads that server, so
// the package pipewire-pulse is not needed). WirePlumber needs a D-Bus session
// bus: a private one. WirePlumber's device monitors stay off, so it never
// reaches for the machine's sound cards, cameras or Bluetooth devices. Both
// PipeWire processes take real-time priority where the machine allows it, as on
// a desktop. The graph's cycle follows the shortest latency its clients ask for
// (256 frames for the game's and parec's 10 ms), as on a desktop outside a
// virtual machine; with leastCycle, never below that many frames, as Debian's
// own configuration keeps it at 1024 or more inside one.
inline SoundServer StartPipeWire(int leastCycle = 0)
{
    SoundServer server = PrepareSoundServer({"pipewire", "wireplumber", "dbus-daemon", "pactl", "parec"},
                                            "pipewire-bin, wireplumber, dbus-daemon, pulseaudio-utils, "
                                            "libasound2-plugins");
    if (!server.unavailable.empty())
        return server;
    std::ofstream(server.directory + "/pipewire.conf")
        << R"(
context.properties = { core.daemon = true, core.name = pipewire-0, default.clock.rate = 48000, support.dbus = false )"
        << (leastCycle ? " default.clock.min-quantum = " + std::to_string(leastCycle) : "") << R"( }
context.spa-libs = { audio.convert.* = audioconvert/libspa-audioconvert, support.* = support/libspa-support }
context.modules = [
    { name = libpipewire-module-rt, args = { nice.level = -11 }, flags = [ ifexists nofail ] }
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-access }
]
context.objects = [
    { factory = spa-node-factory
      args = { factory.name = support.node.driver, node.name = Dummy-Driver, priority.driver = 20000 } }
    { factory = adapter
      args = { factory.name = support.null-audio-sink, node.name = speaker, media.class = Audio/Sink,
               audio.position = [ MONO ], audio.rate = 48000, object.linger = true } }
]
)";
    std::ofstream(server.directory + "/pipewire-pulse.conf")
        << R"(
context.properties = { support.dbus = false }
context.spa-libs = { audio.convert.* = audioconvert/libspa-audioconvert, support.* = support/libspa-support }
context.modules = [
    { name = libpipewire-module-rt, args = { nice.level = -11 }, flags = [ ifexists nofail ] }
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-protocol-pulse args = { server.address = [ "unix:)"
        << server.socket << R"(" ] )"
        << (leastCycle ? " pulse.min.quantum = " + std::to_string(leastCycle) + "/48000" : "") << R"( } }
]
)";
    const std::string wireplumber = server.directory + "/config/wireplumber";
    std::filesystem::create_directories(wireplumber + "/main.lua.d");
    std::filesystem::create_directories(wireplumber + "/bluetooth.lua.d");
    std::ofstream(wireplumber + "/main.lua.d/51-no-devices.lua")
        << "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\nlibcamera_monitor.enabled = false\n";
    std::ofstream(wireplumber + "/bluetooth.lua.d/51-no-devices.lua") << "bluez_monitor.enabled = false\n";
    const std::string bus = "unix:path=" + server.directory + "/bus";
    server.Launch("pipewire", {"pipewire", "-c", server.directory + "/pipewire.conf"});
    server.Launch("dbus", {"dbus-daemon", "--session", "--nofork", "--address=" + bus});
    // WirePlumber gives up at once when PipeWire or the bus is not there yet.
    Eventually([&] {
        return std::filesystem::exists(server.directory + "/pipewire-0") &&
               std::filesystem::exists(server.directory + "/bus");
    });
    server.Launch("wireplumber", {"wireplumber"}, {"DBUS_SESSION_BUS_ADDRESS=" + bus});
    server.Launch("pipewire-pulse", {"pipewire", "-c", server.directory + "/pipewire-pulse.conf"});
    AwaitSoundServer(server, "PipeWire", {"pipewire", "dbus", "wireplumber", "pipewire-pulse"});
    return server;
}
