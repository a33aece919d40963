#include <gtest/gtest.h>

#include "platform/crypto/bcrypt.h"

namespace corvanta::crypto {
namespace {

// The cheapest cost keeps the tests fast; the cost only changes the number of rounds.
constexpr int kTestCost = 4;

TEST(Bcrypt, HashVerifiesOnlyItsOwnPassword) {
  auto hash = bcryptHash("correct horse", kTestCost);
  ASSERT_TRUE(hash) << hash.error().message();
  EXPECT_EQ(hash->size(), 60u);
  EXPECT_TRUE(hash->starts_with("$2b$04$"));
  EXPECT_TRUE(bcryptVerify(*hash, "correct horse"));
  EXPECT_FALSE(bcryptVerify(*hash, "correct horsE"));
  EXPECT_FALSE(bcryptVerify(*hash, "correct hors"));
  EXPECT_FALSE(bcryptVerify(*hash, ""));
  // A fresh salt each time.
  EXPECT_NE(*hash, bcryptHash("correct horse", kTestCost).value());
}

TEST(Bcrypt, DefaultCostIsTen) {
  auto hash = bcryptHash("secret1");
  ASSERT_TRUE(hash);
  EXPECT_TRUE(hash->starts_with("$2b$10$"));
  EXPECT_TRUE(bcryptVerify(*hash, "secret1"));
}

TEST(Bcrypt, VerifiesHashesMadeElsewhere) {
  // Reference hashes of the classic bcrypt test suite, "$2a$" form.
  struct Case {
    const char *hash, *password;
  } cases[] = {
      {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U"},
      {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.VGOzA784oUp/Z0DY336zx7pLYAy0lwK", "U*U*"},
      {"$2a$05$XXXXXXXXXXXXXXXXXXXXXOAcXxm9kjPGEMsLznoKqmqw7tc8WCx4a", "U*U*U"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(bcryptVerify(c.hash, c.password)) << c.password;
    EXPECT_FALSE(bcryptVerify(c.hash, std::string(c.password) + "x")) << c.password;
  }
}

TEST(Bcrypt, RefusesPasswordsItWouldSilentlyCut) {
  std::string max(kBcryptMaxPasswordBytes, 'p');
  auto hash = bcryptHash(max, kTestCost);
  ASSERT_TRUE(hash);
  EXPECT_TRUE(bcryptVerify(*hash, max));

  auto tooLong = bcryptHash(max + "q", kTestCost);
  ASSERT_FALSE(tooLong);
  EXPECT_TRUE(is(tooLong.error(), ErrBcryptPasswordTooLong));
  // bcrypt itself would accept this one: its first 72 bytes are the hashed password.
  EXPECT_FALSE(bcryptVerify(*hash, max + "q"));

  EXPECT_FALSE(bcryptHash(std::string("ab\0cd", 5), kTestCost));
  auto ab = bcryptHash("ab", kTestCost).value();
  EXPECT_FALSE(bcryptVerify(ab, std::string("ab\0cd", 5)));
}

TEST(Bcrypt, RejectsBadCostsAndForeignOrDamagedHashes) {
  EXPECT_FALSE(bcryptHash("pw", 3));
  EXPECT_FALSE(bcryptHash("pw", 32));

  auto hash = bcryptHash("pw", kTestCost).value();
  std::string damaged = hash;
  damaged[40] = damaged[40] == 'a' ? 'b' : 'a';
  const std::string notBcrypt[] = {
      "",
      hash.substr(0, 59),
      damaged,
      // Valid crypt hashes of "pw", but of other schemes.
      "$1$saltsalt$6SNdNaZLKst2LlSm7oPPL1",
      "$6$saltsalt$pauPrmdmG4BTE9h2HPmywiw152IFch6BJCEsaY6D.PLTfpV8sqvXwWdyfsgVgozkYH9B80bAip/08R2BPH2xk/",
      "$2x$04$" + hash.substr(7),
  };
  for (const auto& h : notBcrypt) EXPECT_FALSE(bcryptVerify(h, "pw")) << h;
}

}  // namespace
}  // namespace corvanta::crypto
