/*
 * Runs a separate host program with the virtual unit's library preloaded and checks the run from
 * outside, by exit status, output, error output and the record file. Settings go in as
 * VIRTUAL_UNIT_ variables, and the texts are compared whole, so an extra line is a failure as
 * well. runPreloaded builds the child's environment, sends both outputs to files and waits for the
 * child to end, so the files are complete when they are read.
 */
#include "VirtualUnitFixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

extern char** environ;

namespace
{
    std::string readFile (const std::string& path)
    {
        std::ifstream in (path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    void writeFile (const std::string& path, const std::string& text)
    {
        // The temporary stream is closed at the end of the statement, so a child started
        // afterwards finds the whole text.
        std::ofstream (path) << text;
    }

    // Runs the stand-in host with the virtual unit preloaded and the given
    // variables added to this process's environment; returns its exit status.
    int runPreloaded (const std::vector<std::string>& arguments, std::vector<std::string> variables,
                      const std::string& out, const std::string& err)
    {
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry = *e;

            // rfind with position 0 tests for a prefix. Unit settings of the calling shell are
            // left out so that they cannot change the result, and the other two variables are set
            // anew below.
            if (entry.rfind ("VIRTUAL_UNIT_", 0) != 0 && entry.rfind ("LD_PRELOAD=", 0) != 0
                && entry.rfind ("ASAN_OPTIONS=", 0) != 0)
                variables.push_back (entry);
        }

        variables.push_back ("LD_PRELOAD=" VIRTUALUNIT_LIBRARY);
        // A sanitized host and library: the preloaded library comes before the sanitizer's runtime.
        const char* asan = std::getenv ("ASAN_OPTIONS");
        // Keeps the inherited options and adds one after a colon: detect_leaks=0 becomes
        // detect_leaks=0:verify_asan_link_order=0. Without it, AddressSanitizer ends a program in
        // which another library is loaded ahead of its runtime.
        variables.push_back (std::string ("ASAN_OPTIONS=") + (asan != nullptr ? std::string (asan) + ":" : "") + "verify_asan_link_order=0");

        std::vector<char*> argv { const_cast<char*> (VIRTUALUNIT_PRELOAD_HOST) };
        std::vector<char*> envp;

        for (const auto& a : arguments)
            argv.push_back (const_cast<char*> (a.c_str()));

        // envp and argv hold pointers into these strings, so neither vector may change between
        // here and the spawn.
        for (const auto& v : variables)
            envp.push_back (const_cast<char*> (v.c_str()));

        argv.push_back (nullptr);
        envp.push_back (nullptr);

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init (&files);
        posix_spawn_file_actions_addopen (&files, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen (&files, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

        pid_t child = 0;
        const auto spawned = posix_spawn (&child, argv[0], &files, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy (&files);

        if (spawned != 0)
            return -1;

        int status = 0;
        waitpid (child, &status, 0);
        // An exit status is not negative, so -1 stands apart as a failed start or an end by a
        // signal.
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }
}

TEST (VirtualUnitPreload, ThePreloadedLibraryStandsInForHidapi)
{
    const auto dir = ::testing::TempDir() + "virtualunit-preload-" + std::to_string (getpid()) + "-";
    const auto image = dir + "image1.hex", plug = dir + "plug", record = dir + "record.txt";
    const auto out = dir + "out.txt", err = dir + "err.txt";
    writeFile (image, testImage1);
    // With a plug file left over, the host's first open would succeed and it would exit with 3.
    std::remove (plug.c_str());

    // The long reenumeration time keeps the unit off the bus until the host has ended, which is
    // the state the record must show. The erase time that is not a number must be reported and
    // passed over.
    const auto status = runPreloaded ({ image, plug },
                                      { "VIRTUAL_UNIT_PLUG_FILE=" + plug, "VIRTUAL_UNIT_RECORD=" + record,
                                        "VIRTUAL_UNIT_IMAGE_1=" + image, "VIRTUAL_UNIT_REENUMERATION_MS=60000",
                                        "VIRTUAL_UNIT_ERASE_MS=soon" },
                                      out, err);

    EXPECT_EQ (status, 0) << readFile (err);
    EXPECT_EQ (readFile (out), "absent before the plug file\nidentify=7,1\nreadcrc=0,0\n");
    EXPECT_EQ (readFile (err),
               "virtual unit: simulated Ostralon boot loader (no hardware is used)\n"
               "virtual unit: ignoring VIRTUAL_UNIT_ERASE_MS=soon, expected a number of 0 or more\n");
    // The six writes are identify, erase, three Program packets and read CRC. The host's first
    // open finds no unit and is not counted; the close comes from TestHost's destructor.
    EXPECT_EQ (readFile (record), "flash1=match\nflash2=empty\nviolations=0\nwrites=6\nopens=1\ncloses=1\nstate=reenumerating\n");

    for (const auto& path : { image, plug, record, out, err })
        std::remove (path.c_str());
}

TEST (VirtualUnitPreload, TwoUnitsFollowTheirOwnPlugFilesAndShareTheRecord)
{
    const auto dir = ::testing::TempDir() + "virtualunit-preload-two-" + std::to_string (getpid()) + "-";
    const auto image = dir + "image1.hex", plug1 = dir + "plug1", plug2 = dir + "plug2", record = dir + "record.txt";
    const auto out = dir + "out.txt", err = dir + "err.txt";
    writeFile (image, testImage1);
    std::remove (plug1.c_str());
    std::remove (plug2.c_str());

    // Unit 1's plug file never appears; the host creates unit 2's and so finds
    // unit 2 alone, and updates it.
    const auto status = runPreloaded ({ image, plug2 },
                                      { "VIRTUAL_UNIT_UNITS=2", "VIRTUAL_UNIT_RECORD=" + record, "VIRTUAL_UNIT_IMAGE_1=" + image,
                                        "VIRTUAL_UNIT_PLUG_FILE=" + plug1, "VIRTUAL_UNIT_SERIAL_NUMBER=OST-0001",
                                        "VIRTUAL_UNIT_2_PLUG_FILE=" + plug2, "VIRTUAL_UNIT_2_SERIAL_NUMBER=OST-0002",
                                        "VIRTUAL_UNIT_2_DEVICE_CODE=6", "VIRTUAL_UNIT_2_REENUMERATION_MS=60000",
                                        "VIRTUAL_UNIT_2_ERASE_MS=soon" },
                                      out, err);

    EXPECT_EQ (status, 0) << readFile (err);
    EXPECT_EQ (readFile (out), "absent before the plug file\nidentify=6,1\nreadcrc=0,0\n");
    EXPECT_EQ (readFile (err),
               "virtual unit: simulated Ostralon boot loader (no hardware is used)\n"
               "virtual unit: ignoring VIRTUAL_UNIT_2_ERASE_MS=soon, expected a number of 0 or more\n");
    // One image variable serves both units: unit 2's flash 1 matches although no image was named
    // for that unit.
    EXPECT_EQ (readFile (record), "flash1=empty\nflash2=empty\nviolations=0\nwrites=0\nopens=0\ncloses=0\nstate=absent\n"
                                  "unit2_flash1=match\nunit2_flash2=empty\nunit2_violations=0\nunit2_writes=6\nunit2_opens=1\n"
                                  "unit2_closes=1\nunit2_state=reenumerating\n");

    for (const auto& path : { image, plug1, plug2, record, out, err })
        std::remove (path.c_str());
}
