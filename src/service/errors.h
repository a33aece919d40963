#pragma once
// Named errors that several services of this package return and handlers compare by identity
// (`is(err, ErrMediaNotFound)`). Constants; safe to read from any thread.
#include "platform/error.h"

namespace corvanta::service {

// No playable record for the ID: no live row, or its file cannot be opened or examined.
inline const Error ErrMediaNotFound = Error::named("media not found", ErrorKind::NotFound);
// A path taken from outside input (a segment name, a subtitle path) would lead out of the
// folder it must stay in, lexically or through a symbolic link.
inline const Error ErrPathEscape = Error::named("path escape");
// A new transcode would exceed transcoder.max_jobs; running jobs go on.
inline const Error ErrTooManyTranscodes = Error::named("too many transcodes", ErrorKind::Unavailable);

}  // namespace corvanta::service
