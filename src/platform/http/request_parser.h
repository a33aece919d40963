#pragma once
// Internal to the socket server. A Beast parser that stores the request straight into the
// strings and Headers a Ctx is built from, so no intermediate message object is allocated.
// One parser per request; used on the session's strand only.
#include <utility>

#include <boost/beast/http/basic_parser.hpp>

#include "platform/http/ctx.h"

namespace corvanta::http {

class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  std::string method;
  std::string target;
  int version = 11;
  Headers headers;
  std::string body;
  int hostCount = 0;
  bool expectContinue = false;

 private:
  using string_view = boost::beast::string_view;
  using error_code = boost::beast::error_code;
  using verb = boost::beast::http::verb;
  using field = boost::beast::http::field;

  static std::string str(string_view s) { return std::string(s.data(), s.size()); }

  void on_request_impl(verb, string_view methodText, string_view targetText, int v, error_code&) override {
    method = str(methodText);
    target = str(targetText);
    version = v;
  }
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(field f, string_view name, string_view value, error_code&) override {
    if (f == field::host) ++hostCount;
    if (f == field::expect && value.size() == 12) {
      std::string v = str(value);
      for (auto& c : v) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
      expectContinue = v == "100-continue";
    }
    headers.emplace(str(name), str(value));
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override {
    if (length) body.reserve(size_t(std::min<std::uint64_t>(*length, kReserveLimit)));
  }
  std::size_t on_body_impl(string_view s, error_code&) override {
    body.append(s.data(), s.size());
    return s.size();
  }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view s, error_code&) override {
    body.append(s.data(), s.size());
    return s.size();
  }
  void on_finish_impl(error_code&) override {}

  static constexpr std::uint64_t kReserveLimit = 1 << 20;  // trust a Content-Length this far
};

}  // namespace corvanta::http
