/* The child of the spawn benchmark: writes the monotonic clock at the start of main to standard output.
   Linked statically, so that what is timed is the spawn and not the dynamic loader. */
#include <time.h>
#include <unistd.h>

int main(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long nanoseconds = (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
    return write(STDOUT_FILENO, &nanoseconds, sizeof nanoseconds) == sizeof nanoseconds ? 0 : 1;
}
