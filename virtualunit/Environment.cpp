/*
 * Builds the simulated units' settings from named text variables, fetched through a lookup
 * function that the caller passes in. Control runs from readEnvironment to readUnit once per unit,
 * and from there through tables that tie a name to a Config member. Numbers, flags, selectors and
 * fault lists that do not parse leave the default in place and add a warning, so one bad value
 * does not stop the others. Serial numbers and file names are taken as they come.
 */
#include "Environment.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace virtualunit
{
    namespace
    {
        constexpr const char* prefix = "VIRTUAL_UNIT_";

        // Pairs a name, without its unit prefix, with a pointer to a Config member, so that one
        // loop in readUnit serves the whole table and a new setting needs just another row.
        struct IntField      { const char* name; int Config::* field; };
        struct BoolField     { const char* name; bool Config::* field; };
        struct SelectorField { const char* name; Selector Config::* field; };

        const IntField intFields[] = {
            { "START_BOOT_LOADER",     &Config::startBootLoader },
            { "DEVICE_CODE",           &Config::deviceCode },
            { "REPORTED_BOOT_LOADER",  &Config::reportedBootLoader },
            { "REENUMERATION_MS",      &Config::reenumerationMs },
            { "ERASE_MS",              &Config::eraseMs },
            { "PROGRAM_MS_PER_RECORD", &Config::programMsPerRecord },
            { "SPLIT_AT",              &Config::splitAt },
            { "LEAVE_AFTER_PROGRAMS",  &Config::leaveAfterPrograms },
            { "BLOCK_WRITE_MS",        &Config::blockWriteMs },
        };

        const BoolField boolFields[] = {
            { "PRESENT",    &Config::present },
            { "OPEN_FAILS", &Config::openFails },
            { "USB_FRAMES", &Config::usbFrames },
            { "REPORT_BAD_CRC", &Config::reportBadCrc },
            { "RESTART_BEFORE_CRC_REPLY", &Config::restartBeforeCrcReply },
        };

        const SelectorField selectorFields[] = {
            { "DROP_REPLIES",    &Config::dropReplies },
            { "CORRUPT_CRC",     &Config::corruptCrc },
            { "SPLIT_REPLIES",   &Config::splitReplies },
            { "JUNK_BEFORE_SOH", &Config::junkBeforeSoh },
            { "OVERSIZED_READS", &Config::oversizedReads },
            { "READ_ERRORS",     &Config::readErrors },
            { "BLOCK_WRITES",    &Config::blockWrites },
        };

        // Decimal, or hexadecimal with 0x; nothing may follow the number.
        bool parseInt (const char* text, int& value)
        {
            char* end = nullptr;
            // strtol sets errno on overflow but does not clear it on success, so an old error
            // would otherwise refuse a good number.
            errno = 0;
            // Base 0 takes the base from the text: 10 gives 10, 0x10 gives 16 and 010, as octal,
            // gives 8.
            const auto parsed = std::strtol (text, &end, 0);

            // An empty text stops at its start and 12ms stops at the m, so both are refused. Where
            // long has 64 bits, 3000000000 sets no errno and the INT_MAX test catches it.
            if (end == text || *end != '\0' || errno != 0 || parsed < 0 || parsed > INT_MAX)
                return false;

            value = static_cast<int> (parsed);
            return true;
        }

        bool parseBool (const char* text, bool& value)
        {
            if (std::strcmp (text, "1") == 0 || std::strcmp (text, "true") == 0)
                value = true;
            else if (std::strcmp (text, "0") == 0 || std::strcmp (text, "false") == 0)
                value = false;
            else
                return false;

            return true;
        }

        // An unset variable comes back as null, which std::string cannot be built from; here unset
        // and empty become the same.
        std::string orEmpty (const char* value)
        {
            return value != nullptr ? value : "";
        }

        std::vector<std::string> split (const std::string& text, char separator)
        {
            std::vector<std::string> parts;
            std::size_t start = 0;

            for (auto end = text.find (separator); end != std::string::npos; end = text.find (separator, start))
            {
                parts.push_back (text.substr (start, end - start));
                start = end + 1;
            }

            // The rest after the last separator is kept even when empty, so a trailing comma
            // yields an empty item, which the callers refuse. A text without the separator comes
            // back as one part.
            parts.push_back (text.substr (start));
            return parts;
        }

        // "first:K", "every:N" or both, comma-separated.
        bool parseSelector (const std::string& text, Selector& value)
        {
            // Parsed into a local first, so a bad item anywhere leaves the setting as it was.
            // first:2,every:5 gives first 2 and every 5; a key given twice keeps its last number.
            Selector parsed;

            for (const auto& item : split (text, ','))
            {
                const auto fields = split (item, ':');

                if (fields.size() != 2)
                    return false;

                int* target = fields[0] == "first" ? &parsed.first : fields[0] == "every" ? &parsed.every : nullptr;

                if (target == nullptr || ! parseInt (fields[1].c_str(), *target))
                    return false;
            }

            value = parsed;
            return true;
        }

        // lost-request, lost-reply, corrupt-crc, late-reply, double-reply, or
        // delay-MS for a reply that comes MS milliseconds late.
        bool parseFaultKind (const std::string& text, PacketFaultAt& fault)
        {
            static const std::pair<const char*, PacketFault> kinds[] = {
                { "lost-request", PacketFault::LostRequest }, { "lost-reply", PacketFault::LostReply },
                { "corrupt-crc", PacketFault::CorruptCrc },   { "late-reply", PacketFault::LateReply },
                { "double-reply", PacketFault::DoubleReply },
            };

            const std::string delay = "delay-";

            // delay-250 sets DelayedReply and 250 ms, while delay- alone fails in parseInt. That
            // failure leaves fault half set, but parsePacketFaults then drops it.
            if (text.compare (0, delay.size(), delay) == 0)
            {
                fault.fault = PacketFault::DelayedReply;
                return parseInt (text.c_str() + delay.size(), fault.delayMs);
            }

            const auto kind = std::find_if (std::begin (kinds), std::end (kinds),
                                            [&text] (const auto& k) { return text == k.first; });

            if (kind == std::end (kinds))
                return false;

            fault.fault = kind->second;
            return true;
        }

        bool parseCommand (const std::string& text, int& code)
        {
            static const std::pair<const char*, int> commands[] = {
                { "identify", 1 }, { "erase", 2 }, { "program", 3 }, { "readcrc", 4 },
            };

            const auto found = std::find_if (std::begin (commands), std::end (commands),
                                             [&text] (const auto& c) { return text == c.first; });

            if (found == std::end (commands))
                return false;

            code = found->second;
            return true;
        }

        // "KIND:BOOT_LOADER:PACKET" for the n-th Program packet, or
        // "KIND:BOOT_LOADER:COMMAND:N" for the n-th of any command, comma-separated.
        bool parsePacketFaults (const std::string& text, std::vector<PacketFaultAt>& value)
        {
            std::vector<PacketFaultAt> parsed;

            for (const auto& item : split (text, ','))
            {
                const auto fields = split (item, ':');

                if (fields.size() != 3 && fields.size() != 4)
                    return false;

                // LostReply is a filler that parseFaultKind overwrites; command and delayMs keep
                // their defaults unless the text sets them.
                PacketFaultAt fault { PacketFault::LostReply, 0, 0 };

                // The count is the last field in both forms, hence back(). lost-reply:2:7 means
                // packet 7 of boot loader 2; delay-250:1:erase:3 means the third erase, command
                // code 2, of boot loader 1.
                if (! parseFaultKind (fields[0], fault) || ! parseInt (fields[1].c_str(), fault.bootLoader)
                    || (fields.size() == 4 && ! parseCommand (fields[2], fault.command))
                    || ! parseInt (fields.back().c_str(), fault.packet))
                    return false;

                parsed.push_back (fault);
            }

            value = parsed;
            return true;
        }

        // One unit's variables, each named by the prefix and its name.
        UnitSettings readUnit (const Lookup& lookup, const std::string& unitPrefix, std::vector<std::string>& warnings)
        {
            UnitSettings settings;

            // The name passed to lookup is a temporary that dies when the call returns, so lookup
            // must not keep it; the text it returns must stay valid until it has been parsed and,
            // if refused, quoted in the warning.
            auto read = [&] (const char* name) { return lookup ((unitPrefix + name).c_str()); };

            auto check = [&] (bool parsed, const char* name, const char* text, const char* expected)
            {
                if (! parsed)
                    warnings.push_back ("ignoring " + unitPrefix + name + "=" + text + ", expected " + expected);
            };

            // An unset variable is skipped and keeps its default without a warning; one that is
            // set but empty fails to parse and is reported.
            for (const auto& f : intFields)
                if (const auto* text = read (f.name))
                    check (parseInt (text, settings.config.*f.field), f.name, text, "a number of 0 or more");

            for (const auto& f : boolFields)
                if (const auto* text = read (f.name))
                    check (parseBool (text, settings.config.*f.field), f.name, text, "1, 0, true or false");

            for (const auto& f : selectorFields)
                if (const auto* text = read (f.name))
                    check (parseSelector (text, settings.config.*f.field), f.name, text, "first:K, every:N or both, comma-separated");

            if (const auto* text = read ("PACKET_FAULTS"))
                check (parsePacketFaults (text, settings.config.packetFaults), "PACKET_FAULTS", text,
                       "KIND:BOOT_LOADER:PACKET or KIND:BOOT_LOADER:COMMAND:N, comma-separated");

            settings.config.serialNumber = orEmpty (read ("SERIAL_NUMBER"));
            settings.config.bootLoader2SerialNumber = orEmpty (read ("BOOT_LOADER_2_SERIAL_NUMBER"));
            settings.plugFile = orEmpty (read ("PLUG_FILE"));
            return settings;
        }
    }

    // Unit 1 is always the first entry; unit 2 follows when it has a value.
    std::vector<UnitSettings> PreloadSettings::units() const
    {
        std::vector<UnitSettings> all { { config, plugFile } };

        if (unit2)
            all.push_back (*unit2);

        return all;
    }

    PreloadSettings readEnvironment (const Lookup& lookup, std::vector<std::string>& warnings)
    {
        PreloadSettings settings;
        auto unit1 = readUnit (lookup, prefix, warnings);
        settings.config = unit1.config;
        settings.plugFile = unit1.plugFile;

        const std::string unitsName = std::string (prefix) + "UNITS";
        const auto* unitsText = lookup (unitsName.c_str());
        int units = 1;

        if (unitsText != nullptr && ! (parseInt (unitsText, units) && (units == 1 || units == 2)))
        {
            warnings.push_back ("ignoring " + unitsName + "=" + unitsText + ", expected 1 or 2");
            // parseInt has already stored a number out of range, such as 3, so the default of one
            // unit is put back.
            units = 1;
        }

        // Unit 2 starts from the defaults and takes nothing over from unit 1. Its names look like
        // VIRTUAL_UNIT_2_ERASE_MS; without UNITS at 2 they are not looked up, so a bad value there
        // gives no warning.
        if (units == 2)
            settings.unit2 = readUnit (lookup, std::string (prefix) + "2_", warnings);

        auto shared = [&lookup] (const char* name) { return orEmpty (lookup ((std::string (prefix) + name).c_str())); };
        settings.recordFile = shared ("RECORD");
        settings.imageFiles = { shared ("IMAGE_1"), shared ("IMAGE_2") };
        return settings;
    }
}
