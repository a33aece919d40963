#pragma once
// The e-mail message of a notification: headers and a base64 body, lines ending in CR LF.
// Nothing from outside adds a header: CR and LF in the title become spaces, and addresses
// holding CR, LF, "<" or ">" are refused. Pure functions.
#include <string>
#include <vector>

#include "platform/error.h"
#include "service/notify_svc.h"

namespace corvanta::service {

// "to" split at "," and trimmed; fails with "email: invalid address: %s".
Result<std::vector<std::string>> emailRecipients(const std::string& to);
Status checkEmailAddress(const std::string& address);
std::string buildEmailMessage(const std::string& from, const std::vector<std::string>& to, const NotifyEvent& event);

}  // namespace corvanta::service
