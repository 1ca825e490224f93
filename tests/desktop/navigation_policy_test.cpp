/*
 * Table-style checks of two decisions about URIs: whether one lies within the page's own origin,
 * and what happens when a page asks for a new window. Both are called with nothing but their
 * arguments, so the cases need no running window and no order.
 */
#include "desktop/navigation_policy.hpp"

#include <gtest/gtest.h>

using namespace mabrint::desktop;

TEST(NavigationPolicy, OnlyThePageOriginIsAWindowsPlace) {
    struct Case {
        const char* uri;
        bool allowed;
    } cases[] = {
        {"mabrint://app/", true},
        {"mabrint://app/index.html#/login", true},
        {"mabrint://app/splash.html", true},
        {"MABRINT://APP/index.html", true},
        {"mabrint://app", false},
        {"mabrint://app.evil/index.html", false},
        {"mabrint://app@evil/index.html", false},
        {"mabrint://app:80/index.html", false},
        {"mabrint://application/", false},
        {"mabrint://other/index.html", false},
        {"mabrint:app/index.html", false},
        {"file:///etc/passwd", false},
        {"file:///", false},
        {"http://127.0.0.1:8080/", false},
        {"https://www.mabrint.com/", false},
        {"about:blank", false},
        {"data:text/html,<p>x</p>", false},
        {"javascript:alert(1)", false},
        {"asset://localhost/home/u/a.png", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(within_page_origin(c.uri), c.allowed) << c.uri;
}

TEST(NavigationPolicy, NewWindowsLeaveOnlyForAClickedLink) {
    EXPECT_EQ(new_window_verdict("https://www.mabrint.com/help", true), NewWindowVerdict::OpenOutside);
    EXPECT_EQ(new_window_verdict("mailto:a@b.c", true), NewWindowVerdict::OpenOutside);
    // Script without a gesture opens nothing, nor does an own page in a second view.
    EXPECT_EQ(new_window_verdict("https://www.mabrint.com/help", false), NewWindowVerdict::Refuse);
    // The click flag is true here, so the refusal comes from the URI alone.
    EXPECT_EQ(new_window_verdict("mabrint://app/index.html", true), NewWindowVerdict::Refuse);
}
