// A child process for the tests: started with chosen environment, talked to over stdin/stdout.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tamvirel::testing {

class ChildProcess {
  public:
    struct Options {
        std::vector<std::string> argv;
        // "NAME=value" entries added to (or replacing those of) the test's own environment.
        std::vector<std::string> env;
        bool pipe_stdin = false;
        bool pipe_stdout = false;
        // When set, the child's stderr goes to a file that Stderr() reads back.
        bool capture_stderr = false;
        // With capture_stderr and without pipe_stdout: stdout goes to the same file.
        bool stdout_to_stderr = false;
        // Extra file descriptor to hand to the child under the same number (-1: none).
        int inherit_fd = -1;
        // Names taken out of the test's own environment before `env` is added.
        std::vector<std::string> unset_env = {};
        // When set, the child gets `env` alone, nothing of the test's own environment.
        bool clean_environment = false;
    };

    // Starts the program; throws std::runtime_error when it cannot be started.
    explicit ChildProcess(Options options);
    // Ends the child (SIGTERM, then SIGKILL if it does not go within a bounded time).
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Writes `line` and a newline to the child's stdin.
    void WriteLine(std::string_view line);
    // Closes the child's stdin.
    void CloseStdin();
    // The next line of the child's stdout without its newline; nullopt on timeout or end of file.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
    // Everything the child wrote to stderr so far (capture_stderr only).
    std::string Stderr() const;

    // Waits for the child to end: its exit status, or 128 + signal number when a signal ended it;
    // nullopt when it is still running after `timeout`.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    // Whether the child ended by a signal that dumps core (SIGSEGV, SIGABRT, ...); valid after
    // Wait returned a value.
    bool DumpedCore() const { return dumped_core_; }
    bool Running();
    // Sends a signal; no effect once the child has ended.
    void Signal(int signal);
    // Ends the child as the destructor does.
    void Stop();

  private:
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    std::string stdout_buffer_;
    std::string stderr_path_;
    std::optional<int> status_;
    bool dumped_core_ = false;
};

}  // namespace tamvirel::testing
