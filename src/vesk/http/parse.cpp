#include "vesk/http/parse.h"

#include <algorithm>

#include "vesk/errors.h"
#include "vesk/format.h"

namespace vesk::http {

namespace {

bool is_ws(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

char upper_ascii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
char lower_char(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The map the way error texts show it: {'name': 'value', ...}.
std::string repr_headers(const Headers& headers) {
  std::string out = "{";
  for (const auto& [name, value] : headers) {
    if (out.size() > 1) out += ", ";
    out += repr_text(name) + ": " + repr_text(value);
  }
  return out + "}";
}

std::string capitalize_parts(std::string_view name) {
  std::string out(name);
  bool first = true;
  for (char& c : out) {
    if (c == '-') {
      first = true;
      continue;
    }
    c = first ? upper_ascii(c) : lower_char(c);
    first = false;
  }
  return out;
}

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != text.npos;
}

std::string without_line_end(std::string_view line) {
  if (line.ends_with("\r\n"))
    line.remove_suffix(2);
  else if (line.ends_with('\n'))
    line.remove_suffix(1);
  return std::string(line);
}

}  // namespace

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower_char(c);
  return out;
}

std::string_view strip_ws(std::string_view text) {
  while (!text.empty() && is_ws(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ws(text.back())) text.remove_suffix(1);
  return text;
}

HostPort parse_host(std::string_view text, int default_port) {
  HostPort out{std::string(text), default_port};
  size_t colon = text.rfind(':');
  if (!text.ends_with(']') && colon != text.npos) {
    std::string_view port = text.substr(colon + 1);
    if (!all_digits(port)) throw ValueError(format("nonnumeric port: '%s'", port));
    std::string_view digits = port;
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    if (digits.size() > 5 || std::stoi(std::string(digits)) > 65535) {
      throw ValueError(format("port out of range: %s", port));
    }
    out.port = std::stoi(std::string(digits));
    out.host = std::string(text.substr(0, colon));
  }
  if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']') {
    out.host = out.host.substr(1, out.host.size() - 2);
  }
  return out;
}

ProxyAddress parse_proxy(std::string_view text) {
  std::string scheme = "http";
  size_t colon = text.find(':');
  if (colon != text.npos) {
    std::string_view prefix = text.substr(0, colon);
    if (prefix == "http" || prefix == "https") {
      scheme = std::string(prefix);
      text.remove_prefix(colon + 1);
      // The URL form: "scheme://host:port/".
      if (text.starts_with("//")) {
        text.remove_prefix(2);
        size_t slash = text.find('/');
        if (slash != text.npos) text = text.substr(0, slash);
      }
    }
  }
  size_t slashes = text.find("://");
  if (slashes != text.npos) {
    throw ValueError(format("Unsupported proxy scheme: %r", text.substr(0, slashes)));
  }
  if (text.find('@') != text.npos) {
    throw ValueError("Proxy credentials are not supported: remove 'user:password@' from the proxy");
  }
  HostPort hp = parse_host(text, kDefaultProxyPort);
  return {scheme, hp.host, hp.port};
}

std::string masked_proxy(std::string_view text) {
  const size_t at = text.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  size_t start = text.find("://");
  start = start < at ? start + 3 : 0;
  const size_t colon = text.find(':', start);
  if (colon >= at) return std::string(text);  // a user name alone
  return std::string(text.substr(0, colon + 1)) + "****" + std::string(text.substr(at));
}

Headers normalize_headers(const Headers& headers) {
  Headers out;
  for (const auto& [name, value] : headers) {
    auto [it, inserted] = out.emplace(capitalize_parts(name), value);
    if (!inserted) {
      throw ValueError(format("Multiple denormalized headers: %s %s", name, repr_headers(headers)));
    }
  }
  return out;
}

std::string format_headers(const Headers& headers) {
  std::string out;
  for (const auto& [name, value] : headers) {
    if (has_line_break(name) || has_line_break(value)) {
      throw ValueError(format("Invalid header: %r", name + ": " + value));
    }
    out += name;
    out += ": ";
    out += value;
    out += CRLF;
  }
  return out;
}

StatusLine read_status(LineReader& reader) {
  std::string line = reader.readline(kMaxLineLength);
  if (line.size() >= kMaxLineLength && !line.ends_with('\n')) {
    reader.close();
    throw HttpError("Status line too long");
  }
  auto bad_line = [&] {
    reader.close();
    return HttpError(format("Bad status line: %r", line));
  };
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == line.npos ? line.npos : line.find(' ', sp1 + 1);
  if (sp2 == line.npos) throw bad_line();
  std::string_view view(line);
  std::string_view version = view.substr(0, sp1);
  std::string_view status = view.substr(sp1 + 1, sp2 - sp1 - 1);
  StatusLine out;
  if (version == "HTTP/1.0") {
    out.version = 10;
  } else if (version.starts_with("HTTP/1.")) {
    out.version = 11;
  } else {
    reader.close();
    throw HttpError(format("Unknown protocol version: %s", version));
  }
  if (status.size() != 3 || !all_digits(status)) throw bad_line();
  out.status = std::stoi(std::string(status));
  out.reason = std::string(strip_ws(view.substr(sp2 + 1)));
  return out;
}

Headers read_headers(LineReader& reader) {
  Headers headers;
  size_t total = 0;
  for (;;) {
    std::string line = reader.readline(kMaxLineLength);
    if (line == CRLF) return headers;
    if (line.empty()) throw ValueError("EOF in headers");
    if (line.size() >= kMaxLineLength && !line.ends_with('\n')) {
      throw HttpError("Header line too long");
    }
    total += line.size();
    if (total > kMaxHeadBytes) throw HttpError("Header block too long");
    if (line[0] == ' ' || line[0] == '\t') throw ValueError("Continuation line");
    size_t colon = line.find(':');
    if (colon == line.npos) throw ValueError(format("Invalid header: %s", without_line_end(line)));
    std::string name = lower_ascii(std::string_view(line).substr(0, colon));
    std::string value(strip_ws(std::string_view(line).substr(colon + 1)));
    auto [it, inserted] = headers.emplace(name, value);
    if (!inserted) it->second += ", " + value;
  }
}

std::optional<std::int64_t> parse_content_length(std::string_view value) {
  std::string_view digits = strip_ws(value);
  if (digits.size() > 18 || !all_digits(digits)) return std::nullopt;
  return std::stoll(std::string(digits));
}

bool keep_alive(const Headers& headers, bool http_11) {
  auto lowered = [&](const char* name) -> std::optional<std::string> {
    auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return lower_ascii(it->second);
  };
  std::optional<std::string> connection = lowered("connection");
  if (http_11 && (!connection || connection->find("close") == std::string::npos)) return true;
  if (headers.count("keep-alive")) return true;
  if (connection && connection->find("keep-alive") != std::string::npos) return true;
  std::optional<std::string> proxy = lowered("proxy-connection");
  return proxy && proxy->find("keep-alive") != std::string::npos;
}

}  // namespace vesk::http
