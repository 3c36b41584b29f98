/*
 * Pauses the process once, at the first step matching VELC_PAUSE_AT: it announces the step through
 * the file VELC_PAUSE_FILE, then polls until the test deletes that file.
 */
#include "tk_pause_point.h"

#ifdef VELC_TEST_SEAMS

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

void tk_pause_point(const std::string& step)
{
    static std::atomic<bool> used{false};
    const char* at = std::getenv("VELC_PAUSE_AT");
    const char* file = std::getenv("VELC_PAUSE_FILE");
    // The exchange is tested last, so only a matching step uses up the single pause, and when
    // threads race, only one of them pauses.
    if (!at || !*at || !file || !*file || step.find(at) == std::string::npos || used.exchange(true))
        return;
    // Written whole under another name first, so that the test never reads
    // half of it.
    const std::string part = std::string(file) + ".part";
    {
        std::ofstream out(part, std::ios::trunc);
        out << step;
    }
    std::rename(part.c_str(), file);
    while (::access(file, F_OK) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

#endif
