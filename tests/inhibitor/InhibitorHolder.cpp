// Takes the inhibitor and holds it until it is killed, so that a test can see
// what is let go when a process dies without a word.
#include "SleepInhibitor.h"

#include <cstdio>
#include <unistd.h>

int main()
{
    SleepInhibitor inhibitor;
    std::puts (inhibitor.acquire() ? "held" : "not held");
    std::fflush (stdout);

    for (;;)
        pause();
}
