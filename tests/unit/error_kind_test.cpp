/*
 * Checks how errors map to HTTP statuses and what survives wrapping. Named errors carry a kind,
 * wrap puts context in front of them, and handler::statusOf must still find the kind beneath; a
 * missing kind ends as 500.
 */
#include <gtest/gtest.h>

#include "handler/response.h"
#include "platform/error.h"

namespace corvanta {
namespace {

const Error ErrGone = Error::named("gone", ErrorKind::NotFound);
const Error ErrTaken = Error::named("taken", ErrorKind::Conflict);
const Error ErrBad = Error::named("bad", ErrorKind::Invalid);
const Error ErrFull = Error::named("full", ErrorKind::Unavailable);
const Error ErrPlain = Error::named("plain");

TEST(ErrorKinds, StatusFollowsTheKindThroughWrapping) {
  struct Case {
    Error err;
    int status;
  } cases[] = {
      {ErrGone, 404},
      {wrap("load", wrap("media", ErrGone)), 404},
      {ErrTaken, 409},
      {ErrBad, 400},
      {wrap("start", ErrFull), 503},
      {ErrPlain, 500},
      {Error("no kind at all"), 500},
      {Error::coded("UNIQUE constraint failed: t.n", 2067), 500},
  };
  // A numeric code alone does not choose a status: the row with code 2067 has no kind and stays
  // 500.
  for (const auto& c : cases) EXPECT_EQ(handler::statusOf(c.err), c.status) << c.err.message();
}

TEST(ErrorKinds, WrappingKeepsIdentityCodeAndTheInnerKind) {
  const Error coded = wrap("outer", wrap("inner", Error::coded("busy", 5)));
  EXPECT_EQ(coded.code(), 5);
  EXPECT_EQ(coded.message(), "outer: inner: busy");
  EXPECT_EQ(Error("x").code(), 0);

  // Identity is that of the named error, not of the text, which wrapping has changed.
  const Error named = wrap("ctx", ErrGone);
  EXPECT_TRUE(is(named, ErrGone));
  EXPECT_FALSE(is(named, ErrTaken));
  EXPECT_EQ(named.kind(), ErrorKind::NotFound);
  EXPECT_EQ(Error().kind(), ErrorKind::Internal);
}

}  // namespace
}  // namespace corvanta
