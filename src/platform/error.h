#pragma once
// Errors are values. An Error carries a message and, through wrapping, the chain of causes it
// came from; named errors (ErrMediaNotFound, ...) are constants compared by identity, so
// `is(wrapped, ErrX)` holds however many prefixes were put in front.
// Errors are immutable and cheap to copy; any thread may read them.
#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace corvanta {

class Error {
 public:
  Error() = default;  // the empty error; only useful as a placeholder
  explicit Error(std::string message) : node_(std::make_shared<Node>(Node{std::move(message), nullptr})) {}

  // A named error constant: `inline const Error ErrX = Error::named("x");`.
  static Error named(std::string message) { return Error(std::move(message)); }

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
