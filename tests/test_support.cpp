/*
 * Provides the shared test helpers: a temporary folder and an environment override, each undone by
 * its destructor; whole-file reading and writing; fixtures that point HOME at a temporary folder
 * and open a logger there; and a fork-based runner. The runner executes a check in a child after a
 * step that drops the child's rights, then reports how the child ended through agreed exit codes
 * and a pipe that carries a message. A memory cap lowers the address-space limit for a scope, and
 * its new-handler records whether any allocation failed.
 */
#include "test_support.h"

#include "tk_logger.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace tk_test {

temp_dir::temp_dir()
{
    const char* base = std::getenv("TMPDIR");
    // Uses TMPDIR when it is set and not empty, otherwise /tmp. mkdtemp replaces the six X's.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/velc_test_XXXXXX";
    // mkdtemp writes the final name into its argument, so it needs a writable, NUL-terminated
    // copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    dir = buf.data();
    // mkdtemp creates the folder with mode 0700; 0755 lets a child that dropped its rights reach
    // it.
    chmod(dir.c_str(), 0755);
}

temp_dir::~temp_dir()
{
    // Every error goes into ec instead of throwing, because a destructor must not throw.
    std::error_code ec;
    // Make read-only subfolders removable again.
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec))
            chmod(it->path().c_str(), 0755);
    // Runs only after the chmod pass, since entries inside a folder without write permission
    // cannot be removed.
    std::filesystem::remove_all(dir, ec);
}

scoped_env::scoped_env(const char* name_, std::optional<std::string> value) : name(name_)
{
    // old stays empty when the variable was unset, so the destructor unsets it again instead of
    // setting an empty value.
    if (const char* v = std::getenv(name_))
        old = v;
    if (value)
        setenv(name_, value->c_str(), 1);
    else
        unsetenv(name_);
}

scoped_env::~scoped_env()
{
    if (old)
        setenv(name.c_str(), old->c_str(), 1);
    else
        unsetenv(name.c_str());
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened gives an empty string.
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    // Each search resumes after the previous match, so occurrences("aaaa", "aa") is 2, not 3.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

home_fixture::home_fixture()
    : env_home("HOME", home.path()), env_config("XDG_CONFIG_HOME", home.path() + "/.config")
{
}

home_fixture::~home_fixture() = default;

logger_fixture::logger_fixture()
{
    logger = std::make_unique<tk_logger>(log_path().c_str(), true, 3, false);
}

logger_fixture::~logger_fixture()
{
    logger.reset();
}

namespace {

// The exit codes a child agrees on with run_in_child; any other code is
// abnormal, so a check that exits on its own cannot pass for one of them.
constexpr int child_passed = 0;
constexpr int child_failed = 101;
constexpr int child_not_dropped = 102;
constexpr int child_threw = 103;

// Writes the whole text to fd, ignoring failures: the parent reports what
// arrived.
void write_all(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        // Writes until the whole text is out or the write fails, and retries when a signal
        // interrupts it.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

std::string read_all(int fd)
{
    std::string text;
    char buf[512];
    for (;;) {
        // Returns at end of file, which comes once every write end of the pipe is closed, or on an
        // error.
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return text;
        text.append(buf, static_cast<std::size_t>(n));
    }
}

[[noreturn]] void child_body(int message_fd, const std::function<bool()>& drop, const std::function<bool()>& check)
{
    // A crash here is reported by the parent; a core file would only litter.
    const rlimit no_core{0, 0};
    // Sets both the soft and hard core-size limits to zero, for this child only.
    setrlimit(RLIMIT_CORE, &no_core);
    int code = child_threw;
    try {
        // Cleared so that only an errno set by drop itself is added to the message.
        errno = 0;
        if (!drop()) {
            std::string why = "the child could not drop its rights";
            if (errno != 0)
                why += std::string(": ") + std::strerror(errno);
            write_all(message_fd, why);
            // Leaves at once with its own code, so a check that never ran cannot be reported as
            // passed or failed.
            _exit(child_not_dropped);
        }
        // code keeps child_threw when check throws; the two handlers below only add the message.
        code = check() ? child_passed : child_failed;
    } catch (const std::exception& e) {
        write_all(message_fd, std::string("the check threw: ") + e.what());
    } catch (...) {
        write_all(message_fd, "the check threw something other than an exception");
    }
    // _exit, not exit: the child must not run the parent's atexit handlers
    // or flush its copies of the parent's buffers.
    _exit(code);
}

}  // namespace

child_outcome run_in_child(const std::function<bool()>& drop, const std::function<bool()>& check)
{
    using kind = child_outcome::kind;
    int pipe_fds[2];
    // O_CLOEXEC keeps both ends from passing into any program the check might exec.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        return {kind::not_dropped, std::string("no pipe: ") + std::strerror(errno)};
    const pid_t pid = fork();
    if (pid < 0) {
        const int e = errno;
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return {kind::not_dropped, std::string("no child: ") + std::strerror(e)};
    }
    if (pid == 0) {
        close(pipe_fds[0]);
        // child_body never returns, so the child does not run the parent's code below.
        child_body(pipe_fds[1], drop, check);
    }
    // The parent must close its write end first; otherwise read_all would never see end of file.
    close(pipe_fds[1]);
    const std::string message = read_all(pipe_fds[0]);
    close(pipe_fds[0]);
    int status = 0;
    pid_t waited;
    // Retries only when a signal interrupts the wait; any other failure is reported below as
    // abnormal.
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited != pid)
        return {kind::abnormal, std::string("the child could not be waited for: ") + std::strerror(errno)};
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char* name = strsignal(sig);
        return {kind::abnormal,
                "the child was killed by signal " + std::to_string(sig) + " (" + (name ? name : "unknown") + ")"};
    }
    if (!WIFEXITED(status))
        return {kind::abnormal, "the child ended with wait status " + std::to_string(status)};
    // Only the agreed codes map to a kind; any other status counts as abnormal, with the status in
    // the text.
    switch (WEXITSTATUS(status)) {
    case child_passed:
        return {kind::passed, {}};
    case child_failed:
        return {kind::failed, {}};
    case child_not_dropped:
        return {kind::not_dropped, message};
    case child_threw:
        return {kind::abnormal, message};
    default:
        return {kind::abnormal, "the child exited with status " + std::to_string(WEXITSTATUS(status))};
    }
}

