#pragma once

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
