#pragma once
// Player-supplied text (names, commands, handshake addresses) on its way into a log line:
// control characters are escaped so no one can colour the console or forge a line, and a long
// text is cut so no one can fill the log.

#include <string>
#include <string_view>

namespace vellorin::server {

// Escapes C0 controls, DEL and the C1 controls (U+0080..U+009F) as \n, \r, \t, \e or \u{XX}, and
// backslashes as "\\". Everything else, other UTF-8 included, is kept. Of a text longer than a
// log line quotes, the excerpt is escaped and followed by "... (N bytes)" with the full length.
std::string escape_for_log(std::string_view text);

}  // namespace vellorin::server
