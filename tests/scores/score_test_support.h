// Shared by the high-score tests: a fresh working folder per test, the keyboard on a
// pipe, and the score file's bytes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "scores/scores.h"
#include "shell/shell.h"
#include "sound/sound.h"
#include "support/keyboard_pipe.h"
#include "support/screen_text.h"
#include "system/system.h"

struct Entry {
    std::string name;
    long score;
    int level;
};

inline bool operator==(const Entry& a, const Entry& b)
{
    return a.name == b.name && a.score == b.score && a.level == b.level;
}

inline void PrintTo(const Entry& entry, std::ostream* out)
{
    *out << "{\"" << entry.name << "\", " << entry.score << ", " << entry.level << "}";
}

inline void TypeKeys(const std::string& bytes)
{
    ASSERT_EQ(write(KeyboardWriteEnd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

inline std::string ReadBytes(const std::string& name)
{
    std::ifstream file(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& name, const std::string& bytes)
{
    std::ofstream file(name, std::ios::binary | std::ios::trunc);
    file << bytes;
}

// The 24 lines of a score file for these entries (the rest free), with the given
// line end.
inline std::string ScoreFileText(const std::vector<Entry>& entries, const std::string& lineEnd = "\r\n")
{
    std::string text;
    for (std::size_t i = 0; i < 8; ++i)
        text += (i < entries.size() ? entries[i].name : "") + lineEnd;
    for (std::size_t i = 0; i < 8; ++i)
        text += std::to_string(i < entries.size() ? entries[i].score : 0) + lineEnd;
    for (std::size_t i = 0; i < 8; ++i)
        text += std::to_string(i < entries.size() ? entries[i].level : 0) + lineEnd;
    return text;
}

// Every test runs in a new empty working folder with sound off and no keys waiting.
class ScoreFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        startFolder = std::filesystem::current_path();
        char pattern[] = "/tmp/xbrikko-scores-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        std::filesystem::current_path(folder);
        MusicEnabled = 0;
        KeyboardWriteEnd();
        FlushKeys();
        std::memset(&HighScores, 0, sizeof HighScores);
    }

    void TearDown() override
    {
        std::filesystem::current_path(startFolder);
        std::filesystem::remove_all(folder);
    }

    std::vector<std::string> FolderContents() const
    {
        std::vector<std::string> names;
        for (const auto& item : std::filesystem::directory_iterator(folder))
            names.push_back(item.path().filename().string());
        return names;
    }

    std::filesystem::path startFolder;
    std::filesystem::path folder;
};
