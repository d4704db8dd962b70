#pragma once

// The preloaded form's side of every hidapi call: the set-up from the
// environment at the first call, the plug file, and the record file.
namespace virtualunit::preload
{
    void beforeCall();
    void afterCall();
}
