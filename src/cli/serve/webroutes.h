// What `tavrel-cli serve` serves to people and their browsers: the page at
// "/" (the device table, HtmlWriter), its own script and style (compiled
// into the program from web/), and /events (EventStream), which the script
// follows to keep the table live. All read only.
#pragma once

class ServeSite;

// The page's policy: the program's own script, style, icon and
// connections (/events), nothing inline, nothing from elsewhere.
inline constexpr const char* PagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

void addWebRoutes(ServeSite& serve);
