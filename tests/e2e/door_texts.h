// Texts the door shows at the moments the scenarios wait for.
#pragma once

#include <string>

namespace e2e {

inline const std::string kPause = "[ Press Any Key ]";
inline const std::string kQuestionEnd = "the number you usually call from?";
inline const std::string kInfoTitle = "User Information Screen";
inline const std::string kSplash = "Caller ID Number:";
inline const std::string kStatusLineText = "alt-z / help";
inline const std::string kHotKeyBarText =
    "  alt-c / chat  \u2502  alt-h / hangup  \u2502  alt-k / kick  \u2502  alt-z / return ";

}  // namespace e2e
