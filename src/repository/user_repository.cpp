/*
 * Turns each account operation into a condition and a set of column values for the generic record
 * functions, which build and run the SQL. Updates and deletes drop the row count, so an identifier
 * that matches no row still returns ok.
 */
#include "repository/user_repository.h"

#include "repository/record_store.h"

namespace corvanta::repository {

using model::User;

Status UserRepository::Create(const Context& ctx, User& user) const { return insertRecord(db(), ctx, user); }

Result<std::optional<User>> UserRepository::FindByUsername(const Context& ctx, std::string_view username) const {
  return findFirst<User>(db(), ctx, {"`username` = ?", {username}});
}

Result<std::optional<User>> UserRepository::FindByID(const Context& ctx, std::string_view id) const {
  return findFirst<User>(db(), ctx, {"`id` = ?", {id}});
}

Result<int64_t> UserRepository::CountAdmins(const Context& ctx) const {
  // Counts rows whose role equals the text "admin".
  return countWhere<User>(db(), ctx, {"`role` = ?", {"admin"}});
}

Result<int64_t> UserRepository::Count(const Context& ctx) const { return countWhere<User>(db(), ctx, {}); }

Result<std::vector<User>> UserRepository::List(const Context& ctx) const {
  return listWhere<User>(db(), ctx, {}, {.orderBy = "`created_at` DESC"});
}

Status UserRepository::UpdatePassword(const Context& ctx, std::string_view id, std::string_view passwordHash) const {
  // Both columns go into one UPDATE, so the new hash is not stored while the reset flag stays set.
  return asStatus(updateColumns<User>(db(), ctx, {"`id` = ?", {id}},
                                      {{"password_hash", passwordHash}, {"force_password_reset", false}}));
}

Status UserRepository::TouchLogin(const Context& ctx, std::string_view id) const {
  // updateColumns also sets updated_at when the record has it.
  return asStatus(updateColumns<User>(db(), ctx, {"`id` = ?", {id}}, {{"last_login_at", Time::now()}}));
}

Status UserRepository::UpdateContact(const Context& ctx, std::string_view id, const std::optional<std::string>& email,
                                     const std::optional<std::string>& avatarURL) const {
  Assignments sets;
  // An absent value leaves its column alone, while a present empty string is written: email ""
  // without avatarURL gives the single assignment email = "".
  if (email) sets.emplace_back("email", *email);
  if (avatarURL) sets.emplace_back("avatar_url", *avatarURL);
  // updateColumns adds updated_at before its own check for an empty list, so without this return a
  // call with nothing to change could still write to the row.
  if (sets.empty()) return ok();
  return asStatus(updateColumns<User>(db(), ctx, {"`id` = ?", {id}}, std::move(sets)));
}

Status UserRepository::UpdateRole(const Context& ctx, std::string_view id, std::string_view role) const {
  return asStatus(updateColumns<User>(db(), ctx, {"`id` = ?", {id}}, {{"role", role}}));
}

Status UserRepository::Delete(const Context& ctx, std::string_view id) const {
  // For a soft-deleted record this stamps deleted_at, after which the finds and counts here skip
  // the row.
  return asStatus(deleteWhere<User>(db(), ctx, {"`id` = ?", {id}}));
}

}  // namespace corvanta::repository
