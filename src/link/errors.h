#pragma once
// Failures of a link that callers tell apart.
#include <stdexcept>
#include <string>
#include <system_error>

namespace kavrel {

// Any failure of a link's read: the owner ends its loop and closes the link.
class LinkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The peer closed the stream: "相手が切断しました".
class PeerClosedError : public LinkError {
 public:
  PeerClosedError() : LinkError("相手が切断しました") {}
};

// No byte arrived for the link's idle time-out.
class LinkTimeoutError : public LinkError {
 public:
  using LinkError::LinkError;
};

// Bytes that are not UTF-8, a line that is not JSON, a value that is not an object, or an
// unadmitted peer's line past the bound.
class FormatError : public LinkError {
 public:
  using LinkError::LinkError;
};

// A message lacks a required field or holds an unusable value.
class ProtocolError : public LinkError {
 public:
  using LinkError::LinkError;
};

// A socket call failed; carries the OS error.
class SocketError : public std::system_error {
 public:
  using std::system_error::system_error;
};

// The main PC's link port could not be bound (another copy runs, or another program holds it).
class PortTakenError : public SocketError {
 public:
  using SocketError::SocketError;
};

}  // namespace kavrel
