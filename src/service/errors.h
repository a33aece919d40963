#pragma once
// Named errors that several services of this package return and handlers compare by identity
// (`is(err, ErrMediaNotFound)`). Constants; safe to read from any thread.
#include "platform/error.h"

namespace corvanta::service {

// No playable record for the ID: no live row, or its file cannot be opened or examined.
inline const Error ErrMediaNotFound = Error::named("media not found");

}  // namespace corvanta::service
