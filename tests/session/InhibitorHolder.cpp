// Takes the inhibitor and holds it until it is killed, so that a test can see
// what is let go when a process dies without a word.
#include "InterruptionInhibitor.h"

#include <cstdio>
#include <unistd.h>

int main()
{
    InterruptionInhibitor inhibitor;
    std::puts (inhibitor.acquire() ? "held" : "not held");
    std::fflush (stdout);

    for (;;)
        pause();
}
