// Children.hpp - child processes for the POSIX tests that need more than one process (two
// writers at once, a writer killed half-way, a call that might hang): a body run in a
// fork of the test, and waits bounded in time, so that a hang fails the test instead of
// stalling the suite.
#pragma once

#if !defined(_WIN32)
#include <chrono>
#include <functional>
#include <sys/types.h>
#include <vector>

namespace quillforge::test {

// Runs body in a child process and answers its process ID. The child's exit status is
// body's answer (its low 8 bits), or 255 when body throws.
pid_t Spawn(const std::function<int()>& body);

// Waits for child until deadline: its exit status, -1 when it had to be killed at the
// deadline, -2 when it ended without exiting (a signal).
int Wait(pid_t child, std::chrono::steady_clock::duration deadline);

// body's exit status run in a child process, as Wait answers it.
inline int InChild(const std::function<int()>& body, std::chrono::steady_clock::duration deadline) {
    return Wait(Spawn(body), deadline);
}

// Waits for every child, calling poll between looks; at the deadline kills those still
// running, records a test failure and answers false. Otherwise answers whether every
// child exited with 0.
bool Join(const std::vector<pid_t>& children, std::chrono::steady_clock::duration deadline,
          const std::function<void()>& poll = [] {});

// Ends child with SIGKILL and reaps it.
void Kill(pid_t child);

}  // namespace quillforge::test
#endif
