// A stand-in for the shipped executable in the preload test: linked against
// the real hidapi, run with the virtual unit preloaded. Runs part 1 of an
// update with the image named on the command line and prints what it saw.
// With a plug file named as well, it first checks that no unit is there, then
// creates the file, as a person would plug the unit in.

#include "TestHost.h"

#include <cstdio>
#include <fstream>
#include <sstream>

int main (int argc, char** argv)
{
    if (argc < 2)
        return 2;

    std::ifstream in (argv[1]);
    std::stringstream image;
    image << in.rdbuf();

    TestHost host;

    if (argc > 2)
    {
        if (host.open())
            return 3;

        std::puts ("absent before the plug file");
        std::ofstream plug (argv[2]);
    }

    if (! host.open())
        return 4;

    const auto identity = host.exchange (1);

    if (! identity || identity->size() < 3)
        return 5;

    std::printf ("identify=%d,%d\n", (*identity)[1], (*identity)[2]);

    if (! host.exchange (2) || ! host.programImage (image.str()))
        return 6;

    const auto crc = host.exchange (4, TestHost::Bytes (10, 0));

    if (! crc || crc->size() < 3)
        return 7;

    std::printf ("readcrc=%d,%d\n", (*crc)[1], (*crc)[2]);
    return 0;
}
