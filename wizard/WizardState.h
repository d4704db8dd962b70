#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

// The wizard's pages, in the order a whole update meets them.
enum class WizardState : int32_t
{
    Welcome,
    Changelog,
    ConnectInstructions,
    Part1Ready,
    Part1UnableToConnect,
    Part1WrongBootLoader,
    Part1WrongDevice,
    Part1SeveralUnits,
    Part1Running,
    Part2Ready,
    Part2UnableToConnect,
    Part2WrongBootLoader,
    Part2WrongDevice,
    Part2SeveralUnits,
    Part2OtherUnit,
    Part2UnsettledUnit,
    Part2Running,
    Done
};

// What a page does, whatever its part.
enum class PageKind
{
    introduction,   // the pages before part 1: each leads to the next
    ready,          // looks for the part's unit once a second and starts the part
    failed,         // the part could not start: the owner retries
    refused,        // nothing was opened, as more than one unit is in update mode: looks again once a second
    asking,         // a lone unit its serial number does not settle: looks again, and a click goes on with it
    running,        // the part is under way: the engine's status is the page
    done
};

struct WizardPage
{
    int part;       // 1 or 2; 0 for the introduction
    PageKind kind;
};

WizardPage pageOf (WizardState);

// Whether the page looks for its part's unit by itself, once a second.
bool looksForUnit (WizardState);

juce::String getStateName (WizardState);
