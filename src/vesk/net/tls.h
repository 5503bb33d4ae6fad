// TLS client connections over platform sockets, with OpenSSL.
//
// Every connection of the process shares one client context: TLS 1.2 or newer, the server's
// chain verified against the system's trusted certificate authorities (plus those added with
// add_trusted_ca_file), and the certificate's name checked against the host name that was
// connected to (wildcards match one whole label). No client certificate is presented.
//
// TLS records travel through the wrapped socket's send/recv, so its idle time-out bounds every
// wait of the handshake, of reads and of writes. Failures of the handshake and of reads and
// writes are SocketErrors carrying OpenSSL's reason. A certificate that fails the check is a
// CertificateError (a SocketError that is never retried) saying why and for which host: "The
// server's certificate could not be verified: self-signed certificate (s3.example.net)".
// An end of the connection without TLS's closing message reads as a normal end: bodies that run
// until the connection closes come from servers that often skip it, and announced lengths are
// checked by the HTTP layer anyway.
#pragma once

#include <string>

#include "vesk/net/socket.h"

namespace vesk::net {

// Runs the client handshake for `host` (a name or an IP address) over `socket` and answers the
// TLS socket, which owns `socket`. A TLS socket is used by one thread at a time.
SocketPtr tls_connect(SocketPtr socket, const std::string& host);

// Trusts the certificate authorities of a PEM file, in addition to the system's, for every TLS
// connection made afterwards in this process (there is no way to take them back). Meant for tests
// and for a private service's own authority. IOError when the file can't be read or holds no
// certificate. Safe for concurrent use.
void add_trusted_ca_file(const std::string& path);

}  // namespace vesk::net
