// Children.cpp - forked bodies and bounded waits.
#if !defined(_WIN32)
#include "Children.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quillforge::test {

// Only the parent returns from here. The child stays inside the pid == 0 branch and leaves through
// _exit, which skips exit handlers and does not flush stdio buffers copied from the parent; the
// catch-all keeps an exception from unwinding into the forked copy of the test runner.
pid_t Spawn(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int status = 255;
        try {
            status = body() & 0xFF;
        } catch (...) {
        }
        ::_exit(status);
    }
    return pid;
}

int Wait(pid_t child, std::chrono::steady_clock::duration deadline) {
    // A failed fork must not reach waitpid, where -1 means "whichever child ends first".
    if (child < 0) return -2;
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        int status = 0;
        // WNOHANG makes waitpid answer 0 while the child runs. The child is looked at before the
        // clock, so one that has already ended keeps its own status even when the deadline has
        // passed.
        if (::waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        if (std::chrono::steady_clock::now() > until) {
            Kill(child);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool Join(const std::vector<pid_t>& children, std::chrono::steady_clock::duration deadline,
          const std::function<void()>& poll) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    // Reaped children are erased from this copy, so what is left at the deadline is exactly what
    // must be killed.
    std::vector<pid_t> running = children;
    bool allPassed = true;
    while (!running.empty()) {
        poll();
        for (auto it = running.begin(); it != running.end();) {
            int status = 0;
            if (::waitpid(*it, &status, WNOHANG) == *it) {
                allPassed = allPassed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
                it = running.erase(it);
            } else {
                ++it;
            }
        }
        if (std::chrono::steady_clock::now() > until) {
            for (pid_t pid : running) Kill(pid);
            ADD_FAILURE() << running.size() << " child process(es) still running at the deadline";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return allPassed;
}

void Kill(pid_t child) {
    // kill treats 0 and negative numbers as process groups, or as every process it may signal.
    if (child <= 0) return;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

}  // namespace quillforge::test
#endif
