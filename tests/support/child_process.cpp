// A child process for the tests: started with chosen environment, talked to over stdin/stdout.
#include "support/child_process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The test's own environment, which MergedEnvironment starts from unless clean_environment is set.
extern char** environ;

namespace tamvirel::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Keeps each inherited entry whose name matches no override and no unset_env name, then appends
// every override at the end. For example, DISPLAY=:0 and HOME=/h with env {"DISPLAY=:5"} and
// unset_env {"HOME"} give {"DISPLAY=:5"}.
std::vector<std::string> MergedEnvironment(const ChildProcess::Options& options) {
    const std::vector<std::string>& overrides = options.env;
    std::vector<std::string> merged;
    // Starting from nullptr when clean_environment is set means the loop body never runs, so only
    // the overrides remain.
    for (char** entry = options.clean_environment ? nullptr : environ;
         entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // An entry without '=' makes find return npos, so the whole entry is taken as its name.
        const std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const std::string& o : overrides) {
            if (std::string_view(o).substr(0, o.find('=')) == name) {
                replaced = true;
            }
        }
        for (const std::string& unset : options.unset_env) {
            replaced = replaced || unset == name;
        }
        if (!replaced) {
            merged.emplace_back(text);
        }
    }
    merged.insert(merged.end(), overrides.begin(), overrides.end());
    return merged;
}

// The pointers aim into the strings' own buffers, so `strings` must outlive the result and stay
// unchanged. The trailing nullptr ends the array as posix_spawnp requires.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A passed deadline gives 0, so poll returns at once rather than receiving a negative timeout,
    // which would make it wait without limit.
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

