/*
 * Decides how a request reaches its target: directly, through a tunnel, or as an absolute URL to a
 * proxy. The HttpClient constructor reads the proxy variables once and keeps a connection object
 * for the proxy. Each connection() call then converts the host with to_idna, checks it against the
 * no_proxy list and makes a fresh connection object of the fitting kind.
 */
#include <optional>
#include <string>

#include "platform/env.h"
#include "vesk/errors.h"
#include "vesk/format.h"
#include "vesk/http/host.h"
#include "vesk/http/http.h"
#include "vesk/http/idna.h"
#include "vesk/http/parse.h"

namespace vesk::http {

namespace {

// The first of the variables that is set and not empty: (name, value).
std::optional<std::pair<std::string, std::string>> first_var(
    std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::optional<std::string> value = platform::Env::get().getenv(name);
    // A value of blanks alone counts as empty, so the next name gets its turn.
    if (value && !strip_ws(*value).empty())
      return std::make_pair(name, std::string(strip_ws(*value)));
  }
  return std::nullopt;
}

// Turns "*.Example.org, .lan,,localhost" into "example.org", "lan" and "localhost", the bare
// lower-case form that bypasses_proxy() compares with.
std::vector<std::string> split_no_proxy(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    // The end of the text acts as a last comma: `start` then becomes size + 1, which ends the
    // loop.
    size_t comma = std::min(text.find(',', start), text.size());
    std::string entry = lower_ascii(strip_ws(std::string_view(text).substr(start, comma - start)));
    if (entry.starts_with("*."))
      entry.erase(0, 2);
    else if (entry.starts_with('.'))
      entry.erase(0, 1);
    if (!entry.empty()) out.push_back(entry);
    start = comma + 1;
  }
  return out;
}

// A connection object for a target reached through `proxy`: HTTPS through a tunnel, so that the
// proxy sees only ciphertext; plain HTTP as absolute URLs to the proxy (nothing to protect there).
std::shared_ptr<Connection> through_proxy(const std::shared_ptr<Connection>& proxy,
                                          const std::string& scheme, const std::string& host,
                                          int port, bool has_port) {
  if (scheme == "https") {
    return std::make_shared<TunneledHost>(
        ProxyAddress{proxy->scheme(), proxy->host(), proxy->port()}, host, port);
  }
  // Without an explicit port the URL for the proxy carries none either, although `port` then holds
  // the default.
  return std::make_shared<ProxiedHost>(proxy, scheme, host,
                                       has_port ? std::optional<int>(port) : std::nullopt);
}

}  // namespace

HttpClient::HttpClient(std::string scheme) : scheme_(std::move(scheme)) {
  // Called only for its check: an unsupported scheme throws here.
  default_port_of(scheme_);
  auto var = scheme_ == "https" ? first_var({"https_proxy", "HTTPS_PROXY"})
                                : first_var({"http_proxy", "HTTP_PROXY"});
  if (!var) return;
  proxy_ = var->second;
  try {
    ProxyAddress address = parse_proxy(proxy_);
    std::string host = to_idna(address.host);
    // This is the scheme spoken to the proxy itself, independent of scheme_, which is that of the
    // targets.
    if (address.scheme == "https") {
      proxy_host_ = std::make_shared<SecureHost>(host, address.port);
    } else {
      proxy_host_ = std::make_shared<Host>(host, address.port);
    }
  } catch (const ValueError& e) {
    const std::string shown = masked_proxy(proxy_);
    std::string reason = e.message();
    // The reason may quote part of the password ("http://ann:pw/x@proxy" fails on the port
    // "pw"): it is then given for the text as shown, which fails to parse as well.
    if (shown != proxy_) {
      try {
        parse_proxy(shown);
      } catch (const ValueError& masked) {
        reason = masked.message();
      }
    }
    throw ValueError(format("Invalid proxy setting %s=%r: %s", var->first, shown, reason));
  }
  if (auto bypass = first_var({"no_proxy", "NO_PROXY"})) no_proxy_ = split_no_proxy(bypass->second);
}

bool HttpClient::bypasses_proxy(const std::string& host) const {
  for (const std::string& suffix : no_proxy_) {
    if (suffix == "*" || host == suffix) return true;
    if (host.size() > suffix.size() && host.ends_with(suffix) &&
        host[host.size() - suffix.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

std::shared_ptr<Connection> HttpClient::connection(const std::string& host_and_port) {
  // A closing bracket at the end means an IPv6 address without a port: "[::1]" has none,
  // "[::1]:8080" has one.
  const bool has_port =
      !host_and_port.ends_with(']') && host_and_port.find(':') != std::string::npos;
  HostPort hp = parse_host(host_and_port, default_port_of(scheme_));
  std::string host = to_idna(hp.host);
  if (proxy_host_ && !bypasses_proxy(host)) {
    return through_proxy(proxy_host_, scheme_, host, hp.port, has_port);
  }
  if (scheme_ == "https") return std::make_shared<SecureHost>(host, hp.port);
  return std::make_shared<Host>(host, hp.port);
}

std::shared_ptr<Connection> HttpClient::connection(const std::string& host, int port) {
  std::string name = to_idna(host);
  if (proxy_host_ && !bypasses_proxy(name)) {
    // The port was given by the caller, so a plain HTTP URL sent to the proxy names it even when
    // it is 80.
    return through_proxy(proxy_host_, scheme_, name, port, true);
  }
  if (scheme_ == "https") return std::make_shared<SecureHost>(name, port);
  return std::make_shared<Host>(name, port);
}

}  // namespace vesk::http
