// The game's input thread handing a screen its first key, as when a game ends while
// the thread waits in its read and the screen that follows takes the key through
// TakeKey.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "shell/shell.h"
#include "support/keyboard_pipe.h"
#include "support/waits.h"

// Asks the input thread for a key, then types the first key only once the thread
// that made this object sleeps, that is once its screen waits in TakeKey for the
// input thread's key: the key does not reach the input thread before the screen has
// looked whether it reads. The rest is typed once the input thread has read the
// first key, for the screen to read.
class KeysThroughInputThread {
public:
    KeysThroughInputThread(std::string first, std::string rest) : screenThread(gettid())
    {
        if (KeyEvent == 0) {
            KeyEvent = CreateEventSem(nullptr, 0, 0);
            KeyWanted = CreateEventSem(nullptr, 0, 0);
        }
        ResetEventSem(KeyEvent);
        AskForNextKey();
        typist = std::thread([this, first, rest] {
            EXPECT_TRUE(Eventually([this] { return ScreenThreadSleeps(); })) << "no wait for the key";
            Type(first);
            EXPECT_TRUE(Eventually([] { return InputBusy == 0; })) << "the input thread read no key";
            Type(rest);
        });
    }
    ~KeysThroughInputThread() { typist.join(); }

private:
    bool ScreenThreadSleeps() const
    {
        std::ifstream stat("/proc/self/task/" + std::to_string(screenThread) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The state follows the command name, which is in parentheses.
        const std::size_t state = line.rfind(')') + 2;
        return state < line.size() && line[state] == 'S';
    }

    static void Type(const std::string& keys)
    {
        EXPECT_EQ(write(KeyboardWriteEnd(), keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    const pid_t screenThread;
    std::thread typist;
};
