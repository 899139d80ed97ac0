#pragma once
// Starting, finding and ending the product's programs.
//
// Programs start by absolute path with an argument vector, never through a
// shell or a search path; the product's own programs are found in our own
// folder (own_program_path). Descriptors of ours do not leak into children;
// a secret (an account password) may be handed over on an inherited pipe,
// whose descriptor number the child finds in WENDRA_SECRET_FD, so it never
// shows on a command line.
//
// Finding and ending processes by program goes through /proc and touches
// only processes of our own uid that run the program file of our own folder.
// Every wait is bounded.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct start_options {
    std::optional<std::string> secret;  // written to the child's inherited pipe, then closed
    // The child's output (stdout and stderr) goes to this file: emptied, or made with owner-only rights.
    std::optional<std::string> stdout_path;
    // The child reads its input from this file.
    std::optional<std::string> stdin_path;
};

constexpr std::size_t max_secret_size = 4096;

// A child process we started. Destroying the object neither ends nor waits
// for the child (a game window outlives its tab's bookkeeping until it is
// ended on purpose); a child that still runs is collected in the background
// as soon as it ends, so it never stays a zombie.
class process {
public:
    process() = default;
    ~process();
    process(process&& other) noexcept;
    process& operator=(process&& other) noexcept;
    process(const process&) = delete;
    process& operator=(const process&) = delete;

    // Starts the program (an absolute path) with the arguments (argv[1]...);
    // argv[0] is the program's file name. An empty process when it cannot be
    // started (errno tells why).
    static process start(const std::string& program, const std::vector<std::string>& args,
                         const start_options& options = {});

    explicit operator bool() const { return _pid > 0; }
    pid_t id() const { return _pid; }

    // The exit code once the child ended within the wait (128 + signal number
    // when a signal ended it), else empty.
    std::optional<int> wait_for(std::chrono::milliseconds wait);
    // Kills the child (SIGKILL) and waits up to the bound; true when it ended.
    bool terminate(std::chrono::milliseconds wait);

private:
    pid_t _pid = 0;
    int _pidfd = -1;
    std::optional<int> _exit_code;
};

// The absolute path of the product program "name" in our own folder; throws
// std::invalid_argument for a name that is not a plain file name.
std::string own_program_path(const std::string& name);

// The ids of the running processes of our uid whose program file is
// own_program_path(name).
std::vector<pid_t> find_own_processes(const std::string& name);

// Kills every process of find_own_processes(name) that belongs to our own
// desktop session (the same runtime folder and display; another session of the
// same user is left alone) and waits for each up to the bound; answers how
// many ended.
std::size_t end_own_processes(const std::string& name, std::chrono::milliseconds wait);

// Kills one process of our uid and waits up to the bound; true when it ended.
// Other users' processes are left alone (false).
bool end_process(pid_t pid, std::chrono::milliseconds wait);

// The program file of a process of our uid, or empty. A program whose file was
// replaced since it started answers the path it was started from.
std::optional<std::string> process_program_path(pid_t pid);

// In a child: the secret its parent handed over, read once (the pipe is
// closed and WENDRA_SECRET_FD removed); empty when none was given.
std::optional<std::string> read_inherited_secret();

}  // namespace platform
