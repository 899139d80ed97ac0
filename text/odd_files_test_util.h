// Test helpers for the readers of stores and settings: things that are not a
// store put in a store's place, a read-only folder, a process out of
// descriptors, and a run in a child process bounded in time and memory, so
// that a reader that waits on a FIFO or reads an endless file fails its test
// instead of hanging it or taking the machine's memory.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "text/text_utls.h"

namespace odd_files {

enum class kind { link_to_zero, fifo, folder, oversized };

inline const kind all_kinds[] = {kind::link_to_zero, kind::fifo, kind::folder, kind::oversized};

inline const char* name_of(kind k) {
    switch (k) {
    case kind::link_to_zero: return "a link to /dev/zero";
    case kind::fifo: return "a FIFO";
    case kind::folder: return "a folder";
    case kind::oversized: return "a sparse file over the size bound";
    }
    return "?";
}

// Puts a thing of that kind at `path`; false when it could not be made.
inline bool make(kind k, const std::string& path) {
    switch (k) {
    case kind::link_to_zero: return ::symlink("/dev/zero", path.c_str()) == 0;
    case kind::fifo: return ::mkfifo(path.c_str(), 0600) == 0;
    case kind::folder: return ::mkdir(path.c_str(), 0700) == 0;
    case kind::oversized: {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const bool ok = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(max_store_bytes + (1 << 20))) == 0;
        if (fd >= 0)
            ::close(fd);
        return ok;
    }
    }
    return false;
}

// Makes the folder read-only for this process (`on`) or writable again: by
// its mode, or for the superuser, whom modes do not stop, by the immutable
// flag. False when neither can be had (a file system without that flag).
inline bool read_only_folder(const std::string& folder, bool on) {
    if (::geteuid() != 0)
        return ::chmod(folder.c_str(), on ? 0500 : 0700) == 0;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

// A text for a failure message that may be a whole file: its size and its first bytes.
inline std::string shown(const std::string& text, std::size_t first = 200) {
    if (text.size() <= first)
        return text;
    return std::to_string(text.size()) + " bytes, beginning \"" + text.substr(0, first) + "\"...";
}

// Whether `path` is (still) the thing make(k, ...) put there: the link itself
// (not followed), the FIFO, the folder, the oversized file.
inline bool is_made(kind k, const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    switch (k) {
    case kind::link_to_zero: {
        char target[64] = {};
        return S_ISLNK(st.st_mode) && ::readlink(path.c_str(), target, sizeof target - 1) == 9 &&
               std::string(target) == "/dev/zero";
    }
    case kind::fifo: return S_ISFIFO(st.st_mode);
    case kind::folder: return S_ISDIR(st.st_mode);
    case kind::oversized: return S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > max_store_bytes;
    }
    return false;
}

// Takes every free descriptor of the (child) process but `spare`, as a game
// window whose proxy holds many sockets may; answers them. The limit is
// lowered first, so that few are needed.
inline std::vector<int> use_up_descriptors(int spare = 0) {
    struct rlimit rl {};
    ::getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = 64;
    ::setrlimit(RLIMIT_NOFILE, &rl);
    std::vector<int> held;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        held.push_back(fd);
    for (; spare > 0 && !held.empty(); --spare) {
        ::close(held.back());
        held.pop_back();
    }
    return held;
}

// Descriptors free again.
inline void give_back(std::vector<int>& held) {
    for (const int fd : held)
        ::close(fd);
    held.clear();
}

struct child_run {
    bool finished = false;  // the child ended by itself within the bound with status 0
    std::string answer;     // what the child's function returned
    std::string failure;    // otherwise: what happened, for the test's message
};

// Runs `f` in a child process whose address space may grow by at most 1 GiB
// (not under the sanitizers, which reserve far more), waiting at most `bound`.
// A child that takes longer is killed.
inline child_run run_bounded(const std::function<std::string()>& f, std::chrono::milliseconds bound) {
    child_run r;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        r.failure = "no pipe";
        return r;
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        r.failure = "no child";
        return r;
    }
    if (pid == 0) {
        ::close(out[0]);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "re")) {
            if (std::fscanf(statm, "%ld", &pages) != 1)
                pages = 0;
            std::fclose(statm);
        }
        const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t(1) << 30);
        const struct rlimit rl {limit, limit};
        ::setrlimit(RLIMIT_AS, &rl);
#endif
        // The child never returns into the test program: that would run the rest of the suite a second time.
        int code = 0;
        try {
            write_all(out[1], f());
        } catch (const std::exception& e) {
            write_all(out[1], std::string("the child's function threw: ") + e.what());
            code = 3;
        } catch (...) {
            write_all(out[1], "the child's function threw");
            code = 3;
        }
        ::_exit(code);
    }
    ::close(out[1]);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool timed_out = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;  // the deadline is checked above
        char buf[4096];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        r.answer.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (timed_out)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timed_out)
        r.failure = "the child did not finish within " + std::to_string(bound.count()) + " ms (it waits or reads on)";
    else if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
        r.failure = shown(r.answer);
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        r.failure = "the child failed (status " + std::to_string(status) + "; out of memory?)";
    else
        r.finished = true;
    return r;
}

// Another process that takes the lock file's lock (flock, as a store's turn
// is taken) and holds it, as a writer that is stopped or hangs on a network
// disk does, until release() or the end of the scope.
class lock_holder {
public:
    explicit lock_holder(const std::string& lock_file) {
        int held[2];
        if (::pipe(_release) != 0 || ::pipe(held) != 0)
            return;
        _child = ::fork();
        if (_child == 0) {
            const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            char c = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? '1' : '0';
            (void)!::write(held[1], &c, 1);
            (void)!::read(_release[0], &c, 1);  // until released, or the test ends
            ::_exit(0);
        }
        char c = 0;
        _holding = _child > 0 && ::read(held[0], &c, 1) == 1 && c == '1';
        ::close(held[0]);
        ::close(held[1]);
    }
    ~lock_holder() {
        release();
        for (int fd : _release)
            if (fd >= 0)
                ::close(fd);
    }
    lock_holder(const lock_holder&) = delete;
    lock_holder& operator=(const lock_holder&) = delete;
    // The other process holds the lock.
    bool holding() const { return _holding; }
    // Lets go of it and waits for the other process to end.
    void release() {
        if (_child <= 0)
            return;
        (void)!::write(_release[1], "x", 1);
        int status = 0;
        ::waitpid(_child, &status, 0);
        _child = -1;
        _holding = false;
    }

private:
    int _release[2] = {-1, -1};
    pid_t _child = -1;
    bool _holding = false;
};

}  // namespace odd_files
