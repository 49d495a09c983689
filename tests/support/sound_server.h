// A private PulseAudio server with a null sink, started for one test program or
// bench run and stopped by its pid at the end, so that the game's sound can be
// played as a desktop player hears it on a machine without a sound card.
//
// The server runs without D-Bus or system service: a unix socket, a configuration
// folder and a runtime folder in a temporary directory, anonymous clients, and no
// idle exit. PulseAudio only warns when it runs as root (as CI does), so it is
// started as it is. A program started with ClientHome as its HOME and
// XDG_RUNTIME_DIR set to the directory finds, through the .asoundrc there, ALSA's
// default device leading to the server's sink "speaker" (48000 Hz, mono, s16le).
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

struct PulseServer {
    std::string unavailable;  // why the server does not run; empty while it does
    std::string directory;    // the temporary directory everything lives in
    std::string socket;       // the server's unix socket
    std::string clientHome;   // a HOME whose .asoundrc leads ALSA's default device to the server
    pid_t pid = 0;

    // The settings a client program (pactl, parec, the game) runs with.
    std::vector<std::string> Environment() const
    {
        return {"HOME=" + directory, "XDG_RUNTIME_DIR=" + directory,
                "XDG_CONFIG_HOME=" + directory + "/config", "PULSE_SERVER=unix:" + socket};
    }

    // Runs "pactl ARGUMENTS" against the server; true if it succeeded.
    bool Pactl(const std::string& arguments) const
    {
        return std::system(("pactl -s unix:" + socket + " " + arguments + " >/dev/null 2>&1").c_str()) == 0;
    }
};

// Starts the server; on failure (PulseAudio not installed, no temporary
// directory, the server not answering) unavailable says why.
inline PulseServer StartPulseServer()
{
    PulseServer server;
    for (const char* program : {"pulseaudio", "pactl", "parec"}) {
        if (!OnPath(program)) {
            server.unavailable =
                std::string(program) +
                " is not installed (Debian: pulseaudio, pulseaudio-utils, libasound2-plugins; "
                "scripts/setup.sh installs them)";
            return server;
        }
    }
    char directory[] = "/tmp/xbrikko-pulse-XXXXXX";
    if (!mkdtemp(directory)) {
        server.unavailable = "no temporary directory";
        return server;
    }
    server.directory = directory;
    server.socket = server.directory + "/socket";
    server.clientHome = server.directory + "/client";
    std::filesystem::create_directories(server.clientHome);
    std::ofstream(server.clientHome + "/.asoundrc")
        << "pcm.!default { type pulse; server \"unix:" << server.socket << "\" }\n"
        << "ctl.!default { type pulse; server \"unix:" << server.socket << "\" }\n";
    server.pid = Launch({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
                         "--load=module-native-protocol-unix socket=" + server.socket + " auth-anonymous=1",
                         "--load=module-null-sink sink_name=speaker rate=48000 channels=1 format=s16le"},
                        server.Environment(), server.directory + "/server.log");
    if (!Eventually([&] { return std::filesystem::exists(server.socket); }) || !server.Pactl("info"))
        server.unavailable =
            "the private PulseAudio server did not start: " + ReadText(server.directory + "/server.log");
    return server;
}

// Stops the server and removes its directory.
inline void StopPulseServer(PulseServer& server)
{
    Stop(server.pid);
    if (!server.directory.empty())
        std::filesystem::remove_all(server.directory);
    server.directory.clear();
}
