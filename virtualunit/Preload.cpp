/*
 * Sets up the simulated units from environment variables on the first hidapi call and keeps them
 * in step with their plug files after that. Before each call the plug files are looked at and a
 * change is passed to the matching unit; after each call the text record, if one was asked for, is
 * updated. Settings, plugs and record live in one shared object that start fills once, so
 * beforeCall has to come before afterCall.
 */
#include "Preload.h"

#include "Bus.h"
#include "Environment.h"
#include "RecordFile.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace virtualunit::preload
{
    namespace
    {
        // A unit's plug file, and whether it existed when last looked at.
        struct Plug
        {
            std::string file;
            bool plugged = false;
        };

        struct Preloaded
        {
            PreloadSettings settings;
            std::unique_ptr<RecordFile> record;
            std::mutex plugLock;
            std::vector<Plug> plugs;        // one per unit, in unit order
        };

        // Never destroyed: the host may still call hidapi while the process exits.
        Preloaded& preloaded()
        {
            static auto* p = new Preloaded;
            return *p;
        }

        // Tests existence only, not whether the file can be read; any failure of access counts as
        // absent.
        bool fileExists (const std::string& path)
        {
            return ::access (path.c_str(), F_OK) == 0;
        }

        // Gives no image both when no path is set and when the file cannot be used; only the
        // second prints a message. An empty file that opens gives an empty image, not a failure.
        std::optional<Flash> loadImage (const std::string& path)
        {
            if (path.empty())
                return std::nullopt;

            std::ifstream in (path, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            const auto hex = text.str();

            Flash image;
            std::string error;

            if (! in || ! image.loadHexText (hex.data(), hex.size(), error))
            {
                std::fprintf (stderr, "virtual unit: cannot use the image %s%s%s\n", path.c_str(),
                              error.empty() ? "" : ": ", error.c_str());
                return std::nullopt;
            }

            return image;
        }

        void start()
        {
            std::fprintf (stderr, "virtual unit: simulated Ostralon boot loader (no hardware is used)\n");

            auto& p = preloaded();
            std::vector<std::string> warnings;
            p.settings = readEnvironment ([] (const char* name) { return std::getenv (name); }, warnings);

            for (const auto& w : warnings)
                std::fprintf (stderr, "virtual unit: %s\n", w.c_str());

            std::vector<Config> configs;

            // units() returns a fresh vector, so the change to present reaches the bus through
            // configs and leaves p.settings as it was. Without a plug file, present keeps its
            // configured value.
            for (auto& unit : p.settings.units())
            {
                Plug plug { unit.plugFile, false };

                if (! plug.file.empty())
                    unit.config.present = plug.plugged = fileExists (plug.file);

                configs.push_back (unit.config);
                p.plugs.push_back (plug);
            }

            Bus::instance().reset (configs);

            if (p.settings.recordFile.empty())
                return;

            p.record = std::make_unique<RecordFile> (p.settings.recordFile,
                                                     std::array<std::optional<Flash>, 2> { loadImage (p.settings.imageFiles[0]),
                                                                                           loadImage (p.settings.imageFiles[1]) });
            p.record->write();
            // Registered only once record is set, so the handler can use it without a null test.
            // It captures nothing because atexit takes a plain function pointer.
            std::atexit ([] { preloaded().record->write(); });
        }

        // A plug file counts only when it appears or goes: a unit that left
        // the bus by itself stays away until the file is removed and put back.
        // Each unit follows its own.
        void followPlugFiles()
        {
            auto& p = preloaded();

            for (std::size_t i = 0; i < p.plugs.size(); ++i)
            {
                auto& plug = p.plugs[i];

                if (plug.file.empty())
                    continue;

                const auto plugged = fileExists (plug.file);
                // Host threads may get here at the same time; the lock lets just one of them act
                // on a change, and keeps the stored state and the call to the unit together.
                std::lock_guard<std::mutex> guard (p.plugLock);

                if (plugged != plug.plugged)
                {
                    plug.plugged = plugged;

                    // Units are numbered from 1, plugs from 0: plugs[1] belongs to unit 2.
                    if (auto* unit = Bus::instance().unit (static_cast<int> (i) + 1))
                        unit->setPresent (plugged);
                }
            }
        }
    }

    void beforeCall()
    {
        static std::once_flag once;
        // Other threads making their first call wait here until start has finished. Nothing that
        // start runs may call beforeCall, as it would wait for itself.
        std::call_once (once, start);
        followPlugFiles();
    }

    void afterCall()
    {
        // The record stays null when no record file is set, and then there is nothing to do.
        if (auto& record = preloaded().record)
            record->update();
    }
}
