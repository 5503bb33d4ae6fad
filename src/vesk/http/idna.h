// Host names in the ASCII form that goes on the wire (in DNS look-ups, TLS name checks and the
// "Host" header).
#pragma once

#include <string>
#include <string_view>

namespace vesk::http {

// The host name lower-cased; a name with non-ASCII letters (UTF-8) converted to its IDNA form
// ("bücher.example" → "xn--bcher-kva.example"). ASCII names, IP addresses included, are only
// lower-cased. A name IDNA can't convert raises ValueError "Invalid host name %r: <reason>".
// Safe for concurrent use.
std::string to_idna(std::string_view host);

}  // namespace vesk::http
