// Waiting for something another thread does.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Waits, within a generous bound, until condition() holds; false if it never does.
inline bool Eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
