/* A child process of an interop test: started with its standard output on a
 * pipe, read line by line with a time limit, and stopped by its process id
 * (SIGTERM, then SIGKILL when it does not end in time). */
#ifndef TESTS_INTEROP_CHILD_PROCESS_H_
#define TESTS_INTEROP_CHILD_PROCESS_H_

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace Interop {

class ChildProcess
{
public:
    // args[0] is looked up in PATH when it holds no slash.
    explicit ChildProcess(std::vector<std::string> args)
    {
        int fds[2];
        if (args.empty() || pipe(fds) != 0)
        {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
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
    }
    ~ChildProcess()
    {
        stop();
        if (m_out >= 0)
        {
            close(m_out);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }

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
    int m_status = -1;
};

}  // namespace Interop

#endif
