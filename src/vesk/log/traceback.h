// The text of an error for logs: a traceback header, what context C++ can give, and the error's
// class and text.
//
// C++ keeps no call frames for a caught exception, so the traceback carries no per-frame lines.
// What it does carry: the causes of an error raised with std::throw_with_nested, innermost
// first, each on its own line ("  caused by: <class>: <text>"), then the error's own line. Error
// texts often carry outside text (a file name, a server's message), so each is written through
// escape_control (vesk/utf8.h): the line feeds of a traceback are the ones it puts between its
// lines, never one from a text. An error whose text can't be obtained at all shows as
// "<unprintable %s object>".
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace vesk::log {

// "Traceback (most recent call last):\n" … "ValueError: text" (no final line feed).
std::string format_exc(const std::exception_ptr& error);

// The error's last line alone: "<class>: <text>", or "<class>" for an empty text.
std::string format_exc_only(const std::exception_ptr& error);

}  // namespace vesk::log
