#pragma once
// Errors are values. An Error carries a message and, through wrapping, the chain of causes it
// came from; named errors (ErrMediaNotFound, ...) are constants compared by identity, so
// `is(wrapped, ErrX)` holds however many prefixes were put in front. An error may also say
// what kind of failure it is (kind()) and carry the numeric result code of the library it
// came from (code(), SQLite's extended result codes), so callers decide by those rather than
// by the wording.
// Errors are immutable and cheap to copy; any thread may read them.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace corvanta {

// What a caller must tell apart about a failure; the handlers turn it into a status.
enum class ErrorKind {
  Internal,     // anything not named below
  NotFound,     // the thing asked for does not exist
  Conflict,     // it clashes with what is stored (a taken name, a unique key)
  Invalid,      // the request itself is wrong
  Unavailable,  // busy or out of capacity; the same request may succeed later
};

class Error {
 public:
  Error() = default;  // the empty error; only useful as a placeholder
  explicit Error(std::string message) : node_(std::make_shared<Node>(Node{std::move(message), nullptr})) {}

  // A named error constant: `inline const Error ErrX = Error::named("x", ErrorKind::NotFound);`.
  static Error named(std::string message, std::optional<ErrorKind> kind = std::nullopt) {
    Error e;
    e.node_ = std::make_shared<Node>(Node{std::move(message), nullptr, kind});
    return e;
  }
  // An error a library reported with a numeric result code.
  static Error coded(std::string message, int code) {
    Error e;
    e.node_ = std::make_shared<Node>(Node{std::move(message), nullptr, std::nullopt, code});
    return e;
  }

  // "prefix: cause" that still answers is(cause's identity).
  static Error wrap(const std::string& prefix, const Error& cause) {
    Error e;
    e.node_ = std::make_shared<Node>(Node{prefix + ": " + cause.message(), cause.node_});
    return e;
  }

  const std::string& message() const {
    static const std::string empty;
    return node_ ? node_->message : empty;
  }
  const char* what() const { return message().c_str(); }
  bool empty() const { return !node_; }

  // The first kind given down the chain; Internal when none was.
  ErrorKind kind() const {
    for (auto n = node_.get(); n; n = n->cause.get())
      if (n->kind) return *n->kind;
    return ErrorKind::Internal;
  }
  // The first result code down the chain; 0 when none.
  int code() const {
    for (auto n = node_.get(); n; n = n->cause.get())
      if (n->code) return n->code;
    return 0;
  }

  // True when this error is target or wraps it somewhere down the chain.
  bool is(const Error& target) const {
    for (auto n = node_.get(); n; n = n->cause.get())
      if (n == target.node_.get()) return true;
    return false;
  }

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Node> cause;
    std::optional<ErrorKind> kind = std::nullopt;
    int code = 0;
  };
  std::shared_ptr<const Node> node_;
};

inline Error wrap(const std::string& prefix, const Error& cause) { return Error::wrap(prefix, cause); }
inline bool is(const Error& err, const Error& target) { return err.is(target); }

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(const Error& err) { return std::unexpected(err); }
inline Status ok() { return {}; }

}  // namespace corvanta
