/*
 * Sorts the wizard's pages, so that a caller can ask what a page does instead of listing states.
 * pageOf is the one table from state to part and kind; looksForUnit builds on it and so follows a
 * change made there, while getStateName keeps a list of its own. All three depend on their
 * argument alone and hold no state.
 */
#include "WizardState.h"

WizardPage pageOf (WizardState state)
{
    // Without a default, a compiler with switch warnings on can point out a state that was added
    // but not placed here. The return after the switch serves only a value outside the
    // enumeration.
    switch (state)
    {
        case WizardState::Welcome:
        case WizardState::Changelog:
        case WizardState::ConnectInstructions:  return { 0, PageKind::introduction };
        case WizardState::Part1Ready:           return { 1, PageKind::ready };
        case WizardState::Part1UnableToConnect:
        case WizardState::Part1WrongBootLoader:
        case WizardState::Part1WrongDevice:     return { 1, PageKind::failed };
        case WizardState::Part1SeveralUnits:    return { 1, PageKind::refused };
        case WizardState::Part1Running:         return { 1, PageKind::running };
        case WizardState::Part2Ready:           return { 2, PageKind::ready };
        case WizardState::Part2UnableToConnect:
        case WizardState::Part2WrongBootLoader:
        case WizardState::Part2WrongDevice:     return { 2, PageKind::failed };
        case WizardState::Part2SeveralUnits:    return { 2, PageKind::refused };
        case WizardState::Part2OtherUnit:
        case WizardState::Part2UnsettledUnit:   return { 2, PageKind::asking };
        case WizardState::Part2Running:         return { 2, PageKind::running };
        case WizardState::Done:                 return { 2, PageKind::done };
    }

    return { 0, PageKind::introduction };
}

bool looksForUnit (WizardState state)
{
    const auto kind = pageOf (state).kind;
    // Part1SeveralUnits is refused and gives true, while Part1UnableToConnect is failed and gives
    // false. Running pages give false too, as their engine is already at work.
    return kind == PageKind::ready || kind == PageKind::refused || kind == PageKind::asking;
}

juce::String getStateName (WizardState s)
{
    // Each name repeats its enumerator, so a renamed state must be changed here by hand. A value
    // outside the enumeration gives an empty string.
    switch (s)
    {
        case WizardState::Welcome:              return "Welcome";
        case WizardState::Changelog:            return "Changelog";
        case WizardState::ConnectInstructions:  return "ConnectInstructions";
        case WizardState::Part1Ready:           return "Part1Ready";
        case WizardState::Part1UnableToConnect: return "Part1UnableToConnect";
        case WizardState::Part1WrongBootLoader: return "Part1WrongBootLoader";
        case WizardState::Part1WrongDevice:     return "Part1WrongDevice";
        case WizardState::Part1SeveralUnits:    return "Part1SeveralUnits";
        case WizardState::Part1Running:         return "Part1Running";
        case WizardState::Part2Ready:           return "Part2Ready";
        case WizardState::Part2UnableToConnect: return "Part2UnableToConnect";
        case WizardState::Part2WrongBootLoader: return "Part2WrongBootLoader";
        case WizardState::Part2WrongDevice:     return "Part2WrongDevice";
        case WizardState::Part2SeveralUnits:    return "Part2SeveralUnits";
        case WizardState::Part2OtherUnit:       return "Part2OtherUnit";
        case WizardState::Part2UnsettledUnit:   return "Part2UnsettledUnit";
        case WizardState::Part2Running:         return "Part2Running";
        case WizardState::Done:                 return "Done";
    }

    return {};
}
