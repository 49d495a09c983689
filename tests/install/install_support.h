// What the install tests share: running a shell command, and make on this build
// folder with the release built in a folder of its own.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

struct CommandResult {
    int status = -1;     // the exit status, or -1 when the command did not end normally
    std::string output;  // standard output and standard error together
};

// Runs a shell command and collects what it prints. A make started here must not
// take the jobserver of the make that may be running the tests.
inline CommandResult Shell(const std::string& command)
{
    const std::string line = "unset MAKEFLAGS MFLAGS MAKELEVEL; { " + command + "; } 2>&1";
    CommandResult result;
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, count);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::string Quoted(const std::string& text)
{
    return "'" + text + "'";
}

// make install and make deb build the release in a folder of their own, kept
// inside this build folder so that the tests leave the source tree as it was.
inline std::string ReleaseFolder()
{
    return std::string(XBRIKKO_BUILD_DIR) + "/release";
}

inline std::string Make(const std::string& arguments)
{
    return "make -C " + Quoted(XBRIKKO_SOURCE_DIR) + " BUILD_DIR=" + Quoted(XBRIKKO_BUILD_DIR) +
           " RELEASE_DIR=" + Quoted(ReleaseFolder()) + " " + arguments;
}

inline std::string FileText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream read;
    read << file.rdbuf();
    return read.str();
}
