// How the format modules and the commands report a failure: a function that
// fails returns false and leaves a short reason in *error, which a command
// then prints in its one error line. One rule for both ends: a null error
// pointer means the caller wants no reason, and an empty reason is never
// passed on as it is.
#pragma once

#include <string>

// What an empty reason becomes.
inline const char* const UNKNOWN_REASON = "failed for an unknown reason";

// The reason as it is to be shown.
inline std::string error_reason(const std::string& reason)
{
    return reason.empty() ? UNKNOWN_REASON : reason;
}

// Stores the reason in *error (unless error is null) and returns false.
inline bool fail(std::string* error, const std::string& reason)
{
    if (error != nullptr) {
        *error = error_reason(reason);
    }
    return false;
}
