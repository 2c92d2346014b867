// Runs a command and writes the resources it used: rusage_of OUT CMD [ARGS...]
// writes "USER_S SYSTEM_S MAXRSS_KIB" to the file OUT and exits as CMD did
// (128 + the signal when a signal ended it; 127 when CMD cannot be started).
//
// The peak resident set the kernel reports for a child includes the memory of
// the process it was forked from until its exec: measured straight from the
// benchmark script, every command would count the script's own pages. Forked
// from this small program instead, a command counts only its own.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: rusage_of OUT CMD [ARGS...]\n");
        return 2;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("rusage_of: fork");
        return 127;
    }
    if (pid == 0) {
        ::execvp(argv[2], argv + 2);
        std::perror("rusage_of: exec");
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) {
        std::perror("rusage_of: wait4");
        return 127;
    }
    FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror("rusage_of: open");
        return 127;
    }
    std::fprintf(out, "%ld.%06ld %ld.%06ld %ld\n", static_cast<long>(usage.ru_utime.tv_sec),
                 static_cast<long>(usage.ru_utime.tv_usec), static_cast<long>(usage.ru_stime.tv_sec),
                 static_cast<long>(usage.ru_stime.tv_usec), usage.ru_maxrss);
    std::fclose(out);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
