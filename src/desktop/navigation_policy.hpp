#pragma once
// Where a window's page may go. The windows show the program's own pages
// only: a top-level load of anything else would hand the bridge to foreign
// content and leave the window without the page that answers its close.
#include <string_view>

namespace mabrint::desktop {

// Whether `uri` lies within the page origin "mabrint://app/" (scheme and
// host compared without case, nothing between the host and its path).
bool within_page_origin(std::string_view uri);

enum class NewWindowVerdict {
    Refuse,       // nothing opens
    OpenOutside,  // handed to the opener, whose own URL rules still apply
};

// A request for a new browsing context (a target="_blank" link, window.open):
// the program opens no extra web views this way, so only a link the user
// clicked may leave for the desktop's handler.
NewWindowVerdict new_window_verdict(std::string_view uri, bool user_gesture);

}  // namespace mabrint::desktop
