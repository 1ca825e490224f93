/*
 * Plain prefix comparison, without URI parsing, tells the program's own pages from other
 * addresses, and the new-window verdict builds on that test.
 */
#include "desktop/navigation_policy.hpp"

#include <cctype>

namespace mabrint::desktop {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // std::tolower is undefined for negative values other than EOF, hence the casts.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

bool within_page_origin(std::string_view uri) {
    constexpr std::string_view scheme = "mabrint://";
    constexpr std::string_view host = "app";
    if (uri.size() < scheme.size() + host.size() + 1) return false;
    if (!equals_ignoring_case(uri.substr(0, scheme.size()), scheme)) return false;
    if (!equals_ignoring_case(uri.substr(scheme.size(), host.size()), host)) return false;
    // "mabrint://app:1/", "mabrint://app.x/" and "mabrint://app@x/" name another authority.
    return uri[scheme.size() + host.size()] == '/';
}

NewWindowVerdict new_window_verdict(std::string_view uri, bool user_gesture) {
    // The program's own pages are refused even after a click.
    if (!user_gesture || within_page_origin(uri)) return NewWindowVerdict::Refuse;
    return NewWindowVerdict::OpenOutside;
}

}  // namespace mabrint::desktop
