/*
 * Generates the program's entry point, which creates and runs the TollwickApplication.
 */
#include "TollwickApplication.h"

START_JUCE_APPLICATION (TollwickApplication)
