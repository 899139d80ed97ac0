#include "platform/process.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
extern "C" {  // this glibc's header lacks C++ linkage
#include <sys/pidfd.h>
}
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/eventfd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/system.h"

extern char** environ;

namespace platform {

namespace {

typedef std::chrono::steady_clock steady;

constexpr int secret_fd_in_child = 3;

int exit_code_of(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

int remaining_ms(steady::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
    return left <= 0 ? 0 : int(std::min<long long>(left, 1 << 30));
}

// Waits until the process behind the pidfd has ended, up to the deadline.
bool wait_pidfd(int pidfd, steady::time_point deadline) {
    for (;;) {
        pollfd pfd{pidfd, POLLIN, 0};
        int r = ::poll(&pfd, 1, remaining_ms(deadline));
        if (r > 0)
            return true;
        if (r == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

uid_t owner_of(pid_t pid) {
    struct stat st;
    std::string path = "/proc/" + std::to_string(pid);
    if (::stat(path.c_str(), &st) != 0)
        return uid_t(-1);
    return st.st_uid;
}

std::optional<std::string> read_link(const std::string& path) {
    char buffer[4096];
    ssize_t n = ::readlink(path.c_str(), buffer, sizeof(buffer) - 1);
    if (n <= 0)
        return std::nullopt;
    return std::string(buffer, std::size_t(n));
}

// Collects the children whose process objects went while they still ran, each
// as it ends, so none stays a zombie. It waits only for the ids handed to it,
// never for any child (waitpid(-1)), so it takes no child that another part of
// the program waits for. One thread, started on first use, kept for the life
// of the process.
class reaper {
public:
    static reaper& ins() {
        static reaper* r = new reaper();  // never destroyed: its thread may run during exit
        return *r;
    }

    // Takes over the pidfd (or -1).
    void adopt(pid_t pid, int pidfd) {
        {
            std::lock_guard<std::mutex> guard(_lock);
            _children.push_back(child{pid, pidfd});
        }
        std::uint64_t one = 1;
        ssize_t n = ::write(_wake, &one, sizeof one);
        (void)n;
    }

private:
    struct child {
        pid_t pid;
        int pidfd;
    };

    reaper() : _wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        std::thread([this]() { run(); }).detach();
    }

    // True when the child was collected (or is no child of ours any more).
    static bool collect(pid_t pid) {
        int status;
        for (;;) {
            pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r < 0 && errno == EINTR)
                continue;
            return r == pid || (r < 0 && errno == ECHILD);
        }
    }

    void run() {
        std::vector<child> watched;
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(_lock);
                watched.insert(watched.end(), _children.begin(), _children.end());
                _children.clear();
            }
            bool without_pidfd = false;
            for (auto it = watched.begin(); it != watched.end();) {
                if (collect(it->pid)) {
                    if (it->pidfd >= 0)
                        ::close(it->pidfd);
                    it = watched.erase(it);
                } else {
                    without_pidfd |= it->pidfd < 0;
                    ++it;
                }
            }
            std::vector<pollfd> fds{{_wake, POLLIN, 0}};
            for (const child& c : watched)
                if (c.pidfd >= 0)
                    fds.push_back({c.pidfd, POLLIN, 0});
            // Without a pidfd (old kernels) a child is looked at again each second.
            ::poll(fds.data(), fds.size(), without_pidfd ? 1000 : -1);
            std::uint64_t count;
            while (::read(_wake, &count, sizeof count) > 0) {
            }
        }
    }

    std::mutex _lock;
    std::vector<child> _children;
    int _wake;
};

}  // namespace

process::~process() {
    if (_pid > 0 && !_exit_code) {
        int status;
        pid_t r;
        while ((r = ::waitpid(_pid, &status, WNOHANG)) < 0 && errno == EINTR) {
        }
        if (r == 0) {
            // Still running: collected as soon as it ends.
            reaper::ins().adopt(_pid, _pidfd);
            return;
        }
    }
    if (_pidfd >= 0)
        ::close(_pidfd);
}

process::process(process&& other) noexcept
    : _pid(other._pid), _pidfd(other._pidfd), _exit_code(other._exit_code) {
    other._pid = 0;
    other._pidfd = -1;
}

process& process::operator=(process&& other) noexcept {
    if (this != &other) {
        process old(std::move(*this));
        _pid = other._pid;
        _pidfd = other._pidfd;
        _exit_code = other._exit_code;
        other._pid = 0;
        other._pidfd = -1;
    }
    return *this;
}

process process::start(const std::string& program, const std::vector<std::string>& args,
                       const start_options& options) {
    process started;
    if (program.empty() || program[0] != '/') {
        errno = EINVAL;
        return started;
    }
    if (options.secret && options.secret->size() > max_secret_size) {
        errno = E2BIG;
        return started;
    }
    std::string file_name = program.substr(program.rfind('/') + 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(file_name.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> env_text;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        if (std::strncmp(*e, "WENDRA_SECRET_FD=", 17) != 0)
            env_text.push_back(*e);
    int pipe_fds[2] = {-1, -1};
    if (options.secret) {
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
            return started;
        env_text.push_back("WENDRA_SECRET_FD=" + std::to_string(secret_fd_in_child));
    }
    std::vector<char*> envp;
    for (std::string& e : env_text)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.stdin_path)
        posix_spawn_file_actions_addopen(&actions, 0, options.stdin_path->c_str(), O_RDONLY | O_NOCTTY, 0);
    if (options.stdout_path) {
        posix_spawn_file_actions_addopen(&actions, 1, options.stdout_path->c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    if (options.secret) {
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], secret_fd_in_child);
        posix_spawn_file_actions_addclosefrom_np(&actions, secret_fd_in_child + 1);
    } else {
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    int r = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (options.secret) {
        ::close(pipe_fds[0]);
        if (r == 0) {
            // Fits the pipe's buffer (max_secret_size), so this never waits for the child.
            const std::string& secret = *options.secret;
            ssize_t n = ::write(pipe_fds[1], secret.data(), secret.size());
            (void)n;
        }
        ::close(pipe_fds[1]);
    }
    if (r != 0) {
        errno = r;
        return started;
    }
    started._pid = pid;
    started._pidfd = ::pidfd_open(pid, 0);
    return started;
}

std::optional<int> process::wait_for(std::chrono::milliseconds wait) {
    if (_pid <= 0 || _exit_code)
        return _exit_code;
    steady::time_point deadline = steady::now() + wait;
    if (_pidfd >= 0 && !wait_pidfd(_pidfd, deadline))
        return std::nullopt;
    for (;;) {
        int status;
        pid_t r = ::waitpid(_pid, &status, _pidfd >= 0 ? 0 : WNOHANG);
        if (r == _pid) {
            _exit_code = exit_code_of(status);
            return _exit_code;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || remaining_ms(deadline) == 0)
            return std::nullopt;
        // Without a pidfd (old kernels) look again shortly.
        ::usleep(2000);
    }
}

bool process::terminate(std::chrono::milliseconds wait) {
    if (_pid <= 0)
        return false;
    if (_exit_code)
        return true;
    if (_pidfd >= 0)
        ::pidfd_send_signal(_pidfd, SIGKILL, nullptr, 0);
    else
        ::kill(_pid, SIGKILL);
    return wait_for(wait).has_value();
}

std::string own_program_path(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        throw std::invalid_argument("not a program file name: " + name);
    return program_folder() + "/" + name;
}

std::optional<std::string> process_program_path(pid_t pid) {
    if (pid <= 0 || owner_of(pid) != ::geteuid())
        return std::nullopt;
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    std::optional<std::string> path = read_link(exe);
    // A program whose file was replaced (an update renamed a new file over it)
    // still runs from the old one, which the link then names as "<path> (deleted)".
    static const std::string deleted = " (deleted)";
    struct stat image;
    if (path && path->size() > deleted.size() &&
        path->compare(path->size() - deleted.size(), deleted.size(), deleted) == 0 &&
        ::stat(exe.c_str(), &image) == 0 && image.st_nlink == 0)
        path->erase(path->size() - deleted.size());
    return path;
}

std::vector<pid_t> find_own_processes(const std::string& name) {
    std::string wanted = own_program_path(name);
    std::vector<pid_t> found;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr)
        return found;
    while (dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == ::getpid())
            continue;
        std::optional<std::string> exe = process_program_path(pid_t(pid));
        if (exe && *exe == wanted)
            found.push_back(pid_t(pid));
    }
    ::closedir(dir);
    return found;
}

bool end_process(pid_t pid, std::chrono::milliseconds wait) {
    if (pid <= 0 || pid == ::getpid())
        return false;
    steady::time_point deadline = steady::now() + wait;
    // Hold the process by a pidfd first, so a recycled id cannot be hit.
    int pidfd = ::pidfd_open(pid, 0);
    if (pidfd < 0)
        return errno == ESRCH;
    if (owner_of(pid) != ::geteuid()) {
        ::close(pidfd);
        return false;
    }
    bool ended = false;
    if (::pidfd_send_signal(pidfd, SIGKILL, nullptr, 0) == 0 || errno == ESRCH)
        ended = wait_pidfd(pidfd, deadline);
    ::close(pidfd);
    return ended;
}

namespace {

// What tells one desktop session of a user from another: the runtime folder
// (XDG_RUNTIME_DIR, which places our windows' listings, sockets and named
// mutexes) and the display. A mark that is not set counts as a value too.
struct session_marks {
    std::optional<std::string> runtime_dir, display;
    bool operator==(const session_marks& o) const { return runtime_dir == o.runtime_dir && display == o.display; }
};

session_marks own_session() {
    session_marks marks;
    if (const char* v = std::getenv("XDG_RUNTIME_DIR"))
        marks.runtime_dir = v;
    if (const char* v = std::getenv("DISPLAY"))
        marks.display = v;
    return marks;
}

// The marks a process was started with, or nothing when its environment cannot be read.
std::optional<session_marks> session_of(pid_t pid) {
    int fd = ::open(("/proc/" + std::to_string(pid) + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buffer, std::size_t(n));
    ::close(fd);
    if (n < 0)
        return std::nullopt;
    session_marks marks;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\0', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string entry = text.substr(at, end - at);
        if (entry.compare(0, 16, "XDG_RUNTIME_DIR=") == 0)
            marks.runtime_dir = entry.substr(16);
        else if (entry.compare(0, 8, "DISPLAY=") == 0)
            marks.display = entry.substr(8);
        at = end + 1;
    }
    return marks;
}

// True for a process of our own session. One whose environment cannot be read
// is left alone: nothing shows it is ours, and a kill cannot be undone (it may
// be another session's game), while a leftover spared costs only a stray
// process. One that lacks both marks is ours only when we lack both too: then
// it shares our runtime folder (/tmp/wendra-<uid>) and all we can know of it.
bool in_own_session(pid_t pid) {
    std::optional<session_marks> marks = session_of(pid);
    return marks && *marks == own_session();
}

}  // namespace

std::size_t end_own_processes(const std::string& name, std::chrono::milliseconds wait) {
    steady::time_point deadline = steady::now() + wait;
    std::size_t ended = 0;
    for (pid_t pid : find_own_processes(name)) {
        int pidfd = ::pidfd_open(pid, 0);
        if (pidfd < 0)
            continue;
        // Check again through the held process: the id may have been recycled.
        std::optional<std::string> exe = process_program_path(pid);
        if (exe && *exe == own_program_path(name) && in_own_session(pid) &&
            ::pidfd_send_signal(pidfd, SIGKILL, nullptr, 0) == 0 && wait_pidfd(pidfd, deadline))
            ++ended;
        ::close(pidfd);
    }
    return ended;
}

std::optional<std::string> read_inherited_secret() {
    const char* text = std::getenv("WENDRA_SECRET_FD");
    if (text == nullptr)
        return std::nullopt;
    char* end = nullptr;
    long fd = std::strtol(text, &end, 10);
    ::unsetenv("WENDRA_SECRET_FD");
    if (end == text || *end != '\0' || fd < 3)
        return std::nullopt;
    std::string secret;
    char buffer[512];
    for (;;) {
        ssize_t n = ::read(int(fd), buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        secret.append(buffer, std::size_t(n));
        if (secret.size() > max_secret_size)
            break;
    }
    ::close(int(fd));
    return secret;
}

}  // namespace platform
