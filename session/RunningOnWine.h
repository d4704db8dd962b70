#pragma once

// True under Wine, whose windows do some things Windows' own do not: Windows
// programs of Tollwick stand in for those there and nowhere else.
bool runningOnWine();