std::optional<bool> run_as_nobody(const std::function<bool()>& check)
{
    const auto drop = [] {
        // A process that is not root has nothing to drop, and the check runs as the current user.
        if (geteuid() != 0)
            return true;
        // Clears the supplementary groups, then sets the group before the user, since after setuid
        // a process can no longer change its group.
        return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
    };
    const child_outcome outcome = run_in_child(drop, check);
    switch (outcome.what) {
    case child_outcome::kind::passed:
        return true;
    case child_outcome::kind::failed:
        return false;
    case child_outcome::kind::not_dropped:
        return std::nullopt;
    case child_outcome::kind::abnormal:
        break;
    }
    // An abnormal end fails the calling test, but the function still gives false so the caller can
    // go on.
    ADD_FAILURE() << "the unprivileged check did not end normally: " << outcome.how;
    return false;
}

death_test_dir::death_test_dir(const char* variable)
{
    // In a re-run death-test child the variable is already set, so the child uses the parent's
    // folder.
    if (const char* inherited = std::getenv(variable)) {
        dir = inherited;
    } else {
        // The parent makes its own folder first, so pass can export a path that exists.
        own.emplace();
        dir = own->path();
        pass.emplace(variable, dir);
    }
}

namespace {

// Atomic because the new-handler may run on any thread that allocates.
std::atomic<bool> failed_allocation{false};

void note_failed_allocation()
{
    failed_allocation = true;
    // Uninstalls itself before throwing, so later failures in the scope throw bad_alloc without
    // calling it.
    std::set_new_handler(nullptr);
    throw std::bad_alloc();
}

}  // namespace

memory_cap::memory_cap()
{
    // Cleared so that allocation_failed reports only failures since this cap began.
    failed_allocation = false;
    previous_handler = std::set_new_handler(&note_failed_allocation);
#if !defined(__SANITIZE_ADDRESS__)
    if (getrlimit(RLIMIT_AS, &old) == 0) {
        rlimit cap = old;
        // 2 << 30 is 2 GiB. Only the soft limit is lowered, never raised, and the hard limit stays
        // as it was.
        const rlim_t want = static_cast<rlim_t>(2) << 30;
        if (cap.rlim_cur == RLIM_INFINITY || cap.rlim_cur > want)
            cap.rlim_cur = want;
        // Records whether the limit was changed, so the destructor restores it only in that case.
        capped = setrlimit(RLIMIT_AS, &cap) == 0;
    }
#endif
}

memory_cap::~memory_cap()
{
    if (capped)
        setrlimit(RLIMIT_AS, &old);
    std::set_new_handler(previous_handler);
}

bool memory_cap::allocation_failed() { return failed_allocation; }

}  // namespace tk_test
