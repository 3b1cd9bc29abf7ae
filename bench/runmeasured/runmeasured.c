/* runmeasured: runs a program and writes its peak resident memory and CPU
 * time to a file. The benches start every side through it, so that what is
 * measured is the program alone: a child forked from the bench itself would
 * carry the bench's own memory into its peak until it starts the program. */

#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: runmeasured STATSFILE PROGRAM [ARGS...]\n");
        return 125;
    }
    pid_t pid = fork();
    if (pid < 0)
        return 126;
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    struct rusage ru;
    while (wait4(pid, &status, 0, &ru) < 0) {
        if (errno != EINTR)
            return 126;
    }
    FILE* f = fopen(argv[1], "w");
    if (f) {
        fprintf(f, "%ld %ld %ld\n", (long)ru.ru_maxrss,
                (long)(ru.ru_utime.tv_sec * 1000000L + ru.ru_utime.tv_usec),
                (long)(ru.ru_stime.tv_sec * 1000000L + ru.ru_stime.tv_usec));
        fclose(f);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 126;
}