ChildProcess::ChildProcess(Options options) {
    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    // O_CLOEXEC keeps the pipe ends out of the child; only the dup2 copies onto 0 and 1 survive
    // exec, since dup2 clears close-on-exec on the copy.
    if (options.pipe_stdin && ::pipe2(in_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    if (options.pipe_stdout && ::pipe2(out_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.pipe_stdin) {
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    } else {
        // Without a pipe, the child's stdin is /dev/null, so its reads see end of file at once.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (options.pipe_stdout) {
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    }
    if (options.capture_stderr) {
        // mkstemp creates a uniquely named file, and only its path is kept. The child reopens the
        // file truncated, and the destructor unlinks it.
        char path[] = "/tmp/tamvirel-stderr-XXXXXX";
        const int fd = ::mkstemp(path);
        if (fd < 0) {
            throw std::runtime_error("mkstemp failed");
        }
        ::close(fd);
        stderr_path_ = path;
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, path, O_WRONLY | O_TRUNC, 0);
        if (options.stdout_to_stderr && !options.pipe_stdout) {
            // File actions run in order, so this dup2 sees fd 2 already opened on the capture file
            // and points stdout at the same file.
            posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
        }
    }
    if (options.inherit_fd >= 0) {
        // dup2 onto itself would keep O_CLOEXEC; go through a spare number and back.
        posix_spawn_file_actions_adddup2(&actions, options.inherit_fd, 1000);
        posix_spawn_file_actions_adddup2(&actions, 1000, options.inherit_fd);
        posix_spawn_file_actions_addclose(&actions, 1000);
    }

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Default signal handling in the child, whatever the test runner set.
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without these flags, posix_spawn ignores the sigdefault and sigmask set just above.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // Copies are made because Pointers needs writable buffers that stay alive until posix_spawnp
    // returns.
    std::vector<std::string> argv = options.argv;
    std::vector<std::string> env = MergedEnvironment(options);
    auto argv_pointers = Pointers(argv);
    auto env_pointers = Pointers(env);
    // posix_spawnp searches PATH for argv[0] and returns an error number rather than setting
    // errno.
    const int error = ::posix_spawnp(&pid_, argv_pointers[0], &actions, &attributes,
                                     argv_pointers.data(), env_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);

    // The parent's copies of the child's ends are closed here, which lets ReadLine see end of file
    // once the child and its descendants close stdout.
    if (options.pipe_stdin) {
        ::close(in_pipe[0]);
        stdin_fd_ = in_pipe[1];
    }
    if (options.pipe_stdout) {
        ::close(out_pipe[1]);
        stdout_fd_ = out_pipe[0];
    }
    if (error != 0) {
        // pid_ of -1 makes Wait and Running treat the child as never started.
        pid_ = -1;
        throw std::runtime_error("cannot start " + options.argv[0] + ": " + std::strerror(error));
    }
}

// Stop runs first, so the child is ended and reaped before its pipes close and the capture file is
// removed.
ChildProcess::~ChildProcess() {
    Stop();
    if (stdin_fd_ >= 0) {
        ::close(stdin_fd_);
    }
    if (stdout_fd_ >= 0) {
        ::close(stdout_fd_);
    }
    if (!stderr_path_.empty()) {
        ::unlink(stderr_path_.c_str());
    }
}

// Loops over partial writes and retries on EINTR. Any other failure throws, including a write
// after CloseStdin, which fails on fd -1.
void ChildProcess::WriteLine(std::string_view line) {
    std::string text(line);
    text += '\n';
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(stdin_fd_, data, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error("child's stdin closed");
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

void ChildProcess::CloseStdin() {
    if (stdin_fd_ >= 0) {
        ::close(stdin_fd_);
        stdin_fd_ = -1;
    }
}

// Returns a line already buffered before reading anything. Otherwise it polls for whatever time is
// left and appends up to 64 KiB per read. Bytes after the first newline stay in stdout_buffer_ for
// the next call. At end of file, an unfinished line stays buffered and nullopt is returned.
std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const std::size_t newline = stdout_buffer_.find('\n');
        if (newline != std::string::npos) {
            std::string line = stdout_buffer_.substr(0, newline);
            stdout_buffer_.erase(0, newline + 1);
            return line;
        }
        pollfd p{stdout_fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, RemainingMs(deadline));
        // On EINTR the loop retries with the remaining time recomputed.
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return std::nullopt;
        }
        char chunk[65536];
        const ssize_t got = ::read(stdout_fd_, chunk, sizeof chunk);
        if (got <= 0) {
            return std::nullopt;
        }
        stdout_buffer_.append(chunk, static_cast<std::size_t>(got));
    }
}

// Rereads the whole capture file on each call, so the result grows as the child writes more.
std::string ChildProcess::Stderr() const {
    std::ifstream in(stderr_path_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// After the child is reaped, status_ is cached and returned again, because a second waitpid on the
// same pid would fail. Until then it tries waitpid without blocking every 2 ms. For example, a
// child ended by SIGTERM (15) yields 143.
std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
    if (status_) {
        return status_;
    }
    if (pid_ < 0) {
        return std::nullopt;
    }
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int raw = 0;
        const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) {
            if (WIFSIGNALED(raw)) {
                status_ = 128 + WTERMSIG(raw);
                // These signals set dumped_core_ even when WCOREDUMP reports that no core was
                // written.
                dumped_core_ = WCOREDUMP(raw) || WTERMSIG(raw) == SIGSEGV ||
                               WTERMSIG(raw) == SIGABRT || WTERMSIG(raw) == SIGBUS ||
                               WTERMSIG(raw) == SIGFPE || WTERMSIG(raw) == SIGILL;
            } else {
                status_ = WEXITSTATUS(raw);
            }
            return status_;
        }
        if (done < 0 && errno != EINTR) {
            return std::nullopt;
        }
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
        // No portable way to wait on a pid with a timeout; poll briefly.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Wait with a zero timeout makes one waitpid attempt and reaps the child if it has already ended.
bool ChildProcess::Running() {
    return pid_ >= 0 && !Wait(std::chrono::milliseconds(0));
}

void ChildProcess::Signal(int signal) {
    if (Running()) {
        ::kill(pid_, signal);
    }
}

// Sends SIGTERM and waits up to 5 s, then sends SIGKILL and waits another 5 s.
void ChildProcess::Stop() {
    if (!Running()) {
        return;
    }
    ::kill(pid_, SIGTERM);
    if (!Wait(std::chrono::seconds(5))) {
        ::kill(pid_, SIGKILL);
        Wait(std::chrono::seconds(5));
    }
}

}  // namespace tamvirel::testing
