/* velk_spawn: runs one program and measures it as a whole process, from a
 * launcher this small so that the child's peak resident memory is its own
 * (Linux counts a process's memory from before exec in its peak).
 *
 *   velk_spawn PROGRAM [ARGUMENT...]
 *
 * The program's standard output and error go to /dev/null. Prints one line:
 * wall time in microseconds (fork to reaped), user + system CPU time in
 * microseconds, peak resident memory in KiB, and the exit status (-1 for a
 * signal). */
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long Micros(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fputs("usage: velk_spawn PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    long long start = Micros();
    pid_t pid = fork();
    if (pid == 0) {
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        execv(argv[1], argv + 1);
        _exit(127);
    }
    if (pid < 0)
        return 1;
    int status;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) != pid)
        return 1;
    long long wall = Micros() - start;
    long long cpu = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000LL + ru.ru_utime.tv_usec + ru.ru_stime.tv_usec;
    printf("%lld %lld %ld %d\n", wall, cpu, ru.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
