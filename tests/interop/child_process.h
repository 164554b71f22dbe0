/* A child process of an interop test: started with its standard output on a
 * pipe, read line by line with a time limit, and stopped by its process id
 * (SIGTERM, then SIGKILL when it does not end in time). On request its
 * standard input is a pipe too (closed by closeInput or the test's end, which
 * a serving child takes as its end), its standard error goes to /dev/null and
 * it starts in a given folder. The pipes are close-on-exec, so that other
 * children do not hold them open. */
#ifndef TESTS_INTEROP_CHILD_PROCESS_H_
#define TESTS_INTEROP_CHILD_PROCESS_H_

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace Interop {

class ChildProcess
{
public:
    struct Options
    {
        bool input = false;       // standard input on a pipe (writeLine)
        bool quietErrors = false;  // standard error to /dev/null
        std::string errorFile;     // standard error to this file (made afresh), unless quietErrors
        std::string folder;        // the working folder ("" : the test's)
    };

    // args[0] is looked up in PATH when it holds no slash.
    explicit ChildProcess(std::vector<std::string> args) : ChildProcess(std::move(args), Options()) {}
    ChildProcess(std::vector<std::string> args, const Options& options)
    {
        int fds[2];
        int in[2] = {-1, -1};
        if (args.empty() || pipe2(fds, O_CLOEXEC) != 0)
        {
            return;
        }
        if (options.input && pipe2(in, O_CLOEXEC) != 0)
        {
            close(fds[0]);
            close(fds[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        if (options.input)
        {
            posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        }
        if (options.quietErrors)
        {
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        }
        else if (!options.errorFile.empty())
        {
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.errorFile.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        if (!options.folder.empty())
        {
            posix_spawn_file_actions_addchdir_np(&actions, options.folder.c_str());
        }
        std::vector<char*> argv;
        for (std::string& a : args)
        {
            argv.push_back(&a[0]);
        }
        argv.push_back(nullptr);
        if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        m_out = fds[0];
        if (options.input)
        {
            close(in[0]);
            m_in = in[1];
        }
    }
    ~ChildProcess()
    {
        closeInput();
        stop();
        if (m_out >= 0)
        {
            close(m_out);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // The read end of the child's standard output, for a reader of its own.
    int output() const { return m_out; }

    /* Writes line and a newline to the child's standard input; false when
     * the child has none or no longer reads it (no SIGPIPE: a child that
     * died must not end the test program). */
    bool writeLine(const std::string& line)
    {
        if (m_in < 0)
        {
            return false;
        }
        const std::string text = line + "\n";
        sigset_t pipeSignal, old;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
        size_t done = 0;
        bool ok = true;
        while (done < text.size())
        {
            const ssize_t n = write(m_in, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
            {
                continue;
            }
            if (n <= 0)
            {
                ok = false;
                break;
            }
            done += static_cast<size_t>(n);
        }
        if (!ok)
        {
            // The SIGPIPE of the failed write is pending for this thread: take it before unblocking.
            const timespec none = {0, 0};
            while (sigtimedwait(&pipeSignal, nullptr, &none) > 0)
            {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return ok;
    }

    // Closes the child's standard input: a child serving its input ends.
    void closeInput()
    {
        if (m_in >= 0)
        {
            close(m_in);
            m_in = -1;
        }
    }

    /* The next line that accept takes (lines it refuses are skipped), or
     * what was read of a line when the limit passed or the output ended. */
    std::string readLine(std::chrono::milliseconds limit, const std::function<bool(const std::string&)>& accept)
    {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (m_out >= 0 && std::chrono::steady_clock::now() < end)
        {
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0)
            {
                continue;
            }
            char c = 0;
            if (read(m_out, &c, 1) != 1)
            {
                break;
            }
            if (c != '\n')
            {
                line += c;
                continue;
            }
            if (accept(line))
            {
                return line;
            }
            line.clear();
        }
        return line;
    }

    /* SIGTERM, then up to grace for the process to end, then SIGKILL. The
     * wait status (as waitpid gives it), or -1 when it had to be killed or
     * there was no process. */
    int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(5000))
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGTERM);
        }
        return wait(grace);
    }

    /* Up to limit for the process to end by itself, then SIGKILL: the wait
     * status, or -1 when it had to be killed or there was no process. */
    int wait(std::chrono::milliseconds limit)
    {
        if (m_pid <= 0)
        {
            return m_status;
        }
        const auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        pid_t done = 0;
        while ((done = waitpid(m_pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (done == 0)
        {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            status = -1;
        }
        m_pid = -1;
        m_status = status;
        return status;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_in = -1;
    int m_status = -1;
};

/* Stops a process with SIGSTOP and waits until every one of its threads is
 * stopped: kill() returns before a thread running on another core has taken
 * the signal, and a request sent right after it may still be answered.
 * False when the signal fails or the stop is not seen within the limit. */
inline bool StopProcess(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    if (pid <= 0 || kill(pid, SIGSTOP) != 0)
        return false;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        bool allStopped = true;
        int seen = 0;
        if (DIR* dir = opendir(tasks.c_str())) {
            while (dirent* entry = readdir(dir)) {
                if (entry->d_name[0] == '.')
                    continue;
                std::ifstream stat(tasks + "/" + entry->d_name + "/stat");
                std::string line;
                std::getline(stat, line);
                // "tid (name) S ...": the name may hold spaces and parentheses, the state follows the last ')'.
                const size_t close = line.rfind(')');
                if (close == std::string::npos || close + 2 >= line.size())
                    continue;  // the thread ended meanwhile
                ++seen;
                const char state = line[close + 2];
                if (state != 'T' && state != 't')
                    allStopped = false;
            }
            closedir(dir);
        }
        if (seen > 0 && allStopped)
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace Interop

#endif
